#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QHash>
#include <QList>

namespace pemzo {

// Which ids and fingerprints a list of clips holds, kept as counts of their
// hashes: a clip whose id and fingerprint hash to nothing held is surely not
// in the list, so a new copy needs no pass over a long history.
class ClipIndex {
public:
    static ClipIndex of(const QList<HistoryItem>& items);

    void add(const HistoryItem& item) { move(item, 1); }
    void remove(const HistoryItem& item) { move(item, -1); }

    // How many held clips may share the clip's id and its fingerprint; the
    // real matches are at most these (two texts can share a hash).
    struct Uses {
        int ids = 0;
        int fingerprints = 0;
        bool any() const { return ids > 0 || fingerprints > 0; }
    };
    Uses uses(const HistoryItem& item) const;

    bool operator==(const ClipIndex& other) const = default;

private:
    static quint32 idKey(const QString& id);
    static quint32 fingerprintKey(const QString& fingerprint);
    void move(const HistoryItem& item, int by);
    static void bump(QHash<quint32, qint32>& counts, quint32 key, int by);

    QHash<quint32, qint32> m_ids;
    QHash<quint32, qint32> m_fingerprints;
};

} // namespace pemzo
