/*
 * Records the microphone as 16 kHz mono frames for one owner at a time and keeps the recording
 * going when the input stalls, goes silent or changes. start() picks a mode and installs the
 * input, whose buffers go through convert() to the listeners; a repeating watch restarts a dead
 * input or switches the echo canceller as other apps record. stop() lets go of the input at once
 * or keeps it warm for a while. m_lock guards the state shared by callers, input callback and
 * watch, and listeners are called with it released.
 */
#include "PemzoVoice/Capture/AudioCapture.h"

#include "PemzoPlatform/Audio/QtAudioInput.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Time/ThreadScheduler.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Media/FFmpegLog.h"
#include "PemzoVoice/VoiceLog.h"

#include <QThread>

#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace pemzo {

namespace {

constexpr int targetRate = 16000;
// At 16 kHz a frame of 512 samples lasts 32 ms.
constexpr qsizetype frameSize = 512;
// A buffer whose samples all stay at or below this is digital silence.
constexpr float silenceLevel = 0.000003f;
// The dictation session's 0.25-second stop tail and 0.1 second more.
constexpr double takeoverTail = 0.35;
constexpr int restartLimit = 4;
const QString problemArea = QStringLiteral("microphone");

// Unset, unreadable, infinite or NaN values give 0, which makes keepWarm() release the microphone
// right after a recording.
double warmSecondsFromEnvironment()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("PEMZO_WARM_SECONDS").trimmed().toDouble(&ok);
    return ok && std::isfinite(seconds) ? seconds : 0;
}

QString formatText(double rate, int channels)
{
    return QStringLiteral("%1 Hz × %2").arg(QString::number(rate, 'f', 0)).arg(channels);
}

// The two known error types carry their text as a QString, so they are tried first; other
// exceptions fall back to what(), read as UTF-8.
QString describe(const std::exception& error)
{
    if (const auto* install = dynamic_cast<const AudioCapture::InstallError*>(&error))
        return install->text();
    if (const auto* input = dynamic_cast<const AudioInputError*>(&error))
        return input->reason();
    return QString::fromUtf8(error.what());
}

const char* withOrWithout(bool on)
{
    return on ? "with" : "without";
}

QString names(const QList<MicrophoneUsers::User>& users)
{
    QStringList list;
    for (const MicrophoneUsers::User& user : users)
        list.append(user.description());
    return list.join(QStringLiteral(", "));
}

} // namespace

// Mono 32-bit float at the input's rate to 16 kHz. One resampler per input
// format, so its filter state carries from buffer to buffer.
class AudioCapture::Converter {
    Q_DISABLE_COPY(Converter)
public:
    static std::shared_ptr<Converter> make(double inputRate)
    {
        // Rounded because the resampler takes whole rates: 44099.6 Hz becomes 44100. The object
        // keeps the unrounded rate, since convert() of AudioCapture compares it exactly with the
        // rate of later buffers.
        const int rate = int(std::lround(inputRate));
        if (rate <= 0)
            return nullptr;
        FFmpegLog::install();
        SwrContext* context = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, targetRate, &mono, AV_SAMPLE_FMT_FLT, rate, 0,
                                nullptr)
                < 0
            || swr_init(context) < 0) {
            // Covers both failures: after a failed allocation the context is null, which swr_free
            // accepts.
            swr_free(&context);
            return nullptr;
        }
        return std::shared_ptr<Converter>(new Converter(context, inputRate));
    }

    ~Converter() { swr_free(&m_context); }

    [[nodiscard]] double inputRate() const { return m_inputRate; }

    // Appends the converted samples; false on a conversion error.
    bool convert(const QList<float>& samples, qsizetype capacity, QList<float>& out)
    {
        // The caller's estimate may be too small for what the resampler has buffered; raising it
        // to the library's own upper bound keeps output from staying behind for want of room.
        capacity = std::max<qsizetype>(capacity, swr_get_out_samples(m_context, int(samples.size())));
        return run(reinterpret_cast<const uint8_t*>(samples.constData()), int(samples.size()), capacity, out);
    }

    // What the resampler still holds, when it is replaced.
    QList<float> drain()
    {
        QList<float> out;
        // A null input flushes the resampler's tail. That ends its stream, so it must not be fed
        // again afterwards.
        run(nullptr, 0, std::max(swr_get_out_samples(m_context, 0), 0) + 64, out);
        return out;
    }

private:
    Converter(SwrContext* context, double inputRate) : m_context(context), m_inputRate(inputRate) {}

    bool run(const uint8_t* input, int count, qsizetype capacity, QList<float>& out)
    {
        const qsizetype start = out.size();
        // Grows the list by the full capacity, lets the resampler write there, then trims to what
        // was made. On an error the list ends up with its earlier samples alone.
        out.resize(start + capacity);
        auto* target = reinterpret_cast<uint8_t*>(out.data() + start);
        const int made = swr_convert(m_context, &target, int(capacity), input ? &input : nullptr, count);
        out.resize(start + std::max(made, 0));
        return made >= 0;
    }

    SwrContext* m_context;
    double m_inputRate;
};

