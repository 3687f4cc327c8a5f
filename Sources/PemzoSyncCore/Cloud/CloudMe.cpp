#include "PemzoSyncCore/Cloud/CloudMe.h"

#include "PemzoSyncCore/Sync/WireFields.h"

namespace pemzo {

using namespace wire;

WireJson CloudMe::User::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "id", id);
    putOptional(json, "email", email);
    return json;
}

std::optional<CloudMe::User> CloudMe::User::fromWire(const WireJson& json)
{
    FieldReader r(json);
    User user;
    user.id = r.string("id");
    user.email = r.optionalString("email");
    if (!r.ok())
        return std::nullopt;
    return user;
}

WireJson CloudMe::toWire() const
{
    WireJson json = WireJson::object();
    if (user)
        json.insert(QStringLiteral("user"), user->toWire());
    putOptional(json, "keyId", keyId);
    return json;
}

std::optional<CloudMe> CloudMe::fromWire(const WireJson& json)
{
    FieldReader r(json);
    CloudMe me;
    me.user = r.optionalRecord<User>("user");
    me.keyId = r.optionalString("keyId");
    if (!r.ok())
        return std::nullopt;
    return me;
}

QByteArray CloudMe::toJson() const { return toWire().serialize(); }

std::optional<CloudMe> CloudMe::fromJson(const QByteArray& json) { return decode<CloudMe>(json); }

} // namespace pemzo
