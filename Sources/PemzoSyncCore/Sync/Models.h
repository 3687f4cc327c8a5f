#pragma once

#include "PemzoSyncCore/Sync/WireJson.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// The records that cross the sync wire. Field names are the JSON keys. An
// absent optional is left out when written; reading needs every required
// field with its exact JSON type (a number written as a string, or a fraction
// where an integer belongs, fails), takes null as absent for an optional, and
// ignores unknown members. One bad element fails the record that holds it.
// Integers are read from the literal text, so values beyond 2^53 survive.

// Sequence numbers the server gives run from 0 to 2^53 (what every JSON
// reader keeps exactly); one outside that range makes its record malformed,
// so the engine's counting never overflows.
inline constexpr qint64 maxSequence = qint64(1) << 53;
constexpr bool isSequence(qint64 value) { return value >= 0 && value <= maxSequence; }

// The plaintext of one synced clip; it travels only sealed.
struct ClipPayload {
    QString type;
    std::optional<QString> text;
    std::optional<QString> mime;
    std::optional<qint64> w;
    std::optional<qint64> h;
    QString device;
    qint64 created = 0;
    std::optional<QString> kind;
    std::optional<QString> from;

    bool operator==(const ClipPayload&) const = default;

    static ClipPayload textClip(const QString& text, const QString& device, qint64 created);
    static ClipPayload imageClip(const QString& mime, qint64 width, qint64 height, const QString& device,
                                 qint64 created);
    static ClipPayload codeClip(const QString& code, const std::optional<QString>& from, const QString& device,
                                qint64 created);

    bool isImage() const { return type == QLatin1String("image"); }
    bool isCode() const { return kind == QLatin1String("code") && !isImage(); }

    WireJson toWire() const;
    static std::optional<ClipPayload> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<ClipPayload> fromJson(const QByteArray& json);
};

// The body of a clip post.
struct ClipUpload {
    QString id;
    QString iv;
    QString ct;
    bool blob = false;
    QString device;
    qint64 created = 0;

    bool operator==(const ClipUpload&) const = default;

    WireJson toWire() const;
    static std::optional<ClipUpload> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<ClipUpload> fromJson(const QByteArray& json);
};

// A sealed clip as the server hands it out.
struct RemoteClip {
    qint64 seq = 0;
    QString id;
    QString iv;
    QString ct;
    bool blob = false;
    QString device;
    qint64 created = 0;
    std::optional<QString> deviceId;

    bool operator==(const RemoteClip&) const = default;

    WireJson toWire() const;
    static std::optional<RemoteClip> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<RemoteClip> fromJson(const QByteArray& json);
};

// A catch-up page: clips after a sequence number and the highest one held.
struct ClipsPage {
    QList<RemoteClip> clips;
    qint64 latest = 0;

    bool operator==(const ClipsPage&) const = default;

    WireJson toWire() const;
    static std::optional<ClipsPage> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<ClipsPage> fromJson(const QByteArray& json);
};

// One device of the link or account.
struct Device {
    QString name;
    bool online = false;
    qint64 lastSeen = 0;
    qint64 lastClip = 0;
    std::optional<QString> id;
    std::optional<bool> current;

    bool operator==(const Device&) const = default;

    // The identity of the device's row in a list.
    QString listID() const { return id.value_or(name); }

    WireJson toWire() const;
    static std::optional<Device> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<Device> fromJson(const QByteArray& json);
};

struct DevicesPage {
    QList<Device> devices;

    bool operator==(const DevicesPage&) const = default;

    WireJson toWire() const;
    static std::optional<DevicesPage> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<DevicesPage> fromJson(const QByteArray& json);
};

// One text message of the live socket: "clip", "presence", "delete" or "ping".
struct SocketMessage {
    QString type;
    std::optional<RemoteClip> clip;
    std::optional<QList<Device>> devices;
    std::optional<QString> id;

    WireJson toWire() const;
    static std::optional<SocketMessage> fromWire(const WireJson& json);
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<SocketMessage> fromJson(const QByteArray& json);
};

} // namespace pemzo
