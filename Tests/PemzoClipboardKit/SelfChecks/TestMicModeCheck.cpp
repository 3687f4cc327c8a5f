// The Mic Mode line over a scripted sound server and desktop, its watch,
// and the program's mode on a private PulseAudio.

#include "PemzoClipboardKit/SelfChecks/MicModeCheck.h"

#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ProgramRun.h"
#include "Support/ChildProgram.h"
#include "Support/SoundServer.h"

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The one source of the scripted server: stream() records from it and setStreams() makes it the
// default, so the two must keep using the same name.
const QString mic = QStringLiteral("mic");
// The fixed front of the expected lines. Its id is the one in Scene's bundle, so the row that
// clears the bundle has to spell out its own front with "?" instead.
const QString modes = QStringLiteral("Mic Mode for app.pemzo.test: chosen Standard, in use Standard; ");

AudioRecordingStream stream(qint32 pid, const QString& applicationId, const QString& binary)
{
    return AudioRecordingStream{pid, applicationId, binary, false, mic};
}

// The scripted parts of one line.
struct Scene {
    MemoryAudioProcesses processes;
    MemoryWindowSystem windows;
    MemoryAudioInput input;
    BundleInfo bundle{QJsonObject{{QStringLiteral("BundleIdentifier"), QStringLiteral("app.pemzo.test")}}};

    Scene()
    {
        input.setDescription({}, QStringLiteral("USB Mic"));
        setStreams({});
    }

    // Replaces the whole server state, so a second call drops the earlier streams instead of
    // adding to them.
    void setStreams(const QList<AudioRecordingStream>& streams)
    {
        AudioServerState state;
        state.streams = streams;
        // The last flag follows the streams: an empty list gives "running for anyone: no", one
        // stream or more gives "yes". The expected lines rely on the two changing together.
        state.sources = {AudioSourceInfo{mic, false, false, !streams.isEmpty()}};
        state.defaultSource = mic;
        processes.setState(state);
    }

    // Hands out pointers into this scene, so the scene must outlive their use. It also means that
    // a change made after the call, as in watch(), is still seen.
    MicModeCheck::Seams seams() { return {&processes, &windows, &input, &bundle}; }
};

using Setup = std::function<void(Scene&)>;

} // namespace

// Lets a data row carry a function, which QFETCH then hands to the test.
Q_DECLARE_METATYPE(Setup)

class TestMicModeCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshot_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("line");
        const QString quiet = QStringLiteral("input USB Mic · 48 kHz · 2 channels, running for anyone: no; recording now: nobody");
        QTest::newRow("nobody records") << Setup([](Scene&) {}) << modes + quiet;
        QTest::newRow("no default input")
            << Setup([](Scene& at) { at.input.setSource({}, {}); })
            << modes + QStringLiteral("input none, running for anyone: no; recording now: nobody");
        QTest::newRow("no bundle id") << Setup([](Scene& at) { at.bundle = BundleInfo(); })
                                      << QStringLiteral("Mic Mode for ?: chosen Standard, in use Standard; ") + quiet;
        // A missing state reads like a server without streams. The input part stays whole, because
        // it comes from the scripted input and not from the server.
        QTest::newRow("the server doesn't answer") << Setup([](Scene& at) { at.processes.setState(std::nullopt); })
                                                   << modes + quiet;
        QTest::newRow("everyone is named, nothing dropped")
            << Setup([](Scene& at) {
                   // Names are found by pid in the window list, ids come from the streams. "Talk
                   // Helper (Renderer)" is cut to "Talk" and still listed beside the first Talk,
                   // as its id differs. Pid 42 has no window, id or binary, so its pid stands in
                   // for both name and id.
                   const qint32 own = MicrophoneUsers::ownPid();
                   at.windows.addApp({own, QStringLiteral("Pemzo Clipboard"), {}, {}}, 1);
                   at.windows.addApp({11, QStringLiteral("Talk"), {}, {}}, 2);
                   at.windows.addApp({12, QStringLiteral("Talk Helper (Renderer)"), {}, {}}, 3);
                   at.windows.addApp({13, QStringLiteral("zoom.us"), {}, {}}, 4);
                   at.setStreams({stream(own, QStringLiteral("app.pemzo.mac"), QStringLiteral("pemzo")),
                                  stream(11, QStringLiteral("org.talk"), QStringLiteral("talk")),
                                  stream(12, QStringLiteral("org.talk.helper"), QStringLiteral("talk-helper")),
                                  stream(13, QStringLiteral("us.zoom.xos"), QStringLiteral("zoom")), stream(42, {}, {})});
               })
            << modes
                + QStringLiteral("input USB Mic · 48 kHz · 2 channels, running for anyone: yes; recording now: "
                                 "Pemzo Clipboard (app.pemzo.mac), Talk (org.talk), Talk (org.talk.helper), "
                                 "zoom.us (us.zoom.xos), a call, pid 42 (pid 42), a call");
    }

    void snapshot()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, line);
        Scene at;
        // Runs after Scene's constructor, so a row states just what differs from a quiet USB Mic.
        setup(at);
        QCOMPARE(MicModeCheck::snapshot(at.seams()), line);
    }

    void watch_data()
    {
        QTest::addColumn<bool>("changes");
        QTest::newRow("someone starts recording") << true;
        QTest::newRow("nothing changes") << false;
    }

    // Two seconds of watching: the state changes, if at all, before the
    // first look, and stays so for the second.
    void watch()
    {
        QFETCH(bool, changes);
        Scene at;
        // The timer can fire only while events are processed, and run() doesn't return before the
        // watch is over. The changing row therefore also needs run() to keep the event loop going.
        QTimer change;
        change.setSingleShot(true);
        connect(&change, &QTimer::timeout, this, [&] {
            if (changes)
                at.setStreams({stream(42, QStringLiteral("org.notes"), QStringLiteral("notes"))});
        });
        change.start(400);
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        QVERIFY(MicModeCheck::run(2, at.seams(), out));

        const QString before = modes + QStringLiteral("input USB Mic · 48 kHz · 2 channels, running for anyone: no; recording now: nobody");
        // value(0) gives an empty string when nothing was printed, so the test fails here instead
        // of reading past the list.
        QCOMPARE(lines.value(0), before);
        // A look that finds the same line prints nothing, so two quiet seconds leave just the
        // first line.
        if (!changes) {
            QCOMPARE(lines.size(), 1);
            return;
        }
        QCOMPARE(lines.size(), 2);
        // The first line has no time, the later one does. Its form depends on the locale: both
        // "14:03:22 " and "2:03:22 PM " match, and the second group is the line without the time.
        const QRegularExpression timed(QStringLiteral("^(\\d{1,2}:\\d{2}:\\d{2}(?: [AP]M)?) (.*)$"));
        const QRegularExpressionMatch match = timed.match(lines[1]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[1]));
        // Pid 42 has no window here, so the stream's id serves as its name too.
        QCOMPARE(match.captured(2), modes + QStringLiteral("input USB Mic · 48 kHz · 2 channels, running for anyone: yes; "
                                                           "recording now: org.notes (org.notes)"));
    }

    // Without a usable number of seconds the program prints one line and ends with status 0;
    // "soon" is treated like no number.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no number") << QStringList{QStringLiteral("--mic-mode-check")};
        QTest::newRow("a word") << QStringList{QStringLiteral("--mic-mode-check"), QStringLiteral("soon")};
    }

    // parecord is pacat by another name; without a desktop the process is
    // named by its program.
    void program()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        QString reason;
        const std::unique_ptr<SoundServer> server = SoundServer::start(&reason);
        if (!server)
            QSKIP(qPrintable(reason));
        // Kept in a variable so that it isn't destroyed at the end of this statement, before the
        // program has looked.
        const SoundServer::Child recorder = server->record();
        // The recorder needs a moment to connect. Starting the program earlier could make it
        // report nobody. A failed pactl call counts as empty output and is tried again until the 5
        // seconds are over.
        QVERIFY(waitUntil([&] { return server->pactl({QStringLiteral("list"), QStringLiteral("source-outputs")})
                                           .value_or(QString())
                                           .contains(QStringLiteral("pacat")); },
                          5000));

        const ProgramRun run = ProgramRun::of(arguments, server->environment(), 30'000);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        // The expected lines are patterns, hence the escaped dots. The input's name and the
        // recorder's name vary by machine and stay open, while the id must be pacat.
        QVERIFY2(linesMatch(run.lines,
                            {QStringLiteral("Mic Mode for app\\.pemzo\\.mac: chosen Standard, in use Standard; input .+ · "
                                            "44\\.1 kHz · 2 channels, running for anyone: yes; recording now: "
                                            "\\S+ \\(pacat\\)")},
                            &why),
                 qPrintable(why));
        QCOMPARE(run.status, 0);
    }
};

QTEST_GUILESS_MAIN(TestMicModeCheck)
#include "TestMicModeCheck.moc"
