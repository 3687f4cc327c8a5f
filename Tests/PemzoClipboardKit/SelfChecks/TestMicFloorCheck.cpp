// The microphone checks on a private PulseAudio whose microphone hears room
// noise, and the plain recorder over a scripted input.

#include "PemzoClipboardKit/SelfChecks/MicFloorCheck.h"

#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/AudioSignals.h"
#include "Support/ProgramRun.h"
#include "Support/SoundServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// A level in dBFS as printed: one decimal place, with a minus sign for everything below full
// scale.
const QString level = QStringLiteral("-?\\d+\\.\\d");
const QString inputLine = QStringLiteral("input: .+ · [\\d.]+ kHz · (mono|\\d+ channels)");

// `voiceProcessing` is "off" or "on " with a blank, since the measured lines pad the shorter word.
// Each %2 is replaced by the level pattern, so one argument serves all three levels.
QString recorderLine(const QString& voiceProcessing)
{
    return QStringLiteral("voice processing %1: \\d+ Hz × \\d+, first audio after \\d+ ms, background %2 dBFS "
                          "\\(median %2\\), peak %2 dBFS")
        .arg(voiceProcessing, level);
}

// The same padding applies as in recorderLine(). The counts and times depend on the machine, so
// only their form is asked for.
QString captureLine(const QString& voiceProcessing)
{
    return QStringLiteral("dictation's capture, voice processing %1: \\d+ windows of 16 kHz mono in 2 s \\(first after "
                          "\\d+ ms\\), background %2 dBFS, peak %2 dBFS, \\d+ clipped")
        .arg(voiceProcessing, level);
}

// Expects a passing line. `inUse` is "yes" or "no", what the capture found in use, and is compared
// apart from the label that says what was asked for.
QString heardLine(const QString& label, const QString& inUse)
{
    return QStringLiteral("ok   %1: \\d+ windows, background %2 dBFS, peak %2 dBFS \\(voice processing in use: %3\\)")
        .arg(label, level, inUse);
}

const QString releasedLine = QStringLiteral("ok   after it stopped, Pemzo holds nothing on the microphone");
const QString plainHeardLine =
    QStringLiteral("ok   then a plain recording, as another app would make: ") + recorderLine(QStringLiteral("off"));

// The numbers are padded to columns, so each may have several blanks before it. Here the state is
// a plain "on" or "off" at the end of the line.
QString timingLine(int trial, const QString& voiceProcessing)
{
    return QStringLiteral("#%1: who records +\\d+ ms \\(\\d+ calls\\) · start blocks +\\d+ ms · first audio +\\d+ ms · "
                          "voice processing %2")
        .arg(trial)
        .arg(voiceProcessing);
}

// A stereo buffer whose first channel holds one value and whose second is
// loud, which only mixing would hear.
QList<float> firstChannelAt(float value)
{
    // 1024 frames of two interleaved samples, about 21 ms at 48 kHz. With 0.5 in the first
    // channel, an average of both would be 0.7, or -3.1 dBFS, where the first alone gives -6.0.
    return constant({value, 0.9f}, 1024);
}

} // namespace

// Lets AudioFormat be the type of a test data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(pemzo::AudioFormat)

class TestMicFloorCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    // Why there is no sound server. It is empty when one runs, and otherwise the text with which
    // the tests that need one are skipped.
    QString m_serverReason;
    QTemporaryDir m_folder;
    // Plays the room noise for as long as it exists. Members are destroyed in reverse order, so it
    // goes before the server declared above it.
    std::optional<SoundServer::Loop> m_noise;
    // The index of the loaded echo canceller on the shared server, or -1 when none is loaded.
    int m_echoCancel = -1;

    // Brings the shared server into the wanted state and does nothing when it is already there.
    // Tests call it first because an earlier one may have left the canceller on or off. Returns
    // false when the server refused.
    bool useEchoCancel(bool on)
    {
        if (on == (m_echoCancel >= 0))
            return true;
        if (!on) {
            const bool unloaded = m_server->unloadModule(m_echoCancel);
            // Forgotten even when the unloading failed, so a later call with true loads a new one.
            m_echoCancel = -1;
            return unloaded;
        }
        // Adds a source "cancelled" that takes the microphone and uses the sink "far" as its
        // reference, so initTestCase() must have made that sink.
        m_echoCancel = m_server->addEchoCancel(QStringLiteral("cancelled"), QString::fromLatin1(SoundServer::microphone),
                                               QStringLiteral("far"));
        return m_echoCancel >= 0;
    }

    // Runs one of the checks and gathers its lines. The verdict is returned and the lines are
    // added to `lines`.
    static bool run(const std::function<bool(CheckOutput&)>& check, QStringList& lines)
    {
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        return check(out);
    }

