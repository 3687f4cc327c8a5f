// The call check: the line protocol and the verdicts on made-up input, the
// call over a scripted input, and whole runs on private PulseAudio servers
// whose microphone hears room noise, the calls being real copies of the
// program.

#include "PemzoClipboardKit/SelfChecks/CallCheck.h"

#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/AudioSignals.h"
#include "Support/ProcessAlive.h"
#include "Support/ProgramRun.h"
#include "Support/SoundServer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <future>
#include <limits>
#include <memory>
#include <optional>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Window = CallCheck::Call::Window;

// The call simulators whose parent is the process.
QSet<qint32> callSimulators(qint64 parent)
{
    // Walks the numbered folders of /proc, one per process, and keeps those that have the
    // --call-sim argument and the given parent. It's a snapshot: a call that ends between two
    // snapshots is in neither, so CallWatch takes one repeatedly.
    QSet<qint32> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // /proc also holds folders that aren't processes, such as "sys"; only names that are whole
        // numbers are process ids.
        bool number = false;
        const qint32 pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this point. Its files then don't open, and it
        // is left out rather than taken as an error.
        if (!commandLine.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        // The arguments in cmdline are separated by null bytes, so after the split --call-sim has
        // to be an argument of its own and not a part of a longer one.
        if (!commandLine.readAll().split('\0').contains("--call-sim"))
            continue;
        const QByteArray text = stat.readAll();
        // The program's name stands in parentheses and may itself hold blanks or parentheses, so
        // the split starts after the last one. "4711 (a (b) c) S 4700 1" leaves "S 4700 1": field
        // 0 is the state and field 1 the parent. An empty text leaves a single field, which the
        // size check below turns away.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            found.insert(pid);
    }
    return found;
}

// Notes every call simulator of the process while the event loop runs.
class CallWatch {
public:
    // Takes a function and not a number, because interrupted() sets up the watch before its
    // program has started and so before there is a process id. The function is asked anew at each
    // tick.
    explicit CallWatch(std::function<qint64()> parent) : m_parent(std::move(parent))
    {
        // The ids are added to those of earlier ticks, so a call that has ended stays in the set.
        // A tick needs a running event loop: a call that comes and goes within 100 ms, or while
        // the loop is blocked, can be missed.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_seen += callSimulators(m_parent()); });
        m_timer.start(100);
    }
    [[nodiscard]] const QSet<qint32>& seen() const { return m_seen; }
    // The noted calls that still run. The tests ask once the check is over and expect none, which
    // shows that it leaves no call process behind.
    [[nodiscard]] QList<qint32> alive() const
    {
        QList<qint32> running;
        for (const qint32 pid : m_seen)
            if (processAlive(pid))
                running.append(pid);
        return running;
    }

private:
    std::function<qint64()> m_parent;
    // The connection's function uses this object, and the timer, being a member, ends with it. So
    // no tick can reach a watch that is gone.
    QTimer m_timer;
    QSet<qint32> m_seen;
};

// A private sound server with room noise on its microphone and, if asked,
// an echo canceller.
struct Room {
    // Null until a server has started; ready() takes null to mean that there is no sound server to
    // test on.
    std::unique_ptr<SoundServer> server;
    // Declared after the server, so that when a room is destroyed the noise goes first and the
    // server it plays on after it.
    std::optional<SoundServer::Loop> noise;

    // Brings the room up in an order that matters: server, devices, noise, then the wait for
    // audio. On failure it returns false with the reason filled in, but a server that had already
    // started stays in the struct; initTestCase clears it for that reason.
    bool open(const QString& noiseFile, bool echoCancel, QString* reason)
    {
        server = SoundServer::start(reason);
        if (!server)
            return false;
        // The sink "far" is made in both kinds of room. The echo canceller takes its name as one
        // of its ends, so the sink has to exist first; the order of the || sees to that. A
        // negative result means that the server refused.
        if (server->addNullSink(QStringLiteral("far")) < 0
            || (echoCancel
                && server->addEchoCancel(QStringLiteral("cancelled"), QString::fromLatin1(SoundServer::microphone),
                                         QStringLiteral("far"))
                    < 0)) {
            *reason = QStringLiteral("the sound server refuses the echo canceller");
            return false;
        }
        // The noise has to run before settled() listens, and it goes on for as long as the room
        // lives: the verdicts on real calls need windows well above digital silence.
        noise = server->loop(noiseFile);
        if (!noise->player->waitForStarted() || !noise->source->waitForStarted()) {
            *reason = QStringLiteral("the room noise doesn't play");
            return false;
        }
        if (!settled()) {
            *reason = QStringLiteral("the microphone gives no audio");
            return false;
        }
        return true;
    }