// m_what is built by description(), which reads m_reason, so m_reason has to be initialized first;
// the order of the members in the class decides that.
AudioCapture::Unavailable::Unavailable(QString reason) : m_reason(std::move(reason)), m_what(description().toStdString())
{
}

QString AudioCapture::Unavailable::description() const
{
    return QStringLiteral("it's busy or unavailable (") + m_reason
        + QStringLiteral("). If another app is using it on its own, close that app, or pick another input in the "
                         "sound settings.");
}

// m_what is made from m_text and not from the parameter, which has been moved from by then.
AudioCapture::InstallError::InstallError(int code, QString text)
    : m_code(code), m_text(std::move(text)), m_what(m_text.toStdString())
{
}

AudioCapture::AudioCapture() : AudioCapture(Services{}) {}

// Each service that isn't passed in gets its default. m_scheduler points at m_watchQueue when no
// scheduler is given, so m_watchQueue has to be initialized before it; with a given scheduler it
// stays null.
AudioCapture::AudioCapture(Services services)
    : m_input(services.input ? std::move(services.input) : std::make_unique<QtAudioInput>())
    , m_processes(services.processes ? *services.processes : AudioProcesses::system())
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_watchQueue(services.watchScheduler
                       ? nullptr
                       : std::make_unique<ThreadScheduler>(QStringLiteral("app.pemzo.mac.capture.watch")))
    , m_scheduler(services.watchScheduler ? *services.watchScheduler : *m_watchQueue)
    , m_problems(services.problems ? *services.problems : ProblemLog::shared())
    , m_ownPid(services.ownPid > 0 ? services.ownPid : MicrophoneUsers::ownPid())
    , m_warmSeconds(services.warmSeconds ? *services.warmSeconds : warmSecondsFromEnvironment())
{
    const QMutexLocker locker(&m_lock);
    observeEngine();
}

AudioCapture::~AudioCapture()
{
    {
        // The flags are set first, so a watch, warm check, delayed prepare or device change that
        // was waiting for the lock finds them and returns. The lock is let go before the queue
        // ends, because the queue's tasks take it too.
        const QMutexLocker locker(&m_lock);
        m_closing = true;
        m_running = false;
        m_watch.reset();
        m_warmTimer.reset();
        m_deferredPrepare.reset();
    }
    // The watch queue and then the tap thread end here, before anything they
    // reach is gone.
    m_watchQueue.reset();
    m_input->setOnDeviceChange({});
    m_input->stop();
    m_input.reset();
}

QCoro::Task<bool> AudioCapture::requestPermission()
{
    // Nothing is asked of the user here; the task completes with true without suspending.
    co_return true;
}

double AudioCapture::now() const
{
    return m_clock.monotonicSeconds();
}

// Takes one snapshot of the audio server for a whole decision, so its parts agree with each other.
// If the server can't be read, the canceller's source stays empty and install() falls back to the
// default input. It takes no lock, and the callers here run it before locking so that the query
// holds nobody up.
AudioCapture::Surroundings AudioCapture::look() const
{
    const std::optional<AudioServerState> state = m_processes.read();
    Surroundings around;
    around.calls = MicrophoneUsers::calls(state, {m_ownPid});
    around.defaultInputRunning = MicrophoneUsers::defaultInputRunningSomewhere(state);
    if (state)
        around.echoCancelSource = state->echoCancelSource();
    return around;
}

void AudioCapture::prepare()
{
    if (permission() != Permission::granted)
        return;
    const QMutexLocker locker(&m_lock);
    // A running input is left alone. With the voice processing setting on nothing is prepared
    // early, the same condition release() puts on its delayed prepare.
    if (!m_running && !m_voiceProcessing)
        m_input->prepare();
}

void AudioCapture::setListeners(const Listeners& listeners)
{
    m_onFrame = listeners.frame;
    m_onLevel = listeners.level;
    m_onNote = listeners.note;
    m_onLive = listeners.live;
}

