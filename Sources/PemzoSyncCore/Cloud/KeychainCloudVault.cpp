#include "PemzoSyncCore/Cloud/KeychainCloudVault.h"

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Records/FieldTable.h"

#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcCloud, "app.pemzo.mac.cloud")

const QString problemArea = QStringLiteral("account");

constexpr auto userKeyFields = record::fields(WireJson::Order::sorted, record::required("code", &UserKeyRecord::code));

} // namespace

const QString KeychainCloudVault::sessionAccount = QStringLiteral("cloud-session");
const QString KeychainCloudVault::keyAccount = QStringLiteral("user-key");

QByteArray UserKeyRecord::toJson() const { return userKeyFields.write(*this).serialize(); }

std::optional<UserKeyRecord> UserKeyRecord::fromJson(const QByteArray& json)
{
    const std::optional<WireJson> value = WireJson::parse(json);
    return value ? userKeyFields.read(*value) : std::nullopt;
}

KeychainCloudVault::KeychainCloudVault(const QString& service) : KeychainCloudVault(service, Keychain::system()) {}

KeychainCloudVault::KeychainCloudVault(const QString& service, Keychain& keychain)
    : m_sessions(service, sessionAccount, keychain), m_keys(service, keyAccount, keychain)
{
}

std::optional<CloudSession> KeychainCloudVault::session() const { return m_sessions.load(); }

void KeychainCloudVault::setSession(const std::optional<CloudSession>& session)
{
    if (session) {
        if (!m_sessions.save(*session))
            qCWarning(lcCloud) << "the keyring didn't store the account session";
        return;
    }
    if (m_sessions.remove() == Keychain::Status::error)
        ProblemLog::shared().add(problemArea, QStringLiteral("The keyring wouldn't delete the account session, so "
                                                             "Pemzo may be signed in again at its next start."));
}

CloudVault::KeyRead KeychainCloudVault::readUserKey() const
{
    const KeychainRead<UserKeyRecord> stored = m_keys.read();
    KeyRead result;
    result.unreadable = stored.unreadable;
    if (stored.value)
        result.key = PairingCode::parse(stored.value->code);
    return result;
}

void KeychainCloudVault::setUserKey(const std::optional<PairingCode>& key)
{
    if (key) {
        if (!m_keys.save(UserKeyRecord{key->encoded()}))
            qCWarning(lcCloud) << "the keyring didn't store the account key";
        return;
    }
    if (m_keys.remove() == Keychain::Status::error)
        qCWarning(lcCloud) << "the keyring didn't delete the account key";
}

} // namespace pemzo
