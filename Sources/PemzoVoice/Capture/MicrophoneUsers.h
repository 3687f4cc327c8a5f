#pragma once

#include "PemzoPlatform/Audio/AudioProcesses.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

class WindowSystem;

// The other processes recording from a microphone now, read afresh from the
// sound server at every call, from any thread. A user is a process with a
// stream that isn't corked and records from a real input, not the monitor of
// a sink; the server's own streams (a filter's input) have no process and
// don't count.
class MicrophoneUsers {
public:
    struct User {
        qint32 pid = 0;
        // The stream's application id, else its program's file name; empty
        // when it gives neither.
        QString bundleID;
        // It records from the sound server's echo canceller.
        bool voiceProcessing = false;

        bool operator==(const User&) const = default;
        // The id, or "pid " and the pid.
        [[nodiscard]] QString description() const;
        // A call, browser or recording app; one with no id counts as one.
        [[nodiscard]] bool isCallOrRecording() const;
    };

    // Call, browser and recording apps, tried in this order: an id matches an
    // entry, or begins with an entry and a full stop.
    static const QStringList& callApps();

    [[nodiscard]] static std::optional<QList<User>> others(const QSet<qint32>& excluding,
                                                           AudioProcesses& processes = AudioProcesses::system());
    // The entries of others() that are calls or recordings.
    [[nodiscard]] static std::optional<QList<User>> calls(const QSet<qint32>& excluding,
                                                          AudioProcesses& processes = AudioProcesses::system());
    // The pid has a stream recording from a real input; false when unreadable.
    [[nodiscard]] static bool isRecording(qint32 pid, AudioProcesses& processes = AudioProcesses::system());
    // Another process records; when that can't be read, the default input runs.
    [[nodiscard]] static bool busyElsewhere(AudioProcesses& processes = AudioProcesses::system());
    [[nodiscard]] static bool defaultInputRunningSomewhere(AudioProcesses& processes = AudioProcesses::system());

    // The same answers from one reading of the server (none: no server).
    [[nodiscard]] static std::optional<QList<User>> others(const std::optional<AudioServerState>& state,
                                                           const QSet<qint32>& excluding);
    [[nodiscard]] static std::optional<QList<User>> calls(const std::optional<AudioServerState>& state,
                                                          const QSet<qint32>& excluding);
    [[nodiscard]] static bool defaultInputRunningSomewhere(const std::optional<AudioServerState>& state);

    // The other apps recording now, in words a user knows: the window
    // system's name of the process cut before " Helper", else its id, else
    // "pid" and the number; this application's own name and repeats left out.
    [[nodiscard]] static QStringList otherAppNames(WindowSystem& windows, const QString& ownName,
                                                   AudioProcesses& processes = AudioProcesses::system());
    // The naming rule for one user.
    [[nodiscard]] static QString name(const User& user, WindowSystem& windows);

    // This process's own pid.
    [[nodiscard]] static qint32 ownPid();
};

} // namespace pemzo