// Starts a recording, or hands a running one to another owner without reopening the input. A first
// failure to open is followed by a full release, a short pause and one more attempt in the same
// mode; a second failure throws Unavailable and leaves m_running false.
void AudioCapture::start(Owner owner, std::optional<Listeners> listeners)
{
    const Surroundings around = look();
    QMutexLocker locker(&m_lock);
    if (m_running) {
        // On a takeover the former frame listener goes on getting frames for the tail time next to
        // the new one: taken over at 20.0, it is dropped with the first buffer that arrives at
        // 20.35 or later.
        if (listeners && m_owner != owner && m_onFrame) {
            m_tailFrame = m_onFrame;
            m_tailUntil = now() + takeoverTail;
        }
        m_owner = owner;
        if (listeners)
            setListeners(*listeners);
        // convert() reports the first sound once per recording, so a new owner who joins after it
        // would not hear of it; it is told here, after unlocking.
        const std::function<void()> live = m_heardSound ? m_onLive : nullptr;
        locker.unlock();
        if (live)
            live();
        return;
    }

    m_owner = owner;
    if (listeners)
        setListeners(*listeners);
    // Ends the warm wait but not the input itself, so an input still held from the last recording
    // is used again by install().
    m_warmTimer.reset();
    m_pending.clear();
    m_lastStartDelay.reset();
    m_silentSince.reset();
    m_lastBufferAt.reset();
    m_lastRestartAt.reset();
    m_chosenVP.reset();
    m_restarts = 0;
    m_switches = 0;
    m_plainTicks = 0;
    m_gaveUp = false;
    m_heardSound = false;
    // Starts the set of processes seen with voice processing afresh; switchVoiceProcessing() adds
    // to it during the recording.
    m_knownVP.clear();
    if (around.calls)
        for (const MicrophoneUsers::User& user : *around.calls)
            if (user.voiceProcessing)
                m_knownVP.insert(user.pid);
    // Taken before the input opens, so the start delay includes opening it and, after a failure,
    // the pause and the second attempt.
    m_startedAt = now();

    const bool voiceProcessing = decide(around);
    try {
        install(voiceProcessing, around);
    } catch (const std::exception& first) {
        qCWarning(voiceLog, "microphone didn't start (%s); trying again", qUtf8Printable(describe(first)));
        stopEngine();
        release();
        QThread::msleep(150);
        try {
            install(voiceProcessing, around);
        } catch (const std::exception& second) {
            stopEngine();
            release();
            throw Unavailable(describe(second));
        }
    }
    // convert() needs the lock held here, so a buffer that arrives during the install waits and
    // then finds the recording running instead of being dropped.
    m_running = true;
    startWatching();
}

void AudioCapture::stop(Owner owner)
{
    const QMutexLocker locker(&m_lock);
    // A former owner's late stop does nothing once someone else has taken the recording over.
    if (!m_running || m_owner != owner)
        return;
    m_owner = nullptr;
    m_running = false;
    m_watch.reset();
    stopEngine();
    // Less than one frame is left here, at most 511 samples or about 32 ms; it is dropped so that
    // it can't open the next recording.
    m_pending.clear();
    m_onFrame = nullptr;
    m_onLevel = nullptr;
    m_onLive = nullptr;
    m_onNote = nullptr;
    m_tailFrame = nullptr;
    keepWarm();
}

// Silences the next seconds of input, with 0.03 seconds more, by setting a deadline that convert()
// applies to samples by their time. A later call replaces the deadline, even with an earlier one.
// The separate lock keeps a caller from waiting for a start that holds m_lock.
void AudioCapture::mute(double seconds)
{
    const QMutexLocker locker(&m_muteLock);
    m_muteUntil = now() + seconds + 0.03;
}

// Chooses the mode for an install and stores the reason for voiceProcessingNote(). A forced mode
// skips the look at other apps and clears the note. Call with m_lock held.
bool AudioCapture::decide(const Surroundings& around)
{
    if (m_forceVoiceProcessing) {
        m_voiceProcessingNote.reset();
        return *m_forceVoiceProcessing;
    }
    const Choice choice = voiceProcessingFor(m_voiceProcessing, around.calls,
                                             [&] { return around.defaultInputRunning; });
    m_voiceProcessingNote = choice.note;
    if (choice.note)
        qCInfo(voiceLog, "voice processing %s for this recording: %s", choice.on ? "on" : "off",
               qUtf8Printable(*choice.note));
    return choice.on;
}

// Opens the input in the given mode and ties its buffers to a new generation. Throws InstallError
// when there is no usable format. Call with m_lock held; callers decide whether a failure ends the
// recording, is retried or is left to the watch.
void AudioCapture::install(bool voiceProcessing, const Surroundings& around)
{
    if (m_failNextStarts >= 1) {
        --m_failNextStarts;
        throw InstallError(2, QStringLiteral("simulated failure"));
    }
    // Raised before anything that can fail below, so buffers from the former install are ignored
    // even if this one doesn't succeed.
    ++m_generation;
    m_silentSince.reset();
    // Voice processing is the server's echo canceller, when it has one.
    const QString source = voiceProcessing ? around.echoCancelSource : QString();
    // Asking for voice processing isn't enough: without a canceller source the default input is
    // opened and the mode counts as not in use, which the watch then goes by.
    const bool inUse = voiceProcessing && !source.isEmpty();
    m_voiceProcessingInUse = inUse;
    // The source changes with the mode, so the input is stopped before it is asked for another
    // source's format.
    if (inUse != m_engineVoiceProcessing) {
        stopEngine();
        m_engineVoiceProcessing = inUse;
    }

    const AudioFormat format = m_input->format(source);
    if (!format.isValid())
        throw InstallError(1, QStringLiteral("No microphone"));
    m_inputFormat = formatText(format.sampleRate, format.channels);
    std::shared_ptr<Converter> converter = Converter::make(format.sampleRate);
    if (!converter)
        throw InstallError(1, QStringLiteral("No microphone format"));
    m_converter = std::move(converter);
    // From the echo canceller mono() takes the first channel alone; other inputs have their
    // channels averaged.
    m_firstChannelOnly = inUse;
    m_tapChannels = format.channels;

    const quint64 generation = m_generation;
    m_input->start(source, [this, generation](const AudioBuffer& buffer) { convert(buffer, generation); });
}

