#include "PemzoSyncCore/Clips/ClipIndex.h"

namespace pemzo {

ClipIndex ClipIndex::of(const QList<HistoryItem>& items)
{
    ClipIndex index;
    index.m_ids.reserve(items.size());
    index.m_fingerprints.reserve(items.size());
    for (const HistoryItem& item : items)
        index.add(item);
    return index;
}

quint32 ClipIndex::idKey(const QString& id)
{
    return quint32(qHash(id, 0x9e3779b9u));
}

quint32 ClipIndex::fingerprintKey(const QString& fingerprint)
{
    return quint32(qHash(fingerprint, 0x85ebca6bu));
}

void ClipIndex::bump(QHash<quint32, qint32>& counts, quint32 key, int by)
{
    const auto it = counts.find(key);
    if (it == counts.end()) {
        if (by > 0)
            counts.insert(key, by);
        return;
    }
    *it += by;
    if (*it <= 0)
        counts.erase(it);
}

void ClipIndex::move(const HistoryItem& item, int by)
{
    bump(m_ids, idKey(item->id), by);
    bump(m_fingerprints, fingerprintKey(item->fingerprint), by);
}

ClipIndex::Uses ClipIndex::uses(const HistoryItem& item) const
{
    return Uses{m_ids.value(idKey(item->id)), m_fingerprints.value(fingerprintKey(item->fingerprint))};
}

} // namespace pemzo
