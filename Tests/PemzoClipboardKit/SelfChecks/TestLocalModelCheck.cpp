// The local model check over a made-up owner whose downloaded model is a
// dummy file, with the server's stand-in (tools/llm-server-main.cpp): the
// program itself, and the check in this process with shortened waits.
#include "PemzoClipboardKit/SelfChecks/LocalModelCheck.h"

#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/LocalServerStandIn.h"
#include "Support/OwnerHome.h"
#include "Support/ProcessAlive.h"
#include "Support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Durations differ from run to run, so the expected lines take this pattern through %1. It needs
// digits on both sides of the point: 0.4 matches, a bare 2 doesn't.
const QString seconds = QStringLiteral("[0-9]+\\.[0-9]+");

// The owner's downloaded model: a dummy file and its stamp.
bool placeModel(const LocalLLM& entry)
{
    // The folder hangs off the history store's default directory, so every caller makes its
    // OwnerHome before it calls this.
    const QString folder = QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("LLM"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(LocalModel::modelFile(entry)));
    if (!file.open(QIODevice::WriteOnly) || file.write("a model for the stand-in") < 0)
        return false;
    // Closing flushes QFile's buffer, so the stamp is written with the whole model on disk.
    file.close();
    const LocalModel model(entry, folder);
    model.writeStamp();
    // Callers wrap this in QVERIFY: a model that doesn't count as verified stops the test here,
    // not later as a puzzling "not run" line.
    return model.verified();
}

// The processes whose command line names a scratch folder in the
// temporary folder: the check's guards, servers and second copies.
QList<qint32> processesNaming(const QString& temporary)
{
    // Walks /proc, where each running process has a folder named by its pid, and searches the raw
    // command lines. The wanted bytes are a path up to the scratch prefix, so one search finds
    // every scratch folder under `temporary`, whatever its random ending.
    QList<qint32> found;
    const QByteArray wanted = QFile::encodeName(QDir(temporary).filePath(LocalModelCheck::scratchPrefix));
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Entries such as "self" are no numbers: toInt then sets `number` to false, and the
        // condition below drops them before the pid is used.
        const qint32 pid = name.toInt(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(name));
        if (number && processAlive(pid) && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(wanted))
            found.append(pid);
    }
    return found;
}

