/*
 * Records from the microphone with a plain recorder or with the dictation's capture, and turns
 * what was heard into printed lines and verdicts. Callbacks fill a small locked object that they
 * share with the check, while the calling thread runs its event loop for a fixed time; the check
 * then stops the recording and copies the results out under the lock. The checks ask for access
 * first, and a start that throws becomes a line of text. `releaseCheck` judges the line from
 * `listen` by matching its text, so that wording and the patterns in `heardSound` must change
 * together.
 */
#include "PemzoClipboardKit/SelfChecks/MicFloorCheck.h"

#include "PemzoClipboardKit/SelfChecks/PlainRecorder.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/Capture/MicMode.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace pemzo {

namespace {

// What a plain recording's tap heard, shared with the tap thread.
struct Heard {
    // Guards the three fields below; the tap writes them while the main thread waits.
    QMutex lock;
    // One level per buffer, in dBFS and in order of arrival, which `listen` relies on to drop the
    // earliest.
    QList<float> levels;
    float highest = 0;
    std::optional<double> firstAt;

    void add(const AudioBuffer& buffer, double now)
    {
        // A buffer that can't be turned into mono adds no level and doesn't count as the first
        // audio either.
        const std::optional<AudioCapture::Mono> first = AudioCapture::mono(buffer, true);
        if (!first)
            return;
        double squares = 0;
        float largest = 0;
        for (const float sample : first->samples) {
            squares += double(sample) * sample;
            largest = std::max(largest, std::abs(sample));
        }
        // The divisor is at least 1, so a buffer without samples gives a mean of 0 instead of
        // dividing by zero.
        const double meanSquare = squares / double(std::max<qsizetype>(first->samples.size(), 1));
        // Taken only after the samples are summed, so the lock is held briefly.
        const QMutexLocker locker(&lock);
        if (!firstAt)
            firstAt = now;
        // Ten times the logarithm of the mean square equals twenty times that of the RMS: a steady
        // 0.1 gives 0.01 and so -20 dBFS. The lower bound keeps silence at -140 instead of minus
        // infinity.
        levels.append(float(10 * std::log10(std::max(meanSquare, 1e-14))));
        highest = std::max(highest, largest);
    }
};

// A capture's frames, metered under a lock.
struct Meter {
    QMutex lock;
    InputLevels levels;
};

// Only its address counts: the owner of one capture start.
struct CaptureOwner {};

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// The three-character form that keeps the lines aligned.
const char* padded(bool on)
{
    return on ? "on " : "off";
}

double now()
{
    // Monotonic, so a change of the wall clock can't distort the delays measured with it.
    return Clock::system().monotonicSeconds();
}

QString describe(const std::exception& error)
{
    // The two types with a text of their own are tried first; `what()` serves for the others.
    if (const auto* unavailable = dynamic_cast<const AudioCapture::Unavailable*>(&error))
        return unavailable->description();
    if (const auto* input = dynamic_cast<const AudioInputError*>(&error))
        return input->reason();
    return QString::fromUtf8(error.what());
}

PlainRecorder::Services recorderServices(const MicFloorCheck::Seams& seams)
{
    // Makes a new input at each call, so no two recorders share one.
    return {seams.input ? seams.input() : nullptr, seams.processes};
}

std::unique_ptr<AudioCapture> makeCapture(const MicFloorCheck::Seams& seams)
{
    if (seams.capture)
        return seams.capture();
    AudioCapture::Services services;
    services.processes = seams.processes;
    return std::make_unique<AudioCapture>(std::move(services));
}

QString inputSummary(const MicFloorCheck::Seams& seams)
{
    std::optional<AudioInputDevice> device;
    if (seams.input) {
        const std::unique_ptr<AudioInput> input = seams.input();
        device = AudioInputDevice::current(*input);
    } else {
        device = AudioInputDevice::current();
    }
    return device ? device->summary() : QStringLiteral("none");
}

AudioProcesses& processesOf(const MicFloorCheck::Seams& seams)
{
    return seams.processes ? *seams.processes : AudioProcesses::system();
}

bool allowed(const MicFloorCheck::Seams& seams, CheckOutput& out)
{
    if (MicrophoneAccess::granted(seams.permission))
        return true;
    // The refusal is printed here, so the callers just return false.
    out.line(MicrophoneAccess::refusal);
    return false;
}

// One recording of the dictation's capture, metered frame by frame; the
// capture stays with the caller, stopped.
struct CaptureRun {
    // Why it didn't start; the rest is then empty.
    std::optional<QString> failure;
    // Copied from the meter after the stop, so no late frame can change it.
    InputLevels levels;
    // In seconds; none when the capture has no delay to report.
    std::optional<double> startDelay;
    bool voiceProcessingInUse = false;
};

CaptureRun record(AudioCapture& capture, bool voiceProcessing)
{
    capture.setVoiceProcessing(voiceProcessing);
    // The handler stays installed in the capture after this function returns, so it must share
    // ownership of the meter.
    auto meter = std::make_shared<Meter>();
    // Set before the start, so the first frame is metered too.
    capture.setOnFrame([meter](const QList<float>& frame) {
        const QMutexLocker locker(&meter->lock);
        meter->levels.add(frame);
    });
    // Start and stop must be given the same address, so this has to live across both.
    const CaptureOwner owner;
    CaptureRun run;
    try {
        capture.start(&owner);
    } catch (const std::exception& error) {
        // Nothing was started, so there is no stop on this path and the other fields keep their
        // defaults.
        run.failure = describe(error);
        return run;
    }
    RunLoop::spin(MicFloorCheck::recordSeconds);
    capture.stop(&owner);
    {
        const QMutexLocker locker(&meter->lock);
        run.levels = meter->levels;
    }
    run.startDelay = capture.lastStartDelay();
    run.voiceProcessingInUse = capture.voiceProcessingInUse();
    return run;
}

} // namespace

