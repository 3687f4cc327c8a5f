#include "PemzoSyncCore/Cloud/CloudSession.h"

#include "PemzoSyncCore/Records/FieldTable.h"

namespace pemzo {

namespace {

using namespace record;

constexpr auto sessionFields = fields(WireJson::Order::sorted,
    required("session", &CloudSession::session),
    required("refresh", &CloudSession::refresh),
    required("expiresAt", &CloudSession::expiresAt),
    required("deviceId", &CloudSession::deviceId),
    required("userId", &CloudSession::userId),
    optional("email", &CloudSession::email));

} // namespace

WireJson CloudSession::toWire() const { return sessionFields.write(*this); }
std::optional<CloudSession> CloudSession::fromWire(const WireJson& json) { return sessionFields.read(json); }
QByteArray CloudSession::toJson() const { return toWire().serialize(); }
std::optional<CloudSession> CloudSession::fromJson(const QByteArray& json) { return decode<CloudSession>(json); }

} // namespace pemzo