void AudioCapture::stopEngine()
{
    m_input->stop();
}

// The callback carries the current engine number. After release() has raised it, a change reported
// for the former engine no longer matches and deviceChanged() ignores it.
void AudioCapture::observeEngine()
{
    m_input->setOnDeviceChange([this, engine = m_engine] { deviceChanged(engine); });
}

// Lets go of the input completely and sets it up to be opened afresh. Call with m_lock held. An
// install may follow at once, as in a restart.
void AudioCapture::release()
{
    m_warmTimer.reset();
    m_input->stop();
    // Leaving the echo canceller can't fail: the next install opens the
    // default source.
    m_engineVoiceProcessing = false;
    m_input->release();
    m_converter.reset();
    ++m_engine;
    observeEngine();
    const quint64 engine = m_engine;
    // Runs on the scheduler because the lock is held here. By the time it runs a recording may
    // have started or another release may have happened, so the state and the engine number are
    // checked again.
    m_deferredPrepare = m_scheduler.after(0, [this, engine] {
        const QMutexLocker locker(&m_lock);
        if (permission() == Permission::granted && !m_closing && !m_running && !m_voiceProcessing
            && m_engine == engine)
            m_input->prepare();
    });
}

void AudioCapture::keepWarm()
{
    const double seconds = m_warmSeconds;
    if (seconds <= 0) {
        release();
        return;
    }
    // With 10 warm seconds, a recording stopped at 100 is let go by the first check at 110 or
    // later. A timer that already runs just gets the new deadline.
    m_warmUntil = now() + seconds;
    if (m_warmTimer)
        return;
    m_warmTimer = m_scheduler.every(1.0, 0.2, [this] { warmCheck(); });
}

void AudioCapture::warmCheck()
{
    const Surroundings around = look();
    const QMutexLocker locker(&m_lock);
    // The state may have changed during the look, so a recording started meanwhile keeps its
    // input.
    if (m_running || !m_warmTimer || m_closing)
        return;
    // The list of recording apps decides when it is known. When it isn't, a running default input
    // stands in for it.
    if ((around.calls && !around.calls->isEmpty()) || (!around.calls && around.defaultInputRunning)) {
        qCInfo(voiceLog, "a call or recording started: letting go of the microphone early");
        release();
    } else if (now() >= m_warmUntil) {
        release();
    }
}

// Follows a change of the input device. An idle input is released, so that the next start opens
// the new device; a running one is installed again while owner, listeners and pending samples
// stay.
void AudioCapture::deviceChanged(quint64 engine)
{
    const Surroundings around = look();
    {
        const QMutexLocker locker(&m_lock);
        if (m_closing || engine != m_engine)
            return;
        if (!m_running) {
            release();
            return;
        }
        stopEngine();
        // A mode picked by a restart or switch during this recording holds across device changes;
        // otherwise the choice is made anew from the current surroundings.
        const bool voiceProcessing = m_chosenVP ? *m_chosenVP : decide(around);
        try {
            install(voiceProcessing, around);
        } catch (const std::exception& error) {
            // Still running: the watchdog takes the missing buffers for a stall.
            qCWarning(voiceLog, "microphone lost after a device change: %s", qUtf8Printable(describe(error)));
            addProblem(QStringLiteral("lost after the input device changed (") + describe(error) + QLatin1Char(')'));
        }
    }
    flushProblems();
}

std::optional<AudioInputDevice> AudioCapture::inputDevice() const
{
    return AudioInputDevice::current(*m_input);
}

void AudioCapture::simulateDeviceChange()
{
    m_input->simulateDeviceChange();
}

// Queues the message, since the callers hold m_lock; flushProblems() writes it to the log once
// they have let go.
void AudioCapture::addProblem(const QString& message)
{
    m_problemQueue.append(message);
}

void AudioCapture::flushProblems()
{
    QStringList problems;
    {
        const QMutexLocker locker(&m_lock);
        // The swap empties the queue under the lock, so two flushes at once can't log the same
        // message twice.
        problems.swap(m_problemQueue);
    }
    for (const QString& message : std::as_const(problems))
        m_problems.add(problemArea, message);
}