    // A fresh server's microphone gives its first audio only after a couple
    // of seconds: wait for it, so that the first call hears from its start,
    // and until the listener is gone again.
    bool settled() const
    {
        // Counts the streams that record on the server, one line of pactl's short list each. If
        // pactl fails the count is -1, which no real list gives.
        const auto recordings = [this] {
            const std::optional<QString> outputs = server->pactl({"list", "short", "source-outputs"});
            return outputs ? outputs->split(u'\n', Qt::SkipEmptyParts).size() : -1;
        };
        // The count before the listener, taken as the base because streams may already be there,
        // for instance from the room's own devices. Waiting for zero could then wait in vain.
        const qsizetype before = recordings();
        QProcess listener;
        // Without this environment parecord would look for the user's own sound server instead of
        // this private one.
        listener.setProcessEnvironment(server->environment());
        listener.setStandardErrorFile(QProcess::nullDevice());
        listener.start(QStringLiteral("parecord"),
                       {QStringLiteral("--raw"), QStringLiteral("-d"), QString::fromLatin1(SoundServer::microphone)});
        // qWaitFor runs the event loop while it waits, and QProcess needs that loop to take in the
        // output. A single byte is enough to show that the microphone delivers. If parecord
        // doesn't start, the wait is skipped.
        const bool heard = listener.waitForStarted()
            && QTest::qWaitFor([&] { return listener.bytesAvailable() > 0; }, 10'000);
        // The listener is ended whether or not it heard anything, so that a failed wait leaves no
        // recording stream behind.
        listener.kill();
        listener.waitForFinished();
        // The server drops the stream a little after the process has ended. A check started in
        // between could see a foreign recording and answer "not now", as the notNow test shows, so
        // the count has to be back at its base first.
        return heard && QTest::qWaitFor([&] { return recordings() == before; });
    }
};

QStringList startingWith(const QStringList& lines, const QString& prefix)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

// Each scenario of a run opens with a line that starts with a dash and a blank, so these lines
// tell which scenarios ran and in what order.
QStringList titles(const QStringList& lines)
{
    return startingWith(lines, QStringLiteral("— "));
}

// The blank in the prefix matters: it keeps out the closing verdict "FAILED (6)", which would
// otherwise count as one more failure.
QStringList failures(const QStringList& lines)
{
    return startingWith(lines, QStringLiteral("FAIL "));
}

// A pattern for linesMatch, so its parentheses and full stops are escaped. It can't be compared
// with a printed line as plain text; defaultRun, which compares plain text, spells its own wording
// out.
const QString simulatedFailure =
    QStringLiteral("it's busy or unavailable \\(simulated failure\\)\\. If another app is using it on its own, close that "
                   "app, or pick another input in the sound settings\\.");
// Holds no character that is special in a pattern, so it serves both ways: inside the patterns of
// simulate_data() and as plain text in the failures that program() compares.
const QString noEchoCanceller = QStringLiteral("the sound server has no echo canceller");
// The name of the input differs between servers, so any text will do as long as there is some.
const QString inputLine = QStringLiteral("input: .+");
const QString asItself = QStringLiteral("     \\(the calls run as Pemzo itself: no code signing on Linux\\)");
const QString interruptedLine = QStringLiteral("INTERRUPTED: run it again once the microphone is free");

// In the order in which the default run goes through them. program() compares the whole list, and
// failingCapture_data() takes the first seven by index, so a scenario that is added or moved
// changes both tests.
const QStringList defaultTitles{
    QStringLiteral("— a plain call before, during and after a dictation"),
    QStringLiteral("— a call with voice processing before, during and after a dictation"),
    QStringLiteral("— a plain call joining a dictation"),
    QStringLiteral("— a call with voice processing joining a dictation"),
    QStringLiteral("— a dictation that outlasts a plain call"),
    QStringLiteral("— a dictation that outlasts a call with voice processing"),
    QStringLiteral("— dictations back to back"),
    QStringLiteral("— cancelled right after starting"),
    QStringLiteral("— a late stop from the last dictation"),
    QStringLiteral("— a start that fails"),
    QStringLiteral("— the input device changes mid-recording"),
    QStringLiteral("— the microphone test, then a dictation"),
};

QList<float> frame(float value)
{
    return QList<float>(512, value);
}

} // namespace

// QTest keeps the values of a data row as QVariants, so a type used in addColumn and QFETCH has to
// be declared as a metatype first.
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<pemzo::CallCheck::Call::Window>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(pemzo::CallCheck::Scenarios)

namespace QTest {
template<>
char* toString(const pemzo::CallCheck::Scenarios& scenarios)
{
    // Writes a scenario the way it is given on the command line, for example "first:vp:on". A
    // voice processing choice that isn't set becomes "auto"; one that is set becomes "on" or
    // "off".
    QStringList names;
    for (const pemzo::CallCheck::Scenario& s : scenarios.each)
        names.append(QStringLiteral("%1:%2:%3")
                         .arg(s.callFirst ? "first" : "join", s.callVP ? "vp" : "plain",
                              !s.pemzoVP ? "auto" : *s.pemzoVP ? "on" : "off"));
    // The text is copied with qstrdup, since QTest frees what toString returns with delete[] and
    // the buffer behind qPrintable is gone at the end of this line.
    return qstrdup(qPrintable(QStringLiteral("%1 × [%2]").arg(scenarios.times).arg(names.join(", "))));
}
} // namespace QTest

// The tests come in two kinds. Those on made-up input need nothing from the machine. Those that
// ask ready() first need the private sound server and the built program, and are skipped with a
// reason when either isn't there.
class TestCallCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // The path of the noise recording inside m_folder. The shared room and the rooms of program()
    // all play this one file, so the folder has to outlive them.
    QString m_noise;
    // Why there is no usable server. initTestCase fills it and ready() hands it on as the reason
    // for skipping.
    QString m_reason;
    // This process's own server: the in-process runs and the short program runs.
    Room m_room;

    // Asked at the start of each test that uses real calls. On false, the reason is meant for
    // QSKIP: a machine without a sound server is no failure of the check.
    bool ready(QString* why) const
    {
        if (!m_room.server) {
            *why = m_reason;
            return false;
        }
        if (!QFile::exists(programPath())) {
            *why = QStringLiteral("the program is not built beside the tests");
            return false;
        }
        return true;
    }

