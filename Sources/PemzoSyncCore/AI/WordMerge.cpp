/*
 * Merges two word lists by key in three passes: the newest Mac entry per key is found, the phone's
 * words are settled against those entries, and Mac words the phone lacks are appended. Times
 * decide each conflict, with the phone's single update time standing for all its words.
 */
#include "PemzoSyncCore/AI/WordMerge.h"

#include <QHash>
#include <QSet>

namespace pemzo {

QStringList WordMerge::clean(const QStringList& spellings)
{
    QStringList kept;
    for (const QString& spelling : spellings) {
        const QString normal = AISettings::normalize(spelling);
        if (!normal.isEmpty() && !kept.contains(normal))
            kept.append(normal);
    }
    return kept;
}

QList<MergedWord> WordMerge::merge(const std::optional<AISettings>& phone, const QList<MacWord>& mac)
{
    // Without a phone record the vocabulary is empty and takenIn is unset, so the result is just
    // the Mac's newest entries that aren't deleted.
    const qint64 phoneUpdated = phone ? phone->updated : 0;
    const QList<std::pair<QString, QStringList>> vocabulary = phone ? phone->vocabulary()
                                                                     : QList<std::pair<QString, QStringList>>();
    const std::optional<qint64> takenIn = phone ? phone->wordsFromMac : std::nullopt;

    // The newest entry per key; on equal times the first one met stays.
    QHash<QString, MacWord> newest;
    for (const MacWord& entry : mac) {
        const QString key = entry.key();
        const auto found = newest.constFind(key);
        if (found == newest.cend() || entry.updated > found->updated)
            newest.insert(key, entry);
    }

    const auto fromMac = [](const MacWord& entry, MergedWord::Source source) {
        return MergedWord{AISettings::normalize(entry.word), clean(entry.heardAs), source};
    };

    QList<MergedWord> merged;
    QSet<QString> met;
    for (const auto& [text, spellings] : vocabulary) {
        // The vocabulary's text is normalised already, so this is its key.
        const QString key = text.toLower();
        if (met.contains(key))
            continue;
        // Marked before the outcome is known, so the last pass can't bring back a Mac entry that
        // was already weighed here.
        met.insert(key);
        const auto entry = newest.constFind(key);
        const bool hasEntry = entry != newest.cend();
        // With the phone at 100, a Mac entry at 150 replaces the word, or removes it if deleted;
        // one at 100 leaves the phone's text and spellings.
        if (hasEntry && entry->updated > phoneUpdated) {
            if (!entry->deleted)
                merged.append(fromMac(*entry, MergedWord::Source::both));
            continue;
        }
        // The phone wins a tie.
        const bool live = hasEntry && !entry->deleted;
        merged.append(MergedWord{text, spellings, live ? MergedWord::Source::both : MergedWord::Source::phone});
    }

    QSet<QString> added;
    for (const MacWord& entry : mac) {
        const QString key = entry.key();
        // Older entries of a key differ from the newest and drop out here; an exact copy of the
        // newest doesn't, which is why added is checked too.
        if (entry != newest.value(key) || entry.deleted || met.contains(key) || added.contains(key))
            continue;
        // With takenIn at 200, entries updated at 150 or 200 stay hidden and one at 201 is shown.
        if (takenIn && *takenIn >= entry.updated)
            continue; // the phone took it in and has removed it since
        added.insert(key);
        merged.append(fromMac(entry, MergedWord::Source::mac));
    }
    return merged;
}

} // namespace pemzo
