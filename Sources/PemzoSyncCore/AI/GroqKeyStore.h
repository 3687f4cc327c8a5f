#pragma once

#include <QString>

#include <optional>

namespace pemzo {

class Keychain;

// The chat service key the user typed on this computer, one keyring item of
// the edition's service. It holds no state besides its address: every call
// goes to the keyring, which serialises them.
class GroqKeyStore final {
public:
    static const QString defaultAccount; // "groq-key"

    GroqKeyStore(QString service, QString account);
    GroqKeyStore(QString service, QString account, Keychain& keychain);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    // The stored key, trimmed; none when there is none, it is blank or the
    // keyring could not be read.
    [[nodiscard]] std::optional<QString> load() const;
    // The same key, telling a keyring that holds none from one that could
    // not be read, whose key must not be replaced.
    struct Lookup {
        std::optional<QString> key;
        bool unreadable = false;
    };
    [[nodiscard]] Lookup lookup() const;
    // Stores the key trimmed in place of any earlier one; true when the
    // keyring took it.
    [[nodiscard]] bool save(const QString& key) const;
    void remove() const;

private:
    QString m_service;
    QString m_account;
    Keychain* m_keychain;
};

} // namespace pemzo
