#include "PemzoClipboardKit/StatusLine.h"

#include "PemzoSyncCore/RelativeTime.h"

namespace pemzo {

StatusLine StatusLine::of(const SyncSummary& sync)
{
    if (sync.historyProblem)
        return {*sync.historyProblem, Tone::bad};
    const QString suffix = sync.pendingCount > 0
        ? QStringLiteral(" · %1 waiting to send").arg(sync.pendingCount)
        : QString();
    switch (sync.state) {
    case SyncSummary::State::notLinked: return {notLinkedText, Tone::idle};
    case SyncSummary::State::connecting: return {connectingText + suffix, Tone::busy};
    case SyncSummary::State::connected: return {connectedText + suffix, Tone::good};
    case SyncSummary::State::paused: return {pausedText, Tone::idle};
    case SyncSummary::State::offline: return {sync.offlineMessage + suffix, Tone::bad};
    }
    return {notLinkedText, Tone::idle};
}

std::optional<QString> StatusLine::phone(const SyncSummary& sync, const QDateTime& now)
{
    if (!sync.isLinked)
        return std::nullopt;
    if (sync.phone) {
        if (sync.phone->online)
            return sync.phone->name + QStringLiteral(" · active now");
        if (sync.phone->lastSeen > 0)
            return sync.phone->name + QStringLiteral(" · active ") + RelativeTime::ago(sync.phone->lastSeen, now);
    }
    if (sync.lastReceived)
        return QStringLiteral("Last from ") + sync.lastReceived->device + QStringLiteral(" · ")
            + RelativeTime::ago(sync.lastReceived->at.toMSecsSinceEpoch(), now);
    return std::nullopt;
}

} // namespace pemzo
