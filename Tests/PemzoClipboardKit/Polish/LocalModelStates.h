#pragma once

#include "PemzoClipboardKit/Polish/LocalModel.h"

#include "Support/FakeClock.h"

#include <QDeadlineTimer>
#include <QString>
#include <QTest>

namespace pemzo::test {

// A local model's state as a test compares it: "ready", "downloading 0.5",
// "failed: <message>".
inline QString stateText(const LocalModel::State& state)
{
    using Case = LocalModel::State::Case;
    switch (state.type) {
    case Case::downloading:
        return QStringLiteral("downloading %1").arg(state.progress);
    case Case::failed:
        return QStringLiteral("failed: ") + state.message;
    case Case::notDownloaded:
        return QStringLiteral("notDownloaded");
    case Case::ready:
        return QStringLiteral("ready");
    case Case::starting:
        return QStringLiteral("starting");
    case Case::running:
        return QStringLiteral("running");
    }
    return {};
}

// Runs the event loop until the model's download ends, moving the clock
// through the downloader's waits; false when a minute isn't enough.
inline bool finishDownload(const LocalModel& model, FakeClock& clock)
{
    QDeadlineTimer deadline(60000);
    while (model.state().type == LocalModel::State::Case::downloading && !deadline.hasExpired()) {
        QTest::qWait(2);
        if (clock.pendingCount() > 0)
            clock.advance(16);
    }
    return model.state().type != LocalModel::State::Case::downloading;
}

} // namespace pemzo::test
