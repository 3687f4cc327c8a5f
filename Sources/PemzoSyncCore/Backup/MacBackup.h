#pragma once

#include "PemzoSyncCore/Backup/BackupFailure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The backup format: its sizes, its key, the sealed parts and the names of
// backups. Pure functions, safe on any thread.
namespace pemzo::MacBackup {

// Archive bytes per part; every part but the last holds exactly this many.
inline constexpr qint64 partBytes = 33'554'432;
// Plaintext bytes per sealed chunk; every chunk of a part but its last holds this many.
inline constexpr qint64 chunkBytes = 1'048'576;
inline constexpr char partMagic[] = "PEMZOBP1";
inline constexpr int prefixLength = 8;
// The largest sealed part: a full part's chunks, each with its length and tag,
// after the magic and the prefix.
inline constexpr qint64 maxSealedPartBytes = 16 + partBytes + partBytes / chunkBytes * (4 + 16);
static_assert(maxSealedPartBytes == 33'555'088);

// The 32-byte key of every backup made under one link: HKDF-SHA256 of the
// link key, empty salt.
[[nodiscard]] QByteArray key(const QByteArray& linkKey);

// What one chunk of a part is bound to: the backup, the part, and whether the
// chunk is the part's last (its position travels in the nonce).
[[nodiscard]] QByteArray aad(const QString& date, qint64 part, bool last);
// What the backup's sealed manifest is bound to; never equal to a chunk's.
[[nodiscard]] QString manifestLabel(const QString& date);

// Seals one part of an archive. The same prefix gives the same bytes; without
// one a random prefix is drawn. Throws only the cipher's own error.
[[nodiscard]] QByteArray sealPart(const QByteArray& plaintext, const QByteArray& key, const QString& date,
                                  qint64 part, const std::optional<QByteArray>& prefix = std::nullopt);
// Opens a sealed part. Throws Failure: wrongKey when its first chunk doesn't
// open, damaged "part <n>" (or "part <n> cut short") for anything else.
[[nodiscard]] QByteArray openPart(const QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part);

// A sealed part with its SHA-256.
struct SealedPart {
    QByteArray bytes;
    QString sha256;
};
// Puts `count` bytes of the plaintext, from `offset` on, at `into`.
using PartReader = std::function<void(char* into, qint64 offset, qint64 count)>;
// The same sealing for a part of `size` bytes read chunk by chunk straight
// into the place of its sealed copy, hashed as it is made (on a thread of
// its own): only the sealed copy is held. What `read` throws is thrown.
[[nodiscard]] SealedPart sealPart(qint64 size, const PartReader& read, const QByteArray& key, const QString& date,
                                  qint64 part, const QByteArray& prefix);
// Opens a sealed part chunk by chunk in place, handing each chunk's
// plaintext to `take` once it has opened. Throws as openPart, and what
// `take` throws; what was handed over before stays handed over.
void openPartInPlace(QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part,
                     const std::function<void(const char* plain, qsizetype size)>& take);
// The same, checking the part against its SHA-256 at once (the hash runs
// ahead on a thread of its own). False when the checksum differs: then what
// `take` got is not the part and the caller drops it. Throws as
// openPartInPlace only for a part whose checksum matches.
[[nodiscard]] bool openCheckedPartInPlace(QByteArray& sealed, const QString& sha256, const QByteArray& key,
                                          const QString& date, qint64 part,
                                          const std::function<void(const char* plain, qsizetype size)>& take);

// 64 lower-case hexadecimal digits.
[[nodiscard]] QString sha256(const QByteArray& bytes);

// A backup's name: its creation time in UTC, "2026-12-17T08-05-09-042Z",
// the same in every locale and time zone; names sort in time order.
[[nodiscard]] QString dateName(qint64 millisSince1970);
// Whether the text has the shape of a date name (digits where dateName puts
// them), so it may stand in a request's path.
[[nodiscard]] bool isDateName(const QString& text);

} // namespace pemzo::MacBackup