QStringList scratchFolders(const QString& temporary)
{
    // Hidden entries and plain files count too, so a leftover of any kind shows up, not just a
    // folder.
    return QDir(temporary).entryList({LocalModelCheck::scratchPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

// The full run's ten lines as patterns, in order. Other tests count on the positions: the first
// four (model, ready, started, memory) come before the first stop, and index 5 is the stop while
// loading.
QStringList passingLines(const QString& name)
{
    // The name and the path go into a regular expression, so they are escaped. Otherwise the dots
    // in a path would match any character.
    return {QStringLiteral("model: %1; server: ").arg(QRegularExpression::escape(name))
                + QRegularExpression::escape(LocalServerStandIn::program()),
            QStringLiteral("ok   ready, and nothing runs until a dictation needs it"),
            QStringLiteral("ok   started and warmed up in %1 s; the server is [1-9][0-9]*, under its guard [1-9][0-9]*")
                .arg(seconds),
            QStringLiteral("     the server's memory: [0-9]+ MB"),
            QStringLiteral("ok   stopped: the server was gone %1 s later").arg(seconds),
            QStringLiteral("ok   stopped while loading: gone %1 s later").arg(seconds),
            QStringLiteral("ok   stopped after its idle time: gone %1 s after it").arg(seconds),
            QStringLiteral("ok   Pemzo killed with kill -9: its server was gone %1 s later, without Pemzo starting again")
                .arg(seconds),
            QStringLiteral("ok   no pid file left behind by a clean stop"),
            QStringLiteral("PASS")};
}

// The check in this process, its lines gathered; `onLine` sees each as it comes.
struct InProcess {
    // Filled while the constructor runs, which is why tests can hold the whole object as const and
    // still read the lines afterwards.
    QStringList lines;
    bool passed = false;

    // The check runs to its end inside the constructor. `onLine` is called in the middle of the
    // run, so it can look at processes as they are at that very line, and it may refer to the
    // caller's locals, which outlive the run.
    InProcess(const LocalModelCheck::Seams& seams, const std::function<void(const QString&)>& onLine = {})
    {
        CheckOutput out([this, onLine](const QString& line) {
            lines.append(line);
            if (onLine)
                onLine(line);
        });
        // No model is named, so the check takes the owner's choice. The tests place
        // LocalLLM::recommended() first for this reason.
        passed = LocalModelCheck::run(std::nullopt, seams, out);
    }
};

// Seams for a run inside this process. The second copy has to be the built program, since this
// process is the test itself. The waits keep their defaults here, and a test that needs others
// sets them on the result.
LocalModelCheck::Seams shortWaits()
{
    LocalModelCheck::Seams seams;
    seams.program = programPath();
    return seams;
}

} // namespace

class TestLocalModelCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the logs handed out. theSecondCopy() also uses it to number its scripts.
    int m_logs = 0;

    QString nextLog() { return m_dir.filePath(QStringLiteral("server-%1.log").arg(++m_logs)); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Qt Test calls this after each test and each data row, also when a QVERIFY returned early.
    // The override is static, so without the reset it would reach into the next test.
    void cleanup() { LocalModel::serverOverride.reset(); }

    // The program over the owner's files, with the stand-in named by the
    // variable; afterwards nothing of the check runs or lies about.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("installed"); // the model id of the owner's file, or none
        QTest::addColumn<bool>("temporaryOnTmpfs");
        // One regular expression for each printed line, in order.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");

        const LocalLLM e4b = LocalLLM::gemma4E4B();
        const LocalLLM e2b = LocalLLM::gemma4E2B();
        const QStringList check{QStringLiteral("--local-model-check")};
        QTest::newRow("the owner's choice") << check << e4b.id << false << passingLines(e4b.name) << 0;
        // A hard link can't reach another file system: the model is linked symbolically.
        QTest::newRow("the temporary folder on tmpfs") << check << e4b.id << true << passingLines(e4b.name) << 0;
        // The id follows the option as a second argument, and the lines must then name that model.
        QTest::newRow("a model named") << QStringList{check[0], e2b.id} << e2b.id << false << passingLines(e2b.name)
                                       << 0;
        // With no id in `installed`, program() places no model. The check must then print this one
        // line and end with status 1. The text is escaped for its brackets and full stops.
        QTest::newRow("no model")
            << check << QString() << false
            << QStringList{QRegularExpression::escape(
                   QStringLiteral("not run: The file couldn't be read (Gemma 4 E4B isn't downloaded on this computer)."))}
            << 1;
        // Another model is there, but the one asked for isn't: the check must refuse and not fall
        // back on the installed one.
        QTest::newRow("the model named isn't downloaded")
            << QStringList{check[0], e2b.id} << e4b.id << false
            << QStringList{QRegularExpression::escape(
                   QStringLiteral("not run: The file couldn't be read (Gemma 4 E2B isn't downloaded on this computer)."))}
            << 1;
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, installed);
        QFETCH(bool, temporaryOnTmpfs);
        QFETCH(QStringList, lines);
        QFETCH(int, status);

        // The owner has no voice model, which this check doesn't need. It has to stand before
        // placeModel() works out its folder.
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        if (!installed.isEmpty())
            QVERIFY(placeModel(LocalLLM::named(installed)));
        QString temporary = owner.temporaryFolder();
        // Declared outside the branch so that the folder lives to the end of the test.
        // QTemporaryDir deletes its folder when destroyed, which mustn't happen before the checks
        // on leftovers.
        std::optional<QTemporaryDir> tmpfs;
        if (temporaryOnTmpfs) {
            tmpfs.emplace(QStringLiteral("/dev/shm/pemzo-check-XXXXXX"));
            if (!tmpfs->isValid())
                QSKIP("no /dev/shm here");
            temporary = tmpfs->path();
        }
        LocalServerStandIn standIn(nextLog());
        QProcessEnvironment environment = owner.environment();
        environment.insert(LocalModelCheck::serverVariable, LocalServerStandIn::program());
        environment.insert(QStringLiteral("TMPDIR"), temporary);

        const ProgramRun run = ProgramRun::of(arguments, environment);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
        QCOMPARE(run.status, status);
        // The check's servers, guards and second copy all ended, its folder with them.
        QTRY_VERIFY2_WITH_TIMEOUT(processesNaming(temporary).isEmpty(),
                                  qPrintable(QStringLiteral("still running: %1").arg(processesNaming(temporary).size())),
                                  3000);
        // The search above goes by command line, this one by the pids the servers logged
        // themselves, so a server whose command line doesn't name the scratch folder is caught as
        // well.
        for (const QJsonObject& start : standIn.events(QStringLiteral("start")))
            QVERIFY(!processAlive(start.value(QLatin1String("pid")).toInt()));
        QCOMPARE(scratchFolders(temporary), QStringList());
        // A full run starts four servers: for the warm-up, the stop while loading, the idle time
        // and the killed second copy. A refused run starts none, also where another model is
        // installed, which is why the status is asked too.
        QCOMPARE(standIn.events(QStringLiteral("start")).size(), installed.isEmpty() || status != 0 ? 0 : 4);
    }

    // A server that ignores TERM outlives the check's shortened waits (its
    // guard would kill it 8 s after the stop): each is failed and killed at once.
    void aServerThatIgnoresTerm()
    {
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QVERIFY(placeModel(LocalLLM::recommended()));
        LocalServerStandIn standIn(nextLog(), {.ignoreTerm = true});
        // The check runs in this process, so the override replaces the environment variable used
        // in program(). cleanup() takes it back.
        LocalModel::serverOverride = LocalServerStandIn::program();
        LocalModelCheck::Seams seams = shortWaits();
        // These two limits turn up in the expected lines below as "after 2 s" and "1 s later", so
        // change them together.
        seams.stopLimit = 2;
        seams.killedLimit = 1;

        qint32 first = 0;
        bool firstGoneBeforeTheGuardsKill = false;
        // The comma at the end picks the server's pid. The guard's pid in the same line is
        // followed by the end of the line.
        static const QRegularExpression started(QStringLiteral("the server is ([0-9]+),"));
        // The "started" line comes before the "stopped while loading" line, so `first` is set by
        // the time it is asked for. If it never was, it is still 0 and the flag stays false, so
        // the test fails instead of passing by chance.
        const InProcess check(seams, [&](const QString& line) {
            if (const QRegularExpressionMatch match = started.match(line); match.hasMatch())
                first = match.captured(1).toInt();
            // About 2.4 s after the stop: only the check's own kill can have ended it.
            if (line.contains(QStringLiteral("stopped while loading")))
                firstGoneBeforeTheGuardsKill = first >= 1 && !processAlive(first);
        });
        QVERIFY(!check.passed);
        QString why;
        // Skips the model, ready, started and memory lines, which are the same as in a good run.
        // The verdict counts the FAIL lines: four of the five results fail, hence "FAILED (4)".
        QVERIFY2(linesMatch(check.lines.mid(4),
                            {QStringLiteral("FAIL stopped: the server is still there after 2 s"),
                             QStringLiteral("FAIL stopped while loading: still there after 2 s"),
                             QStringLiteral("FAIL still running after its idle time"),
                             QStringLiteral("FAIL Pemzo killed: its server is still running 1 s later"),
                             QStringLiteral("ok   no pid file left behind by a clean stop"),
                             QStringLiteral("FAILED \\(4\\)")},
                            &why),
                 qPrintable(why + u'\n' + check.lines.join(u'\n')));
        QVERIFY(firstGoneBeforeTheGuardsKill);
        // A killed process may take a moment to disappear, so this asks again for a while instead
        // of once.
        for (const QJsonObject& start : standIn.events(QStringLiteral("start")))
            QTRY_VERIFY(!processAlive(start.value(QLatin1String("pid")).toInt()));
    }

    // A server still sleeping before it listens is the one stopped while loading.
    void aSlowStartIsStoppedWhileLoading()
    {
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QVERIFY(placeModel(LocalLLM::recommended()));
        // The server sleeps 1.5 s before it listens, which leaves time for the stop to arrive
        // during the load.
        LocalServerStandIn standIn(nextLog(), {.startDelay = 1.5});
        LocalModel::serverOverride = LocalServerStandIn::program();

        const InProcess check(shortWaits());
        QVERIFY2(check.passed, qPrintable(check.lines.join(u'\n')));
        // Index 5 is the sixth line of a full run. value() gives an empty string when there are
        // fewer lines, so a short run fails the match without an index out of range.
        QVERIFY(QRegularExpression(QStringLiteral("^ok   stopped while loading: gone ")).match(check.lines.value(5)).hasMatch());
        // Four servers started; the one stopped while loading never listened.
        QCOMPARE(standIn.events(QStringLiteral("start")).size(), 4);
        QCOMPARE(standIn.events(QStringLiteral("listening")).size(), 3);
    }

    // What the second copy says decides the orphan lines; a clean stop must
    // leave no pid file.
    void theSecondCopy_data()
    {
        QTest::addColumn<QString>("script"); // none: a program that isn't there
        QTest::addColumn<QStringList>("tail");
        // Bounds the whole run, the earlier steps included, so a check that waited for a second
        // copy to end by itself would be noticed.
        QTest::addColumn<double>("mostSeconds");

        // The script writes a pid file into the folder it gets as its second argument and names
        // pid 0, which is no server. Both show up as FAIL, hence "FAILED (2)". `exec` puts sleep
        // in the shell's place, so ending the copy leaves no child behind, and the 10 s bound
        // shows that nobody waited for the 30 s.
        QTest::newRow("no server under its guard, a pid file left")
            << QStringLiteral("echo junk > \"$2/server.pid\"\necho 'server 0'\nexec sleep 30\n")
            << QStringList{QStringLiteral("FAIL the second Pemzo's server started \\(server 0\\)"),
                           QStringLiteral("FAIL no pid file left behind by a clean stop"), QStringLiteral("FAILED \\(2\\)")}
            << 10.0;
        // The copy's own words are repeated in the line. It left no pid file, so that result is ok
        // and one failure is counted.
        QTest::newRow("an error, then its end")
            << QStringLiteral("echo 'error no model here'\nexit 1\n")
            << QStringList{QStringLiteral("FAIL the second Pemzo's server started \\(error no model here\\)"),
                           QStringLiteral("ok   no pid file left behind by a clean stop"), QStringLiteral("FAILED \\(1\\)")}
            << 4.0;
        // The empty script means that no file is written at the program's path. The system words
        // the reason, so any text is taken, and this FAIL is the last line: no verdict follows.
        QTest::newRow("it can't be launched")
            << QString() << QStringList{QStringLiteral("FAIL a second Pemzo started \\(.+\\)")} << 4.0;
    }

    void theSecondCopy()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, tail);
        QFETCH(double, mostSeconds);

        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QVERIFY(placeModel(LocalLLM::recommended()));
        LocalServerStandIn standIn(nextLog());
        LocalModel::serverOverride = LocalServerStandIn::program();
        LocalModelCheck::Seams seams = shortWaits();
        // nextLog() has already raised the counter for this row, so each row has a path of its own
        // and the last row finds no script of an earlier one.
        seams.program = m_dir.filePath(QStringLiteral("second-%1").arg(m_logs));
        seams.secondStart = 3;
        if (!script.isEmpty()) {
            QFile file(seams.program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script.toUtf8());
            // Linux refuses to execute a file that is still open for writing, so it is closed
            // before the check launches it.
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }

        QElapsedTimer timer;
        timer.start();
        const InProcess check(seams);
        QVERIFY(!check.passed);
        QString why;
        // Only the end depends on the second copy, so only the end is compared line by line.
        QVERIFY2(linesMatch(check.lines.mid(check.lines.size() - tail.size()), tail, &why), qPrintable(why));
        // Fixes how many lines come before the tail: the seven from the model line to the idle
        // stop. The first row has 7 + 3 = 10 lines, the last one 7 + 1 = 8.
        QCOMPARE(check.lines.size(), 7 + tail.size());
        QVERIFY(timer.elapsed() < mostSeconds * 1000);
        QTRY_VERIFY(processesNaming(owner.temporaryFolder()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLocalModelCheck)
#include "TestLocalModelCheck.moc"
