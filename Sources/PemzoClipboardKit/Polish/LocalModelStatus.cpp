/*
 * Turns a model state and the figures around it into one line of text, with a progress value in
 * the download case alone. Nothing is kept between calls, and memorySize also depends on the
 * default locale.
 */
#include "PemzoClipboardKit/Polish/LocalModelStatus.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace pemzo {

QString LocalModelStatus::memorySize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

LocalModelStatus LocalModelStatus::of(const LocalModel::State& state, const LocalLLM& entry, bool hasServer,
                                      qint64 footprint, int idleMinutes)
{
    using Case = LocalModel::State::Case;
    switch (state.type) {
    case Case::downloading: {
        // The text works on a clamped copy: 0.999 gives floor(99.9), so it reads 99% and not 100%.
        const double progress = std::clamp(state.progress, 0.0, 1.0);
        // Cut off, never rounded up; the small term keeps 0.29 from reading 28.
        const int percent = int(std::floor(progress * 100 + 1e-9));
        return {QStringLiteral("Downloading · ") + QString::number(percent) + QStringLiteral("% of ") +
                    entry.sizeText(),
                state.progress};
    }
    case Case::failed:
        return {state.message, std::nullopt};
    case Case::notDownloaded:
        // hasServer is looked at in this case alone, where a missing engine takes the place of the
        // blurb.
        if (!hasServer)
            return {notBundled, std::nullopt};
        return {QStringLiteral("Not downloaded · ") + entry.blurb, std::nullopt};
    case Case::ready:
        return {readyText, std::nullopt};
    case Case::starting:
        return {startingText, std::nullopt};
    case Case::running:
        return {QStringLiteral("Running · ") + memorySize(footprint) + QStringLiteral(" · stops after ") +
                    QString::number(idleMinutes) + QStringLiteral(" idle minutes"),
                std::nullopt};
    }
    // Reached only when type holds none of the named cases.
    return {};
}

} // namespace pemzo
