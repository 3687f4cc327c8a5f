#pragma once

#include "PemzoSyncCore/Cloud/CloudVault.h"
#include "PemzoSyncCore/Cloud/KeychainJSON.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

class Keychain;

// The stored form of the account key: {"code": its pairing-code text}.
struct UserKeyRecord {
    QString code;

    QByteArray toJson() const;
    static std::optional<UserKeyRecord> fromJson(const QByteArray& json);
};

// The session and the account key in two keychain items of one service,
// "cloud-session" and "user-key". Nothing is cached: every read goes to the
// keychain.
class KeychainCloudVault final : public CloudVault {
    Q_DISABLE_COPY(KeychainCloudVault)
public:
    static const QString sessionAccount;
    static const QString keyAccount;

    explicit KeychainCloudVault(const QString& service);
    KeychainCloudVault(const QString& service, Keychain& keychain);

    std::optional<CloudSession> session() const override;
    // A session the keychain won't delete goes to the problem log: it would
    // sign in again at the next start.
    void setSession(const std::optional<CloudSession>& session) override;
    // A record that doesn't decode or a code that doesn't parse reads as no key.
    KeyRead readUserKey() const override;
    void setUserKey(const std::optional<PairingCode>& key) override;

private:
    KeychainJSON<CloudSession> m_sessions;
    KeychainJSON<UserKeyRecord> m_keys;
};

} // namespace pemzo
