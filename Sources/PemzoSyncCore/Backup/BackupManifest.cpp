#include "PemzoSyncCore/Backup/BackupManifest.h"

#include "PemzoSyncCore/Sync/WireFields.h"

namespace pemzo::MacBackup {

using wire::FieldReader;
using wire::put;
using wire::putOptional;

namespace {

struct Count {
    const char* key;
    qint64 Stats::*member;
};

// The counts in their order on the wire; includesImages follows them.
constexpr Count counts[] = {
    {"clips", &Stats::clips},           {"images", &Stats::images}, {"dictations", &Stats::dictations},
    {"words", &Stats::words},           {"shortcuts", &Stats::shortcuts}, {"modes", &Stats::modes},
    {"recordings", &Stats::recordings},
};

constexpr char includesImagesKey[] = "includesImages";

} // namespace

// Part

WireJson Part::toWire() const
{
    WireJson json = WireJson::object(WireJson::Order::inserted);
    put(json, "n", n);
    put(json, "size", size);
    put(json, "sha256", sha256);
    return json;
}

std::optional<Part> Part::fromWire(const WireJson& json)
{
    FieldReader r(json);
    Part part;
    part.n = r.int64("n");
    part.size = r.int64("size");
    part.sha256 = r.string("sha256");
    if (!r.ok())
        return std::nullopt;
    return part;
}

// Stats

WireJson Stats::toWire() const
{
    WireJson json = WireJson::object(WireJson::Order::inserted);
    for (const Count& count : counts)
        put(json, count.key, this->*count.member);
    put(json, includesImagesKey, includesImages);
    return json;
}

std::optional<Stats> Stats::fromWire(const WireJson& json)
{
    if (json.type() != WireJson::Type::object)
        return std::nullopt;
    Stats stats;
    for (const Count& count : counts) {
        const WireJson* value = json.member(QLatin1String(count.key));
        stats.*count.member = value ? value->toInt64().value_or(0) : 0;
    }
    const WireJson* value = json.member(QLatin1String(includesImagesKey));
    stats.includesImages = value ? value->toBool().value_or(true) : true;
    return stats;
}

// Manifest

WireJson Manifest::toWire() const
{
    WireJson json = WireJson::object(WireJson::Order::inserted);
    put(json, "v", v);
    put(json, "date", date);
    put(json, "created", created);
    put(json, "app", app);
    put(json, "appVersion", appVersion);
    put(json, "partBytes", partBytes);
    put(json, "chunkBytes", chunkBytes);
    put(json, "plainBytes", plainBytes);
    json.insert(QStringLiteral("parts"), wire::listWire(parts));
    json.insert(QStringLiteral("stats"), stats.toWire());
    putOptional(json, "device", device);
    putOptional(json, "platform", platform);
    putOptional(json, "mac", mac);
    putOptional(json, "format", format);
    return json;
}

std::optional<Manifest> Manifest::fromWire(const WireJson& json)
{
    FieldReader r(json);
    Manifest manifest;
    manifest.v = r.int64("v");
    manifest.date = r.string("date");
    manifest.created = r.int64("created");
    manifest.app = r.string("app");
    manifest.appVersion = r.string("appVersion");
    manifest.partBytes = r.int64("partBytes");
    manifest.chunkBytes = r.int64("chunkBytes");
    manifest.plainBytes = r.int64("plainBytes");
    manifest.parts = r.requiredList<Part>("parts");
    manifest.device = r.optionalString("device");
    manifest.platform = r.optionalString("platform");
    manifest.mac = r.optionalString("mac");
    manifest.format = r.optionalString("format");
    if (!r.ok())
        return std::nullopt;
    const WireJson* stats = json.member(QStringLiteral("stats"));
    const std::optional<Stats> read = stats ? Stats::fromWire(*stats) : std::nullopt;
    if (!read)
        return std::nullopt;
    manifest.stats = *read;
    return manifest;
}

QByteArray Manifest::toJson() const
{
    return toWire().serialize();
}

std::optional<Manifest> Manifest::fromJson(const QByteArray& json)
{
    return wire::decode<Manifest>(json);
}

} // namespace pemzo::MacBackup