QString MicFloorCheck::listen(bool voiceProcessing, double seconds)
{
    return listen(voiceProcessing, seconds, Seams{});
}

QString MicFloorCheck::listen(bool voiceProcessing, double seconds, const Seams& seams)
{
    // Opens the failure lines only. The measured line uses the padded form, so "on " carries a
    // space before its colon there.
    const QString label = QStringLiteral("voice processing ") + QLatin1String(onOff(voiceProcessing));
    // The outer try also covers making the recorder and reading its format, so those failures come
    // back as text too.
    try {
        PlainRecorder recorder(recorderServices(seams));
        try {
            recorder.setVoiceProcessing(voiceProcessing);
        } catch (const std::exception& error) {
            return label + QStringLiteral(": couldn't be set (") + describe(error) + QLatin1Char(')');
        }
        const AudioFormat format = recorder.format();
        // Written as a negation so that NaN counts as no input, as zero does.
        if (!(format.sampleRate > 0))
            return QStringLiteral("no input");

        auto heard = std::make_shared<Heard>();
        // Taken before the start, so the delay to the first audio includes the time the start
        // itself takes.
        const double startedAt = now();
        try {
            recorder.start([heard](const AudioBuffer& buffer) { heard->add(buffer, now()); });
        } catch (const std::exception& error) {
            // A start that threw may have got part of the way, so the recorder is stopped before
            // the text is returned.
            recorder.stop();
            return label + QStringLiteral(": didn't start (") + describe(error) + QLatin1Char(')');
        }
        RunLoop::spin(seconds);
        recorder.stop();

        QList<float> levels;
        float highest = 0;
        std::optional<double> firstAt;
        {
            const QMutexLocker locker(&heard->lock);
            levels = heard->levels;
            highest = heard->highest;
            firstAt = heard->firstAt;
        }
        // The first quarter holds the input's settling.
        levels.remove(0, levels.size() / 4);
        // Must follow the removal above, which counts on arrival order; after sorting it would
        // drop the quietest quarter instead of the earliest.
        std::sort(levels.begin(), levels.end());
        if (levels.isEmpty())
            return label + QStringLiteral(": no audio");
        // With 100 buffers, 25 are dropped and 75 stay: the background is the sorted level at
        // index 7, about the tenth percentile, and the median the one at index 37.
        const qsizetype n = levels.size();
        // The peak comes from the whole recording, including the quarter dropped from the levels.
        // Its lower bound of 1e-7 prints silence as -140.0 dBFS, which `heardSound` refuses.
        return QString::asprintf("voice processing %s: %.0f Hz × %d, first audio after %.0f ms, background %.1f dBFS "
                                 "(median %.1f), peak %.1f dBFS",
                                 padded(voiceProcessing), format.sampleRate, format.channels,
                                 firstAt ? (*firstAt - startedAt) * 1000 : -1.0, double(levels[n / 10]),
                                 double(levels[n / 2]), 20 * std::log10(std::max(double(highest), 1e-7)));
    } catch (const std::exception& error) {
        return label + QStringLiteral(": didn't start (") + describe(error) + QLatin1Char(')');
    }
}