// Takes one buffer from the input to the listeners. The lock is held in three short sections, with
// mixing and resampling between them, so the generation and m_running are checked again in each: a
// stop or reinstall may have come in between.
void AudioCapture::convert(const AudioBuffer& buffer, quint64 generation)
{
    const double arrived = now();
    const double time = buffer.time.value_or(arrived);
    std::shared_ptr<Converter> converter;
    bool firstOnly = false;
    {
        const QMutexLocker locker(&m_lock);
        if (generation != m_generation || !m_running)
            return;
        // Set before the contents are looked at: the liveness check asks whether buffers arrive,
        // and silence is tracked apart from that.
        m_lastBufferAt = arrived;
        // Compares with the format the converter was made for. A change of channels alone also
        // brings a new converter, although the resampler sees mono either way.
        if (!m_converter || m_converter->inputRate() != buffer.format.sampleRate
            || m_tapChannels != buffer.format.channels) {
            if (!buffer.format.isValid())
                return;
            std::shared_ptr<Converter> fresh = Converter::make(buffer.format.sampleRate);
            if (!fresh)
                return;
            const QString text = formatText(buffer.format.sampleRate, buffer.format.channels);
            qCInfo(voiceLog, "microphone format changed mid-recording: %s", qUtf8Printable(text));
            // What the old resampler still holds belongs before this buffer.
            if (m_converter)
                m_pending.append(m_converter->drain());
            m_converter = std::move(fresh);
            m_tapChannels = buffer.format.channels;
            m_inputFormat = text;
        }
        // This copy keeps the converter alive while it is used without the lock, even if release()
        // drops m_converter meanwhile.
        converter = m_converter;
        firstOnly = m_firstChannelOnly;
    }

    const std::optional<Mono> mixed = mono(buffer, firstOnly);
    if (!mixed)
        return;

    std::function<void()> live;
    {
        const QMutexLocker locker(&m_lock);
        if (generation != m_generation || !m_running)
            return;
        m_lastRawPeak = mixed->peak;
        if (!m_lastStartDelay)
            m_lastStartDelay = time - m_startedAt;
        // One sample above the silence level in any channel ends a silent stretch. The peak is
        // taken before muting, so muted sound still counts as a sign of life.
        if (mixed->peak > silenceLevel) {
            m_silentSince.reset();
            // Sound more than 30 seconds after the last restart counts as recovered and gives back
            // the full number of restarts; sound at 25 seconds doesn't.
            if (m_lastRestartAt && m_restarts > 0 && arrived - *m_lastRestartAt > 30) {
                m_restarts = 0;
                m_gaveUp = false;
            }
            if (!m_heardSound) {
                m_heardSound = true;
                live = m_onLive;
            }
        } else if (!m_silentSince) {
            // Keeps the start of the silent stretch; later silent buffers leave it alone, so its
            // age can be measured.
            m_silentSince = time;
        }
    }
    if (live)
        live();

    double muteUntil = 0;
    {
        const QMutexLocker locker(&m_muteLock);
        muteUntil = m_muteUntil;
    }

    // The expected output with room to spare: 480 frames at 48000 Hz make 160 samples, plus 64.
    const double capacity = double(targetRate) / buffer.format.sampleRate * double(buffer.frames) + 64;
    // Written as a negated comparison so that NaN is refused along with values too large for the
    // cast below.
    if (!(capacity < double(std::numeric_limits<quint32>::max())))
        return;
    QList<float> samples;
    if (!converter->convert(mixed->samples, qsizetype(quint32(capacity)), samples))
        return;
    // Muted samples become zeros instead of being removed, so the frames keep their timing. A
    // buffer that begins 0.01 seconds before the deadline loses about its first 160 samples; the
    // rest stays.
    if (time < muteUntil) {
        const qsizetype muted = std::min<qsizetype>(samples.size(), qsizetype(std::ceil((muteUntil - time) * targetRate)));
        std::fill(samples.begin(), samples.begin() + muted, 0.0f);
    }

    QList<QList<float>> frames;
    std::function<void(const QList<float>&)> frameListener;
    std::function<void(float)> levelListener;
    std::function<void(const QList<float>&)> tail;
    {
        const QMutexLocker locker(&m_lock);
        if (generation != m_generation || !m_running)
            return;
        m_pending.append(samples);
        qsizetype used = 0;
        // Cuts whole frames and leaves the rest for the next buffer: 500 pending and 160 new
        // samples give one frame and leave 148.
        while (m_pending.size() - used >= frameSize) {
            frames.append(m_pending.mid(used, frameSize));
            used += frameSize;
        }
        m_pending.remove(0, used);
        if (m_tailFrame && arrived >= m_tailUntil)
            m_tailFrame = nullptr;
        // The listeners are copied under the lock and called without it, so they may call back
        // into this class. A listener can therefore still get the frames of the buffer at hand
        // just after it was replaced.
        tail = m_tailFrame;
        frameListener = m_onFrame;
        levelListener = m_onLevel;
    }
    for (const QList<float>& frame : std::as_const(frames)) {
        if (levelListener) {
            // The level is the root mean square of the frame, after muting: a steady 0.5 gives 0.5
            // and a muted frame gives 0. It goes out before the frame itself.
            double sum = 0;
            for (const float sample : frame)
                sum += double(sample) * sample;
            levelListener(float(std::sqrt(sum / double(frameSize))));
        }
        if (frameListener)
            frameListener(frame);
        if (tail)
            tail(frame);
    }
}

