#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"
#include "PemzoSyncCore/Clips/RichText.h"

#include <QByteArray>
#include <QList>

namespace pemzo {
class HistoryStore;
}

namespace pemzo::test::BackupSamples {

// The link of the committed small backup.
inline const QByteArray linkKey =
    QByteArray::fromHex("5a0c3e7b19d2468fa1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718");
// When it was made: 2026-12-17T08-05-09-042Z.
inline constexpr qint64 created = 1'797'494'709'042;

// A 4 × 3 PNG.
QByteArray image();
RichText richText();

// The committed small backup holds exactly these, and its test compares what
// it opens with them: leave them as they are.

// Four clips, newest first: a text with its rich text, an image, a list of
// files and a plain text. Their side files are written into the store.
QList<HistoryItem> writeClips(const HistoryStore& store);

} // namespace pemzo::test::BackupSamples
