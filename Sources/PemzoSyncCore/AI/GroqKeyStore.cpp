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
    const Keychain::ReadResult item = m_keychain->read(m_service, m_account);
    if (!item.ok())
        return std::nullopt;
    // Invalid UTF-8 becomes replacement characters rather than losing the key.
    const QString key = QString::fromUtf8(item.data).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

bool GroqKeyStore::save(const QString& key) const
{
    return m_keychain->write(m_service, m_account, key.trimmed().toUtf8());
}

void GroqKeyStore::remove() const { (void)m_keychain->remove(m_service, m_account); }

} // namespace pemzo