// Mixes a buffer down to one channel and finds its peak. The peak covers all channels even when
// only the first is used. Gives nullopt without data or channels, or with a negative frame count.
std::optional<AudioCapture::Mono> AudioCapture::mono(const AudioBuffer& buffer, bool firstOnly)
{
    const int channels = buffer.format.channels;
    if (channels < 1 || !buffer.data || buffer.frames < 0)
        return std::nullopt;
    const qsizetype frames = buffer.frames;
    Mono result;
    result.samples.resize(frames);
    float peak = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0;
        float first = 0;
        for (int c = 0; c < channels; ++c) {
            // Planar data holds one channel after another, interleaved data one frame after
            // another. In stereo with 480 frames, sample 3 of the second channel is at 483 when
            // planar and at 7 when interleaved.
            const float sample = buffer.planar ? buffer.data[c * frames + i] : buffer.data[i * channels + c];
            peak = std::max(peak, std::abs(sample));
            sum += sample;
            if (c == 0)
                first = sample;
        }
        result.samples[i] = firstOnly ? first : sum / float(channels);
    }
    result.peak = peak;
    return result;
}

void AudioCapture::startWatching()
{
    m_watch = m_scheduler.every(watchInterval, 0.05, [this] { watchOthers(); });
}

void AudioCapture::watchOthers()
{
    const Surroundings around = look();
    std::optional<QString> note;
    std::function<void(const QString&)> listener;
    {
        const QMutexLocker locker(&m_lock);
        if (!m_running || m_closing)
            return;
        // A tick either reports on the input's health or considers a switch, not both, so an input
        // that was just restarted isn't reopened again in the same tick.
        note = checkAlive(around);
        if (note)
            listener = m_onNote;
        else
            switchVoiceProcessing(around);
    }
    flushProblems();
    if (note && listener)
        listener(*note);
}

// Restarts an input that has stopped giving buffers or gives digital silence, and returns the text
// to show the user, or nullopt when there is nothing to say. A forced mode turns the check off.
// Call with m_lock held.
std::optional<QString> AudioCapture::checkAlive(const Surroundings& around)
{
    if (m_forceVoiceProcessing)
        return std::nullopt;
    const double time = now();
    const qsizetype calls = around.calls ? around.calls->size() : 0;

    bool due = false;
    bool restartWith = false;
    QString reason;
    // After a restart the input again counts as one that has yet to give its first buffer, until a
    // buffer newer than the restart arrives.
    const bool noFirstBuffer = !m_lastBufferAt || (m_lastRestartAt && *m_lastRestartAt > *m_lastBufferAt);
    double reference = 0;
    double allowance = 0;
    if (noFirstBuffer) {
        reference = m_lastRestartAt ? std::max(m_startedAt, *m_lastRestartAt) : m_startedAt;
        // The echo canceller gets longer to deliver its first buffer. A raw input started at 10.0
        // without a buffer is due at the first tick after 11.2, one with voice processing after
        // 13.5.
        allowance = m_voiceProcessingInUse ? 3.5 : 1.2;
        reason = QStringLiteral("gave no sound");
    } else {
        reference = std::max(*m_lastBufferAt, m_lastRestartAt ? *m_lastRestartAt : m_startedAt);
        allowance = 1.0;
        reason = QStringLiteral("stopped");
    }
    if (time - reference > allowance) {
        due = true;
        // A stalled input comes back with voice processing if it had it and another app is
        // recording; otherwise it comes back raw.
        restartWith = m_voiceProcessingInUse && calls > 0;
    } else if (calls == 0 && !m_heardSound && m_silentSince && time - *m_silentSince > 0.8) {
        // Silence is a reason to restart while no other app is known to record and this recording
        // hasn't heard any sound yet. The restart then tries the opposite mode.
        due = true;
        reason = QStringLiteral("gave digital silence");
        restartWith = !m_voiceProcessingInUse;
    }
    if (!due)
        return std::nullopt;

    // Allows four restarts, at counts 0 to 3. The count goes up before the install, so an attempt
    // that fails uses one up too.
    if (m_restarts <= restartLimit - 1) {
        ++m_restarts;
        m_lastRestartAt = time;
        m_chosenVP = restartWith;
        qCWarning(voiceLog, "the microphone %s (%s); starting it again %s voice processing (%d/%d)",
                  qUtf8Printable(reason), m_voiceProcessingInUse ? "voice processing" : "raw",
                  withOrWithout(restartWith), m_restarts, restartLimit);
        addProblem(QStringLiteral("it ") + reason + QStringLiteral(" mid-dictation; started again ")
                   + QLatin1String(withOrWithout(restartWith)) + QStringLiteral(" voice processing"));
        // Built before the install below, which changes m_voiceProcessingInUse: the note names the
        // mode that failed, not the new one.
        m_voiceProcessingNote = QStringLiteral("the microphone ") + reason + QLatin1Char(' ')
            + QLatin1String(withOrWithout(m_voiceProcessingInUse)) + QStringLiteral(" voice processing");
        stopEngine();
        release();
        try {
            install(restartWith, around);
        } catch (const std::exception& error) {
            // Not retried here: the next ticks see no buffer and restart again.
            qCWarning(voiceLog, "the microphone didn't start again: %s", qUtf8Printable(describe(error)));
        }
        return QStringLiteral("The microphone ") + reason + QStringLiteral(". Started it again.");
    }
    // The user is told once that the restarts are used up; the flag is cleared by a new recording
    // or by lasting sound in convert().
    if (m_gaveUp)
        return std::nullopt;
    m_gaveUp = true;
    qCWarning(voiceLog, "the microphone %s and didn't recover after %d restarts", qUtf8Printable(reason),
              restartLimit);
    addProblem(QStringLiteral("it ") + reason + QStringLiteral(" and didn't recover after %1 restarts").arg(restartLimit));
    return QStringLiteral("The microphone isn't giving sound. Check the input in the sound settings.");
}

