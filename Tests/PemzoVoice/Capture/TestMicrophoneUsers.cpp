// The other processes recording, from a scripted sound server and from a
// private PulseAudio.

#include "PemzoVoice/Capture/MicrophoneUsers.h"

#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Audio/PulseAudioProcesses.h"
#include "PemzoPlatform/Audio/QtAudioInput.h"
#include "Support/SoundServer.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using User = MicrophoneUsers::User;

// Builds one entry of the server's recording list. Here corked is the last argument, with a
// default, while in AudioRecordingStream it sits before the source, so the two orders must not be
// mixed up.
AudioRecordingStream stream(qint32 pid, const QString& applicationId, const QString& binary, const QString& source,
                            bool corked = false)
{
    return AudioRecordingStream{pid, applicationId, binary, corked, source};
}

// The state shared by the scripted tests: the given streams over three fixed sources. "mic" is the
// plain input and the default, "speakers.monitor" carries the monitor flag and "cancelled" the
// voice processing flag. The last flag is isRunning, true for all three, so a test that needs
// silence has to turn it off itself.
AudioServerState server(const QList<AudioRecordingStream>& streams)
{
    AudioServerState state;
    state.streams = streams;
    // "mic" has to stay first: busyElsewhereAndIsRecording() reaches it through sources.first() to
    // make the default input idle.
    state.sources = {AudioSourceInfo{QStringLiteral("mic"), false, false, true},
                     AudioSourceInfo{QStringLiteral("speakers.monitor"), true, false, true},
                     AudioSourceInfo{QStringLiteral("cancelled"), false, true, true}};
    state.defaultSource = QStringLiteral("mic");
    return state;
}

// Flattens the result to strings so that QCOMPARE shows readable differences. A missing list
// becomes {"absent"} and an empty one stays {}, which keeps "couldn't be read" apart from "nobody
// records".
QStringList described(const std::optional<QList<User>>& users)
{
    if (!users)
        return {QStringLiteral("absent")};
    QStringList list;
    for (const User& user : *users)
        list.append(user.description() + (user.voiceProcessing ? QStringLiteral(" +vp") : QString()));
    return list;
}

} // namespace

// Lets QVariant carry the list, which addColumn() and QFETCH need. It stands outside the unnamed
// namespace with the full type name, because the macro specialises a template at global scope.
Q_DECLARE_METATYPE(QList<pemzo::AudioRecordingStream>)

