/*
 * Keeps one key in the keychain under a fixed service and account pair, trimming it on the way in
 * and again on the way out. load() is lookup() with the failure flag dropped, so a caller that
 * must tell a failed read from an absent key calls lookup().
 */
#include "PemzoSyncCore/AI/GroqKeyStore.h"

#include "PemzoPlatform/Secrets/Keychain.h"

namespace pemzo {

const QString GroqKeyStore::defaultAccount = QStringLiteral("groq-key");

GroqKeyStore::GroqKeyStore(QString service, QString account)
    : GroqKeyStore(std::move(service), std::move(account), Keychain::system())
{
}

GroqKeyStore::GroqKeyStore(QString service, QString account, Keychain& keychain)
    : m_service(std::move(service)), m_account(std::move(account)), m_keychain(&keychain)
{
}

std::optional<QString> GroqKeyStore::load() const
{
    return lookup().key;
}

GroqKeyStore::Lookup GroqKeyStore::lookup() const
{
    const Keychain::ReadResult item = m_keychain->read(m_service, m_account);
    // Tested first, so that a failed read is reported as unreadable rather than as an absent key.
    if (item.status == Keychain::Status::error)
        return {std::nullopt, true};
    if (!item.ok())
        return {};
    // Invalid UTF-8 becomes replacement characters rather than losing the key.
    const QString key = QString::fromUtf8(item.data).trimmed();
    if (key.isEmpty())
        return {};
    return {key, false};
}

bool GroqKeyStore::save(const QString& key) const
{
    // A blank key goes out as empty bytes, which lookup() reads as no key.
    return m_keychain->write(m_service, m_account, key.trimmed().toUtf8());
}

void GroqKeyStore::remove() const { (void)m_keychain->remove(m_service, m_account); }

} // namespace pemzo
