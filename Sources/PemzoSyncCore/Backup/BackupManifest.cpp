/*
 * Converts manifests to and from JSON through one field table per struct, so writing and reading
 * share the same keys. The manifest's table nests its parts and stats, which convert through their
 * own tables. Reading checks only keys and types; MacBackupService::open then judges version,
 * platform, date and part numbering.
 */
#include "PemzoSyncCore/Backup/BackupManifest.h"

#include "PemzoSyncCore/Records/FieldTable.h"

namespace pemzo::MacBackup {

namespace {

using namespace record;

// A manifest's objects keep their members in the order of these tables.
constexpr WireJson::Order inTableOrder = WireJson::Order::inserted;

constexpr auto partFields = fields(inTableOrder,
    required("n", &Part::n),
    required("size", &Part::size),
    required("sha256", &Part::sha256));

// Lenient inside, though the manifest requires the object itself: "stats": {} reads as zero
// counts, while a manifest without "stats" is refused.
constexpr auto statsFields = fields(inTableOrder,
    lenient("clips", &Stats::clips),
    lenient("images", &Stats::images),
    lenient("dictations", &Stats::dictations),
    lenient("words", &Stats::words),
    lenient("shortcuts", &Stats::shortcuts),
    lenient("modes", &Stats::modes),
    lenient("recordings", &Stats::recordings),
    lenient("includesImages", &Stats::includesImages));

// Row order is the key order of the JSON, so moving a row changes the bytes written. A manifest
// without "platform" still reads here, but MacBackupService::open then throws notFromAMac.
constexpr auto manifestFields = fields(inTableOrder,
    required("v", &Manifest::v),
    required("date", &Manifest::date),
    required("created", &Manifest::created),
    required("app", &Manifest::app),
    required("appVersion", &Manifest::appVersion),
    required("partBytes", &Manifest::partBytes),
    required("chunkBytes", &Manifest::chunkBytes),
    required("plainBytes", &Manifest::plainBytes),
    required("parts", &Manifest::parts),
    required("stats", &Manifest::stats),
    optional("device", &Manifest::device),
    optional("platform", &Manifest::platform),
    optional("mac", &Manifest::mac),
    optional("format", &Manifest::format));

} // namespace

WireJson Part::toWire() const { return partFields.write(*this); }
std::optional<Part> Part::fromWire(const WireJson& json) { return partFields.read(json); }

WireJson Stats::toWire() const { return statsFields.write(*this); }
std::optional<Stats> Stats::fromWire(const WireJson& json) { return statsFields.read(json); }

WireJson Manifest::toWire() const { return manifestFields.write(*this); }
std::optional<Manifest> Manifest::fromWire(const WireJson& json) { return manifestFields.read(json); }
QByteArray Manifest::toJson() const { return toWire().serialize(); }
std::optional<Manifest> Manifest::fromJson(const QByteArray& json) { return decode<Manifest>(json); }

} // namespace pemzo::MacBackup
