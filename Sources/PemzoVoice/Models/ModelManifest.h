#pragma once

#include "PemzoSyncCore/Sync/WireJson.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// What the trainer says of one trained version: its key and its files, each
// either the stock file of the same name or rebuilt from numbered pieces.
// Field names are the JSON keys. Reading needs all seven keys of the
// manifest and "name", "size", "sha256" and "from" of each entry, each with
// its JSON type; an entry's other keys may be missing or null; unknown keys
// are ignored. Writing leaves an entry's empty optionals out.
struct ModelManifest {
    struct Entry {
        QString name; // in the version folder, and for a stock file in "stock"
        qint64 size = 0;
        QString sha256; // lower-case hex, compared as text
        QString from; // "stock", or anything else for a rebuilt file
        std::optional<QString> base; // the SHA-256 of the stock file the pieces are a delta against
        std::optional<qint64> pieces; // none counts as 0
        std::optional<qint64> bytes; // carried, not read

        bool isStock() const { return from == QLatin1String("stock"); }
        bool operator==(const Entry&) const = default;

        WireJson toWire() const;
        static std::optional<Entry> fromWire(const WireJson& json);
    };

    qint64 v = 1; // carried, never checked
    QString key;
    QString version; // carried
    QString model; // carried
    qint64 created = 0; // carried
    qint64 bytes = 0; // what install progress counts towards
    QList<Entry> files; // in install order

    bool operator==(const ModelManifest&) const = default;

    WireJson toWire() const;
    static std::optional<ModelManifest> fromWire(const WireJson& json);
    // Compact.
    QByteArray toJson() const { return toWire().serialize(); }
    static std::optional<ModelManifest> fromJson(const QByteArray& json);
};

} // namespace pemzo
