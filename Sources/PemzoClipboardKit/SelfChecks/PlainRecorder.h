#pragma once

#include "PemzoPlatform/Audio/AudioInput.h"

#include <QString>

#include <functional>
#include <memory>

namespace pemzo {

class AudioProcesses;

// Records the microphone the way any other app would: an audio input of its
// own, on the default source or, with voice processing, on the sound
// server's echo canceller, with nothing of the dictation's capture.
class PlainRecorder final {
    Q_DISABLE_COPY(PlainRecorder)
public:
    inline static const QString noEchoCanceller = QStringLiteral("the sound server has no echo canceller");

    // What it records with; empty fields take the system's.
    struct Services {
        std::unique_ptr<AudioInput> input;
        AudioProcesses* processes = nullptr;
    };

    PlainRecorder();
    explicit PlainRecorder(Services services);
    ~PlainRecorder();

    // On chooses the echo canceller's source and throws AudioInputError when
    // the server has none; off, the default source, always works.
    void setVoiceProcessing(bool on);
    [[nodiscard]] bool voiceProcessing() const { return m_voiceProcessing; }
    // The chosen source's format; zero when there is no such source.
    [[nodiscard]] AudioFormat format();
    // Hands each buffer to the handler on the input's tap thread until
    // stop(). Throws AudioInputError.
    void start(AudioInput::BufferHandler handler);
    void stop();
    // Told on the input's tap thread when the sources or the default source
    // change.
    void setOnDeviceChange(std::function<void()> handler);

private:
    std::unique_ptr<AudioInput> m_input;
    AudioProcesses& m_processes;
    QString m_source;
    bool m_voiceProcessing = false;
};

} // namespace pemzo
