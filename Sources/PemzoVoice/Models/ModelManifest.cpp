/*
 * Converts manifests and their entries between structs and JSON through two constant tables that
 * tie each key to a member. Reading and writing go through the same table, so a key added there
 * takes effect in both directions at once.
 */
#include "PemzoVoice/Models/ModelManifest.h"

#include "PemzoSyncCore/Records/FieldTable.h"

namespace pemzo {

namespace {

using namespace record;

// A key that older manifests may lack has to be added as optional, since a missing required key
// makes the whole read fail.
constexpr auto entryFields = fields(WireJson::Order::sorted,
    required("name", &ModelManifest::Entry::name),
    required("size", &ModelManifest::Entry::size),
    required("sha256", &ModelManifest::Entry::sha256),
    required("from", &ModelManifest::Entry::from),
    optional("base", &ModelManifest::Entry::base),
    optional("pieces", &ModelManifest::Entry::pieces),
    optional("bytes", &ModelManifest::Entry::bytes));

constexpr auto manifestFields = fields(WireJson::Order::sorted,
    required("v", &ModelManifest::v),
    required("key", &ModelManifest::key),
    required("version", &ModelManifest::version),
    required("model", &ModelManifest::model),
    required("created", &ModelManifest::created),
    required("bytes", &ModelManifest::bytes),
    required("files", &ModelManifest::files));

} // namespace

WireJson ModelManifest::Entry::toWire() const { return entryFields.write(*this); }
std::optional<ModelManifest::Entry> ModelManifest::Entry::fromWire(const WireJson& json)
{
    return entryFields.read(json);
}

WireJson ModelManifest::toWire() const { return manifestFields.write(*this); }
std::optional<ModelManifest> ModelManifest::fromWire(const WireJson& json) { return manifestFields.read(json); }
// Failure comes back as an empty optional, so callers must test the result before using it.
std::optional<ModelManifest> ModelManifest::fromJson(const QByteArray& json) { return decode<ModelManifest>(json); }

} // namespace pemzo
