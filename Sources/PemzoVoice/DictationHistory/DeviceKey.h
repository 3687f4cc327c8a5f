#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

// What reading a key item gave: the key, a refusal, or no item at all.
struct StoredKey {
    enum class Kind { key, refused, none };

    Kind kind = Kind::none;
    QByteArray key;  // 32 bytes, for key
    QString status;  // for refused: the keyring's error text, or -26275 for an item of another length

    static StoredKey found(QByteArray key) { return {Kind::key, std::move(key), {}}; }
    static StoredKey refusal(QString status) { return {Kind::refused, {}, std::move(status)}; }
};

// The device-local 32-byte key kept in one keyring item. The dictation
// history, the word list and insights seal with the same item. Not
// thread-safe: its owner guards it; making a key is safe across owners.
class DeviceKey {
    Q_DISABLE_COPY(DeviceKey)
public:
    static constexpr int length = 32;
    // The status of an item that doesn't hold exactly 32 bytes.
    static constexpr int wrongLengthStatus = -26275;

    DeviceKey(Keychain& keychain, QString service, QString account);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    // The cached key, else the item's; creates nothing.
    [[nodiscard]] StoredKey read();
    // The key; with create, a new one when the keyring answers "not found".
    // A refused item is never replaced.
    [[nodiscard]] std::optional<QByteArray> key(bool create);
    // Forgets the cached key; the item stays.
    void forget();
    // Deletes the item, ignoring the outcome.
    void removeItem();

private:
    StoredKey readItem();

    Keychain& m_keychain;
    const QString m_service;
    const QString m_account;
    std::optional<QByteArray> m_cached;
};

} // namespace pemzo
