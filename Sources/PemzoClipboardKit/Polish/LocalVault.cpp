#include "PemzoClipboardKit/Polish/LocalVault.h"

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoSyncCore/ClipCrypto.h"

namespace pemzo {

const QString LocalVault::defaultAccount = QStringLiteral("dictation-key");

LocalVault::LocalVault(QString service, QString account, Keychain& keychain)
    : m_service(std::move(service)), m_account(std::move(account)), m_keychain(&keychain)
{
}

std::optional<QByteArray> LocalVault::key(bool create) const
{
    const Keychain::ReadResult found = m_keychain->read(m_service, m_account);
    if (found.ok() && found.data.size() == ClipCrypto::keyLength)
        return found.data;
    // A keyring that could not be read may still hold the key that opens
    // our files: never replace it on a guess.
    if (!create || found.status == Keychain::Status::error)
        return std::nullopt;
    const QByteArray fresh = ClipCrypto::randomKey();
    if (m_keychain->remove(m_service, m_account) == Keychain::Status::error)
        return std::nullopt;
    if (!m_keychain->write(m_service, m_account, fresh))
        return std::nullopt;
    return fresh;
}

std::optional<QByteArray> LocalVault::open(const QByteArray& blob, const QString& aad) const
{
    const auto key = this->key(false);
    if (!key)
        return std::nullopt;
    try {
        return ClipCrypto(*key).openBlob(blob, aad);
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> LocalVault::seal(const QByteArray& plaintext, const QString& aad) const
{
    const auto key = this->key(true);
    if (!key)
        return std::nullopt;
    try {
        return ClipCrypto(*key).sealBlob(plaintext, aad);
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

} // namespace pemzo