bool MicFloorCheck::run()
{
    CheckOutput out;
    return run(Seams{}, out);
}

bool MicFloorCheck::run(const Seams& seams, CheckOutput& out)
{
    if (!allowed(seams, out))
        return false;
    out.line(QStringLiteral("input: ") + inputSummary(seams) + QStringLiteral("; Mic Mode chosen for Pemzo: ")
             + MicMode::name(MicMode::preferred()) + QStringLiteral(", in use: ") + MicMode::name(MicMode::active()));
    // The last pass repeats the first setting after voice processing was on, so the two "off"
    // lines can be compared.
    for (const bool voiceProcessing : {false, true, false})
        out.line(listen(voiceProcessing, recordSeconds, seams));

    for (const bool voiceProcessing : {false, true}) {
        // A new capture for each setting, so nothing carries over from one to the other.
        const std::unique_ptr<AudioCapture> capture = makeCapture(seams);
        const CaptureRun run = record(*capture, voiceProcessing);
        if (run.failure) {
            out.line(QStringLiteral("dictation's capture, voice processing ") + QLatin1String(onOff(voiceProcessing))
                     + QStringLiteral(": didn't start (") + *run.failure + QLatin1Char(')'));
            // A failed start is only printed: the other setting is still tried and the result
            // stays true.
            continue;
        }
        out.line(QString::asprintf("dictation's capture, voice processing %s: %d windows of 16 kHz mono in 2 s (first "
                                   "after %.0f ms), background %.1f dBFS, peak %.1f dBFS, %d clipped",
                                   padded(voiceProcessing), run.levels.windows,
                                   run.startDelay ? *run.startDelay * 1000 : -1000.0, double(run.levels.floor),
                                   double(run.levels.peak), run.levels.clipped));
    }
    return true;
}

bool MicFloorCheck::releaseCheck()
{
    CheckOutput out;
    return releaseCheck(Seams{}, out);
}

bool MicFloorCheck::releaseCheck(const Seams& seams, CheckOutput& out)
{
    if (!allowed(seams, out))
        return false;
    out.line(QStringLiteral("input: ") + inputSummary(seams));

    for (const bool voiceProcessing : {true, false}) {
        const QString label = voiceProcessing ? QStringLiteral("with voice processing")
                                              : QStringLiteral("without voice processing");
        const std::unique_ptr<AudioCapture> capture = makeCapture(seams);
        const CaptureRun run = record(*capture, voiceProcessing);
        if (run.failure) {
            // Counts as a failure in the final verdict, yet the other setting is still checked.
            out.expect(false, label + QStringLiteral(": didn't start (") + *run.failure + QLatin1Char(')'));
            continue;
        }
        // Windows alone aren't enough: an input that delivers pure silence also fills them, so the
        // peak must lie above -120 dBFS.
        const bool heard = run.levels.windows > 0 && run.levels.peak > -120;
        out.expect(heard, QString::asprintf("%s: %d windows, background %.1f dBFS, peak %.1f dBFS (voice processing in "
                                            "use: %s)",
                                            qUtf8Printable(label), run.levels.windows, double(run.levels.floor),
                                            double(run.levels.peak), run.voiceProcessingInUse ? "yes" : "no"));

        // Gives the stop half a second to take effect. The capture object is still alive here, so
        // what follows tests its `stop`, not its destruction.
        RunLoop::spin(releaseWait);
        const bool holds = MicrophoneUsers::isRecording(MicrophoneUsers::ownPid(), processesOf(seams));
        out.expect(!holds, QStringLiteral("after it stopped, Pemzo ")
                               + (holds ? QStringLiteral("still holds") : QStringLiteral("holds nothing on"))
                               + QStringLiteral(" the microphone"));

        // Made while the stopped capture still exists, so a microphone it kept in its grip would
        // show as a failed or silent recording.
        const QString plain = listen(false, recordSeconds, seams);
        out.expect(heardSound(plain), QStringLiteral("then a plain recording, as another app would make: ") + plain);
    }
    out.line(out.passed() ? QStringLiteral("PASS") : QStringLiteral("FAILED"));
    return out.passed();
}

