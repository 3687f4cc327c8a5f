#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

class WireJson;

// The signed-in account as the keychain keeps it. The field names are the
// JSON keys; every one but "email" is required.
struct CloudSession {
    QString session; // the access token, sent as the bearer token
    QString refresh;
    double expiresAt = 0; // seconds since 1970, not milliseconds
    QString deviceId;     // this computer's device on the server; empty when it named none
    QString userId;
    std::optional<QString> email; // left out of the JSON when none

    bool operator==(const CloudSession&) const = default;

    WireJson toWire() const;
    static std::optional<CloudSession> fromWire(const WireJson& json);
    QByteArray toJson() const;
    static std::optional<CloudSession> fromJson(const QByteArray& json);
};

} // namespace pemzo
