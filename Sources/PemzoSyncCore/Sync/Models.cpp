/*
 * Maps the sync records to and from JSON through one constant field table per record. Each table
 * pairs a JSON key with a struct member, and toWire() and fromWire() both run off it, so the two
 * directions cannot drift apart. A member added to a struct needs an entry in its table too;
 * without one it is left out on writing and keeps its default on reading.
 */
#include "PemzoSyncCore/Sync/Models.h"

#include "PemzoSyncCore/Records/FieldTable.h"

namespace pemzo {

namespace {

using namespace record;

// A sequence number the engine can count with; any other fails the record.
struct SequenceCoding {
    // Used for the fields the engine counts with. 9007199254740992 (2^53) passes, while
    // 9007199254740993 and -1 give nothing and so fail the whole record. Writing does no such
    // check, so a record built here with a number out of range would not read back.
    static std::optional<qint64> read(const WireJson& value)
    {
        const std::optional<qint64> number = value.toInt64();
        return number && isSequence(*number) ? number : std::nullopt;
    }
    static WireJson write(qint64 value) { return WireJson::integer(value); }
};

// The sync wire's objects keep their members sorted by key.
constexpr WireJson::Order sorted = WireJson::Order::sorted;

// Which optionals belong to which type is not checked: an "image" without "mime" or "w" still
// reads, so code that uses a payload must test each optional.
constexpr auto clipPayloadFields = fields(sorted,
    required("type", &ClipPayload::type),
    optional("text", &ClipPayload::text),
    optional("mime", &ClipPayload::mime),
    optional("w", &ClipPayload::w),
    optional("h", &ClipPayload::h),
    required("device", &ClipPayload::device),
    required("created", &ClipPayload::created),
    optional("kind", &ClipPayload::kind),
    optional("from", &ClipPayload::from));

// Every field is required, so "blob" is written even when false.
constexpr auto clipUploadFields = fields(sorted,
    required("id", &ClipUpload::id),
    required("iv", &ClipUpload::iv),
    required("ct", &ClipUpload::ct),
    required("blob", &ClipUpload::blob),
    required("device", &ClipUpload::device),
    required("created", &ClipUpload::created));

// Only "seq" has the range check; "created" takes any integer that fits in 64 bits, negative ones
// included.
constexpr auto remoteClipFields = fields(sorted,
    required("seq", &RemoteClip::seq, SequenceCoding()),
    required("id", &RemoteClip::id),
    required("iv", &RemoteClip::iv),
    required("ct", &RemoteClip::ct),
    required("blob", &RemoteClip::blob),
    required("device", &RemoteClip::device),
    required("created", &RemoteClip::created),
    optional("deviceId", &RemoteClip::deviceId));

// "latest" is held to the same range as the clips' own numbers. A page of three clips in which one
// has seq -1 yields no page at all, not a page of two.
constexpr auto clipsPageFields = fields(sorted,
    required("clips", &ClipsPage::clips),
    required("latest", &ClipsPage::latest, SequenceCoding()));

// "id" may be absent, in which case Device::listID() falls back to the name.
constexpr auto deviceFields = fields(sorted,
    required("name", &Device::name),
    required("online", &Device::online),
    required("lastSeen", &Device::lastSeen),
    required("lastClip", &Device::lastClip),
    optional("id", &Device::id),
    optional("current", &Device::current));

constexpr auto devicesPageFields = fields(sorted,
    required("devices", &DevicesPage::devices));

// Only "type" is required, so a bare "ping" reads. The reverse holds as well: a "clip" message
// without its clip is accepted, and the receiver must test the optional before using it. An empty
// device list stays distinct from an absent one.
constexpr auto socketMessageFields = fields(sorted,
    required("type", &SocketMessage::type),
    optional("clip", &SocketMessage::clip),
    optional("devices", &SocketMessage::devices),
    optional("id", &SocketMessage::id));

} // namespace

// Leaves mime, w, h, kind and from unset, so the JSON has just created, device, text and type, in
// that order. An empty text is still a set one and is written as "".
ClipPayload ClipPayload::textClip(const QString& text, const QString& device, qint64 created)
{
    ClipPayload payload;
    payload.type = QStringLiteral("text");
    payload.text = text;
    payload.device = device;
    payload.created = created;
    return payload;
}

// The size is set whatever its value, so a width of 0 is written as 0 and not left out.
ClipPayload ClipPayload::imageClip(const QString& mime, qint64 width, qint64 height, const QString& device,
                                   qint64 created)
{
    ClipPayload payload;
    payload.type = QStringLiteral("image");
    payload.mime = mime;
    payload.w = width;
    payload.h = height;
    payload.device = device;
    payload.created = created;
    return payload;
}

// The type stays "text" and only kind marks the code, so isCode() holds while anything that looks
// at type alone treats it as ordinary text. An unset from leaves its key out.
ClipPayload ClipPayload::codeClip(const QString& code, const std::optional<QString>& from, const QString& device,
                                  qint64 created)
{
    ClipPayload payload;
    payload.type = QStringLiteral("text");
    payload.text = code;
    payload.kind = QStringLiteral("code");
    payload.from = from;
    payload.device = device;
    payload.created = created;
    return payload;
}

// The records below repeat these three conversions, each with its own table. Nothing is thrown for
// a malformed record: the result is an empty optional.
WireJson ClipPayload::toWire() const { return clipPayloadFields.write(*this); }
std::optional<ClipPayload> ClipPayload::fromWire(const WireJson& json) { return clipPayloadFields.read(json); }
std::optional<ClipPayload> ClipPayload::fromJson(const QByteArray& json) { return decode<ClipPayload>(json); }

WireJson ClipUpload::toWire() const { return clipUploadFields.write(*this); }
std::optional<ClipUpload> ClipUpload::fromWire(const WireJson& json) { return clipUploadFields.read(json); }
std::optional<ClipUpload> ClipUpload::fromJson(const QByteArray& json) { return decode<ClipUpload>(json); }

WireJson RemoteClip::toWire() const { return remoteClipFields.write(*this); }
std::optional<RemoteClip> RemoteClip::fromWire(const WireJson& json) { return remoteClipFields.read(json); }
std::optional<RemoteClip> RemoteClip::fromJson(const QByteArray& json) { return decode<RemoteClip>(json); }

WireJson ClipsPage::toWire() const { return clipsPageFields.write(*this); }
std::optional<ClipsPage> ClipsPage::fromWire(const WireJson& json) { return clipsPageFields.read(json); }
std::optional<ClipsPage> ClipsPage::fromJson(const QByteArray& json) { return decode<ClipsPage>(json); }

WireJson Device::toWire() const { return deviceFields.write(*this); }
std::optional<Device> Device::fromWire(const WireJson& json) { return deviceFields.read(json); }
std::optional<Device> Device::fromJson(const QByteArray& json) { return decode<Device>(json); }

WireJson DevicesPage::toWire() const { return devicesPageFields.write(*this); }
std::optional<DevicesPage> DevicesPage::fromWire(const WireJson& json) { return devicesPageFields.read(json); }
std::optional<DevicesPage> DevicesPage::fromJson(const QByteArray& json) { return decode<DevicesPage>(json); }

WireJson SocketMessage::toWire() const { return socketMessageFields.write(*this); }
std::optional<SocketMessage> SocketMessage::fromWire(const WireJson& json) { return socketMessageFields.read(json); }
std::optional<SocketMessage> SocketMessage::fromJson(const QByteArray& json) { return decode<SocketMessage>(json); }

} // namespace pemzo