class TestMicrophoneUsers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pids tie the rows to the windows set up in otherAppsAreNamedOnce(). An unreadable server
    // and a server without streams both expect an empty list, since otherAppNames() has no way to
    // report absence.
    void otherAppsAreNamedOnce_data()
    {
        QTest::addColumn<QList<AudioRecordingStream>>("streams");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("names");
        const QString mic = QStringLiteral("mic");
        QTest::newRow("nobody") << QList<AudioRecordingStream>{} << true << QStringList{};
        QTest::newRow("unreadable") << QList<AudioRecordingStream>{} << false << QStringList{};
        // Pids 11, 12 and 13 are known as "Talk", "Talk Helper" and "Talk Helper (Renderer)", and
        // the three streams must come out as the single name "Talk".
        QTest::newRow("an app and its helpers")
            << QList<AudioRecordingStream>{stream(11, "org.talk", "talk", mic), stream(12, {}, "talk-helper", mic),
                                           stream(13, {}, "talk-helper", mic)}
            << true << QStringList{"Talk"};
        // Two separate rules apply: pid 21 drops out because its window name equals the own name
        // passed in, whatever its application id, and the second stream because it has this
        // process's pid. Only pid 31 is left.
        QTest::newRow("our own name and process left out")
            << QList<AudioRecordingStream>{stream(21, "app.pemzo.other", "pemzo", mic),
                                           stream(qint32(MicrophoneUsers::ownPid()), "app.pemzo", "pemzo", mic),
                                           stream(31, "org.notes", "notes", mic)}
            << true << QStringList{"Notes"};
        // Pid 41 is a known app with an empty name, so its application id is used. Pid 42 is
        // neither a known app nor has an id or a program, which leaves "pid 42".
        QTest::newRow("no name: the id, else the pid")
            << QList<AudioRecordingStream>{stream(41, "org.quiet", "quiet", mic), stream(42, {}, {}, mic)} << true
            << QStringList{"org.quiet", "pid 42"};
    }

    void otherAppsAreNamedOnce()
    {
        QFETCH(QList<AudioRecordingStream>, streams);
        QFETCH(bool, readable);
        QFETCH(QStringList, names);
        MemoryAudioProcesses processes;
        if (readable)
            processes.setState(server(streams));
        else
            processes.setState(std::nullopt);
        // The names come from these apps and not from the streams: the stream of pid 31 says
        // "notes", the expected name is "Notes".
        MemoryWindowSystem windows;
        windows.addApp({11, QStringLiteral("Talk"), QStringLiteral("org.talk"), {}}, 1);
        windows.addApp({12, QStringLiteral("Talk Helper"), {}, {}}, 2);
        windows.addApp({13, QStringLiteral("Talk Helper (Renderer)"), {}, {}}, 3);
        windows.addApp({21, QStringLiteral("Pemzo"), {}, {}}, 4);
        windows.addApp({31, QStringLiteral("Notes"), {}, {}}, 5);
        windows.addApp({41, QString(), {}, {}}, 6);
        QCOMPARE(MicrophoneUsers::otherAppNames(windows, QStringLiteral("Pemzo"), processes), names);
    }

    // The "others" column is everyone recording a real input, "calls" those of them that pass
    // isCallOrRecording(). Both hold the strings of described(), so " +vp" marks voice processing.
    void users_data()
    {
        QTest::addColumn<QList<AudioRecordingStream>>("streams");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("a call app by its program")
            << QList{stream(10, {}, QStringLiteral("zoom"), QStringLiteral("mic"))} << QStringList{"zoom"}
            << QStringList{"zoom"};
        // The program alone would count as a call, as in the row before. With an id present the
        // program is not consulted, so this user is listed but is no call.
        QTest::newRow("the application id before the program")
            << QList{stream(10, QStringLiteral("org.example.Notes"), QStringLiteral("zoom"), QStringLiteral("mic"))}
            << QStringList{"org.example.Notes"} << QStringList{};
        // A recorder that can't be identified is taken for a call rather than ignored;
        // callApps_data() has the same rule for an empty id.
        QTest::newRow("no id: listed by pid, and a call")
            << QList{stream(77, {}, {}, QStringLiteral("mic"))} << QStringList{"pid 77"} << QStringList{"pid 77"};
        QTest::newRow("recording only a monitor: not listed")
            << QList{stream(10, {}, QStringLiteral("obs"), QStringLiteral("speakers.monitor"))} << QStringList{}
            << QStringList{};
        QTest::newRow("corked: not listed")
            << QList{stream(10, {}, QStringLiteral("zoom"), QStringLiteral("mic"), true)} << QStringList{}
            << QStringList{};
        QTest::newRow("the server's own stream: not listed")
            << QList{stream(0, {}, {}, QStringLiteral("mic"))} << QStringList{} << QStringList{};
        QTest::newRow("a source the server didn't name: not listed")
            << QList{stream(10, {}, QStringLiteral("zoom"), {})} << QStringList{} << QStringList{};
        // 4242 is not this test's real pid but the one users() passes as excluded, so the row
        // tests the exclusion set.
        QTest::newRow("this process: not listed")
            << QList{stream(4242, {}, QStringLiteral("pemzo"), QStringLiteral("mic"))} << QStringList{} << QStringList{};
        QTest::newRow("the echo canceller is voice processing")
            << QList{stream(10, QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox"), QStringLiteral("cancelled"))}
            << QStringList{"org.mozilla.firefox +vp"} << QStringList{"org.mozilla.firefox +vp"};
        // Pid 20 has two streams, on "mic" and on "cancelled". They merge into one user at the
        // place of the first, and voice processing on either stream marks the user: "gedit +vp",
        // then "slack".
        QTest::newRow("one user per process, in the server's order")
            << QList{stream(20, {}, QStringLiteral("gedit"), QStringLiteral("mic")),
                     stream(10, {}, QStringLiteral("slack"), QStringLiteral("mic")),
                     stream(20, {}, QStringLiteral("gedit"), QStringLiteral("cancelled"))}
            << QStringList{"gedit +vp", "slack"} << QStringList{"slack"};
    }

    void users()
    {
        QFETCH(QList<AudioRecordingStream>, streams);
        QFETCH(QStringList, others);
        QFETCH(QStringList, calls);
        MemoryAudioProcesses processes;
        processes.setState(server(streams));
        QCOMPARE(described(MicrophoneUsers::others({4242}, processes)), others);
        QCOMPARE(described(MicrophoneUsers::calls({4242}, processes)), calls);
    }

    // With no state at all, the list functions return absent and the yes-or-no functions return
    // false. A caller that must tell "nobody" from "unknown" therefore has to ask for the list.
    void unreadableGivesAbsent()
    {
        MemoryAudioProcesses processes;
        processes.setState(std::nullopt);
        QCOMPARE(described(MicrophoneUsers::others({}, processes)), QStringList{"absent"});
        QCOMPARE(described(MicrophoneUsers::calls({}, processes)), QStringList{"absent"});
        QVERIFY(!MicrophoneUsers::isRecording(10, processes));
        QVERIFY(!MicrophoneUsers::busyElsewhere(processes));

        // The server answers, but not with its streams: the default source
        // still tells whether someone records.
        processes.setState(server({}));
        // Has to follow setState(), whose state brings an empty, readable list of streams.
        // Afterwards only the sources can be read, and "mic" is still marked as running.
        processes.setStreams(std::nullopt);
        QCOMPARE(described(MicrophoneUsers::others({}, processes)), QStringList{"absent"});
        QVERIFY(MicrophoneUsers::defaultInputRunningSomewhere(processes));
        QVERIFY(MicrophoneUsers::busyElsewhere(processes));
    }

    void busyElsewhereAndIsRecording()
    {
        MemoryAudioProcesses processes;
        AudioServerState idle = server({});
        // Only the default source is made idle. The other two still run, so the checks below also
        // show that a running source other than the default doesn't count.
        idle.sources.first().isRunning = false;
        processes.setState(idle);
        QVERIFY(!MicrophoneUsers::busyElsewhere(processes));
        QVERIFY(!MicrophoneUsers::defaultInputRunningSomewhere(processes));

        // Pid 10 records the microphone and makes it busy. Pid 11 records only what the speakers
        // play, and pid 12 has no stream, so neither counts as recording.
        processes.setState(server({stream(10, {}, QStringLiteral("gedit"), QStringLiteral("mic")),
                                   stream(11, {}, QStringLiteral("obs"), QStringLiteral("speakers.monitor"))}));
        QVERIFY(MicrophoneUsers::busyElsewhere(processes));
        QVERIFY(MicrophoneUsers::isRecording(10, processes));
        QVERIFY(!MicrophoneUsers::isRecording(11, processes));
        QVERIFY(!MicrophoneUsers::isRecording(12, processes));
    }

    // An id matches an entry when it is equal to it or continues it with a full stop. So
    // "com.google.Chrome.helper" matches and "com.google.Chromeish" doesn't, although both begin
    // with the same entry.
    void callApps_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("call");
        QTest::newRow("an entry of its own") << QStringLiteral("com.microsoft.teams2") << true;
        QTest::newRow("an entry, a full stop and more") << QStringLiteral("com.google.Chrome.helper") << true;
        QTest::newRow("only the letters of an entry") << QStringLiteral("com.google.Chromeish") << false;
        QTest::newRow("a Linux program") << QStringLiteral("teams-for-linux") << true;
        QTest::newRow("a Linux program with a suffix") << QStringLiteral("zoom.real") << true;
        QTest::newRow("Debian's Firefox") << QStringLiteral("firefox-esr") << true;
        QTest::newRow("a Flatpak id") << QStringLiteral("com.discordapp.Discord") << true;
        QTest::newRow("an editor") << QStringLiteral("org.gnome.TextEditor") << false;
        QTest::newRow("no id") << QString() << true;
    }

    void callApps()
    {
        QFETCH(QString, id);
        QFETCH(bool, call);
        QCOMPARE((User{10, id, false}.isCallOrRecording()), call);
        // Pins two places in the list: an entry added or removed between them shifts index 34 and
        // fails here. value() gives an empty string past the end, so a shorter list fails the
        // comparison instead of asserting.
        QCOMPARE(MicrophoneUsers::callApps().value(0), QStringLiteral("us.zoom.xos"));
        QCOMPARE(MicrophoneUsers::callApps().value(34), QStringLiteral("com.gather.Gather"));
    }

    void onSoundServer_listsOtherRecordersButNotThisProcess()
    {
        QString reason;
        const std::unique_ptr<SoundServer> server = SoundServer::start(&reason);
        if (!server)
            QSKIP(qPrintable(reason));
        // Comes before our own input starts, so that QtAudioInput opens on the private server, the
        // one that processes reads.
        server->useInThisProcess();
        PulseAudioProcesses processes(server->address());

        const SoundServer::Child recorder = server->record();
        QVERIFY(recorder->waitForStarted());
        QtAudioInput ours;
        ours.start({}, [](const AudioBuffer&) {});

        const qint32 recorderPid = qint32(recorder->processId());
        // Asks the server again on each call, which QTRY_COMPARE relies on: a new stream shows up
        // only some time after its process has started.
        const auto listed = [&](const QSet<qint32>& excluding) {
            return described(MicrophoneUsers::others(excluding, processes));
        };
        QTRY_COMPARE(listed({MicrophoneUsers::ownPid()}), QStringList{"pacat"});
        const std::optional<QList<User>> users = MicrophoneUsers::others({MicrophoneUsers::ownPid()}, processes);
        QCOMPARE(users->value(0).pid, recorderPid);
        QVERIFY(users->value(0).isCallOrRecording() == false);
        // Without the exclusion our own stream is there too.
        QTRY_COMPARE(listed({}).size(), 2);
        QVERIFY(MicrophoneUsers::isRecording(MicrophoneUsers::ownPid(), processes));
        // Once our own stream has gone, the recorder still runs, so the last check shows the
        // default input kept running by another process alone.
        ours.stop();
        QTRY_VERIFY(!MicrophoneUsers::isRecording(MicrophoneUsers::ownPid(), processes));
        QVERIFY(MicrophoneUsers::defaultInputRunningSomewhere(processes));
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneUsers)
#include "TestMicrophoneUsers.moc"
