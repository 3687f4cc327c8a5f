#include "PemzoVoice/Models/ModelManifest.h"

#include "PemzoSyncCore/Sync/WireFields.h"

namespace pemzo {

using wire::FieldReader;
using wire::put;
using wire::putOptional;

WireJson ModelManifest::Entry::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "name", name);
    put(json, "size", size);
    put(json, "sha256", sha256);
    put(json, "from", from);
    putOptional(json, "base", base);
    putOptional(json, "pieces", pieces);
    putOptional(json, "bytes", bytes);
    return json;
}

std::optional<ModelManifest::Entry> ModelManifest::Entry::fromWire(const WireJson& json)
{
    FieldReader r(json);
    Entry entry;
    entry.name = r.string("name");
    entry.size = r.int64("size");
    entry.sha256 = r.string("sha256");
    entry.from = r.string("from");
    entry.base = r.optionalString("base");
    entry.pieces = r.optionalInt64("pieces");
    entry.bytes = r.optionalInt64("bytes");
    if (!r.ok())
        return std::nullopt;
    return entry;
}

WireJson ModelManifest::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "v", v);
    put(json, "key", key);
    put(json, "version", version);
    put(json, "model", model);
    put(json, "created", created);
    put(json, "bytes", bytes);
    json.insert(QStringLiteral("files"), wire::listWire(files));
    return json;
}

std::optional<ModelManifest> ModelManifest::fromWire(const WireJson& json)
{
    FieldReader r(json);
    ModelManifest manifest;
    manifest.v = r.int64("v");
    manifest.key = r.string("key");
    manifest.version = r.string("version");
    manifest.model = r.string("model");
    manifest.created = r.int64("created");
    manifest.bytes = r.int64("bytes");
    manifest.files = r.requiredList<Entry>("files");
    if (!r.ok())
        return std::nullopt;
    return manifest;
}

std::optional<ModelManifest> ModelManifest::fromJson(const QByteArray& json)
{
    return wire::decode<ModelManifest>(json);
}

} // namespace pemzo
