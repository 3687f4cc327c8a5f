#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QList>

#include <deque>

namespace pemzo {

// Small changes of a long list of clips that others hold. Changing a shared
// list copies it whole, a write to every clip; instead the change is made in
// an older version no one holds any more, brought up to date by the changes
// made since. Main thread only.
class HistoryVersions {
public:
    // One change of a list: a clip taken out at a place, or put in.
    struct Step {
        enum class Kind { remove, insert };
        Kind kind;
        qsizetype at;
        HistoryItem item;
    };

    // A list with the clips of `current` that only the caller holds, to be
    // changed in place and handed to publish(). `current` is the list
    // publish() last made, unless it was changed otherwise meanwhile.
    [[nodiscard]] QList<HistoryItem> writable(const QList<HistoryItem>& current);
    // `next`, the writable list changed by `steps` (in order), follows `current`.
    void publish(const QList<HistoryItem>& current, const QList<HistoryItem>& next, QList<Step> steps);

    // The steps that made `current` from `earlier`, when `earlier` is the
    // list current before the last publish(); none otherwise.
    const QList<Step>* stepsAfter(const QList<HistoryItem>& earlier, const QList<HistoryItem>& current) const;

    // Lets go of every kept version.
    void clear();
    bool keepsAny() const { return !m_kept.empty(); }
    // Lets go of a list; the last holder of a long one frees every clip in
    // it, a write to each, so that is done off the main thread.
    static void release(QList<HistoryItem>&& list);
    // Each step applied to the list in turn.
    static void apply(QList<HistoryItem>& list, const QList<Step>& steps);

private:
    struct Kept {
        QList<HistoryItem> list;
        quint64 version;
    };
    struct Change {
        quint64 version; // the version it makes
        QList<Step> steps;
    };
    static constexpr qsizetype mostKept = 3;

    bool isCurrent(const QList<HistoryItem>& list) const;

    // A share of the last list made, so any other change of it copies it
    // and shows as another list.
    QList<HistoryItem> m_published;
    quint64 m_version = 0;
    std::deque<Kept> m_kept; // newest first
    std::deque<Change> m_changes; // oldest first
};

} // namespace pemzo