private Q_SLOTS:
    // A server that can't start isn't a failure or a skip here: the reason is noted and the
    // function returns. A QSKIP would also drop the tests that work without a server, such as
    // listen() and heardSound().
    void initTestCase()
    {
        const QString noise = m_folder.filePath(QStringLiteral("room.wav"));
        if (!SoundServer::roomNoise(noise, &m_serverReason))
            return;
        m_server = SoundServer::start(&m_serverReason);
        if (!m_server)
            return;
        // From here on the checks called in this process talk to the private server. The program
        // gets the same through server->environment().
        m_server->useInThisProcess();
        QVERIFY(m_server->addNullSink(QStringLiteral("far")) >= 0);
        m_noise = m_server->loop(noise);
        // Nothing would be heard before both processes run, and a check begun too early would
        // measure silence.
        QVERIFY(m_noise->player->waitForStarted() && m_noise->source->waitForStarted());
    }

    void listen_data()
    {
        QTest::addColumn<AudioFormat>("source"); // the default source's
        QTest::addColumn<bool>("echoCancel");    // the server has one
        QTest::addColumn<bool>("serverAnswers");
        QTest::addColumn<int>("failedOpens");
        QTest::addColumn<bool>("voiceProcessing");
        QTest::addColumn<QList<float>>("firstChannel"); // one buffer each, in order
        QTest::addColumn<QString>("line");

        const AudioFormat stereo{48000, 2};
        // The first quarter is dropped but counts for the peak; the 10th
        // percentile of the six left is the lowest, the median the fourth.
        const QList<float> levels{0.5f, 0.5f, 0.1f, 0.01f, 0.001f, 0.1f, 0.01f, 0.1f};
        // Eight buffers, so the first two are dropped. The rest sorted are 0.001, 0.01, 0.01, 0.1,
        // 0.1, 0.1: the lowest is -60 dBFS and the fourth -20. The peak is taken over all eight,
        // 0.5 or -6.0 dBFS.
        QTest::newRow("levels of the first channel")
            << stereo << false << true << 0 << false << levels
            << QStringLiteral("voice processing off: 48000 Hz × 2, first audio after \\d+ ms, background -60\\.0 dBFS "
                              "\\(median -20\\.0\\), peak -6\\.0 dBFS");
        // A quarter of one buffer is none, so nothing is dropped and all three levels are the same
        // -20 dBFS.
        QTest::newRow("voice processing on the echo canceller")
            << stereo << true << true << 0 << true << QList<float>{0.1f}
            << QStringLiteral("voice processing on : 48000 Hz × 2, first audio after \\d+ ms, background -20\\.0 dBFS "
                              "\\(median -20\\.0\\), peak -20\\.0 dBFS");
        // The source has a format and opens, but sends nothing, which is told apart from having no
        // input at all.
        QTest::newRow("no buffers") << stereo << false << true << 0 << false << QList<float>{}
                                    << QStringLiteral("voice processing off: no audio");
        // A default AudioFormat stands for a source that isn't there.
        QTest::newRow("no input") << AudioFormat{} << false << true << 0 << false << QList<float>{}
                                  << QStringLiteral("no input");
        // Without the blank behind "on": the word is padded in lines with measurements, not in
        // this one.
        QTest::newRow("no echo canceller")
            << stereo << false << true << 0 << true << QList<float>{}
            << QStringLiteral("voice processing on: couldn't be set \\(the sound server has no echo canceller\\)");
        // Needs its own reason, since a server that doesn't answer says nothing about whether it
        // has an echo canceller.
        QTest::newRow("no sound server for voice processing")
            << stereo << false << false << 0 << true << QList<float>{}
            << QStringLiteral("voice processing on: couldn't be set \\(no sound server answers\\)");
        QTest::newRow("the source refuses") << stereo << false << true << 1 << false << QList<float>{}
                                            << QStringLiteral("voice processing off: didn't start \\(the device is busy\\)");
    }

    void listen()
    {
        QFETCH(AudioFormat, source);
        QFETCH(bool, echoCancel);
        QFETCH(bool, serverAnswers);
        QFETCH(int, failedOpens);
        QFETCH(bool, voiceProcessing);
        QFETCH(QList<float>, firstChannel);
        QFETCH(QString, line);

        const QString cancelled = QStringLiteral("cancelled");
        MemoryAudioProcesses processes;
        AudioServerState state;
        // An empty list, not an absent one: the server answered and nobody is recording.
        state.streams = QList<AudioRecordingStream>{};
        if (echoCancel)
            state.sources.append(AudioSourceInfo{cancelled, false, true, false});
        processes.setState(serverAnswers ? std::optional(state) : std::nullopt);

        // A look into the object that the factory hands over, for the timer below. The recorder
        // owns it, so it is used only while listen() runs.
        MemoryAudioInput* input = nullptr;
        MicFloorCheck::Seams seams;
        seams.processes = &processes;
        // Called when the recorder wants its input. The formats and the failures have to be set
        // before it is returned, because the recorder may open it at once.
        seams.input = [&] {
            auto made = std::make_unique<MemoryAudioInput>();
            made->setSource({}, source);
            made->setSource(cancelled, echoCancel ? AudioFormat{48000, 2} : AudioFormat{});
            made->failNextOpens(failedOpens);
            input = made.get();
            return made;
        };
        // Dropped with the test, so it never fires after a recording that ended early.
        QTimer push;
        push.setSingleShot(true);
        std::optional<QString> opened;
        // Fires inside listen(), which keeps the event loop running. In the rows where nothing was
        // opened there is no input to push into, and the timer just returns.
        connect(&push, &QTimer::timeout, this, [&] {
            if (!input || !input->isOpen())
                return;
            // Noted while the recording is on, to be compared after listen() has ended.
            opened = input->openSource();
            for (const float value : firstChannel)
                input->push(firstChannelAt(value), {48000, 2});
        });
        // 50 ms into a recording of 200 ms: late enough for the input to be open, early enough for
        // the buffers to be counted.
        push.start(50);
        const QString heard = MicFloorCheck::listen(voiceProcessing, 0.2, seams);
        QString why;
        QVERIFY2(linesMatch({heard}, {line}, &why), qPrintable(why));
        // Voice processing must have read the echo canceller's source, and a plain recording the
        // default one. Without buffers there may have been no recording to ask about.
        if (!firstChannel.isEmpty())
            QCOMPARE(opened, std::optional(voiceProcessing ? cancelled : QString()));
    }

    void heardSound_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("heard");
        // Background and median stay the same in every row, so the peak alone decides.
        const QString measured = QStringLiteral("voice processing off: 48000 Hz × 2, first audio after 21 ms, "
                                                "background -50.0 dBFS (median -45.0), peak %1 dBFS");
        QTest::newRow("a quiet room") << measured.arg("-30.0") << true;
        QTest::newRow("a peak of -12 dBFS") << measured.arg("-12.0") << true;
        QTest::newRow("a peak at -119.9 dBFS") << measured.arg("-119.9") << true;
        // The limit itself counts as silence: a peak must be above -120 dBFS to show that the
        // microphone gave anything.
        QTest::newRow("a peak at -120 dBFS") << measured.arg("-120.0") << false;
        QTest::newRow("the floor of the meter") << measured.arg("-140.0") << false;
        QTest::newRow("no audio") << QStringLiteral("voice processing off: no audio") << false;
        // These show nothing of the microphone either, so they can't pass.
        QTest::newRow("no input") << QStringLiteral("no input") << false;
        QTest::newRow("didn't start") << QStringLiteral("voice processing off: didn't start (busy)") << false;
    }

    void heardSound()
    {
        QFETCH(QString, line);
        QFETCH(bool, heard);
        QCOMPARE(MicFloorCheck::heardSound(line), heard);
    }

    void accessDenied_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("--mic-floor") << 0;
        QTest::newRow("--mic-release-check") << 1;
        QTest::newRow("--start-timing") << 2;
    }

    // All three checks must ask for permission before they touch the microphone.
    void accessDenied()
    {
        QFETCH(int, mode);
        MicFloorCheck::Seams seams;
        seams.permission = [] { return AudioCapture::Permission::denied; };
        // Counts the captures made. It must stay 0, as the refusal has to come before a capture
        // exists, not just before it starts.
        int captures = 0;
        seams.capture = [&] {
            ++captures;
            return std::make_unique<AudioCapture>();
        };
        QStringList lines;
        const bool passed = run(
            [&](CheckOutput& out) {
                return mode == 0   ? MicFloorCheck::run(seams, out)
                    : mode == 1 ? MicFloorCheck::releaseCheck(seams, out)
                                : MicFloorCheck::startTiming(true, seams, out);
            },
            lines);
        QVERIFY(!passed);
        // The refusal is the only line, without a verdict after it.
        QCOMPARE(lines, QStringList{QStringLiteral("the microphone isn't allowed for this app")});
        QCOMPARE(captures, 0);
    }

    void voiceProcessingNeedsTheEchoCanceller()
    {
        if (!m_server)
            QSKIP(qPrintable(m_serverReason));
        // An earlier test may have left the canceller loaded.
        QVERIFY(useEchoCancel(false));
        QCOMPARE(MicFloorCheck::listen(true, 0.5),
                 QStringLiteral("voice processing on: couldn't be set (the sound server has no echo canceller)"));
        QVERIFY(useEchoCancel(true));
        // A fresh echo canceller takes a moment to give its first audio.
        const QString heard = MicFloorCheck::listen(true, MicFloorCheck::recordSeconds);
        QString why;
        QVERIFY2(linesMatch({heard}, {recorderLine("on ")}, &why), qPrintable(why));
    }

    // Right after each stop no stream of this process is left on the server.
    void releaseCheck()
    {
        SoundServer* server = m_server.get();
        if (!server)
            QSKIP(qPrintable(m_serverReason));
        QVERIFY(useEchoCancel(true));
        // pactl lists a stream's properties in this form, so the text finds only streams opened by
        // this process.
        const QString ours = QStringLiteral("application.process.id = \"%1\"").arg(MicrophoneUsers::ownPid());
        QStringList probes;
        QStringList lines;
        // Called while the check is in the middle of its work. The server is asked at the very
        // line that claims the release, before the check can go on to its plain recording, which
        // would be a stream of this process too.
        CheckOutput out([&](const QString& line) {
            lines.append(line);
            if (line.contains(QLatin1String("after it stopped"))) {
                const std::optional<QString> outputs = server->pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
                // A failed call gets a word of its own, so it can't pass for an empty list.
                probes.append(!outputs ? QStringLiteral("unreadable") : outputs->contains(ours) ? QStringLiteral("ours") : QStringLiteral("none"));
            }
        });
        QVERIFY(MicFloorCheck::releaseCheck({}, out));
        QString why;
        QVERIFY2(linesMatch(lines,
                            {inputLine, heardLine(QStringLiteral("with voice processing"), QStringLiteral("yes")),
                             releasedLine, plainHeardLine,
                             heardLine(QStringLiteral("without voice processing"), QStringLiteral("no")), releasedLine,
                             plainHeardLine, QStringLiteral("PASS")},
                            &why),
                 qPrintable(why));
        // One probe after each capture, with voice processing and without.
        QCOMPARE(probes, (QStringList{QStringLiteral("none"), QStringLiteral("none")}));
    }

    // The capture lets go, but a plain recording that finds no input shows
    // nothing of that.
    void releaseCheckNeedsAPlainRecordingThatHears()
    {
        if (!m_server)
            QSKIP(qPrintable(m_serverReason));
        QVERIFY(useEchoCancel(true));
        MicFloorCheck::Seams seams;
        // Replaces only the plain recorder's input, with one that has no source. The captures
        // still record from the private server, so their lines pass.
        seams.input = [] {
            auto input = std::make_unique<MemoryAudioInput>();
            input->setSource({}, {});
            return input;
        };
        QStringList lines;
        QVERIFY(!run([&](CheckOutput& out) { return MicFloorCheck::releaseCheck(seams, out); }, lines));
        // The release was reported as ok both times, yet each plain recording fails, and that
        // alone must turn the verdict to FAILED.
        const QString noInput = QStringLiteral("FAIL then a plain recording, as another app would make: no input");
        QString why;
        QVERIFY2(linesMatch(lines,
                            {QStringLiteral("input: none"),
                             heardLine(QStringLiteral("with voice processing"), QStringLiteral("yes")), releasedLine,
                             noInput, heardLine(QStringLiteral("without voice processing"), QStringLiteral("no")),
                             releasedLine, noInput, QStringLiteral("FAILED")},
                            &why),
                 qPrintable(why));
    }

    void firstCaptureFailsTheSecondStillRuns()
    {
        if (!m_server)
            QSKIP(qPrintable(m_serverReason));
        QVERIFY(useEchoCancel(true));
        MicFloorCheck::Seams seams;
        int captures = 0;
        // The check asks for a capture each time it needs one. Only the first is set to fail its
        // starts, and the second works normally.
        seams.capture = [&] {
            auto capture = std::make_unique<AudioCapture>();
            if (++captures == 1)
                capture->setFailNextStarts(2);
            return capture;
        };
        QStringList lines;
        QVERIFY(!run([&](CheckOutput& out) { return MicFloorCheck::releaseCheck(seams, out); }, lines));
        QString why;
        // After a start that failed there is nothing to release, so the lines about the release
        // and the plain recording are left out, and the second capture follows at once.
        QVERIFY2(linesMatch(lines,
                            {inputLine,
                             QStringLiteral("FAIL with voice processing: didn't start \\(it's busy or unavailable "
                                            "\\(simulated failure\\)\\..*\\)"),
                             heardLine(QStringLiteral("without voice processing"), QStringLiteral("no")), releasedLine,
                             plainHeardLine, QStringLiteral("FAILED")},
                            &why),
                 qPrintable(why));
        QCOMPARE(captures, 2);
    }

    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines");

        QStringList timed;
        QStringList raw;
        // One line for each trial, numbered from 1, so the expected lines follow
        // MicFloorCheck::timingTrials.
        for (int trial = 1; trial <= MicFloorCheck::timingTrials; ++trial) {
            timed.append(timingLine(trial, QStringLiteral("on")));
            raw.append(timingLine(trial, QStringLiteral("off")));
        }
        QTest::newRow("--start-timing") << QStringList{QStringLiteral("--start-timing")} << timed;
        QTest::newRow("--start-timing --raw") << QStringList{QStringLiteral("--start-timing"), QStringLiteral("--raw")}
                                              << raw;
        // The plain recorder runs off, on and off again, then dictation's own capture off and on.
        // The program must keep this order.
        QTest::newRow("--mic-floor")
            << QStringList{QStringLiteral("--mic-floor")}
            << QStringList{inputLine + QStringLiteral("; Mic Mode chosen for Pemzo: Standard, in use: Standard"),
                           recorderLine("off"),
                           recorderLine("on "),
                           recorderLine("off"),
                           captureLine("off"),
                           captureLine("on ")};
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        SoundServer* server = m_server.get();
        if (!server)
            QSKIP(qPrintable(m_serverReason));
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        // Done for each row, as the timings and levels with voice processing need the canceller's
        // source.
        QVERIFY(useEchoCancel(true));
        // The environment leads the new process to the private server, so the machine's own
        // microphone isn't used.
        const ProgramRun run = ProgramRun::of(arguments, server->environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
        QCOMPARE(run.status, 0);
    }

    // A server without a single source: no input anywhere, no capture starts.
    void programWithoutASource_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");
        // The words after the reason may change, so anything is taken between its full stop and
        // the closing bracket.
        const QString didntStart = QStringLiteral("didn't start \\(it's busy or unavailable \\(No microphone\\)\\..*\\)");
        // This option reports and doesn't judge, so it ends with 0 even when nothing could be
        // heard.
        QTest::newRow("--mic-floor")
            << QStringLiteral("--mic-floor")
            << QStringList{QStringLiteral("input: none; Mic Mode chosen for Pemzo: Standard, in use: Standard"),
                           QStringLiteral("no input"),
                           QStringLiteral("voice processing on: couldn't be set \\(the sound server has no echo "
                                          "canceller\\)"),
                           QStringLiteral("no input"), QStringLiteral("dictation's capture, voice processing off: ") + didntStart,
                           QStringLiteral("dictation's capture, voice processing on: ") + didntStart}
            << 0;
        // This one gives a verdict: neither capture could start, so it prints FAILED and ends with
        // 1.
        QTest::newRow("--mic-release-check")
            << QStringLiteral("--mic-release-check")
            << QStringList{QStringLiteral("input: none"), QStringLiteral("FAIL with voice processing: ") + didntStart,
                           QStringLiteral("FAIL without voice processing: ") + didntStart, QStringLiteral("FAILED")}
            << 1;
    }

    void programWithoutASource()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        QString reason;
        // A server of its own, because its sources are taken away below and the other tests still
        // need theirs.
        const std::unique_ptr<SoundServer> server = SoundServer::start(&reason);
        if (!server)
            QSKIP(qPrintable(reason));
        // Unloading by name removes every module of that kind. The null sinks have to go too,
        // because each sink brings a monitor that counts as a source.
        for (const char* module : {"module-remap-source", "module-null-sink"})
            QVERIFY(server->pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)}).has_value());
        // Makes sure that no source is left before the program runs. A pactl that fails gives
        // "unreadable" and can't be taken for an empty list.
        QCOMPARE(server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                     .value_or(QStringLiteral("unreadable")),
                 QString());

        const ProgramRun run = ProgramRun::of({option}, server->environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
        QCOMPARE(run.status, status);
    }
};

// Runs the tests with a QCoreApplication: the recorders need an event loop, but no display.
QTEST_GUILESS_MAIN(TestMicFloorCheck)
#include "TestMicFloorCheck.moc"
