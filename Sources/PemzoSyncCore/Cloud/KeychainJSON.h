#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"

#include <QString>

#include <optional>

namespace pemzo {

// What one keychain read gave. A keychain that couldn't answer (locked, no
// Secret Service) is not "no value": nothing read so may be written over.
template<typename Value>
struct KeychainRead {
    std::optional<Value> value;
    bool unreadable = false;
    QString errorText; // why it couldn't be read; never holds the secret
};

// One JSON value in one keychain item, named by service and account. Value
// writes itself with toJson() and reads with fromJson(), which gives none
// for bytes it can't decode. Holds nothing but the item's address: every
// call goes to the keychain, which serialises them.
template<typename Value>
class KeychainJSON {
public:
    KeychainJSON(QString service, QString account, Keychain& keychain = Keychain::system())
        : m_service(std::move(service)), m_account(std::move(account)), m_keychain(&keychain)
    {
    }

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    // An item that doesn't decode reads as none and stays in place.
    [[nodiscard]] KeychainRead<Value> read() const
    {
        const Keychain::ReadResult item = m_keychain->read(m_service, m_account);
        KeychainRead<Value> result;
        if (item.status == Keychain::Status::error) {
            result.unreadable = true;
            result.errorText = item.errorText;
        } else if (item.ok()) {
            result.value = Value::fromJson(item.data);
        }
        return result;
    }

    [[nodiscard]] std::optional<Value> load() const { return read().value; }

    // One write: the keychain replaces an item that is there.
    [[nodiscard]] bool save(const Value& value) const
    {
        return m_keychain->write(m_service, m_account, value.toJson());
    }

    [[nodiscard]] Keychain::Status remove() const { return m_keychain->remove(m_service, m_account); }

private:
    QString m_service;
    QString m_account;
    Keychain* m_keychain;
};

} // namespace pemzo
