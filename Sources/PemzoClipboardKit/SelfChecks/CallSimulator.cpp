/*
 * Plays the call: records the microphone for a given time and prints a level line for about every
 * quarter second, along with lines for the start, device changes, errors and the end. The audio
 * arrives on the tap thread, where Windows sums it up under a lock and prints each finished
 * window. Device changes are passed from there to the main thread, which may restart the
 * recording. The main thread only turns its event loop meanwhile, and at the end takes down the
 * change handler before the recorder.
 */
#include "PemzoClipboardKit/SelfChecks/CallCheck.h"

#include "PemzoClipboardKit/SelfChecks/PlainRecorder.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// Takes a mean square, hence the factor 10. The floor of 1e-14 gives -140 dB, the same lowest
// value as for peaks.
double decibels(double power)
{
    return 10 * std::log10(std::max(power, 1e-14));
}

// Takes an amplitude, hence the factor 20: 0.5 gives about -6 dB, and silence -140.
double peakDecibels(float peak)
{
    return 20 * std::log10(std::max(double(peak), 1e-7));
}

QString formatLine(const char* kind, const AudioFormat& format)
{
    return QString::asprintf("%s %.3f %.0f Hz x %d", kind, CallCheck::now(), format.sampleRate, format.channels);
}

// The quarter-second windows of the call, filled on the tap thread.
class Windows {
public:
    explicit Windows(CheckOutput& out) : m_out(out) {}

    // With voice processing only the first channel is mixed.
    void setFormat(const AudioFormat& format, bool firstOnly)
    {
        const QMutexLocker locker(&m_lock);
        m_mixed = firstOnly ? 1 : format.channels;
        // Counted in frames, so 48000 Hz makes 12000 of them and 44100 Hz 11025.
        m_length = qint64(std::floor(format.sampleRate * 0.25));
    }

    // A buffer is never split, so a window ends with the buffer that fills it. With 1024 frames a
    // buffer at 48000 Hz that is the twelfth, at 12288 frames, and the mean is taken over that
    // number.
    void add(const AudioBuffer& buffer)
    {
        const int channels = buffer.format.channels;
        if (!buffer.data || channels <= 0 || buffer.frames <= 0)
            return;
        QString line;
        {
            const QMutexLocker locker(&m_lock);
            // The buffer may have fewer channels than the format promised, and reading past them
            // would leave its data.
            const int mixed = std::clamp(m_mixed, 1, channels);
            for (qsizetype frame = 0; frame < buffer.frames; ++frame) {
                const auto sample = [&](int channel) {
                    // In planar data the channels lie one after the other: with 480 frames, frame
                    // 5 of channel 1 is at 485. Interleaved with two channels it is at 11.
                    return buffer.planar ? buffer.data[channel * buffer.frames + frame]
                                         : buffer.data[frame * channels + channel];
                };
                float sum = 0;
                for (int channel = 0; channel < mixed; ++channel)
                    sum += sample(channel);
                const float mix = sum / float(mixed);
                m_squares += double(mix) * mix;
                m_peak = std::max(m_peak, std::abs(mix));
                // Kept apart from the mix, where channels can cancel out: 0.5 and -0.5 mix to 0,
                // while the first channel still peaks at 0.5.
                m_firstPeak = std::max(m_firstPeak, std::abs(sample(0)));
            }
            m_frames += buffer.frames;
            if (m_frames < m_length)
                return;
            line = QString::asprintf("w %.3f %.1f %.1f %.1f", CallCheck::now(), decibels(m_squares / double(m_frames)),
                                     peakDecibels(m_peak), peakDecibels(m_firstPeak));
            m_squares = 0;
            m_peak = 0;
            m_firstPeak = 0;
            m_frames = 0;
        }
        // Printed after the lock is released, so slow output doesn't hold up a change of format.
        m_out.line(line);
    }

private:
    CheckOutput& m_out;
    QMutex m_lock;
    double m_squares = 0;
    float m_peak = 0;
    float m_firstPeak = 0;
    qint64 m_frames = 0;
    int m_mixed = 1;
    qint64 m_length = 0;
};

QString reason(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Chooses the source again and starts it; throws AudioInputError.
AudioFormat open(PlainRecorder& recorder, bool voiceProcessing, const std::shared_ptr<Windows>& windows)
{
    recorder.setVoiceProcessing(voiceProcessing);
    const AudioFormat format = recorder.format();
    if (!format.isValid())
        throw AudioInputError(CallCheck::noInput);
    // Set before the start, because the first buffer may arrive on the tap thread at once.
    windows->setFormat(format, voiceProcessing);
    recorder.start([windows](const AudioBuffer& buffer) { windows->add(buffer); });
    return format;
}

} // namespace

bool CallCheck::simulate(bool voiceProcessing, double seconds, bool resilient)
{
    CheckOutput out;
    return simulate(voiceProcessing, seconds, resilient, Seams{}, out);
}

bool CallCheck::simulate(bool voiceProcessing, double seconds, bool resilient, const Seams& seams, CheckOutput& out)
{
    if (!MicrophoneAccess::granted(seams.permission)) {
        out.line(QStringLiteral("error the microphone isn't allowed"));
        return false;
    }
    PlainRecorder recorder({seams.input ? seams.input() : nullptr, seams.processes});
    auto windows = std::make_shared<Windows>(out);
    AudioFormat format;
    try {
        format = open(recorder, voiceProcessing, windows);
    } catch (const std::exception& error) {
        // The start may have failed halfway, so the recorder is stopped before the error is
        // reported.
        recorder.stop();
        out.line(QStringLiteral("error didn't start: ") + reason(error));
        return false;
    }

    // Device changes come on the tap thread and are handled on the main
    // thread while the recording lasts.
    struct Restart {
        std::function<void()> changed;
    };
    auto restart = std::make_shared<Restart>();
    // Captures the locals of this function by reference, so it must not run once the function has
    // returned.
    restart->changed = [&] {
        out.line(formatLine("change", recorder.format()));
        if (!resilient)
            return;
        recorder.stop();
        try {
            format = open(recorder, voiceProcessing, windows);
            out.line(formatLine("restarted", format));
        } catch (const std::exception& error) {
            recorder.stop();
            // The call isn't ended by this: it waits out its seconds without recording and still
            // prints its last line.
            out.line(QStringLiteral("error couldn't start again: ") + reason(error));
        }
    };
    // Holds the restart only weakly, so a change still queued when the call ends finds nothing to
    // run.
    recorder.setOnDeviceChange([weak = std::weak_ptr<Restart>(restart)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const std::shared_ptr<Restart> alive = weak.lock())
                    alive->changed();
            },
            Qt::QueuedConnection);
    });
    // A queued change runs only when the event loop turns below, so this line comes before any
    // change line.
    out.line(QString::asprintf("ready %.3f %s %.0f Hz x %d", CallCheck::now(), voiceProcessing ? "vp" : "plain",
                               format.sampleRate, format.channels));

    RunLoop::spin(seconds);
    // The handler goes first, then the restart, so that stopping the recorder can't set off
    // another start.
    recorder.setOnDeviceChange({});
    restart.reset();
    recorder.stop();
    out.line(QStringLiteral("done"));
    return true;
}

QString CallCheck::secondsOperand(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    // 8 becomes "8.0", while 1.5 stays as it is. Exponent forms, infinity and NaN are left alone,
    // since an added ".0" would spoil them.
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace pemzo
