#pragma once

#include "PemzoClipboardKit/Polish/LocalModel.h"

#include <QString>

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

} // namespace pemzo::test