// Changes the mode during a recording when other apps' use of the microphone calls for it. A
// recording gets at most two switches: off as the first one alone, on as the first or second. Call
// with m_lock held.
void AudioCapture::switchVoiceProcessing(const Surroundings& around)
{
    if (!m_running || m_forceVoiceProcessing)
        return;
    if (around.calls)
        for (const MicrophoneUsers::User& user : *around.calls)
            if (user.voiceProcessing)
                m_knownVP.insert(user.pid);
    const bool silent = m_silentSince && now() - *m_silentSince >= 0.4;
    if (!around.calls || around.calls->isEmpty()) {
        m_plainTicks = 0;
        return;
    }
    // A process once seen with voice processing keeps counting as using it.
    QList<MicrophoneUsers::User> users = *around.calls;
    for (MicrophoneUsers::User& user : users)
        user.voiceProcessing = user.voiceProcessing || m_knownVP.contains(user.pid);

    const std::optional<bool> answer = switchFor(m_voiceProcessingInUse, users, silent);
    if (!answer) {
        m_plainTicks = 0;
        return;
    }
    if (*answer) {
        // Without an echo canceller on the server there is nothing to switch to.
        if (m_switches > 1 || around.echoCancelSource.isEmpty())
            return;
    } else {
        ++m_plainTicks;
        if (m_plainTicks < 2 || m_switches != 0)
            return;
    }
    ++m_switches;
    m_plainTicks = 0;
    // Remembered so that a later device change keeps this mode.
    m_chosenVP = *answer;
    const QString who = names(users);
    qCInfo(voiceLog, "mid-recording: %s records%s; voice processing %s", qUtf8Printable(who),
           silent ? " and this recording is silent" : "", *answer ? "on" : "off");
    if (*answer && silent)
        m_voiceProcessingNote = QStringLiteral("the microphone was silent next to ") + who;
    else if (*answer)
        m_voiceProcessingNote = who + QStringLiteral(" records with voice processing");
    else
        m_voiceProcessingNote = who + QStringLiteral(" started recording without voice processing");

    stopEngine();
    release();
    m_silentSince.reset();
    try {
        install(*answer, around);
    } catch (const std::exception& error) {
        // The recording goes on; the liveness check restarts the input.
        qCWarning(voiceLog, "microphone lost switching voice processing: %s", qUtf8Printable(describe(error)));
        addProblem(QStringLiteral("lost while making room for another app (") + describe(error) + QLatin1Char(')'));
    }
}

// Chooses the mode at the start from the setting and the other recording apps. One app with voice
// processing turns it on even against the setting; apps that all record without it turn it off.
// With nobody recording the setting holds. A note comes back when the result differs from the
// setting.
AudioCapture::Choice AudioCapture::voiceProcessingFor(bool setting,
                                                      const std::optional<QList<MicrophoneUsers::User>>& others,
                                                      const std::function<bool()>& defaultInputRunningSomewhere)
{
    if (!others) {
        // With the list of apps unknown, a running default input is taken as another app's, which
        // overrules a setting that is on.
        const bool running = defaultInputRunningSomewhere ? defaultInputRunningSomewhere()
                                                          : MicrophoneUsers::defaultInputRunningSomewhere();
        if (setting && running)
            return {false, QStringLiteral("another app has the microphone")};
        return {setting, std::nullopt};
    }
    if (others->isEmpty())
        return {setting, std::nullopt};
    for (const MicrophoneUsers::User& user : *others)
        if (user.voiceProcessing)
            return {true, setting ? std::nullopt
                                  : std::optional<QString>(user.description() + QStringLiteral(" records with voice processing"))};
    if (!setting)
        return {false, std::nullopt};
    return {false, others->first().description() + QStringLiteral(" records without voice processing")};
}

