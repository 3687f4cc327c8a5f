#pragma once

#include <QByteArray>
#include <QString>

namespace pemzo {

// Generic secret items, one per (service, account). A read tells "not found"
// apart from "could not read" (locked collection, no Secret Service): a caller
// must never replace an item it could not read.
class Keychain {
public:
    enum class Status { ok, notFound, error };

    struct ReadResult {
        Status status = Status::notFound;
        QByteArray data;     // set when ok
        QString errorText;   // set when error; never holds the secret
        bool ok() const { return status == Status::ok; }
    };

    virtual ~Keychain() = default;

    [[nodiscard]] virtual ReadResult read(const QString& service, const QString& account) = 0;
    // Adds or replaces the item; false when it could not be stored.
    [[nodiscard]] virtual bool write(const QString& service, const QString& account, const QByteArray& data) = 0;
    // ok when deleted, notFound when there was none, error when it could not be deleted.
    [[nodiscard]] virtual Status remove(const QString& service, const QString& account) = 0;

    // The system keychain of this session (libsecret).
    static Keychain& system();
};

} // namespace pemzo
