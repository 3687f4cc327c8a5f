#include "PemzoSyncCore/Sync/Models.h"

namespace pemzo {

namespace {

// Reads the fields of one object; the first missing or mistyped field marks
// the whole record as failed.
class FieldReader {
public:
    explicit FieldReader(const WireJson& json) : m_json(json), m_ok(json.type() == WireJson::Type::object) {}

    bool ok() const { return m_ok; }

    QString string(const char* key) { return required<QString>(key, [](const WireJson& v) { return v.toString(); }); }
    qint64 int64(const char* key) { return required<qint64>(key, [](const WireJson& v) { return v.toInt64(); }); }
    bool boolean(const char* key) { return required<bool>(key, [](const WireJson& v) { return v.toBool(); }); }
    // A sequence number the engine can count with; any other fails the record.
    qint64 sequence(const char* key)
    {
        return required<qint64>(key, [](const WireJson& v) {
            const std::optional<qint64> value = v.toInt64();
            return value && isSequence(*value) ? value : std::nullopt;
        });
    }

    std::optional<QString> optionalString(const char* key)
    {
        return optional<QString>(key, [](const WireJson& v) { return v.toString(); });
    }
    std::optional<qint64> optionalInt64(const char* key)
    {
        return optional<qint64>(key, [](const WireJson& v) { return v.toInt64(); });
    }
    std::optional<bool> optionalBoolean(const char* key)
    {
        return optional<bool>(key, [](const WireJson& v) { return v.toBool(); });
    }

    template<typename Record>
    std::optional<QList<Record>> optionalList(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        return list<Record>(*value);
    }

    template<typename Record>
    QList<Record> requiredList(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value) {
            m_ok = false;
            return {};
        }
        return list<Record>(*value).value_or(QList<Record>());
    }

    template<typename Record>
    std::optional<Record> optionalRecord(const char* key)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        auto record = Record::fromWire(*value);
        if (!record)
            m_ok = false;
        return record;
    }

private:
    template<typename T, typename Read>
    T required(const char* key, Read read)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (m_ok && value) {
            if (auto result = read(*value))
                return *result;
        }
        m_ok = false;
        return T();
    }

    template<typename T, typename Read>
    std::optional<T> optional(const char* key, Read read)
    {
        const WireJson* value = m_json.member(QLatin1String(key));
        if (!m_ok || !value || value->isNull())
            return std::nullopt;
        auto result = read(*value);
        if (!result)
            m_ok = false;
        return result;
    }

    template<typename Record>
    std::optional<QList<Record>> list(const WireJson& value)
    {
        if (value.type() != WireJson::Type::array) {
            m_ok = false;
            return std::nullopt;
        }
        QList<Record> records;
        records.reserve(value.items().size());
        for (const WireJson& item : value.items()) {
            auto record = Record::fromWire(item);
            if (!record) {
                m_ok = false;
                return std::nullopt;
            }
            records.append(std::move(*record));
        }
        return records;
    }

    const WireJson& m_json;
    bool m_ok;
};

template<typename Record>
std::optional<Record> decode(const QByteArray& json)
{
    const auto value = WireJson::parse(json);
    if (!value)
        return std::nullopt;
    return Record::fromWire(*value);
}

void put(WireJson& json, const char* key, const QString& value) { json.insert(QLatin1String(key), WireJson::string(value)); }
void put(WireJson& json, const char* key, qint64 value) { json.insert(QLatin1String(key), WireJson::integer(value)); }
void put(WireJson& json, const char* key, bool value) { json.insert(QLatin1String(key), WireJson::boolean(value)); }

template<typename T>
void putOptional(WireJson& json, const char* key, const std::optional<T>& value)
{
    if (value)
        put(json, key, *value);
}

template<typename Record>
WireJson listWire(const QList<Record>& records)
{
    WireJson array = WireJson::array();
    for (const Record& record : records)
        array.append(record.toWire());
    return array;
}

} // namespace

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
