// The microphone capture on a scripted input, a fake clock and a scripted
// sound server, and then on a private PulseAudio.

#include "PemzoVoice/Capture/AudioCapture.h"

#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Audio/PulseAudioProcesses.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/AudioSignals.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"
#include "Support/SoundServer.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The capture is told ownPid through its services; the other two belong to the apps whose streams
// the scripted server lists.
constexpr qint32 ownPid = 4242;
constexpr qint32 zoomPid = 100;
constexpr qint32 slackPid = 101;
// The name of the echo canceller's source. An input opened on it means voice processing, and the
// watchdog test tells "vp" from "raw" by this name alone.
const QString echoSource = QStringLiteral("ec");
const QString giveUpNote = QStringLiteral("The microphone isn't giving sound. Check the input in the sound settings.");

// With nothing no buffers arrive at all, while silence delivers buffers full of zeros. The capture
// reacts differently to the two, so they are kept apart.
enum class Input { nothing, sound, silence };

// Until a time, the input gives this, and the server lists these streams (none:
// as before).
struct Phase {
    // A point on the rig's clock, not a length: in phases until 1.0, 2.0 and 4.0 the last one
    // takes two seconds.
    double until = 0;
    Input input = Input::nothing;
    // Unset leaves the server's list as it was, whereas an empty list would end the other apps'
    // recordings.
    std::optional<QList<AudioRecordingStream>> streams;
};

AudioRecordingStream stream(qint32 pid, const QString& binary, const QString& source)
{
    AudioRecordingStream result;
    result.pid = pid;
    result.binary = binary;
    result.source = source;
    return result;
}

// A server with a plain microphone as the default, a monitor of the speech sink and an echo
// canceller. The echo canceller has to stay last, because
// withoutAnEchoCancellerNothingIsSwitched() removes it with removeLast().
AudioServerState serverState(const QList<AudioRecordingStream>& streams, bool running = false)
{
    AudioServerState state;
    state.streams = streams;
    state.sources = {AudioSourceInfo{QStringLiteral("mic"), false, false, running},
                     AudioSourceInfo{QStringLiteral("speech.monitor"), true, false, true},
                     AudioSourceInfo{echoSource, false, true, false}};
    state.defaultSource = QStringLiteral("mic");
    return state;
}

// The zoom call on the plain microphone or on the echo canceller.
QList<AudioRecordingStream> zoomCall(bool voiceProcessing)
{
    return {stream(zoomPid, QStringLiteral("zoom"), voiceProcessing ? echoSource : QStringLiteral("mic"))};
}

// An AudioCapture wired to scripted parts, together with a record of what its listeners were told.
// The clock, the processes and the problem log are declared before the capture, so they are
// destroyed after it; the capture is given plain pointers to them.
struct Rig {
    FakeClock clock;
    MemoryAudioProcesses processes;
    ProblemLog problems{50};
    // Owned by the capture once the constructor has run, and kept here just to script it. It is
    // valid as long as the capture keeps its input.
    MemoryAudioInput* input = nullptr;
    std::unique_ptr<AudioCapture> capture;

    QList<QList<float>> frames;
    QList<float> levels;
    QStringList notes;
    int lives = 0;
    // Frames pushed by feed() so far, counted per channel. Tests work out from it how much output
    // to expect, and reset it when the sample rate changes.
    qsizetype fed = 0;

    // With warmSeconds at 0 the input is released at the stop; a larger value keeps it ready for
    // that long.
    explicit Rig(double warmSeconds = 0)
    {
        processes.setState(serverState({}));
        auto owned = std::make_unique<MemoryAudioInput>();
        input = owned.get();
        input->setSource(echoSource, AudioFormat{48000, 2});
        AudioCapture::Services services;
        services.input = std::move(owned);
        services.processes = &processes;
        services.clock = &clock;
        // The same clock gives the time and drives the watchdog, so moving it in feed() also
        // brings the due checks, without real waiting.
        services.watchScheduler = &clock;
        services.problems = &problems;
        services.ownPid = ownPid;
        services.warmSeconds = warmSeconds;
        capture = std::make_unique<AudioCapture>(std::move(services));
    }

    // The listeners hold a pointer to the rig and write into its lists. A takeover test passes its
    // own listeners instead and counts separately.
    AudioCapture::Listeners listeners()
    {
        AudioCapture::Listeners result;
        result.frame = [this](const QList<float>& frame) { frames.append(frame); };
        result.level = [this](float level) { levels.append(level); };
        result.note = [this](const QString& note) { notes.append(note); };
        result.live = [this] { ++lives; };
        return result;
    }

    // The rig's address is the owner token, so stop(&rig) is what ends this recording.
    void start() { capture->start(this, listeners()); }

    double now() const { return clock.monotonicSeconds(); }

    // Gives the open source's buffers of 1024 frames until the time, each
    // stamped with the clock; the clock moves on by each buffer's length.
    void feed(double until, Input input = Input::sound)
    {
        // The small margin keeps rounding in the summed steps from pushing one buffer too many
        // when the clock stands a hair before the end.
        while (now() < until - 1e-9) {
            // Asked anew for each buffer, because moving the clock can make the watchdog open
            // another source with another format.
            const AudioFormat format = this->input->format(this->input->openSource());
            // A closed input or one without a valid format gets no buffers either. The clock still
            // moves on in steps of 20 ms, so the checks keep running and the loop ends.
            if (input == Input::nothing || !this->input->isOpen() || !format.isValid()) {
                clock.advance(std::min(0.02, until - now()));
                continue;
            }
            constexpr qsizetype length = 1024;
            // Passing the frames fed so far lets the sine continue where the last buffer ended; a
            // jump at each border would disturb the levels.
            const QList<float> samples = input == Input::sound
                ? sine(440, 0.5f, format.sampleRate, format.channels, length, fed)
                : QList<float>(length * format.channels, 0.0f);
            this->input->push(samples, format, now());
            fed += length;
            // The last step is cut short so that the clock stops at the time asked for, although
            // the whole buffer was pushed. At 48 kHz feed(1.0) from time 0 gives 47 buffers or
            // 48128 frames, more than the 48000 of one second, which is why tests count with fed
            // and not with the time.
            clock.advance(std::min(double(length) / format.sampleRate, until - now()));
        }
    }

