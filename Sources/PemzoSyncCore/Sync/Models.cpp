#include "PemzoSyncCore/Sync/Models.h"

#include "PemzoSyncCore/Sync/WireFields.h"

namespace pemzo {

using wire::decode;
using wire::FieldReader;
using wire::listWire;
using wire::put;
using wire::putOptional;

// ClipPayload

ClipPayload ClipPayload::textClip(const QString& text, const QString& device, qint64 created)
{
    ClipPayload payload;
    payload.type = QStringLiteral("text");
    payload.text = text;
    payload.device = device;
    payload.created = created;
    return payload;
}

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

WireJson ClipPayload::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "type", type);
    putOptional(json, "text", text);
    putOptional(json, "mime", mime);
    putOptional(json, "w", w);
    putOptional(json, "h", h);
    put(json, "device", device);
    put(json, "created", created);
    putOptional(json, "kind", kind);
    putOptional(json, "from", from);
    return json;
}

std::optional<ClipPayload> ClipPayload::fromWire(const WireJson& json)
{
    FieldReader r(json);
    ClipPayload payload;
    payload.type = r.string("type");
    payload.text = r.optionalString("text");
    payload.mime = r.optionalString("mime");
    payload.w = r.optionalInt64("w");
    payload.h = r.optionalInt64("h");
    payload.device = r.string("device");
    payload.created = r.int64("created");
    payload.kind = r.optionalString("kind");
    payload.from = r.optionalString("from");
    if (!r.ok())
        return std::nullopt;
    return payload;
}

std::optional<ClipPayload> ClipPayload::fromJson(const QByteArray& json) { return decode<ClipPayload>(json); }

// ClipUpload

WireJson ClipUpload::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "id", id);
    put(json, "iv", iv);
    put(json, "ct", ct);
    put(json, "blob", blob);
    put(json, "device", device);
    put(json, "created", created);
    return json;
}

std::optional<ClipUpload> ClipUpload::fromWire(const WireJson& json)
{
    FieldReader r(json);
    ClipUpload upload;
    upload.id = r.string("id");
    upload.iv = r.string("iv");
    upload.ct = r.string("ct");
    upload.blob = r.boolean("blob");
    upload.device = r.string("device");
    upload.created = r.int64("created");
    if (!r.ok())
        return std::nullopt;
    return upload;
}

std::optional<ClipUpload> ClipUpload::fromJson(const QByteArray& json) { return decode<ClipUpload>(json); }

// RemoteClip

WireJson RemoteClip::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "seq", seq);
    put(json, "id", id);
    put(json, "iv", iv);
    put(json, "ct", ct);
    put(json, "blob", blob);
    put(json, "device", device);
    put(json, "created", created);
    putOptional(json, "deviceId", deviceId);
    return json;
}

std::optional<RemoteClip> RemoteClip::fromWire(const WireJson& json)
{
    FieldReader r(json);
    RemoteClip clip;
    clip.seq = r.sequence("seq");
    clip.id = r.string("id");
    clip.iv = r.string("iv");
    clip.ct = r.string("ct");
    clip.blob = r.boolean("blob");
    clip.device = r.string("device");
    clip.created = r.int64("created");
    clip.deviceId = r.optionalString("deviceId");
    if (!r.ok())
        return std::nullopt;
    return clip;
}

std::optional<RemoteClip> RemoteClip::fromJson(const QByteArray& json) { return decode<RemoteClip>(json); }

// ClipsPage

WireJson ClipsPage::toWire() const
{
    WireJson json = WireJson::object();
    json.insert(QStringLiteral("clips"), listWire(clips));
    put(json, "latest", latest);
    return json;
}

std::optional<ClipsPage> ClipsPage::fromWire(const WireJson& json)
{
    FieldReader r(json);
    ClipsPage page;
    page.clips = r.requiredList<RemoteClip>("clips");
    page.latest = r.sequence("latest");
    if (!r.ok())
        return std::nullopt;
    return page;
}

std::optional<ClipsPage> ClipsPage::fromJson(const QByteArray& json) { return decode<ClipsPage>(json); }

// Device

WireJson Device::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "name", name);
    put(json, "online", online);
    put(json, "lastSeen", lastSeen);
    put(json, "lastClip", lastClip);
    putOptional(json, "id", id);
    putOptional(json, "current", current);
    return json;
}

std::optional<Device> Device::fromWire(const WireJson& json)
{
    FieldReader r(json);
    Device device;
    device.name = r.string("name");
    device.online = r.boolean("online");
    device.lastSeen = r.int64("lastSeen");
    device.lastClip = r.int64("lastClip");
    device.id = r.optionalString("id");
    device.current = r.optionalBoolean("current");
    if (!r.ok())
        return std::nullopt;
    return device;
}

std::optional<Device> Device::fromJson(const QByteArray& json) { return decode<Device>(json); }

// DevicesPage

WireJson DevicesPage::toWire() const
{
    WireJson json = WireJson::object();
    json.insert(QStringLiteral("devices"), listWire(devices));
    return json;
}

std::optional<DevicesPage> DevicesPage::fromWire(const WireJson& json)
{
    FieldReader r(json);
    DevicesPage page;
    page.devices = r.requiredList<Device>("devices");
    if (!r.ok())
        return std::nullopt;
    return page;
}

std::optional<DevicesPage> DevicesPage::fromJson(const QByteArray& json) { return decode<DevicesPage>(json); }

// SocketMessage

WireJson SocketMessage::toWire() const
{
    WireJson json = WireJson::object();
    put(json, "type", type);
    if (clip)
        json.insert(QStringLiteral("clip"), clip->toWire());
    if (devices)
        json.insert(QStringLiteral("devices"), listWire(*devices));
    putOptional(json, "id", id);
    return json;
}

std::optional<SocketMessage> SocketMessage::fromWire(const WireJson& json)
{
    FieldReader r(json);
    SocketMessage message;
    message.type = r.string("type");
    message.clip = r.optionalRecord<RemoteClip>("clip");
    message.devices = r.optionalList<Device>("devices");
    message.id = r.optionalString("id");
    if (!r.ok())
        return std::nullopt;
    return message;
}

std::optional<SocketMessage> SocketMessage::fromJson(const QByteArray& json) { return decode<SocketMessage>(json); }

} // namespace pemzo
