#include "PemzoSyncCore/Cloud/CloudMe.h"

#include "PemzoSyncCore/Records/FieldTable.h"

namespace pemzo {

namespace {

using namespace record;

constexpr auto userFields = fields(WireJson::Order::sorted,
    required("id", &CloudMe::User::id),
    optional("email", &CloudMe::User::email));

constexpr auto meFields = fields(WireJson::Order::sorted,
    optional("user", &CloudMe::user),
    optional("keyId", &CloudMe::keyId));

} // namespace

WireJson CloudMe::User::toWire() const { return userFields.write(*this); }
std::optional<CloudMe::User> CloudMe::User::fromWire(const WireJson& json) { return userFields.read(json); }

WireJson CloudMe::toWire() const { return meFields.write(*this); }
std::optional<CloudMe> CloudMe::fromWire(const WireJson& json) { return meFields.read(json); }
QByteArray CloudMe::toJson() const { return toWire().serialize(); }
std::optional<CloudMe> CloudMe::fromJson(const QByteArray& json) { return decode<CloudMe>(json); }

} // namespace pemzo
