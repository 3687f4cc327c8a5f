// The history's part of a backup: clip records and the plain side files.

#include "PemzoSyncCore/Store/HistoryStore.h"

#include "PemzoSyncCore/Store/BackupArchive.h"
#include "PemzoSyncCore/Store/ClipCodec.h"

#include <QJsonDocument>

#include <algorithm>


namespace pemzo {

namespace {

const QString clipsPrefix = QStringLiteral("clips/");
const QString imagesPrefix = QStringLiteral("images/");
const QString richPrefix = QStringLiteral("rich/");
// Far past what the history takes in (a million characters of text, 4 MB of
// rich text, a 60 MB picture): a longer entry is a damaged one, never read.
constexpr qint64 mostClipBytes = qint64(16) << 20;
constexpr qint64 mostRichBytes = qint64(32) << 20;
constexpr qint64 mostImageBytes = qint64(64) << 20;

} // namespace

HistoryStore::ExportCounts HistoryStore::exportClips(const QList<HistoryItem>& clips, BackupArchiveWriter& writer) const
{
    ExportCounts counts;
    counts.clips = int(clips.size());
    const qint64 n = clips.size();
    for (qint64 i = 0; i < n; ++i) {
        const HistoryItem& clip = clips[i];
        // Newest first, so a higher number is newer and import can restore the order.
        writer.add(clipsPrefix + clip->id, ClipCodec::encode(clip, n - i));
        if (clip.isImage()) {
            // A side file that can't be read or opened is left out; the backup still succeeds.
            if (const std::optional<QByteArray> image = imageData(clip->kind.file)) {
                writer.add(imagesPrefix + clip->kind.file, *image);
                ++counts.images;
            }
        }
        if (clip->rich) {
            if (const std::optional<RichText> text = rich(*clip->rich))
                writer.add(richPrefix + *clip->rich, QJsonDocument(text->toJson()).toJson(QJsonDocument::Compact));
        }
    }
    return counts;
}

QList<HistoryItem> HistoryStore::importClips(const BackupArchiveReader& reader,
                                             const std::function<bool(const HistoryItem&)>& accept) const
{
    struct Kept {
        HistoryItem item;
        qint64 seq = 0;
    };
    QList<Kept> kept;
    for (const QString& name : reader.names(clipsPrefix)) {
        const QString id = name.mid(clipsPrefix.size());
        // The id names the clip's side files: one from outside must be a plain file name.
        if (!isSafeId(id))
            continue;
        const std::optional<QByteArray> record = reader.data(name, mostClipBytes);
        if (!record)
            continue;
        std::optional<ClipCodec::Decoded> decoded = ClipCodec::decodeWithSeq(*record, id);
        if (!decoded)
            continue;
        HistoryItem item = decoded->item;
        item.edit().id = id;
        // Side files are written only for clips the caller takes, so a clip
        // already in the history never has its files replaced.
        if (accept && !accept(item))
            continue;

        if (item.isImage()) {
            const std::optional<QByteArray> image = reader.data(imagesPrefix + item->kind.file, mostImageBytes);
            if (!image)
                continue;
            const std::optional<QString> file = writeImage(*image, id);
            if (!file)
                continue;
            item.edit().kind = HistoryItem::Kind::makeImage(*file, item->kind.width, item->kind.height);
        }
        if (item->rich) {
            std::optional<RichText> text;
            if (const std::optional<QByteArray> json = reader.data(richPrefix + *item->rich, mostRichBytes)) {
                const QJsonDocument document = QJsonDocument::fromJson(*json);
                if (document.isObject())
                    text = RichText::fromJson(document.object());
            }
            item.edit().rich = text ? writeRich(*text, id) : std::nullopt;
        }
        kept.append({item, decoded->seq});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.seq > b.seq; });
    QList<HistoryItem> items;
    items.reserve(kept.size());
    for (const Kept& k : std::as_const(kept))
        items.append(k.item);
    return items;
}

} // namespace pemzo
