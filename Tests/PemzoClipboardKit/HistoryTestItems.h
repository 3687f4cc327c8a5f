/*
 * Builds text, image, file and dictation items with fixed, readable contents, so that tests can
 * compare ids and order without real files or images. The caller gives the ids and times; nothing
 * here checks that they are unique or in order.
 */
#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QStringList>

#include <optional>

namespace pemzo::test {

inline const QString thisMac = QStringLiteral("Mac");
inline const QString phoneDevice = QStringLiteral("Pixel");

inline HistoryItem textClip(const QString& id, const QString& text, qint64 created,
                            const QString& device = thisMac, std::optional<qint64> pinnedAt = std::nullopt)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = device;
    item.edit().created = created;
    // The text's hash is part of it, so the same id with other words gets another fingerprint;
    // image and file clips take theirs from the id alone.
    item.edit().fingerprint = QStringLiteral("fp-") + id + u'-' + QString::number(qHash(text));
    item.edit().pinnedAt = pinnedAt;
    return item;
}

inline HistoryItem imageClip(const QString& id, int width, int height, qint64 created,
                             std::optional<QString> format = std::nullopt, const QString& device = thisMac)
{
    HistoryItem item;
    item.edit().id = id;
    // Only a name made from the id; no such file is written.
    item.edit().kind = HistoryItem::Kind::makeImage(id + QStringLiteral(".img"), width, height);
    item.edit().device = device;
    item.edit().created = created;
    item.edit().fingerprint = QStringLiteral("fp-") + id;
    item.edit().format = format;
    return item;
}

inline HistoryItem filesClip(const QString& id, const QStringList& paths, qint64 created,
                             const QString& device = thisMac)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeFiles(paths);
    item.edit().device = device;
    item.edit().created = created;
    item.edit().fingerprint = QStringLiteral("fp-") + id;
    return item;
}

// A dictation item as the controller makes it: no fingerprint, this machine's device.
inline HistoryItem dictationItem(const QString& recordID, const QString& text, qint64 created)
{
    HistoryItem item;
    // Record "r1" becomes item "dictation-r1".
    item.edit().id = QStringLiteral("dictation-") + recordID;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = thisMac;
    item.edit().created = created;
    return item;
}

inline QStringList idsOf(const QList<HistoryItem>& items)
{
    QStringList ids;
    for (const HistoryItem& item : items)
        ids.append(item->id);
    return ids;
}

// Newest first, a second apart: count 3 and newest 10000 give c0 at 10000, c1 at 9000 and c2 at
// 8000. The words "number 1" are also in clips 10 to 19.
inline QList<HistoryItem> numberedClips(int count, qint64 newest, const QString& prefix = QStringLiteral("c"))
{
    QList<HistoryItem> items;
    for (int i = 0; i < count; ++i)
        items.append(textClip(prefix + QString::number(i), QStringLiteral("clip number %1").arg(i), newest - i * 1000));
    return items;
}

} // namespace pemzo::test
