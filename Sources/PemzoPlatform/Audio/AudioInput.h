#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace pemzo {

// What a source records in: its own rate and channel count. Zero for a source
// that isn't there.
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;

    [[nodiscard]] bool isValid() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// One buffer of 32-bit float samples as the source gave it. The samples stay
// valid only during the call that hands the buffer on.
struct AudioBuffer {
    const float* data = nullptr; // frames × channels samples
    qsizetype frames = 0;
    AudioFormat format;
    // Channel after channel instead of frame after frame.
    bool planar = false;
    // Monotonic seconds (Clock::monotonicSeconds) of the first frame; none
    // when the source can't tell.
    std::optional<double> time;
};

// A source that couldn't be opened, with the sound server's reason.
class AudioInputError : public std::runtime_error {
public:
    explicit AudioInputError(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    [[nodiscard]] const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The microphone side of the sound server: opens one source at a time and
// hands its buffers, in the source's own format, to a handler on the input's
// tap thread. A source is named as the server names it; the empty name is
// the default source.
class AudioInput {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;

    virtual ~AudioInput() = default;

    // Readies what a first start needs, so that it delivers sooner.
    virtual void prepare() = 0;
    // The format the source records in; zero when there is no such source.
    [[nodiscard]] virtual AudioFormat format(const QString& source) = 0;
    // The source's name for people ("Built-in Audio Analog Stereo"): none
    // when there is no such source, empty when it has no description.
    [[nodiscard]] virtual std::optional<QString> description(const QString& source) = 0;
    // Opens the source and hands each buffer to the handler until stop().
    // Throws AudioInputError. A start while open stops the earlier one first.
    virtual void start(const QString& source, BufferHandler handler) = 0;
    // Closes the source. A buffer already on its way may still reach the
    // handler of the stopped start; none comes after that.
    virtual void stop() = 0;
    // Lets go of what prepare() readied.
    virtual void release() = 0;
    // Told on the tap thread when the sources or the default source change.
    virtual void setOnDeviceChange(std::function<void()> handler) = 0;
    // Tells the device-change handler, as a real change would.
    virtual void simulateDeviceChange() = 0;
};

} // namespace pemzo
