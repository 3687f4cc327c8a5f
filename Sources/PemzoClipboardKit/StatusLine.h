#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace pemzo {

// What the status line reads of the sync engine. The controller fills it
// from the engine, so this header does not depend on the engine's class.
struct SyncSummary {
    enum class State { notLinked, connecting, connected, paused, offline };

    struct Phone {
        QString name;
        bool online = false;
        qint64 lastSeen = 0; // epoch milliseconds; 0 when never seen
    };

    struct Received {
        QString device;
        QDateTime at;
    };

    State state = State::notLinked;
    QString offlineMessage; // shown while offline
    int pendingCount = 0;
    bool isLinked = false;
    std::optional<Phone> phone;
    std::optional<Received> lastReceived;
    // The history on disk needs the user's attention; shown before the sync state.
    std::optional<QString> historyProblem;
};

// The one-line sync status and the tone the views colour it by. Two lines with
// the same text but different tones differ: the colour must follow.
struct StatusLine {
    enum class Tone { good, busy, bad, idle };

    QString text;
    Tone tone = Tone::idle;

    bool operator==(const StatusLine& other) const = default;

    static inline const QString notLinkedText = QStringLiteral("Not linked");
    static inline const QString connectingText = QStringLiteral("Connecting…");
    static inline const QString connectedText = QStringLiteral("Connected");
    static inline const QString pausedText = QStringLiteral("Syncing paused");

    static StatusLine of(const SyncSummary& sync);
    // The line about the phone's last contact; none without a link or news.
    static std::optional<QString> phone(const SyncSummary& sync, const QDateTime& now);
};

inline size_t qHash(StatusLine::Tone tone, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(tone), seed);
}

} // namespace pemzo
