#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

class Keychain;

// Seals files that never leave this computer with a key of its own, one
// keyring item holding 32 random bytes. A key is made only when the keyring
// says definitely that there is none: an item of another length or a read
// error replaces nothing, and sealing and opening give none.
class LocalVault final {
public:
    static const QString defaultAccount; // "dictation-key"

    LocalVault(QString service, QString account, Keychain& keychain);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    // None for no key, a wrong key, a damaged blob or another label.
    [[nodiscard]] std::optional<QByteArray> open(const QByteArray& blob, const QString& aad) const;
    // None when no key could be read or made.
    [[nodiscard]] std::optional<QByteArray> seal(const QByteArray& plaintext, const QString& aad) const;

private:
    std::optional<QByteArray> key(bool create) const;

    QString m_service;
    QString m_account;
    Keychain* m_keychain;
};

} // namespace pemzo
