#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// One source of the sound server.
struct AudioSourceInfo {
    QString name;
    // The monitor of a sink: what plays, not what a microphone hears.
    bool isMonitor = false;
    // The output of the server's echo canceller.
    bool isEchoCancel = false;
    // Some stream is recording from it now.
    bool isRunning = false;

    bool operator==(const AudioSourceInfo&) const = default;
};

// One stream recording from a source, with the process behind it.
struct AudioRecordingStream {
    // 0 for a stream of the server itself (a filter's own input).
    qint32 pid = 0;
    QString applicationId;
    // The program's file name, without its folder.
    QString binary;
    bool corked = false;
    // The source's name; empty when the server didn't say.
    QString source;

    bool operator==(const AudioRecordingStream&) const = default;
};

// What the sound server says at one moment.
struct AudioServerState {
    // None when the server answered but not with its recording streams.
    std::optional<QList<AudioRecordingStream>> streams;
    QList<AudioSourceInfo> sources;
    QString defaultSource;

    // The source of that name, or null.
    [[nodiscard]] const AudioSourceInfo* source(const QString& name) const;
    // The first echo canceller's source that isn't a monitor; empty when none.
    [[nodiscard]] QString echoCancelSource() const;
};

// The other processes recording, read afresh from the sound server at each
// call, from any thread.
class AudioProcesses {
public:
    virtual ~AudioProcesses() = default;

    // None when no sound server answers.
    [[nodiscard]] virtual std::optional<AudioServerState> read() = 0;

    // The sound server of the session.
    static AudioProcesses& system();
};

} // namespace pemzo
