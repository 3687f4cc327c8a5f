/*
 * Edits a long shared list without copying it, by reviving an older version that nobody else holds
 * and replaying the steps it missed. An edit runs through writable(), the caller's own change and
 * then publish(), which files the outgoing list under its version number and logs the steps. A
 * list is recognised by its storage address and size, so one changed in some other way no longer
 * counts as current, and the next edit drops the kept versions.
 */
#include "PemzoSyncCore/Clips/HistoryVersions.h"

#include <QThreadPool>

#include <memory>

namespace pemzo {

bool HistoryVersions::isCurrent(const QList<HistoryItem>& list) const
{
    return !m_published.isEmpty() && list.constData() == m_published.constData() && list.size() == m_published.size();
}

void HistoryVersions::release(QList<HistoryItem>&& list)
{
    constexpr qsizetype long_ = 4096;
    if (list.size() < long_ || !list.isDetached()) {
        list = {};
        return;
    }
    // The callable must be copyable, so the list travels behind a shared pointer and copies of the
    // callable share it.
    QThreadPool::globalInstance()->start(
        [held = std::make_shared<QList<HistoryItem>>(std::move(list))]() mutable { held.reset(); });
}

void HistoryVersions::clear()
{
    for (Kept& kept : m_kept)
        release(std::move(kept.list));
    m_kept.clear();
    m_changes.clear();
    release(std::move(m_published));
    m_published = {};
}

QList<HistoryItem> HistoryVersions::writable(const QList<HistoryItem>& current)
{
    if (!isCurrent(current)) {
        clear();
    } else {
        // The search goes newest first, so the fewest steps are replayed. If version 1 is picked
        // while version 3 is current, changes 2 and 3 are applied.
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (!it->list.isDetached())
                continue;
            QList<HistoryItem> list = std::move(it->list);
            const quint64 from = it->version;
            m_kept.erase(it);
            for (const Change& change : m_changes) {
                if (change.version > from)
                    apply(list, change.steps);
            }
            return list;
        }
    }
    QList<HistoryItem> copy = current;
    copy.detach();
    return copy;
}

void HistoryVersions::publish(const QList<HistoryItem>& current, const QList<HistoryItem>& next, QList<Step> steps)
{
    if (!isCurrent(current)) {
        clear();
        m_version += 1;
    } else {
        release(std::move(m_published));
    }
    m_kept.push_front(Kept{current, m_version});
    m_published = next;
    m_version += 1;
    m_changes.push_back(Change{m_version, std::move(steps)});
    while (qsizetype(m_kept.size()) > mostKept) {
        release(std::move(m_kept.back().list));
        m_kept.pop_back();
    }
    // writable() replays the changes above a kept version, so those up to the oldest kept one are
    // done with: with versions 4, 3 and 2 kept, change 2 goes and changes 3 to 5 stay.
    const quint64 oldest = m_kept.back().version;
    while (!m_changes.empty() && m_changes.front().version <= oldest)
        m_changes.pop_front();
}

const QList<HistoryVersions::Step>* HistoryVersions::stepsAfter(const QList<HistoryItem>& earlier,
                                                                 const QList<HistoryItem>& current) const
{
    // A kept list is changed in place only when no one else holds it, so one
    // the caller holds still has the clips it had when it was kept.
    if (!isCurrent(current) || m_kept.empty() || m_changes.empty())
        return nullptr;
    const Kept& last = m_kept.front();
    if (last.version + 1 != m_version || last.list.constData() != earlier.constData()
        || last.list.size() != earlier.size())
        return nullptr;
    return &m_changes.back().steps;
}

void HistoryVersions::apply(QList<HistoryItem>& list, const QList<Step>& steps)
{
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::remove)
            list.remove(step.at);
        else
            list.insert(step.at, step.item);
    }
}

} // namespace pemzo
