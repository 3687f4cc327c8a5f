#include "PemzoSyncCore/Cloud/CloudSession.h"

#include "PemzoSyncCore/Sync/WireFields.h"

namespace pemzo {

using namespace wire;

WireJson CloudSession::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "session", session);
    put(json, "refresh", refresh);
    put(json, "expiresAt", expiresAt);
    put(json, "deviceId", deviceId);
    put(json, "userId", userId);
    putOptional(json, "email", email);
    return json;
}

std::optional<CloudSession> CloudSession::fromWire(const WireJson& json)
{
    FieldReader r(json);
    CloudSession session;
    session.session = r.string("session");
    session.refresh = r.string("refresh");
    session.expiresAt = r.number("expiresAt");
    session.deviceId = r.string("deviceId");
    session.userId = r.string("userId");
    session.email = r.optionalString("email");
    if (!r.ok())
        return std::nullopt;
    return session;
}

QByteArray CloudSession::toJson() const { return toWire().serialize(); }

std::optional<CloudSession> CloudSession::fromJson(const QByteArray& json) { return decode<CloudSession>(json); }

} // namespace pemzo
