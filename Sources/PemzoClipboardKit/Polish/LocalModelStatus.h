#pragma once

#include "PemzoClipboardKit/Polish/LocalModel.h"

#include <QString>

#include <optional>

namespace pemzo {

// The settings page's line for this computer's model: what it is doing, and
// how far a download has come.
struct LocalModelStatus {
    static inline const QString notBundled = QStringLiteral("Its engine isn't in this build");
    static inline const QString readyText = QStringLiteral("Ready · starts when a style needs it");
    static inline const QString startingText = QStringLiteral("Starting…");

    QString text;
    // Only while downloading: 0 to 1.
    std::optional<double> progress;

    // `hasServer`: the server program is there; `footprint`: the running
    // server's memory in bytes; `idleMinutes`: when it stops unused.
    static LocalModelStatus of(const LocalModel::State& state, const LocalLLM& entry, bool hasServer,
                               qint64 footprint, int idleMinutes);
    // A size in memory's units ("1.5 GB" of 1024s).
    static QString memorySize(qint64 bytes);

    bool operator==(const LocalModelStatus& other) const = default;
};

} // namespace pemzo