// Says which mode to change to, or nullopt to stay. Another app with voice processing asks for on;
// without one, a canceller in use asks for off, and a raw input asks for on if it is silent.
std::optional<bool> AudioCapture::switchFor(bool inUse, const std::optional<QList<MicrophoneUsers::User>>& others,
                                            bool silent)
{
    if (!others || others->isEmpty())
        return std::nullopt;
    const bool someUse = std::any_of(others->begin(), others->end(),
                                     [](const MicrophoneUsers::User& user) { return user.voiceProcessing; });
    if (someUse)
        return inUse ? std::nullopt : std::optional<bool>(true);
    if (inUse)
        return false;
    return silent ? std::optional<bool>(true) : std::nullopt;
}

std::function<void(const QList<float>&)> AudioCapture::onFrame() const
{
    const QMutexLocker locker(&m_lock);
    return m_onFrame;
}

void AudioCapture::setOnFrame(std::function<void(const QList<float>&)> listener)
{
    const QMutexLocker locker(&m_lock);
    m_onFrame = std::move(listener);
}

std::function<void(float)> AudioCapture::onLevel() const
{
    const QMutexLocker locker(&m_lock);
    return m_onLevel;
}

void AudioCapture::setOnLevel(std::function<void(float)> listener)
{
    const QMutexLocker locker(&m_lock);
    m_onLevel = std::move(listener);
}

std::function<void()> AudioCapture::onLive() const
{
    const QMutexLocker locker(&m_lock);
    return m_onLive;
}

void AudioCapture::setOnLive(std::function<void()> listener)
{
    const QMutexLocker locker(&m_lock);
    m_onLive = std::move(listener);
}

std::function<void(const QString&)> AudioCapture::onNote() const
{
    const QMutexLocker locker(&m_lock);
    return m_onNote;
}

void AudioCapture::setOnNote(std::function<void(const QString&)> listener)
{
    const QMutexLocker locker(&m_lock);
    m_onNote = std::move(listener);
}

bool AudioCapture::voiceProcessing() const
{
    const QMutexLocker locker(&m_lock);
    return m_voiceProcessing;
}

// A running recording isn't reopened by this; the value counts the next time decide() or an early
// prepare looks at it.
void AudioCapture::setVoiceProcessing(bool on)
{
    const QMutexLocker locker(&m_lock);
    m_voiceProcessing = on;
}

std::optional<bool> AudioCapture::forceVoiceProcessing() const
{
    const QMutexLocker locker(&m_lock);
    return m_forceVoiceProcessing;
}

// Also works on a running recording: while a mode is forced, the watch neither restarts nor
// switches the input. The forced mode itself comes with the next install that asks decide().
void AudioCapture::setForceVoiceProcessing(std::optional<bool> force)
{
    const QMutexLocker locker(&m_lock);
    m_forceVoiceProcessing = force;
}

int AudioCapture::failNextStarts() const
{
    const QMutexLocker locker(&m_lock);
    return m_failNextStarts;
}

// Counts install attempts, not calls of start(): with 1 the retry succeeds if the input opens,
// with 2 start() throws Unavailable.
void AudioCapture::setFailNextStarts(int count)
{
    const QMutexLocker locker(&m_lock);
    m_failNextStarts = count;
}

bool AudioCapture::isRecording() const
{
    const QMutexLocker locker(&m_lock);
    return m_running;
}

// Empty from a new start until its first usable buffer has been mixed.
std::optional<double> AudioCapture::lastStartDelay() const
{
    const QMutexLocker locker(&m_lock);
    return m_lastStartDelay;
}

// The peak of the latest mixed buffer, over all channels and before muting; a new start doesn't
// clear it.
float AudioCapture::lastRawPeak() const
{
    const QMutexLocker locker(&m_lock);
    return m_lastRawPeak;
}

QString AudioCapture::inputFormat() const
{
    const QMutexLocker locker(&m_lock);
    return m_inputFormat;
}

// True while the echo canceller's source is the one chosen by the latest install, which can differ
// from the setting.
bool AudioCapture::voiceProcessingInUse() const
{
    const QMutexLocker locker(&m_lock);
    return m_voiceProcessingInUse;
}

std::optional<QString> AudioCapture::voiceProcessingNote() const
{
    const QMutexLocker locker(&m_lock);
    return m_voiceProcessingNote;
}

} // namespace pemzo
