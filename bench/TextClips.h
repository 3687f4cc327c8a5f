#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QList>
#include <QUuid>

namespace bench {

// A clip history of `count` copied texts of a usual length, newest first,
// one a second apart.
inline QList<pemzo::HistoryItem> textClips(int count)
{
    QList<pemzo::HistoryItem> items;
    items.reserve(count);
    const qint64 base = 1'700'000'000'000;
    for (int i = count - 1; i >= 0; --i) {
        pemzo::HistoryItem item;
        item.edit().id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        item.edit().kind = pemzo::HistoryItem::Kind::makeText(QStringLiteral("Clip number %1, some copied text of a usual length.").arg(i));
        item.edit().device = QStringLiteral("Workstation");
        item.edit().created = base + i * 1000;
        item.edit().fingerprint = QString::number(qHash(item->id), 16).repeated(4);
        item.edit().app = QStringLiteral("org.example.editor");
        items.append(item);
    }
    return items;
}

} // namespace bench