private Q_SLOTS:
    // Doesn't fail when the sound server can't be had; it only notes the reason. So the tests on
    // made-up input still run on such a machine.
    void initTestCase()
    {
        m_noise = m_folder.filePath(QStringLiteral("room.wav"));
        if (!SoundServer::roomNoise(m_noise, &m_reason))
            return;
        if (!m_room.open(m_noise, true, &m_reason)) {
            // open() can fail with its server already running. Without this reset ready() would
            // find a server and let the tests run in a room that is only half set up.
            m_room = Room{};
            return;
        }
        // failingCapture runs the check inside this process and passes no environment, so this
        // process itself has to be turned to the private server. The runs of the program get the
        // server's environment handed to them instead.
        m_room.server->useInThisProcess();
    }

    void protocol_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<Window>>("windows");
        QTest::addColumn<std::optional<double>>("readyAt");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("events");

        // The window expected from several rows below. A "w" line carries a time and three levels;
        // the window holds the time and the first two, so -41.0 doesn't show up here.
        const QList<Window> one{{1000.5, -50, -40}};
        const std::optional<double> none;
        QTest::newRow("a window") << QList<QByteArray>{"w 1000.500 -50.0 -40.0 -41.0\n"} << one << none << QString()
                                  << QStringList{};
        QTest::newRow("blanks between the pieces")
            << QList<QByteArray>{"w  1000.500   -50.0 -40.0 -41.0\n"} << one << none << QString() << QStringList{};
        // A line with too few pieces is dropped whole; no window is made from the pieces that are
        // there.
        QTest::newRow("a window of three pieces")
            << QList<QByteArray>{"w 1000.500 -50.0\n"} << QList<Window>{} << none << QString() << QStringList{};
        QTest::newRow("a window with a word")
            << QList<QByteArray>{"w 1000.500 loud -40.0 -41.0\n"} << QList<Window>{} << none << QString()
            << QStringList{};
        // The cut goes through the number -50.0. Reading each chunk on its own would give a wrong
        // level and a broken rest, so the call has to keep the unfinished line until its line
        // break comes.
        QTest::newRow("a line in two chunks")
            << QList<QByteArray>{"w 1000.500 -5", "0.0 -40.0 -41.0\n"} << one << none << QString() << QStringList{};
        // The second line has no line break yet, so only the first counts. The unfinished one
        // isn't reported in any way.
        QTest::newRow("a chunk that ends mid-line waits")
            << QList<QByteArray>{"w 1000.500 -50.0 -40.0 -41.0\nw 1000.750 -50.0"} << one << none << QString()
            << QStringList{};
        QTest::newRow("ready") << QList<QByteArray>{"ready 999.250 plain 48000 Hz x 2\n"} << QList<Window>{}
                               << std::optional<double>(999.25) << QStringLiteral("plain 48000 Hz x 2") << QStringList{};
        // The two halves of a ready line stand apart: a time that isn't a number leaves readyAt
        // empty, while the text after it is still taken as the information.
        QTest::newRow("ready without a time of numbers")
            << QList<QByteArray>{"ready soon vp 48000 Hz x 1\n"} << QList<Window>{} << none
            << QStringLiteral("vp 48000 Hz x 1") << QStringList{};
        // The error takes the place of the earlier information, but the time at which the call was
        // ready stays. An error can thus come from a call that had been running.
        QTest::newRow("an error is the information and an event")
            << QList<QByteArray>{"ready 999.250 vp 48000 Hz x 1\n", "error couldn't start again: no input\n"}
            << QList<Window>{} << std::optional<double>(999.25) << QStringLiteral("error couldn't start again: no input")
            << QStringList{QStringLiteral("error couldn't start again: no input")};
        QTest::newRow("changes and restarts in order")
            << QList<QByteArray>{"change 1001.000 48000 Hz x 1\nrestarted 1001.100 48000 Hz x 1\n"} << QList<Window>{}
            << none << QString()
            << QStringList{QStringLiteral("change 1001.000 48000 Hz x 1"), QStringLiteral("restarted 1001.100 48000 Hz x 1")};
        // These lines leave no trace, and neither does the empty one at the end.
        QTest::newRow("done and anything else are ignored")
            << QList<QByteArray>{"done\nhello there\n\n"} << QList<Window>{} << none << QString() << QStringList{};
    }

    void protocol()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<Window>, windows);
        QFETCH(std::optional<double>, readyAt);
        QFETCH(QString, info);
        QFETCH(QStringList, events);
        // No process is started here. The lines go straight into receive(), the way a real call's
        // output would arrive.
        CallCheck::Call call(false);
        for (const QByteArray& chunk : chunks)
            call.receive(chunk);
        QCOMPARE(call.windows(), windows);
        QCOMPARE(call.readyAt(), readyAt);
        QCOMPARE(call.info(), info);
        QCOMPARE(call.eventLines(), events);
    }

    void events()
    {
        // events() gives each time relative to its argument. With 1000, 1001.250 becomes +1.25 s
        // and 999.5 becomes -0.50 s, so events before the reference are shown as well. The error
        // line and "change soon" have no time to convert and stay as they are.
        CallCheck::Call call(true);
        call.receive("change 1001.250 48000 Hz x 1\nerror didn't start: no input\nrestarted 999.5 44100 Hz x 2\n"
                     "change soon\n");
        QCOMPARE(call.events(1000), QStringLiteral("change at +1.25 s 48000 Hz x 1; error didn't start: no input; "
                                                   "restarted at -0.50 s 44100 Hz x 2; change soon"));
        QCOMPARE(call.changes(), 2);
        QCOMPARE(CallCheck::Call(false).events(1000), QString());
    }

    void phase_data()
    {
        // The start times of the windows, in seconds, which the test turns into "w" lines.
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<double>("level"); // of every window, and its peak
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("text");

        // 13 times from 100.00 to 103.00. Three seconds at four windows a second make 12 expected
        // ones; the thirteenth is there because both ends belong to the span.
        QList<double> steady;
        for (int i = 0; i <= 12; ++i)
            steady.append(100 + i * 0.25);
        QList<double> gap = steady;
        // Takes out 101.25, 101.50 and 101.75. The windows at 101 and 102 stay, so the gap between
        // them is 1.00 s.
        gap.removeIf([](double t) { return t > 101 && t < 102; });
        QTest::newRow("four a second, both ends included")
            << steady << -50.0 << -40.0 << 100.0 << 103.0 << true
            << "13/12 windows, median -50.0 dBFS, peak -40.0 dBFS, longest gap 0.25 s";
        // Without windows, the levels fall back to -140 dBFS and the longest gap is 0, not the
        // length of the span.
        QTest::newRow("none") << QList<double>{} << -50.0 << -40.0 << 100.0 << 103.0 << false
                              << "0/12 windows, median -140.0 dBFS, peak -140.0 dBFS, longest gap 0.00 s";
        // 10 of 12 windows would be enough by count, so here it is the gap alone that turns the
        // verdict.
        QTest::newRow("a gap of a second") << gap << -50.0 << -40.0 << 100.0 << 103.0 << false
                                           << "10/12 windows, median -50.0 dBFS, peak -40.0 dBFS, longest gap 1.00 s";
        // The windows end at 101.75, which leaves 1.25 s of the span empty, yet the gap is 0.25 s:
        // it is measured between windows only, unlike Recording::longestGap, which counts the ends
        // too.
        QTest::newRow("two thirds of 12") << steady.mid(0, 8) << -50.0 << -40.0 << 100.0 << 103.0 << true
                                          << "8/12 windows, median -50.0 dBFS, peak -40.0 dBFS, longest gap 0.25 s";
        QTest::newRow("under two thirds of 12")
            << steady.mid(0, 7) << -50.0 << -40.0 << 100.0 << 103.0 << false
            << "7/12 windows, median -50.0 dBFS, peak -40.0 dBFS, longest gap 0.25 s";
        // Half a second expects 2 windows, and two thirds of that is 1.33. One window passes, so
        // the fewest allowed is rounded down.
        QTest::newRow("one of 2 is enough") << QList<double>{100.2} << -50.0 << -40.0 << 100.0 << 100.5 << true
                                            << "1/2 windows, median -50.0 dBFS, peak -40.0 dBFS, longest gap 0.00 s";
        // 99.9 lies before the span and 100.6 after it, so neither counts and the result is that
        // of no windows at all.
        QTest::newRow("windows outside the span don't count")
            << QList<double>{99.9, 100.6} << -50.0 << -40.0 << 100.0 << 100.5 << false
            << "0/2 windows, median -140.0 dBFS, peak -140.0 dBFS, longest gap 0.00 s";
        // All windows are there and close together, but at -130 dBFS. Windows that arrive on time
        // aren't enough: a microphone that gives only silence doesn't count as heard.
        QTest::newRow("silence") << steady << -130.0 << -120.0 << 100.0 << 103.0 << false
                                 << "13/12 windows, median -130.0 dBFS, peak -120.0 dBFS, longest gap 0.25 s";
    }

    void phase()
    {
        QFETCH(QList<double>, times);
        QFETCH(double, level);
        QFETCH(double, peak);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, heard);
        QFETCH(QString, text);
        CallCheck::Call call(false);
        // The windows are fed in as protocol lines, so their times pass through three decimals and
        // their levels through one. The last level is filled with the peak again, as the text of a
        // phase doesn't depend on it.
        for (const double t : times)
            call.receive(QString::asprintf("w %.3f %.1f %.1f %.1f\n", t, level, peak, peak).toUtf8());
        const CallCheck::Phase phase = call.phase(from, to);
        QCOMPARE(phase.text(), text);
        QCOMPARE(phase.heard(), heard);
    }

    void heard_data()
    {
        QTest::addColumn<double>("first");        // the first frame; 31.25 a second from there
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("value");          // every sample
        QTest::addColumn<std::optional<double>>("stoppedAt");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");

        const std::optional<double> running;
        // Of the 40 frames, the 32 from 100.000 to 100.992 lie in the span. One second expects
        // 31.25, rounded down to 31, which is how the count can exceed what is expected.
        QTest::newRow("a second of frames") << 100.0 << 40 << 0.1f << running << 100.0 << 101.0 << true
                                            << "32/31 windows, median -20.0 dBFS, peak -20.0 dBFS";
        // The stop shortens the span to 100.0 to 100.5. That expects 15.6 frames, rounded down to
        // 15, and the 16 up to 100.480 are there. Without the cut, the silence after a stop would
        // count as missed frames.
        QTest::newRow("cut at the stop") << 100.0 << 40 << 0.1f << std::optional<double>(100.5) << 100.0 << 102.0
                                         << true << "16/15 windows, median -20.0 dBFS, peak -20.0 dBFS";
        // Starts at 100.468: the frames before the first don't count as missed.
        QTest::newRow("cut at the first frame") << 100.5 << 16 << 0.1f << running << 100.0 << 101.0 << true
                                                << "16/16 windows, median -20.0 dBFS, peak -20.0 dBFS";
        // Two thirds of 31 is 20.67, rounded down to 20, so 20 frames just pass and the 19 of the
        // next row don't.
        QTest::newRow("two thirds") << 100.0 << 20 << 0.1f << running << 100.0 << 101.0 << true
                                    << "20/31 windows, median -20.0 dBFS, peak -20.0 dBFS";
        QTest::newRow("under two thirds") << 100.0 << 19 << 0.1f << running << 100.0 << 101.0 << false
                                          << "19/31 windows, median -20.0 dBFS, peak -20.0 dBFS";
        // The frames are all there, but samples of zero have no level in decibels and are reported
        // as -140. The number of frames alone doesn't make a recording heard.
        QTest::newRow("digital silence") << 100.0 << 40 << 0.0f << running << 100.0 << 101.0 << false
                                         << "32/31 windows, median -140.0 dBFS, peak -140.0 dBFS";
        // Without a first frame there is nothing to cut the span at, so the full 31 are expected
        // and none are found.
        QTest::newRow("no frames") << 100.0 << 0 << 0.1f << running << 100.0 << 101.0 << false
                                   << "0/31 windows, median -140.0 dBFS, peak -140.0 dBFS";
    }

    void heard()
    {
        QFETCH(double, first);
        QFETCH(int, count);
        QFETCH(float, value);
        QFETCH(std::optional<double>, stoppedAt);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const std::shared_ptr<CallCheck::Recording> recording = CallCheck::Recording::make();
        // The frames are added in order of time, 0.032 s apart, as a capture running at 31.25
        // frames a second would deliver them.
        for (int i = 0; i < count; ++i)
            recording->add(first + i * 0.032, frame(value));
        if (stoppedAt)
            recording->markStopped(*stoppedAt);
        const CallCheck::Recording::Heard heard = recording->heard(from, to);
        QCOMPARE(heard.text, text);
        QCOMPARE(heard.ok, ok);
    }

    void longestGap_data()
    {
        QTest::addColumn<QList<double>>("frames");
        QTest::addColumn<double>("gap");
        // With no frame between 10 and 12, the gap is the span itself, 12 - 10 = 2.0.
        QTest::newRow("no frames: the whole span") << QList<double>{} << 2.0;
        QTest::newRow("from the start to the first") << QList<double>{10.5, 10.6, 11.9} << 1.3;
        // The end of the span closes the last gap: from 10.2 to 12 is 1.8. A recording that dies
        // early is found this way, even if its frames were dense until then.
        QTest::newRow("from the last to the end") << QList<double>{10.1, 10.2} << 1.8;
        // Frames exactly at 10 and 12 add gaps of zero at the ends, which leaves the 1.0 between
        // neighbours.
        QTest::newRow("frames at the ends are the ends") << QList<double>{10.0, 11.0, 12.0} << 1.0;
    }

    void longestGap()
    {
        QFETCH(QList<double>, frames);
        QFETCH(double, gap);
        const std::shared_ptr<CallCheck::Recording> recording = CallCheck::Recording::make();
        for (const double t : frames)
            recording->add(t, frame(0.1f));
        // Compared with a tolerance, as differences of times such as 11.9 - 10.6 aren't exact in
        // binary.
        QVERIFY(qAbs(recording->longestGap(10, 12) - gap) < 1e-9);
    }

    void scenarios_data()
    {
        using CallCheck::Scenario;
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<CallCheck::Scenarios>("scenarios");
        // The set used when no scenario is named: every mix of call first or joining, call with or
        // without voice processing, and Pemzo's forced on or off. "auto" isn't among them. The
        // lists are compared in order, so the nesting of these loops matters.
        CallCheck::Scenarios eight;
        for (const bool callFirst : {true, false})
            for (const bool callVP : {false, true})
                for (const bool on : {false, true})
                    eight.each.append({callFirst, callVP, on});
        QTest::newRow("none: the eight") << QStringList{} << eight;
        // Each name misses the form in one way: no number after the x, two pieces, four pieces, a
        // negative number, and a doubled x. They are passed over without an error, and as nothing
        // is left the eight are used.
        QTest::newRow("only names that aren't scenarios")
            << QStringList{"x", "first:vp", "first:vp:on:again", "x-1", "xx3"} << eight;
        QTest::newRow("one, three times") << QStringList{"x3", "first:vp:on"}
                                          << CallCheck::Scenarios{{Scenario{true, true, true}}, 3};
        // A repeat may stand anywhere among the names and holds for all scenarios. A later one
        // replaces an earlier one, so x3 followed by x2 gives 2.
        QTest::newRow("the last repeat counts") << QStringList{"x3", "join:plain:off", "x2"}
                                                << CallCheck::Scenarios{{Scenario{false, false, false}}, 2};
        // A first piece other than "first" means that the call joins, as with "later", and a last
        // piece other than "on" or "off" leaves the choice unset. Empty pieces between colons are
        // skipped, so the third name reads as first:vp:off.
        QTest::newRow("auto and anything else leave it to the capture")
            << QStringList{"first:plain:auto", "later:vp:maybe", "::first:::vp::off"}
            << CallCheck::Scenarios{{Scenario{true, false, std::nullopt}, Scenario{false, true, std::nullopt},
                                     Scenario{true, true, false}},
                                    1};
        // Zero is kept as it is and not raised to one. run() then has nothing to do, which the
        // notRun test follows to its exit status.
        QTest::newRow("x0: nothing") << QStringList{"x0", "first:vp:on"}
                                     << CallCheck::Scenarios{{Scenario{true, true, true}}, 0};
    }

    void scenarios()
    {
        QFETCH(QStringList, names);
        QFETCH(CallCheck::Scenarios, scenarios);
        const CallCheck::Scenarios made = CallCheck::scenarios(names);
        QCOMPARE(made.each, scenarios.each);
        QCOMPARE(made.times, scenarios.times);
    }

    void secondsOperand_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("operand");
        // There is always one decimal, also for a whole number, so 8 is written as "8.0".
        QTest::newRow("whole") << 8.0 << "8.0";
        QTest::newRow("half") << 1.5 << "1.5";
        QTest::newRow("a tenth") << 0.1 << "0.1";
    }

    void secondsOperand()
    {
        QFETCH(double, seconds);
        QFETCH(QString, operand);
        QCOMPARE(CallCheck::secondsOperand(seconds), operand);
    }

    // The call over a scripted input: 48 kHz stereo whose first channel is
    // at 0.1 and whose second at 0.3, in buffers of 1000 frames.
    void simulate_data()
    {
        // The first four columns set up the surroundings of the call, the next three what happens
        // to it, and the last two what it prints and returns.
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("voiceProcessing");
        QTest::addColumn<bool>("echoCancel");
        QTest::addColumn<bool>("input");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("change"); // 0 none, 1 a change, 2 a change that takes the source away
        QTest::addColumn<bool>("resilient");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("recorded");

        // A time in seconds with exactly three decimals. The real value depends on the clock, so
        // only its form is checked.
        const QString t = QStringLiteral("\\d+\\.\\d{3}");
        const QString plainReady = QStringLiteral("ready %1 plain 48000 Hz x 2").arg(t);
        const QString done = QStringLiteral("done");
        // 12000 frames at 48 kHz are a quarter of a second, so exactly one window comes out.
        // Mixing takes the mean, (0.1 + 0.3) / 2 = 0.2, which is -14.0 dBFS. The last level is
        // that of the first channel alone, 0.1 or -20.0.
        QTest::newRow("a plain call mixes every channel")
            << true << false << false << true << 12000 << 0 << true
            << QStringList{plainReady, QStringLiteral("w %1 -14\\.0 -14\\.0 -20\\.0").arg(t), done} << true;
        // The same input, but the second channel isn't mixed in, so all three levels are those of
        // 0.1.
        QTest::newRow("voice processing hears the first channel alone")
            << true << true << true << true << 12000 << 0 << true
            << QStringList{QStringLiteral("ready %1 vp 48000 Hz x 2").arg(t),
                           QStringLiteral("w %1 -20\\.0 -20\\.0 -20\\.0").arg(t), done}
            << true;
        // 11000 frames are 0.229 s. The unfinished window isn't printed when the call ends, and
        // the call still counts as having recorded.
        QTest::newRow("under a quarter second: no window")
            << true << false << false << true << 11000 << 0 << true << QStringList{plainReady, done} << true;
        QTest::newRow("a change starts it again")
            << true << false << false << true << 0 << 1 << true
            << QStringList{plainReady, QStringLiteral("change %1 48000 Hz x 2").arg(t),
                           QStringLiteral("restarted %1 48000 Hz x 2").arg(t), done}
            << true;
        QTest::newRow("a change, not resilient, is only told")
            << true << false << false << true << 0 << 1 << false
            << QStringList{plainReady, QStringLiteral("change %1 48000 Hz x 2").arg(t), done} << true;
        // The change is told with the empty format, and starting again fails. The result is still
        // true, because the call had been recording before; compare the rows below, where it never
        // starts.
        QTest::newRow("the source goes away")
            << true << false << false << true << 0 << 2 << true
            << QStringList{plainReady, QStringLiteral("change %1 0 Hz x 0").arg(t),
                           QStringLiteral("error couldn't start again: no input"), done}
            << true;
        // Without the echo canceller's source, a call with voice processing doesn't fall back to
        // the plain microphone. It ends with an error, without a "ready" or a "done".
        QTest::newRow("no echo canceller")
            << true << true << false << true << 0 << 0 << true
            << QStringList{QStringLiteral("error didn't start: ") + noEchoCanceller} << false;
        QTest::newRow("no input") << true << false << false << false << 0 << 0 << true
                                  << QStringList{QStringLiteral("error didn't start: no input")} << false;
        QTest::newRow("not allowed") << false << false << false << true << 0 << 0 << true
                                     << QStringList{QStringLiteral("error the microphone isn't allowed")} << false;
    }

    void simulate()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, voiceProcessing);
        QFETCH(bool, echoCancel);
        QFETCH(bool, input);
        QFETCH(int, frames);
        QFETCH(int, change);
        QFETCH(bool, resilient);
        QFETCH(QStringList, lines);
        QFETCH(bool, recorded);

        const QString cancelled = QStringLiteral("cancelled");
        const AudioFormat stereo{48000, 2};
        MemoryAudioProcesses processes;
        AudioServerState state;
        state.streams = QList<AudioRecordingStream>{};
        // The canceller has to be in two places: here, in the state of the server, and below, as a
        // source that the scripted input can open. Both use the same name.
        if (echoCancel)
            state.sources.append(AudioSourceInfo{cancelled, false, true, false});
        processes.setState(state);

        // Looks at the input without owning it. The call owns it, so this pointer is good only
        // while simulate() runs, and the two timers below have to be done by then.
        MemoryAudioInput* made = nullptr;
        CallCheck::Seams seams;
        seams.processes = &processes;
        seams.permission = [allowed] { return allowed ? AudioCapture::Permission::granted : AudioCapture::Permission::denied; };
        seams.input = [&] {
            auto memory = std::make_unique<MemoryAudioInput>();
            // A source with an empty format can't be opened. That is how a row takes away the
            // plain input or the cancelled one.
            memory->setSource({}, input ? stereo : AudioFormat{});
            memory->setSource(cancelled, echoCancel ? stereo : AudioFormat{});
            made = memory.get();
            return memory;
        };
        // Fires 50 ms into the run, from the event loop that simulate() runs, when the call has
        // started its input. Nothing could be pushed before the call begins, as there is no input
        // yet.
        QTimer push;
        push.setSingleShot(true);
        connect(&push, &QTimer::timeout, this, [&] {
            if (!made)
                return;
            // The audio comes in buffers of 1000 frames, so no single buffer fills a window: the
            // quarter second is gathered over twelve of them.
            for (int pushed = 0; pushed < frames; pushed += 1000)
                made->push(constant({0.1f, 0.3f}, 1000), stereo);
            // The source is taken away before the change is announced. The other way round, the
            // call could start again on a source that still works.
            if (change == 2)
                made->setSource(voiceProcessing ? cancelled : QString(), {});
            if (change > 0)
                made->simulateDeviceChange();
        });
        push.start(50);
        // The input goes with the call, so what it was asked is noted before.
        QTimer note;
        note.setSingleShot(true);
        QStringList started;
        connect(&note, &QTimer::timeout, this, [&] {
            if (made)
                started = made->startedSources();
        });
        // At 200 ms: after the push at 50 ms, so that a restart is included, and before the call
        // ends at 300 ms and takes its input along.
        note.start(200);

        // Guards the list against lines printed from another thread. After simulate() has
        // returned, the list is read without the lock.
        QMutex lock;
        QStringList printed;
        CheckOutput out([&](const QString& line) {
            const QMutexLocker locker(&lock);
            printed.append(line);
        });
        QCOMPARE(CallCheck::simulate(voiceProcessing, 0.3, resilient, seams, out), recorded);
        QString why;
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        // The source that was opened first: the cancelled one with voice processing, else the
        // default input. value(0) gives an empty name when nothing was noted, where indexing would
        // stop the test.
        if (recorded)
            QCOMPARE(started.value(0), voiceProcessing ? cancelled : QString());
        // The list holds one entry for each start, so a restart after a change shows as a second
        // one. A call that isn't resilient stays at one.
        if (change == 1)
            QCOMPARE(started.size(), resilient ? 2 : 1);
    }

    void notRun_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("explore");
        QTest::addColumn<QString>("line");
        // The microphone is allowed here, so it is the repeat of zero alone that ends the run.
        QTest::newRow("x0 leaves nothing to run")
            << true << QStringList{"x0", "first:vp:on"} << QStringLiteral("not run: no scenario to run");
        QTest::newRow("not allowed") << false << QStringList{} << QStringLiteral("the microphone isn't allowed for this app");
    }

    void notRun()
    {
        QFETCH(bool, allowed);
        QFETCH(QStringList, explore);
        QFETCH(QString, line);
        CallCheck::Seams seams;
        seams.permission = [allowed] { return allowed ? AudioCapture::Permission::granted : AudioCapture::Permission::denied; };
        // Counts the captures that the run asks for. It has to stay at zero: the run must turn
        // back before it makes a capture, not after.
        int captures = 0;
        seams.capture = [&] {
            ++captures;
            return std::make_unique<AudioCapture>();
        };
        QStringList lines;
        CheckOutput out([&](const QString& printed) { lines.append(printed); });
        // Status 2 stands for a check that gave no verdict. A run with failures gives 1 and one
        // that passes gives 0, as the tests below show.
        QCOMPARE(CallCheck::run(explore, seams, out), 2);
        QCOMPARE(lines, QStringList{line});
        QCOMPARE(captures, 0);
    }

    // Real calls beside a capture that never starts.
    void failingCapture_data()
    {
        // No list at all means the default run, while a list means exploring. An empty list isn't
        // the same as none, hence the optional.
        QTest::addColumn<std::optional<QStringList>>("explore");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");

        const QString failed = QStringLiteral("FAIL dictation started \\(%1\\)").arg(simulatedFailure);
        // One failing start doesn't end the run: the scenarios follow each other up to the
        // back-to-back dictations, where it stops. Six lines "dictation started" and one
        // "dictation 1 started" make the 7 in the verdict.
        QTest::newRow("the default run goes on")
            << std::optional<QStringList>()
            << QStringList{inputLine, asItself, defaultTitles[0],
                           QStringLiteral("ok   Pemzo sees the call recording, without voice processing"), failed,
                           defaultTitles[1], QStringLiteral("ok   Pemzo sees the call recording, with voice processing"),
                           failed, defaultTitles[2], failed, defaultTitles[3], failed, defaultTitles[4], failed,
                           defaultTitles[5], failed, defaultTitles[6],
                           QStringLiteral("FAIL dictation 1 started \\(%1\\)").arg(simulatedFailure),
                           QStringLiteral("FAILED \\(7\\)")}
            << 1;
        // The measure has no figures to give without a recording, so it counts as interrupted with
        // status 2 and not as failed with 1.
        QTest::newRow("the CPU measure is interrupted")
            << std::optional<QStringList>(QStringList{"cpu"}) << QStringList{inputLine, asItself, interruptedLine} << 2;
    }

    void failingCapture()
    {
        QFETCH(std::optional<QStringList>, explore);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        QString why;
        if (!ready(&why))
            QSKIP(qPrintable(why));
        CallCheck::Seams seams;
        // The calls are processes of their own and have to run the built program. The process
        // running here is the test, not that program.
        seams.callProgram = programPath();
        seams.capture = [] {
            auto capture = std::make_unique<AudioCapture>();
            // The largest count there is, so that no start in the run succeeds, second tries
            // included. It is set on each capture as it is made.
            capture->setFailNextStarts(std::numeric_limits<int>::max());
            return capture;
        };
        QStringList printed;
        CheckOutput out([&](const QString& line) { printed.append(line); });
        // The check runs inside this process, so the calls it starts are this process's own
        // children.
        const CallWatch calls([] { return QCoreApplication::applicationPid(); });
        QCOMPARE(CallCheck::run(explore, seams, out), status);
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        QCOMPARE(calls.alive(), QList<qint32>{});
        // In four of the scenarios the call starts before or without the dictation, so it runs
        // although every dictation fails. The number also shows that the watch saw calls at all
        // and that the empty list above means something.
        if (!explore)
            QCOMPARE(calls.seen().size(), 4);
    }

    void callSimulator_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        QTest::addColumn<double>("spanAtLeast"); // from the ready line to the last window
        QTest::addColumn<double>("spanAtMost");
        // Four windows a second make 6 in 1.5 s. The range of 3 to 7 leaves room for a slow start
        // and for a window at the edge.
        QTest::newRow("a second and a half") << QStringLiteral("1.5") << 3 << 7 << 0.5 << 2.0;
        // Seconds that aren't a number fall back to five, which makes about 20 windows.
        QTest::newRow("not a number: five seconds") << QStringLiteral("soon") << 15 << 21 << 4.0 << 5.5;
    }

    void callSimulator()
    {
        QFETCH(QString, seconds);
        QFETCH(int, fewest);
        QFETCH(int, most);
        QFETCH(double, spanAtLeast);
        QFETCH(double, spanAtMost);
        QString why;
        if (!ready(&why))
            QSKIP(qPrintable(why));
        const ProgramRun run = ProgramRun::of({QStringLiteral("--call-sim"), QStringLiteral("plain"), seconds},
                                              m_room.server->environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(run.status, 0);
        QVERIFY(run.lines.size() >= 2);
        // The patterns are built to the length of the output: "ready" first, "done" last, and a
        // window for each line between. Any other line in the middle therefore fails the match.
        QStringList patterns{QStringLiteral("ready \\d+\\.\\d{3} plain \\d+ Hz x \\d+")};
        for (qsizetype i = 1; i < run.lines.size() - 1; ++i)
            patterns.append(QStringLiteral("w \\d+\\.\\d{3} -\\d+\\.\\d -\\d+\\.\\d -\\d+\\.\\d"));
        patterns.append(QStringLiteral("done"));
        QVERIFY2(linesMatch(run.lines, patterns, &why), qPrintable(why));
        const qsizetype windows = run.lines.size() - 2;
        QVERIFY2(windows >= fewest && windows <= most, qPrintable(run.lines.join(u'\n')));
        const double span = run.lines[windows].split(u' ')[1].toDouble() - run.lines[0].split(u' ')[1].toDouble();
        QVERIFY2(span >= spanAtLeast && span <= spanAtMost, qPrintable(QString::number(span)));
    }

    void notNow()
    {
        QString why;
        if (!ready(&why))
            QSKIP(qPrintable(why));
        const SoundServer::Child recorder = m_room.server->record();
        QVERIFY(recorder->waitForStarted());
        // A started process isn't recording yet. The check has to find the recording when it
        // begins, so the test waits until the server lists a stream with this process's id.
        QVERIFY(QTest::qWaitFor([&] {
            const std::optional<QString> outputs = m_room.server->pactl({"list", "source-outputs"});
            return outputs && outputs->contains(QStringLiteral("application.process.id = \"%1\"").arg(recorder->processId()));
        }));
        const ProgramRun run = ProgramRun::of({QStringLiteral("--call-check")}, m_room.server->environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(linesMatch(run.lines, {QStringLiteral("not now: .+ is using the microphone")}, &why), qPrintable(why));
        QCOMPARE(run.status, 2);
    }

    // A recording that starts during the first scenario stops the run at
    // the second.
    void interrupted()
    {
        QString why;
        if (!ready(&why))
            QSKIP(qPrintable(why));
        QProcess check;
        check.setProcessEnvironment(m_room.server->environment());
        check.setStandardErrorFile(QProcess::nullDevice());
        QStringList lines;
        SoundServer::Child recorder;
        // Reads the output while the program runs, since the first title is the signal to start
        // the other recording.
        connect(&check, &QProcess::readyReadStandardOutput, this, [&] {
            // Takes complete lines only; a part of a line stays in the process's buffer until its
            // rest arrives. chopped(1) removes the line break.
            while (check.canReadLine()) {
                lines.append(QString::fromUtf8(check.readLine()).chopped(1));
                // Starts one recorder, at the first title. It then appears in the middle of the
                // first scenario, when the check at the beginning of the run has already passed.
                if (!recorder && lines.last().startsWith(QStringLiteral("— ")))
                    recorder = m_room.server->record();
            }
        });
        const CallWatch calls([&] { return check.processId(); });
        // The same scenario twice: the second is there only so that the run has something left to
        // stop.
        check.start(programPath(), {QStringLiteral("--call-check"), QStringLiteral("--explore"),
                                    QStringLiteral("join:plain:off"), QStringLiteral("join:plain:off")});
        // Waits with the event loop running, which both the reading above and the watch depend on.
        // A blocking waitForFinished() would keep the watch from ticking.
        QVERIFY(QTest::qWaitFor([&] { return check.state() == QProcess::NotRunning; }, 60'000));
        // Fetches lines that are still in the buffer after the program has ended, so that the
        // closing ones aren't missed.
        while (check.canReadLine())
            lines.append(QString::fromUtf8(check.readLine()).chopped(1));
        QCOMPARE(check.exitCode(), 2);
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(u'\n')));
        QVERIFY2(linesMatch(lines.mid(lines.size() - 2),
                            {QStringLiteral("STOP another app started recording \\(.+\\): leaving the microphone to it"),
                             interruptedLine},
                            &why),
                 qPrintable(why));
        QCOMPARE(titles(lines), QStringList{QStringLiteral("— a plain call joining a dictation (forced off)")});
        // Without this, the next check would also pass if the watch had never seen a call.
        QVERIFY(!calls.seen().isEmpty());
        QCOMPARE(calls.alive(), QList<qint32>{});
    }

    // The long runs, each on a server of its own, side by side.
    void program()
    {
        QString why;
        if (!ready(&why))
            QSKIP(qPrintable(why));
        using Checker = std::function<QString(const QStringList&)>;
        struct Case {
            const char* name;
            QStringList arguments;
            bool echoCancel;
            int status;
            // Gives an empty text when the lines are right, else what is wrong with them, for the
            // failure message.
            Checker lines;
        };
        // The patterns are captured by value, as the function returned lives on in the list of
        // cases after this one has ended.
        const auto exactly = [](const QStringList& patterns) {
            return [patterns](const QStringList& lines) {
                QString reason;
                return linesMatch(lines, patterns, &reason) ? QString() : reason;
            };
        };
        // Checks a whole default run by its titles, its failures and its verdict, and not line by
        // line, since the many "ok" lines carry measured values. The failures are compared as
        // plain text and in order.
        const auto defaultRun = [](const QStringList& failed) {
            return [failed](const QStringList& lines) -> QString {
                if (titles(lines) != defaultTitles)
                    return QStringLiteral("titles:\n") + titles(lines).join(u'\n');
                if (failures(lines) != failed)
                    return QStringLiteral("failures:\n") + failures(lines).join(u'\n');
                const QString verdict =
                    failed.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAILED (%1)").arg(failed.size());
                if (lines.last() != verdict)
                    return QStringLiteral("verdict: ") + lines.last();
                // These have to be there in both default runs, with the echo canceller and without
                // it. They end before the part that varies, so finding them anywhere in the output
                // is enough.
                for (const char* wanted : {"ok   a failing start says so: it's busy or unavailable (simulated failure)",
                                           "ok   a start that fails once works on its second try: ",
                                           "ok   with voice processing off, it carries on after the change: "})
                    if (!lines.join(u'\n').contains(QString::fromUtf8(wanted)))
                        return QStringLiteral("missing: ") + QString::fromUtf8(wanted);
                return {};
            };
        };

        // "on" is padded with a blank to the width of "off", so two blanks follow it. The format
        // may be missing, as the capture has none before it runs.
        const QString step = QStringLiteral("  [+-]\\d+\\.\\d\\d call (vp|plain|not recording) \\| Pemzo vp (on |off) "
                                            "(\\d+ Hz × \\d+)?, \\d+ frames, peak -?\\d+, raw peak -?\\d+");
        const Checker timeline = [step](const QStringList& lines) -> QString {
            const QRegularExpression steps(QRegularExpression::anchoredPattern(step));
            const QRegularExpression started(
                QRegularExpression::anchoredPattern(QStringLiteral("  [+-]\\d+\\.\\d\\d Pemzo started: voice processing on")));
            int stepLines = 0;
            int startLines = 0;
            // Leaves out the three lines at the top and the last one. Of 45 lines, 41 remain: 40
            // steps and the line that tells of the start, which may stand anywhere among them.
            for (const QString& line : lines.mid(3, lines.size() - 4)) {
                stepLines += steps.match(line).hasMatch() ? 1 : 0;
                startLines += started.match(line).hasMatch() ? 1 : 0;
            }
            QString reason;
            // The number of lines is tested first, and the || stops there if it is wrong. So
            // last() is never reached with an empty output.
            if (lines.size() != 45 || stepLines != 40 || startLines != 1
                || !linesMatch(lines.mid(0, 3),
                               {inputLine, asItself, QStringLiteral("— timeline: a call with voice processing first")},
                               &reason)
                || !linesMatch({lines.last()}, {QStringLiteral("  call ready at \\+\\d\\.\\d\\d; .*")}, &reason))
                return QStringLiteral("timeline:\n") + lines.join(u'\n') + reason;
            return {};
        };
        QStringList cpu{inputLine, asItself};
        // The measure alternates between the two kinds and does each twice, so four lines in this
        // order are expected.
        for (const char* kind : {"with", "without", "with", "without"})
            cpu.append(QStringLiteral("     a recording %1 voice processing: \\d+\\.\\d\\d s of CPU in \\d+\\.\\d s "
                                      "\\(\\d+% of a core\\)")
                           .arg(QString::fromLatin1(kind)));
        // Plain text for defaultRun, so the parentheses aren't escaped here.
        const QString vpCallFailed = QStringLiteral("FAIL the call started (error didn't start: ") + noEchoCanceller + ")";
        const QString vpDictationFailed =
            QStringLiteral("FAIL the dictation started with voice processing (no call yet): ") + noEchoCanceller;

        // Without the echo canceller only what needs voice processing fails: six lines, so the
        // verdict is "FAILED (6)" and the status 1. The plain scenarios of the same run have to
        // pass, or their failures would make the list differ.
        const QList<Case> cases{
            {"the default run passes", {"--call-check"}, true, 0, defaultRun({})},
            {"without an echo canceller the voice processing fails",
             {"--call-check"},
             false,
             1,
             defaultRun({vpCallFailed, vpDictationFailed, vpDictationFailed, vpCallFailed, vpCallFailed,
                         QStringLiteral("FAIL voice processing is as set after the change (off): ") + noEchoCanceller})},
            {"a timeline with the call first", {"--call-check", "--explore", "timeline", "first"}, true, 0, timeline},
            {"the CPU measure", {"--call-check", "--explore", "cpu"}, true, 0, exactly(cpu)},
        };

        // Made at full size before the first run starts and not resized after that, because the
        // runs hold references into it.
        std::vector<Room> rooms(cases.size());
        // Declared after the rooms and so destroyed before them. A future from std::async waits
        // for its run when it is destroyed, so if the test leaves early, no program loses its
        // server while it is still running.
        std::vector<std::future<ProgramRun>> runs;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // The rooms are opened one after another on this thread, as opening one runs the event
            // loop. Only the programs run side by side.
            if (!rooms[size_t(i)].open(m_noise, cases[i].echoCancel, &why))
                QSKIP(qPrintable(why));
            // The index is captured by value, since the loop goes on while the run uses it.
            // launch::async is needed: without it the run could be put off until get(), and the
            // programs would run one after another.
            runs.push_back(std::async(std::launch::async, [&, i] {
                return ProgramRun::of(cases[i].arguments, rooms[size_t(i)].server->environment(), 200'000);
            }));
        }
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // Waits for this run. The results are taken in the order of the cases, whichever
            // program ends first.
            const ProgramRun run = runs[size_t(i)].get();
            const QString name = QString::fromLatin1(cases[i].name);
            QVERIFY2(run.failure.isEmpty(), qPrintable(name + QStringLiteral(": ") + run.failure));
            // The lines are checked before the status, so that a failure names the line that is
            // wrong and not just a number.
            const QString wrong = cases[i].lines(run.lines);
            QVERIFY2(wrong.isEmpty(), qPrintable(name + QStringLiteral(": ") + wrong));
            QVERIFY2(run.status == cases[i].status, qPrintable(name + QStringLiteral(": status %1\n").arg(run.status)
                                                                + run.lines.join(u'\n')));
        }
    }
};

// Runs without a GUI, so no display is needed, but with a QCoreApplication: the timers and
// processes above depend on its event loop.
QTEST_GUILESS_MAIN(TestCallCheck)
#include "TestCallCheck.moc"