    QList<float> allSamples() const
    {
        QList<float> all;
        for (const QList<float>& frame : frames)
            all.append(frame);
        return all;
    }
};

// A frame's samples all near the value.
bool holds(const QList<float>& frame, float value, float tolerance)
{
    return std::all_of(frame.begin(), frame.end(), [&](float sample) { return std::abs(sample - value) <= tolerance; });
}

} // namespace

// Declared for the columns that hold lists of these types.
Q_DECLARE_METATYPE(QList<Phase>)
Q_DECLARE_METATYPE(QList<pemzo::MicrophoneUsers::User>)

class TestAudioCapture : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    // Kept from the one attempt to start the server, so that each test which needs it can give the
    // reason when it skips.
    QString m_serverReason;
    bool m_serverTried = false;

    // Starts the private sound server when a test first asks for it and points this process at it.
    // A failed start is remembered and not tried again; callers then get null and skip.
    SoundServer* soundServer()
    {
        if (!m_serverTried) {
            m_serverTried = true;
            m_server = SoundServer::start(&m_serverReason);
            if (m_server)
                m_server->useInThisProcess();
        }
        return m_server.get();
    }

private Q_SLOTS:
    void mono_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("planar");
        QTest::addColumn<bool>("firstOnly");
        QTest::addColumn<QList<float>>("expected");
        QTest::addColumn<float>("peak");

        // Both lists hold the same two frames, (0.5, -0.1) and (0.2, -0.8). Interleaved data goes
        // frame by frame, planar data channel by channel. The means are 0.4 / 2 = 0.2 and -0.6 / 2
        // = -0.3.
        const QList<float> interleaved{0.5f, -0.1f, 0.2f, -0.8f};
        const QList<float> planar{0.5f, 0.2f, -0.1f, -0.8f};
        QTest::newRow("interleaved, the mean") << interleaved << 2 << false << false << QList<float>{0.2f, -0.3f} << 0.8f;
        // The peak is the largest magnitude over both channels, so it stays 0.8 although the first
        // channel alone reaches just 0.5.
        QTest::newRow("interleaved, the first channel")
            << interleaved << 2 << false << true << QList<float>{0.5f, 0.2f} << 0.8f;
        QTest::newRow("planar, the mean") << planar << 2 << true << false << QList<float>{0.2f, -0.3f} << 0.8f;
        QTest::newRow("planar, the first channel") << planar << 2 << true << true << QList<float>{0.5f, 0.2f} << 0.8f;
        QTest::newRow("mono") << QList<float>{-0.25f, 0.125f} << 1 << false << false << QList<float>{-0.25f, 0.125f}
                              << 0.25f;
    }

    void mono()
    {
        QFETCH(QList<float>, samples);
        QFETCH(int, channels);
        QFETCH(bool, planar);
        QFETCH(bool, firstOnly);
        QFETCH(QList<float>, expected);
        QFETCH(float, peak);

        AudioBuffer buffer;
        buffer.data = samples.constData();
        // Frames count per channel: four samples in two channels are two frames.
        buffer.frames = samples.size() / channels;
        buffer.format = AudioFormat{48000, channels};
        buffer.planar = planar;
        const std::optional<AudioCapture::Mono> mixed = AudioCapture::mono(buffer, firstOnly);
        QVERIFY(mixed);
        QCOMPARE(mixed->samples.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(std::abs(mixed->samples.at(i) - expected.at(i)) < 1e-6f, qPrintable(QString::number(i)));
        QCOMPARE(mixed->peak, peak);
    }

    // A buffer without channels or without data gives no result. Dividing by a channel count of
    // zero or reading from null is what this refusal prevents.
    void monoRefusesBuffersWithoutSamples()
    {
        const float sample = 1;
        AudioBuffer noChannels;
        noChannels.data = &sample;
        noChannels.frames = 1;
        QVERIFY(!AudioCapture::mono(noChannels, false));
        AudioBuffer noData;
        noData.frames = 1;
        noData.format = AudioFormat{48000, 1};
        QVERIFY(!AudioCapture::mono(noData, false));
    }

    void mixesStereo_data()
    {
        QTest::addColumn<bool>("voiceProcessing");
        QTest::addColumn<float>("expected");
        // Left 0.5, right -0.1.
        QTest::newRow("raw: the mean of both channels") << false << 0.2f;
        QTest::newRow("voice processing: the first channel only") << true << 0.5f;
    }

    void mixesStereo()
    {
        QFETCH(bool, voiceProcessing);
        QFETCH(float, expected);
        Rig rig;
        // Set before the start, which picks the source to open by it.
        rig.capture->setVoiceProcessing(voiceProcessing);
        rig.start();
        QCOMPARE(rig.capture->voiceProcessingInUse(), voiceProcessing);
        // An empty name stands for the default source.
        QCOMPARE(rig.input->openSource(), voiceProcessing ? echoSource : QString());
        // 20 buffers of 1024 frames are 20480 at 48 kHz, so about 6826 samples at 16 kHz or 13
        // frames of 512. Asking for 10 leaves room for what the resampler holds back.
        for (int i = 0; i < 20; ++i)
            rig.input->push(constant({0.5f, -0.1f}, 1024), AudioFormat{48000, 2}, rig.now());
        QVERIFY(rig.frames.size() >= 10);
        // The resampler settles within the first frame.
        for (qsizetype i = 1; i < rig.frames.size(); ++i)
            QVERIFY2(holds(rig.frames.at(i), expected, 1e-3f), qPrintable(QString::number(i)));
        QCOMPARE(rig.capture->inputFormat(), QStringLiteral("48000 Hz × 2"));
    }

    void cutsExactFrames_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        // 44.1 kHz has no whole-number ratio to 16 kHz, and 8 kHz has to be raised rather than
        // lowered, so leftovers between buffers are put to the test.
        QTest::newRow("44.1 kHz mono") << 44100.0 << 1;
        QTest::newRow("8 kHz mono") << 8000.0 << 1;
        QTest::newRow("44.1 kHz stereo") << 44100.0 << 2;
    }

    void cutsExactFrames()
    {
        QFETCH(double, rate);
        QFETCH(int, channels);
        Rig rig;
        rig.input->setSource({}, AudioFormat{rate, channels});
        rig.start();
        rig.feed(2.0);

        // Every 16 kHz sample fed comes out, less the resampler's delay.
        const qsizetype whole = qsizetype(double(rig.fed) * 16000 / rate) / 512;
        // For 8 kHz, two seconds take 16 buffers of 1024, which is 16384 frames in and 32768
        // samples out. That makes 64 frames of 512, and 63 pass as well.
        QVERIFY2(rig.frames.size() >= whole - 1 && rig.frames.size() <= whole,
                 qPrintable(QStringLiteral("%1 of %2").arg(rig.frames.size()).arg(whole)));
        // Each frame comes with exactly one level, the RMS of that same frame, so the two lists
        // can be compared index by index.
        QCOMPARE(rig.levels.size(), rig.frames.size());
        for (qsizetype i = 0; i < rig.frames.size(); ++i) {
            QCOMPARE(rig.frames.at(i).size(), 512);
            QVERIFY(std::abs(rig.levels.at(i) - rms(rig.frames.at(i))) < 1e-6f);
        }
        // A sine of amplitude 0.5 has an RMS level of 0.354.
        for (qsizetype i = 2; i < rig.frames.size(); ++i)
            QVERIFY2(std::abs(rig.levels.at(i) - 0.3536f) < 0.01f, qPrintable(QString::number(rig.levels.at(i))));
        QCOMPARE(rig.capture->inputFormat(), QStringLiteral("%1 Hz × %2").arg(rate).arg(channels));
    }

    void formatChangeMidRecordingSwapsTheConverter()
    {
        Rig rig;
        rig.start();
        rig.feed(1.0);
        const qsizetype before = rig.frames.size();
        // The default source gives 48 kHz here, so three frames fed become one sample at 16 kHz.
        // The part before the change is kept as samples, not as frames, because a started frame is
        // filled up by the second part.
        const double first = double(rig.fed) / 3;
        // The source now gives 44.1 kHz mono without being opened again.
        rig.input->setSource({}, AudioFormat{44100, 1});
        // Counts the second part separately, since its frames are converted at another ratio. It
        // also restarts the sine, which is one reason why the levels are checked again from the
        // second frame on.
        rig.fed = 0;
        rig.feed(2.0);
        const qsizetype whole = qsizetype(first + double(rig.fed) * 16000 / 44100) / 512;

        QCOMPARE(rig.capture->inputFormat(), QStringLiteral("44100 Hz × 1"));
        // The new format is taken from the buffers; a second start would mean that the input had
        // been opened again.
        QCOMPARE(rig.input->starts(), 1);
        // Nothing is lost across the change: what the first resampler still
        // held comes before the new one's samples.
        QVERIFY2(rig.frames.size() >= whole - 1 && rig.frames.size() <= whole,
                 qPrintable(QStringLiteral("%1 of %2").arg(rig.frames.size()).arg(whole)));
        // A second of sound is about 31 frames of 512 samples, so 30 shows that the new converter
        // kept delivering.
        QVERIFY(rig.frames.size() - before >= 30);
        for (qsizetype i = before + 2; i < rig.frames.size(); ++i)
            QVERIFY(std::abs(rig.levels.at(i) - 0.3536f) < 0.01f);
    }

    void buffersOfAReplacedInputAreDropped()
    {
        Rig rig;
        rig.start();
        // Opens the input a second time while recording, which leaves the callback of the first
        // start out of date.
        rig.capture->simulateDeviceChange();
        QCOMPARE(rig.input->starts(), 2);

        const QList<float> samples = constant({0.5f, 0.5f}, 4096);
        AudioBuffer buffer;
        buffer.data = samples.constData();
        buffer.frames = 4096;
        buffer.format = AudioFormat{48000, 2};
        // Delivers the buffer through the callback of the first start, as a late buffer would
        // arrive. It is accepted by the input but must not reach the listeners.
        QVERIFY(rig.input->pushToStart(0, buffer));
        QCOMPARE(rig.frames.size(), 0);
        // The same buffer through the current start does give frames, so it was the start and not
        // the buffer that made the difference.
        QVERIFY(rig.input->pushToStart(1, buffer));
        QVERIFY(rig.frames.size() > 0);
    }

    void muteZeroesOnlyUntilMuteUntil()
    {
        Rig rig;
        // At the output's own rate the samples pass one to one.
        rig.input->setSource({}, AudioFormat{16000, 1});
        rig.start();
        rig.capture->mute(0.1);
        // 4096 samples are exactly eight frames of 512, so nothing stays behind in a started frame
        // and the whole buffer can be checked.
        rig.input->push(constant({0.5f}, 4096), AudioFormat{16000, 1}, rig.now());
        const QList<float> samples = rig.allSamples();
        QCOMPARE(samples.size(), 4096);
        // 0.1 s and 0.03 s more: 2080 samples (one more where the product
        // rounds up).
        const qsizetype zeros = std::count(samples.begin(), samples.end(), 0.0f);
        QVERIFY2(zeros == 2080 || zeros == 2081, qPrintable(QString::number(zeros)));
        // The count alone would also fit zeros scattered over the buffer. These two checks show
        // that they form one block at the beginning and that the rest is untouched.
        QVERIFY(std::all_of(samples.begin(), samples.begin() + zeros, [](float s) { return s == 0; }));
        QVERIFY(std::all_of(samples.begin() + zeros, samples.end(), [](float s) { return s == 0.5f; }));
    }

    void digitalSilenceNeverCallsLive()
    {
        Rig rig;
        // A forced choice keeps the watchdog from restarting the input on silence, which would
        // otherwise happen within the two seconds fed below.
        rig.capture->setForceVoiceProcessing(false);
        rig.start();
        rig.feed(2.0, Input::silence);
        // Silent buffers still become frames; it is the live call that waits for a sample other
        // than zero.
        QVERIFY(!rig.frames.isEmpty());
        QCOMPARE(rig.lives, 0);
        rig.feed(2.1, Input::sound);
        QCOMPARE(rig.lives, 1);
        rig.feed(3.0, Input::sound);
        // The call comes once per recording, not once per buffer with sound.
        QCOMPARE(rig.lives, 1);
    }

    void takeoverFeedsBothOwnersForATail()
    {
        Rig rig;
        rig.start();
        rig.feed(0.5);

        int second = 0;
        int first = 0;
        // Replaces the frame listener of the running recording, so that the earlier owner's frames
        // are counted from here on.
        rig.capture->setOnFrame([&](const QList<float>&) { ++first; });
        const double takenAt = rig.now();
        AudioCapture::Listeners listeners;
        listeners.frame = [&](const QList<float>&) { ++second; };
        int owner = 0;
        // Another owner token takes over while the recording runs. The input isn't opened again,
        // so no sound is lost between the two.
        rig.capture->start(&owner, listeners);
        QCOMPARE(rig.input->starts(), 1);
        rig.feed(takenAt + 0.3);
        QVERIFY(first > 0);
        // 0.3 s after the takeover both listeners still get every frame, hence equal counts.
        QCOMPARE(first, second);
        rig.feed(takenAt + 1.0);
        // By one second the tail has ended and the second listener is well ahead. The exact length
        // of the tail isn't fixed here, just that it ends between 0.3 s and 1 s.
        QVERIFY(second > first + 10);
        const int firstAfterTail = first;
        rig.feed(takenAt + 1.5);
        QCOMPARE(first, firstAfterTail);

        // The earlier owner's stop is stale.
        rig.capture->stop(&rig);
        QVERIFY(rig.capture->isRecording());
        // A start without listeners keeps the current ones.
        int third = 0;
        // The owner changes although the listeners stay. From here on a stop with &owner is stale
        // too, and just &third can end the recording.
        rig.capture->start(&third);
        const int before = second;
        rig.feed(takenAt + 2.0);
        QVERIFY(second > before);
        rig.capture->stop(&owner);
        QVERIFY(rig.capture->isRecording());
        rig.capture->stop(&third);
        QVERIFY(!rig.capture->isRecording());
        QVERIFY(!rig.input->isOpen());
    }

    void takeoverTellsTheNewOwnerThatSoundFlows()
    {
        Rig rig;
        rig.start();
        rig.feed(0.2);
        QCOMPARE(rig.lives, 1);
        int lives = 0;
        AudioCapture::Listeners listeners;
        listeners.live = [&] { ++lives; };
        int owner = 0;
        rig.capture->start(&owner, listeners);
        // No buffer was fed after the takeover, so the call comes from the start itself. Without
        // it the new owner would wait for an event that has already happened.
        QCOMPARE(lives, 1);
    }

    void startFailures_data()
    {
        // How many starts the capture itself lets fail, while refusals counts the failures of the
        // input's open. Both draw on the same two attempts that a start has.
        QTest::addColumn<int>("simulated");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("reason");

        QTest::newRow("one simulated failure: the retry starts") << 1 << 0 << true << QString();
        QTest::newRow("two simulated failures") << 2 << 0 << true << QStringLiteral("simulated failure");
        QTest::newRow("the server refuses once") << 0 << 1 << true << QString();
        QTest::newRow("the server refuses twice") << 0 << 2 << true << QStringLiteral("the device is busy");
        QTest::newRow("no microphone") << 0 << 0 << false << QStringLiteral("No microphone");
    }

    void startFailures()
    {
        QFETCH(int, simulated);
        QFETCH(int, refusals);
        QFETCH(bool, microphone);
        QFETCH(QString, reason);
        Rig rig;
        rig.capture->setFailNextStarts(simulated);
        rig.input->failNextOpens(refusals);
        if (!microphone)
            rig.input->setSource({}, AudioFormat{});

        // An empty reason stands for a start that succeeds, at the first or the second attempt.
        if (reason.isEmpty()) {
            rig.start();
            QVERIFY(rig.capture->isRecording());
            QVERIFY(rig.input->isOpen());
            // The simulated failure was used up by the first attempt, so it can't spoil a later
            // start.
            QCOMPARE(rig.capture->failNextStarts(), 0);
            return;
        }
        try {
            rig.start();
            QFAIL("the start should have thrown");
        } catch (const AudioCapture::Unavailable& error) {
            QCOMPARE(error.reason(), reason);
            // The message for the user wraps the reason given by the input in a fixed text.
            QVERIFY(error.description().startsWith(QStringLiteral("it's busy or unavailable (") + reason + ")."));
        }
        QVERIFY(!rig.capture->isRecording());
        QVERIFY(!rig.input->isOpen());
        // Both attempts let go of the input.
        QCOMPARE(rig.input->releases(), 2);
    }

    void keepWarm_data()
    {
        QTest::addColumn<double>("warmSeconds");
        // Seconds after the stop at which a call begins, or -1 for none. The two columns after it
        // bound the release, also counted from the stop.
        QTest::addColumn<double>("callAt");
        QTest::addColumn<double>("notBefore");
        QTest::addColumn<double>("by");

        QTest::newRow("0: released at the stop") << 0.0 << -1.0 << 0.0 << 0.0;
        QTest::newRow("5: released after 5 s, within a second") << 5.0 << -1.0 << 5.0 << 6.0;
        QTest::newRow("5: a call starting lets go early") << 5.0 << 2.0 << 2.0 << 3.0;
    }

    void keepWarm()
    {
        QFETCH(double, warmSeconds);
        QFETCH(double, callAt);
        QFETCH(double, notBefore);
        QFETCH(double, by);
        Rig rig(warmSeconds);
        rig.capture->setVoiceProcessing(true);
        rig.start();
        rig.feed(0.5);
        // Taken before the stop, so that a release within the stop itself is noticed and measured
        // as 0 s.
        const int releases = rig.input->releases();
        rig.capture->stop(&rig);
        // The input is closed at once even when it is kept warm; releasing it is a separate, later
        // step.
        QVERIFY(!rig.input->isOpen());
        const double stoppedAt = rig.now();

        double releasedAt = -1;
        // Runs past the latest time allowed in the table, 6 s, so that a late release is reported
        // with its time. The release is looked for before the clock moves.
        while (rig.now() < stoppedAt + 8 && releasedAt < 0) {
            // A call on the plain microphone while an input with voice processing is held ready is
            // what makes the capture let go early.
            if (callAt >= 0 && rig.now() >= stoppedAt + callAt)
                rig.processes.setState(serverState(zoomCall(false)));
            if (rig.input->releases() > releases)
                releasedAt = rig.now() - stoppedAt;
            else
                rig.clock.advance(0.05);
        }
        QVERIFY(releasedAt >= 0);
        QVERIFY2(releasedAt >= notBefore - 1e-6 && releasedAt <= by + 1e-6, qPrintable(QString::number(releasedAt)));
        // The input that a warm start would reuse is let go, and a fresh one
        // is readied in the background unless voice processing is wanted.
        rig.capture->setVoiceProcessing(false);
        rig.input->simulateDeviceChange();
        const int prepares = rig.input->prepares();
        // The new input is readied by a task on the clock and not within the device change, so the
        // clock has to move first.
        rig.clock.advance(0.01);
        QCOMPARE(rig.input->prepares(), prepares + 1);
    }

    void startingWhileWarmCancelsTheRelease()
    {
        Rig rig(5);
        rig.start();
        rig.feed(0.5);
        rig.capture->stop(&rig);
        rig.clock.advance(2);
        rig.start();
        // Stopped at 0.5 s and started again at 2.5 s, the capture would release the input at
        // about 5.5 s if the old timer were still set. Feeding until 9 s goes well past that.
        rig.feed(9);
        QCOMPARE(rig.input->releases(), 0);
        QVERIFY(rig.capture->isRecording());
    }

    void deviceChanges()
    {
        Rig rig;
        // Not recording: the input is let go.
        rig.capture->simulateDeviceChange();
        QCOMPARE(rig.input->releases(), 1);

        // Recording: opened again, and the recording goes on.
        rig.start();
        rig.feed(0.5);
        const qsizetype before = rig.frames.size();
        rig.input->setSource({}, AudioFormat{44100, 1});
        rig.capture->simulateDeviceChange();
        // One start for the recording and one for the change of device.
        QCOMPARE(rig.input->starts(), 2);
        QCOMPARE(rig.capture->inputFormat(), QStringLiteral("44100 Hz × 1"));
        rig.feed(1.0);
        // Half a second gives about 15 frames, so more than 10 shows that sound flows from the new
        // device.
        QVERIFY(rig.frames.size() > before + 10);

        // The microphone gone: a problem, and the watchdog takes over.
        rig.input->setSource({}, AudioFormat{});
        rig.capture->simulateDeviceChange();
        // The failed reopening doesn't end the recording; it is left to the watchdog to try again.
        QVERIFY(rig.capture->isRecording());
        // The log gives the newest entry first, so index 0 is the latest problem here and a
        // different one after the restart below.
        QCOMPARE(rig.problems.recent().value(0).message,
                 QStringLiteral("lost after the input device changed (No microphone)"));
        // Without a valid format feed() pushes nothing and just moves the clock, which the
        // watchdog sees as a microphone that stopped.
        rig.feed(2.5);
        QCOMPARE(rig.notes.value(0), QStringLiteral("The microphone stopped. Started it again."));
        QCOMPARE(rig.problems.recent().value(0).message,
                 QStringLiteral("it stopped mid-dictation; started again without voice processing"));
        QCOMPARE(rig.problems.recent().value(0).area, QStringLiteral("microphone"));
    }

    void watchdog_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<int>("force"); // -1 none
        QTest::addColumn<QList<Phase>>("phases");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("opens"); // "raw" or "vp", one per start of the input
        QTest::addColumn<QString>("finalNote"); // "-" for none

        const QString noSound = QStringLiteral("The microphone gave no sound. Started it again.");
        const auto slackJoins = QList<AudioRecordingStream>{stream(slackPid, QStringLiteral("slack"), "mic")};

        // With voice processing the first buffer may take 3.5 s, against 1.2 s without it.
        // Stopping at 4.5 s leaves time for one restart, and that one goes without voice
        // processing.
        QTest::newRow("voice processing, no buffer in 3.5 s: again without")
            << true << -1 << QList<Phase>{{4.5, Input::nothing, {}}} << QStringList{noSound}
            << QStringList{"vp", "raw"} << QStringLiteral("the microphone gave no sound with voice processing");
        QTest::newRow("raw, no buffer in 1.2 s: again raw")
            << false << -1 << QList<Phase>{{1.5, Input::nothing, {}}} << QStringList{noSound}
            << QStringList{"raw", "raw"} << QStringLiteral("the microphone gave no sound without voice processing");
        // Once buffers have come, a gap of over a second is enough. The message says that the
        // microphone stopped, not that it gave no sound.
        QTest::newRow("buffers stop for over a second")
            << false << -1 << QList<Phase>{{1.0, Input::sound, {}}, {2.3, Input::nothing, {}}}
            << QStringList{QStringLiteral("The microphone stopped. Started it again.")} << QStringList{"raw", "raw"}
            << QStringLiteral("the microphone stopped without voice processing");
        // Silence flips voice processing, here from off to on, while missing buffers lead to an
        // input without it.
        QTest::newRow("digital silence alone: again with voice processing flipped")
            << false << -1 << QList<Phase>{{1.2, Input::silence, {}}}
            << QStringList{QStringLiteral("The microphone gave digital silence. Started it again.")}
            << QStringList{"raw", "vp"} << QStringLiteral("the microphone gave digital silence without voice processing");
        // The second phase has no streams of its own, so the call goes on. This is a switch and
        // not a restart: the input is opened again, but the listener gets no note and the reason
        // appears just in the capture's own note.
        QTest::newRow("digital silence next to a call: no restart")
            << false << -1 << QList<Phase>{{0.1, Input::silence, zoomCall(false)}, {3.0, Input::silence, {}}}
            << QStringList{} << QStringList{"raw", "vp"} << QStringLiteral("the microphone was silent next to zoom");
        // Five opens are the first start and four restarts. When the fifth restart falls due the
        // capture gives up with a single note, although nothing arrives until 9 s.
        QTest::newRow("the fifth due restart gives up, once")
            << false << -1 << QList<Phase>{{9.0, Input::nothing, {}}}
            << QStringList{noSound, noSound, noSound, noSound, giveUpNote}
            << QStringList{"raw", "raw", "raw", "raw", "raw"}
            << QStringLiteral("the microphone gave no sound without voice processing");
        // A phase until 0 feeds nothing. It puts the call on the server before the start, so the
        // choice is already made when the input opens and there is just one open.
        QTest::newRow("a call without voice processing at the start")
            << true << -1 << QList<Phase>{{0, Input::nothing, zoomCall(false)}, {2.0, Input::sound, {}}}
            << QStringList{} << QStringList{"raw"} << QStringLiteral("zoom records without voice processing");
        // After the switch on, the call moves to the plain microphone for two seconds, long enough
        // for a switch off, and still nothing changes. This keeps the input from going back and
        // forth.
        QTest::newRow("a call turns voice processing on, then off: no switch back")
            << false << -1
            << QList<Phase>{{1.0, Input::sound, {}}, {2.0, Input::sound, zoomCall(true)}, {4.0, Input::sound, zoomCall(false)}}
            << QStringList{} << QStringList{"raw", "vp"} << QStringLiteral("zoom records with voice processing");
        // The new call has to be seen on two checks in a row, so a stream that appears for a
        // moment doesn't reopen the input.
        QTest::newRow("a call without voice processing turns ours off after two ticks")
            << true << -1 << QList<Phase>{{1.0, Input::sound, {}}, {3.0, Input::sound, zoomCall(false)}}
            << QStringList{} << QStringList{"vp", "raw"} << QStringLiteral("zoom started recording without voice processing");
        // The same holds when the call that caused the switch ends and another app joins on the
        // plain microphone.
        QTest::newRow("no switch off after a switch on")
            << false << -1
            << QList<Phase>{{1.0, Input::sound, {}}, {2.0, Input::sound, zoomCall(true)}, {4.0, Input::sound, slackJoins}}
            << QStringList{} << QStringList{"raw", "vp"} << QStringLiteral("zoom records with voice processing");
        // Missing buffers, silence and calls of both kinds would each cause an action otherwise; a
        // forced choice outweighs them all.
        QTest::newRow("forced: no restart, no switch, no note")
            << true << 1
            << QList<Phase>{{1.0, Input::nothing, zoomCall(false)}, {6.0, Input::silence, zoomCall(true)}}
            << QStringList{} << QStringList{"vp"} << QStringLiteral("-");
    }

    void watchdog()
    {
        QFETCH(bool, setting);
        QFETCH(int, force);
        QFETCH(QList<Phase>, phases);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, opens);
        QFETCH(QString, finalNote);

        Rig rig;
        rig.capture->setVoiceProcessing(setting);
        if (force >= 0)
            rig.capture->setForceVoiceProcessing(force == 1);
        bool started = false;
        for (const Phase& phase : phases) {
            // Set before the start, so that the first phase's streams are there when the capture
            // chooses how to record.
            if (phase.streams)
                rig.processes.setState(serverState(*phase.streams));
            if (!started) {
                rig.start();
                started = true;
            }
            rig.feed(phase.until, phase.input);
        }

        QCOMPARE(rig.notes, notes);
        QStringList opened;
        // Lists the source of each start in order, so an extra restart shows up as well as a wrong
        // one.
        for (const QString& source : rig.input->startedSources())
            opened.append(source == echoSource ? QStringLiteral("vp") : QStringLiteral("raw"));
        QCOMPARE(opened, opens);
        const std::optional<QString> note = rig.capture->voiceProcessingNote();
        QCOMPARE(note.value_or(QStringLiteral("-")), finalNote);
        // Holds for each row, also after giving up: the recording ends with a stop by its owner,
        // not through the watchdog.
        QVERIFY(rig.capture->isRecording());
    }

    void soundHealsTheRestartCount()
    {
        Rig rig;
        rig.start();
        rig.feed(1.5, Input::nothing); // one restart
        QCOMPARE(rig.notes.size(), 1);
        // 31.5 s of steady sound are enough for the count of restarts to begin anew.
        rig.feed(33, Input::sound);
        // Three more restarts and a give-up would need five more due restarts
        // without the healing; with it, four are allowed again.
        rig.feed(38.5, Input::nothing);
        QCOMPARE(rig.notes.count(giveUpNote), 0);
        // The first restart and the four that are allowed again after the healing.
        QCOMPARE(rig.notes.size(), 5);
    }

    void voiceProcessingFor_data()
    {
        using User = MicrophoneUsers::User;
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<User>>("others");
        QTest::addColumn<bool>("defaultRunning");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("note"); // "-" for none

        const User zoomRaw{zoomPid, QStringLiteral("zoom"), false};
        const User slackVP{slackPid, QStringLiteral("slack"), true};
        // A user without a name is described by its pid in the note.
        const User unnamedVP{77, QString(), true};
        // When the server can't be read, the state of the default input decides: if it is running,
        // another app is taken to have it and voice processing stays off.
        QTest::newRow("unreadable, on, the default input runs")
            << true << false << QList<User>{} << true << false << QStringLiteral("another app has the microphone");
        QTest::newRow("unreadable, on, idle") << true << false << QList<User>{} << false << true << QStringLiteral("-");
        QTest::newRow("unreadable, off, the default input runs")
            << false << false << QList<User>{} << true << false << QStringLiteral("-");
        QTest::newRow("nobody, on") << true << true << QList<User>{} << true << true << QStringLiteral("-");
        QTest::newRow("nobody, off") << false << true << QList<User>{} << true << false << QStringLiteral("-");
        QTest::newRow("a user with voice processing, on")
            << true << true << QList<User>{zoomRaw, slackVP} << false << true << QStringLiteral("-");
        // zoom comes first in the list but records without voice processing, so the note has to
        // name slack, the first user with it.
        QTest::newRow("a user with voice processing, off: the first such user")
            << false << true << QList<User>{zoomRaw, slackVP, unnamedVP} << false << true
            << QStringLiteral("slack records with voice processing");
        QTest::newRow("a user without a name")
            << false << true << QList<User>{unnamedVP} << false << true << QStringLiteral("pid 77 records with voice processing");
        QTest::newRow("users without voice processing, on: the first user")
            << true << true << QList<User>{zoomRaw, User{slackPid, QStringLiteral("slack"), false}} << false << false
            << QStringLiteral("zoom records without voice processing");
        // The result agrees with the setting, so there is nothing to explain and no note.
        QTest::newRow("users without voice processing, off")
            << false << true << QList<User>{zoomRaw} << false << false << QStringLiteral("-");
    }

    void voiceProcessingFor()
    {
        using User = MicrophoneUsers::User;
        QFETCH(bool, setting);
        QFETCH(bool, readable);
        QFETCH(QList<User>, others);
        QFETCH(bool, defaultRunning);
        QFETCH(bool, on);
        QFETCH(QString, note);

        // An unreadable list is passed as no value, which isn't the same as an empty list: empty
        // means that nobody else records, and then the setting decides even if the default input
        // runs.
        const AudioCapture::Choice choice = AudioCapture::voiceProcessingFor(
            setting, readable ? std::optional<QList<User>>(others) : std::nullopt, [&] { return defaultRunning; });
        QCOMPARE(choice.on, on);
        QCOMPARE(choice.note.value_or(QStringLiteral("-")), note);
    }

    void switchFor_data()
    {
        using User = MicrophoneUsers::User;
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<User>>("others");
        QTest::addColumn<bool>("inUse");
        QTest::addColumn<bool>("silent");
        // An optional bool has three answers, folded into an int here so that a failure prints a
        // number.
        QTest::addColumn<int>("answer"); // -1 leave, 0 off, 1 on

        const QList<User> withVP{User{zoomPid, QStringLiteral("zoom"), false}, User{slackPid, QStringLiteral("slack"), true}};
        const QList<User> withoutVP{User{zoomPid, QStringLiteral("zoom"), false}};
        QTest::newRow("unreadable") << false << QList<User>{} << false << true << -1;
        QTest::newRow("nobody") << true << QList<User>{} << true << true << -1;
        QTest::newRow("they use it, so do we") << true << withVP << true << true << -1;
        // One user with voice processing is enough, even though zoom records without it.
        QTest::newRow("they use it, we don't") << true << withVP << false << false << 1;
        QTest::newRow("they don't, we do") << true << withoutVP << true << true << 0;
        // Nobody uses voice processing, but our own input is silent beside them, so switching it
        // on is worth a try. If we hear sound, as in the next row, things stay as they are.
        QTest::newRow("neither, and we are silent") << true << withoutVP << false << true << 1;
        QTest::newRow("neither, and we hear sound") << true << withoutVP << false << false << -1;
    }

    void switchFor()
    {
        using User = MicrophoneUsers::User;
        QFETCH(bool, readable);
        QFETCH(QList<User>, others);
        QFETCH(bool, inUse);
        QFETCH(bool, silent);
        QFETCH(int, answer);

        const std::optional<bool> result = AudioCapture::switchFor(
            inUse, readable ? std::optional<QList<User>>(others) : std::nullopt, silent);
        QCOMPARE(result ? int(*result) : -1, answer);
    }

    void withoutAnEchoCancellerNothingIsSwitched()
    {
        Rig rig;
        AudioServerState state = serverState(zoomCall(false));
        // Takes out the echo canceller, which serverState() lists last.
        state.sources.removeLast();
        rig.processes.setState(state);
        rig.capture->setVoiceProcessing(true);
        rig.start();
        // The setting asks for voice processing, but without a source for it the capture records
        // from the default input.
        QVERIFY(!rig.capture->voiceProcessingInUse());
        QCOMPARE(rig.input->openSource(), QString());
        state.streams = QList<AudioRecordingStream>{stream(zoomPid, QStringLiteral("zoom"), QStringLiteral("mic"))};
        rig.feed(3.0, Input::silence);
        // Silent next to a call would switch voice processing on; there is
        // none to switch to, so the input isn't opened again.
        QCOMPARE(rig.input->starts(), 1);
    }

    void linuxGrantsTheMicrophone()
    {
        QCOMPARE(AudioCapture::permission(), AudioCapture::Permission::granted);
        // The request is a task, so runTask() runs it to its end and hands back the answer.
        QVERIFY(runTask(AudioCapture::requestPermission()));
    }

    void onSoundServer_voiceProcessingRecordsFromTheEchoCanceller()
    {
        SoundServer* server = soundServer();
        if (!server)
            QSKIP(qPrintable(m_serverReason));
        // The echo canceller needs a sink as its far end besides the microphone; this one plays to
        // nowhere.
        QVERIFY(server->addNullSink(QStringLiteral("far")) >= 0);
        const int echo = server->addEchoCancel(QStringLiteral("cancelled"), QStringLiteral("mic"), QStringLiteral("far"));
        QVERIFY(echo >= 0);
        // The capture lives in an inner block, so it is gone before the log is checked and the
        // echo canceller's module is unloaded.
        ProblemLog problems(50);
        {
            // Just the problem log is set. The other services keep their defaults, which is what
            // puts this capture on the real server and the real clock.
            AudioCapture::Services services;
            services.problems = &problems;
            AudioCapture capture(std::move(services));
            capture.setVoiceProcessing(true);
            QMutex lock;
            int frames = 0;
            AudioCapture::Listeners listeners;
            listeners.frame = [&](const QList<float>&) {
                const QMutexLocker locker(&lock);
                ++frames;
            };
            capture.start(this, listeners);
            QVERIFY(capture.voiceProcessingInUse());
            QTRY_VERIFY_WITH_TIMEOUT(frames > 10, 5000);

            PulseAudioProcesses processes;
            const std::optional<AudioServerState> state = processes.read();
            QVERIFY(state && state->streams);
            // Looks for this process's own stream in the server's list. That shows where the sound
            // really comes from, beyond what the capture says about itself.
            const auto ours = std::find_if(state->streams->begin(), state->streams->end(), [](const AudioRecordingStream& s) {
                return s.pid == MicrophoneUsers::ownPid();
            });
            QVERIFY(ours != state->streams->end());
            QCOMPARE(ours->source, QStringLiteral("cancelled"));
            capture.stop(this);
        }
        QVERIFY(problems.recent().isEmpty());
        QVERIFY(server->unloadModule(echo));
    }

    // Runs last among the server tests: it takes the microphone away.
    void onSoundServer_zLostSourceIsRestartedThenGivenUp()
    {
        SoundServer* server = soundServer();
        if (!server)
            QSKIP(qPrintable(m_serverReason));
        ProblemLog problems(50);
        AudioCapture::Services services;
        services.problems = &problems;
        AudioCapture capture(std::move(services));
        QMutex lock;
        int frames = 0;
        QStringList notes;
        AudioCapture::Listeners listeners;
        listeners.frame = [&](const QList<float>&) {
            const QMutexLocker locker(&lock);
            ++frames;
        };
        listeners.note = [&](const QString& note) {
            const QMutexLocker locker(&lock);
            notes.append(note);
        };
        capture.start(this, listeners);
        // Sound has to flow before the microphone is taken away; otherwise the first note would be
        // about a microphone that gave no sound.
        QTRY_VERIFY_WITH_TIMEOUT(frames > 10, 5000);

        // The short list has one module per line with tabs between the fields, the module's number
        // first.
        const std::optional<QString> modules = server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        QVERIFY(modules);
        int mic = -1;
        for (const QString& line : modules->split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("source_name=mic ")))
                mic = line.section(QLatin1Char('\t'), 0, 0).toInt();
        QVERIFY(mic >= 0);
        QVERIFY(server->unloadModule(mic));

        const auto problemSeen = [&](const QString& message) {
            // The log keeps growing while the watchdog works, so the whole copy is searched
            // instead of its newest entry.
            const QList<ProblemLog::Entry> entries = problems.recent();
            return std::any_of(entries.begin(), entries.end(), [&](const ProblemLog::Entry& e) { return e.message == message; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(problemSeen(QStringLiteral("lost after the input device changed (No microphone)")), 5000);
        // This runs in real time: four restarts have to fall due, one after the other, before the
        // capture gives up, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QMutexLocker locker(&lock);
                return notes.contains(giveUpNote);
            }(),
            15000);
        {
            const QMutexLocker locker(&lock);
            QCOMPARE(notes.value(0), QStringLiteral("The microphone stopped. Started it again."));
            // Four notes about restarts and the one about giving up, as with the scripted input.
            QCOMPARE(notes.size(), 5);
        }
        QVERIFY(capture.isRecording());
        capture.stop(this);
        // Puts the microphone back and makes it the default again, so the shared server is left as
        // it was found.
        QVERIFY(server->addMicrophone(QStringLiteral("mic"), QString::fromLatin1(SoundServer::speechSink)) >= 0);
        QVERIFY(server->setDefaultSource(QStringLiteral("mic")));
    }
};

// Generates a main() without a GUI, so the tests need no display. The class is declared in a
// source file, and therefore its moc output has to be included below.
QTEST_GUILESS_MAIN(TestAudioCapture)
#include "TestAudioCapture.moc"