bool MicFloorCheck::startTiming(bool voiceProcessing)
{
    CheckOutput out;
    return startTiming(voiceProcessing, Seams{}, out);
}

bool MicFloorCheck::startTiming(bool voiceProcessing, const Seams& seams, CheckOutput& out)
{
    if (!allowed(seams, out))
        return false;
    // One capture serves all trials, so each trial after the first times a restart of the same
    // object.
    const std::unique_ptr<AudioCapture> capture = makeCapture(seams);
    capture->setVoiceProcessing(voiceProcessing);
    for (int trial = 1; trial <= timingTrials; ++trial) {
        const double askedAt = now();
        // Timed apart from the start and finished before it, so this question adds nothing to the
        // start's figures.
        const std::optional<QList<MicrophoneUsers::User>> calls =
            MicrophoneUsers::calls({MicrophoneUsers::ownPid()}, processesOf(seams));
        const double asking = now() - askedAt;

        struct FirstFrame {
            QMutex lock;
            std::optional<double> at;
        };
        // New for each trial and owned by its handler, so a late frame from the trial before can't
        // set this trial's time.
        auto first = std::make_shared<FirstFrame>();
        capture->setOnFrame([first](const QList<float>&) {
            const QMutexLocker locker(&first->lock);
            // Only the first frame sets the time; later ones leave it alone.
            if (!first->at)
                first->at = now();
        });

        const CaptureOwner owner;
        // Both figures count from here, so the first audio includes the blocking time: a start
        // that blocks 200 ms with a frame 60 ms later shows 200 and 260.
        const double startedAt = now();
        try {
            capture->start(&owner);
        } catch (const std::exception& error) {
            out.line(QStringLiteral("start failed: ") + describe(error));
            // The first failed start ends the check, without the remaining trials.
            return false;
        }
        const double blocking = now() - startedAt;
        RunLoop::spin(timingRecord);
        capture->stop(&owner);
        std::optional<double> firstAt;
        {
            const QMutexLocker locker(&first->lock);
            firstAt = first->at;
        }
        // Without a frame this stays -1 and prints as -1000 ms, which no real delay can give.
        const double firstAudio = firstAt ? *firstAt - startedAt : -1;
        out.line(QString::asprintf("#%d: who records %4.0f ms (%d calls) · start blocks %4.0f ms · first audio %4.0f ms "
                                   "· voice processing %s",
                                   trial, asking * 1000, calls ? int(calls->size()) : -1, blocking * 1000,
                                   firstAudio * 1000, onOff(capture->voiceProcessingInUse())));
        // Leaves a gap after the stop, so the next trial doesn't start right on its heels.
        RunLoop::spin(timingPause);
    }
    return true;
}

bool MicFloorCheck::heardSound(const QString& line)
{
    // Only a measured line has the rate and "Hz ×" after its colon; "no input", "no audio" and
    // failed starts don't match.
    static const QRegularExpression measured(QStringLiteral("^voice processing (on |off): .* Hz × "));
    // Matches whole parts from -120 to -199, so "peak -140.0" is refused, while "peak -119.9" and
    // "peak -12.3" pass.
    static const QRegularExpression floorPeak(QStringLiteral("peak -1[2-9][0-9]"));
    return measured.match(line).hasMatch() && !floorPeak.match(line).hasMatch();
}

} // namespace pemzo
