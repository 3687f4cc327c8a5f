#pragma once

#include "PemzoPlatform/Audio/AudioProcesses.h"

namespace pemzo {

// The sound server's streams and sources from libpulse's introspection, which
// PulseAudio and PipeWire (through pipewire-pulse) both answer. Each read is
// one short connection of its own; a server that doesn't answer within the
// time-out counts as none. A server is never started for it.
class PulseAudioProcesses final : public AudioProcesses {
    Q_DISABLE_COPY(PulseAudioProcesses)
public:
    // `server` is libpulse's server address ("unix:/run/…/native"); empty
    // means the session's own.
    explicit PulseAudioProcesses(QString server = {}, double timeoutSeconds = 1.0);

    std::optional<AudioServerState> read() override;

    // Whether a source is an echo canceller's: PulseAudio's module, or a
    // PipeWire filter node named for it.
    [[nodiscard]] static bool isEchoCancel(const QString& name, const QString& driver, const QString& nodeName);

private:
    QString m_server;
    double m_timeout;
};

} // namespace pemzo
