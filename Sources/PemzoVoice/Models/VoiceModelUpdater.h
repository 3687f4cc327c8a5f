#pragma once

#include "PemzoSyncCore/Voice/TrainerStatus.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace pemzo {

class UserDefaults;
class VoiceModelStore;

// Keeps the user's trained voice versions and chooses the model in use. For
// now it holds its state at rest, the stock model the one in use once it is
// ready; asking the trainer and installing versions come with the updater's
// own work.
class VoiceModelUpdater final {
    Q_DISABLE_COPY(VoiceModelUpdater)
public:
    enum class Phase { downloadingOriginal, installing, failed, idle, checking };

    struct Snapshot {
        std::optional<TrainerStatus> status;
        Phase phase = Phase::idle;
        std::optional<qint64> lastChecked; // milliseconds since 1970
        std::optional<QString> activeKey;
        std::optional<QString> activeDir;
        bool useOriginal = false;
        bool originalReady = false;

        bool operator==(const Snapshot&) const = default;
    };

    // A check is due this long after the last one.
    static constexpr double checkSpacing = 1740;

    VoiceModelUpdater(VoiceModelStore& store, UserDefaults& defaults);

    [[nodiscard]] Snapshot snapshot() const { return m_snapshot; }
    // Each new snapshot; may be called from any thread.
    std::function<void(const Snapshot&)> onChange;

    // While a training runs, before the first check, and checkSpacing after the last.
    [[nodiscard]] static bool due(const Snapshot& snapshot, qint64 nowMillis);

private:
    VoiceModelStore& m_store;
    UserDefaults& m_defaults;
    Snapshot m_snapshot;
};

} // namespace pemzo
