#include "PemzoClipboardKit/Polish/LocalVault.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoVoice/DictationHistory/DeviceKey.h"

namespace pemzo {

const QString LocalVault::defaultAccount = QStringLiteral("dictation-key");

LocalVault::LocalVault(QString service, QString account, Keychain& keychain)
    : m_service(std::move(service)), m_account(std::move(account)), m_keychain(&keychain)
{
}

std::optional<QByteArray> LocalVault::key(bool create) const
{
    // The dictation history keeps its key in the same item: one maker at a
    // time, and only on "not found". An item of another length or a keyring
    // that could not be read may still be what opens our files.
    return DeviceKey(*m_keychain, m_service, m_account).key(create);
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
