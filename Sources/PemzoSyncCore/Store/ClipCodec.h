#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

// The versioned tag-length-value record of one clip and its sequence number:
// the payload of a history row and of a backup entry. The id is not inside;
// it is the row's key and the reader is given it.
namespace ClipCodec {

constexpr char version = 0x01;

struct Decoded {
    HistoryItem item;
    qint64 seq = 0;
};

// Empty when a field value would not fit its 32-bit length (no record is
// ever that short, so callers treat it as a failed encoding).
[[nodiscard]] QByteArray encode(const HistoryItem& item, qint64 seq);

// Absent when the record can't be read. Unknown tags and a trailing partial
// field header are skipped. A files clip with an empty path list decodes as
// such, so every record encode() makes reads back.
[[nodiscard]] std::optional<Decoded> decodeWithSeq(const QByteArray& record, const QString& id);

} // namespace ClipCodec

} // namespace pemzo
