#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

class WireJson;

// The account server's answer about the signed-in account.
struct CloudMe {
    struct User {
        QString id;
        std::optional<QString> email;

        bool operator==(const User&) const = default;
        WireJson toWire() const;
        static std::optional<User> fromWire(const WireJson& json);
    };

    std::optional<User> user;
    std::optional<QString> keyId; // the account's registered key

    bool operator==(const CloudMe&) const = default;

    WireJson toWire() const;
    static std::optional<CloudMe> fromWire(const WireJson& json);
    QByteArray toJson() const;
    static std::optional<CloudMe> fromJson(const QByteArray& json);
};

} // namespace pemzo
