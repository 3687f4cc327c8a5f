/*
 * Drives the backup controller against a test sync server: when an automatic backup is due, what
 * progress and summary it shows, how failures are recorded, and what a second machine gets back.
 * Typically machine a uploads a backup, then machine b fetches the newest manifest and restores
 * it, with a temporary folder that must hold no run folder afterwards. Timers follow a clock the
 * tests advance by hand, while requests and worker threads take real time and are waited for. The
 * program can also start itself as a child, which restores onto a small disk that fills up.
 */
#include "PemzoClipboardKit/Backup/BackupController.h"

#include "PemzoClipboardKit/Backup/BackupMachine.h"
#include "PemzoClipboardKit/Backup/RestoreModel.h"
#include "PemzoPlatform/System/MachineId.h"
#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/BackupFailures.h"
#include "Support/ChildProgram.h"
#include "Support/RunTask.h"
#include "Support/SmallDisk.h"
#include "Support/SyncTestServer.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace pemzo;
using namespace pemzo::test;
using Outcome = BackupController::Outcome;
using Progress = BackupController::Progress;
using Restored = BackupContents::Restored;

namespace {

// Keys of the machines themselves, not of the link. A restore that works from keyA to keyB shows
// that the backup doesn't depend on the first computer's own key.
const QByteArray keyA = QByteArray(32, 'a');
const QByteArray keyB = QByteArray(32, 'b');
// The last letter matters: link() makes the link's 32 key bytes from it, so the two tokens give
// links that differ in their keys as well.
const QString tokenA = QStringLiteral("token-a");
const QString tokenB = QStringLiteral("token-b");
constexpr qint64 hour = 3'600'000;

// A progress line as "phase @ fraction".
QString line(const Progress& progress)
{
    // QString::number() writes up to six significant digits and no trailing zeros, so the
    // fractions read "0", "0.45" or "1" in the expected lists.
    return progress.phase + (progress.fraction ? QStringLiteral(" @ ") + QString::number(*progress.fraction) : QString());
}

// Repeatable noise for codecs that take any bytes. The seed is fixed, so two calls with the same
// size give the same bytes; tests that need distinct recordings ask for distinct sizes.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    // Fills in units of four bytes. The size has to be a multiple of four, or the last one to
    // three bytes stay uninitialized.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Where a record names a recording that doesn't open, or a recording lies
// without its record; empty when there is none.
QString wholeness(BackupMachine& machine)
{
    QStringList named;
    for (const DictationRecord& record : machine.history->records()) {
        if (!record.audio)
            continue;
        // A name alone isn't enough: the recording must also open, so a file that is cut short or
        // can't be decoded counts as a fault.
        if (!machine.history->audioData(*record.audio))
            return QStringLiteral("%1 names %2, which doesn't open").arg(record.text, *record.audio);
        named << *record.audio;
    }
    QStringList files = QDir(machine.history->audioDirectory()).entryList(QDir::Files);
    // Records come in the history's order and files in the directory's, so both are sorted before
    // they are compared.
    named.sort();
    files.sort();
    // Equal lists mean one file for each name. A file without a record makes them differ, and so
    // would two records naming the same file.
    return files == named ? QString() : QStringLiteral("recordings %1 for records naming %2").arg(files.join(u' '), named.join(u' '));
}

// Whether every element of `part` is in `whole`.
bool holdsAll(const QJsonArray& whole, const QJsonArray& part)
{
    // Whole JSON values are compared, so an item that is there but was altered counts as missing.
    // Extra or doubled items go unnoticed, which is why callers that care compare the sizes too.
    return std::all_of(part.begin(), part.end(), [&whole](const QJsonValue& one) { return whole.contains(one); });
}

// A real recording of constant level. The result is dereferenced without a check, so the AAC
// encoder has to be available where these tests run.
QByteArray aac(int samples, float level)
{
    return *DictationAudio::encode(QList<float>(samples, level), DictationAudio::Codec::aac(DictationAudio::bitRate));
}

} // namespace

// The computer of aDiskThatFillsLosesNothing, in a child program, its data
// folder on a small disk: its own clips and dictations, then a restore when
// the disk holds little more than the records, then another once there is
// room again. Arguments: the server, its token, the run folders, the backed
// up computer's snapshot.
class FullDiskRestore : public QObject {
    Q_OBJECT
public:
    // Shared by both programs: the parent records this many takes, and the child works out from it
    // how many are still to come.
    static constexpr int takes = 10;

    // Keeps a reference to the disk, which has to stay mounted for as long as this object runs.
    FullDiskRestore(SmallDisk& disk, QStringList args) : m_disk(disk), m_args(std::move(args)) {}

private Q_SLOTS:
    // Goes through four states: own data on a nearly full disk, a restore that fails, a restart,
    // and a restore with room again that is checked once more after another restart. At each stop
    // the own data must be there and the records and recordings must match.
    void restore()
    {
        QFile snapshot(m_args[3]);
        QVERIFY(snapshot.open(QIODevice::ReadOnly));
        const QJsonObject backedUp = QJsonDocument::fromJson(snapshot.readAll()).object();
        const QString folder = m_disk.path() + QStringLiteral("/b");
        // Must come out the same as the parent's link(): 32 bytes of the token's last letter, so
        // "token-a" gives 32 times 'a'. With other bytes the child would be using a different link
        // from the one the backup was made under.
        const LinkCode link{QUrl(m_args[0]), m_args[1], QByteArray(32, m_args[1].back().toLatin1()), 1};
        // Opens the same folder with the same key each time, which is how the test plays a restart
        // of the program.
        const auto open = [&] { return std::make_unique<BackupMachine>(folder, link, keyB, anyBytesCodec()); };
        std::unique_ptr<BackupMachine> b = open();
        const qint64 at = b->clock.nowMillis();
        b->addText(QStringLiteral("my own"), at - 100);
        b->addImage(SyncEngineRig::png(12, 12, 9), at - 200);
        b->addDictation(QStringLiteral("mine"), at - 300, randomBytes(32 * 1024));
        b->addDictation(QStringLiteral("mine, without a recording"), at - 400);
        // Taken before the disk fills and before any restore; later checks hold each stage against
        // this state.
        const QJsonObject own = b->snapshot();
        // Leaves 1 MiB, 1,048,576 bytes. The takes are a little over 409,600 bytes each, so two
        // fit and a third doesn't.
        QVERIFY(m_disk.fillAllBut(1 << 20));

        // The run folders lie in the parent's temporary folder, outside the small disk. The
        // downloaded archive therefore doesn't use up the room that was left for the recordings.
        BackupController& controller = b->makeController(m_args[2], QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        bool told = false;
        controller.onRestored = [&told](const Restored&) { told = true; };
        QString message;
        try {
            (void)runTask(controller.restore(manifest, [](const Progress&) {}));
        } catch (...) {
            message = SyncAPI::describe(std::current_exception());
        }
        // The message must name a path within the recordings' folder and end in the system's text
        // for a full disk. That rules out a restore that failed somewhere else, as in the
        // download.
        QVERIFY2(message.startsWith(b->history->audioDirectory() + u'/')
                     && message.endsWith(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(message));
        QVERIFY(!told);
        // Other parts of the program may log problems on a full disk too, so just the restore's
        // are gathered. There must be one, with the sentence that was thrown.
        QStringList restoreProblems;
        for (const auto& problem : b->problems.recent()) {
            if (problem.area == u"restore")
                restoreProblems << problem.message;
        }
        QCOMPARE(restoreProblems, QStringList{message});
        // What must hold after the failure: recordings and records match, and this computer's own
        // clips and dictations are unchanged. Takes that came in are allowed but not asked for.
        const auto consistent = [&](BackupMachine& machine) {
            const QString fault = wholeness(machine);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            const QJsonObject there = machine.snapshot();
            QVERIFY(holdsAll(there["clips"].toArray(), own["clips"].toArray()));
            QVERIFY(holdsAll(there["dictations"].toArray(), own["dictations"].toArray()));
        };
        consistent(*b);
        // A failing check inside the lambda returns from the lambda alone. Without this line the
        // test would go on with a state already known to be wrong.
        if (QTest::currentTestFailed())
            return;
        // Counts the backup's takes that arrived with their recording. The texts of the computer's
        // own dictations begin differently, so they don't count.
        int stored = 0;
        for (const DictationRecord& record : b->history->records())
            stored += record.text.startsWith(QLatin1String("take")) && record.audio;
        // Had all ten been stored, the disk wouldn't have stopped anything and the rest of the
        // test would prove nothing.
        QVERIFY(stored < takes);
        // As the program finds it at its next start.
        b.reset();
        b = open();
        consistent(*b);
        if (QTest::currentTestFailed())
            return;

        // Gives the room back that fillAllBut() took. From here on the same backup must go in
        // completely.
        QVERIFY(m_disk.free());
        const Restored again =
            runTask(b->makeController(m_args[2], QStringLiteral("m2")).restore(manifest, [](const Progress&) {}));
        // Just the missing recordings are stored. If two made it before the disk was full, this is
        // 8.
        QCOMPARE(again.recordings, takes - stored);
        // The final state: own data and backup side by side, nothing doubled. Sizes are compared
        // because holdsAll() wouldn't see a duplicate: 2 own dictations and 10 takes make 12, 2
        // own clips and the backup's one make 3.
        const auto whole = [&](BackupMachine& machine) {
            const QString fault = wholeness(machine);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            const QJsonObject there = machine.snapshot();
            QCOMPARE(there["dictations"].toArray().size(), own["dictations"].toArray().size() + takes);
            QVERIFY(holdsAll(there["dictations"].toArray(), own["dictations"].toArray()));
            QVERIFY(holdsAll(there["dictations"].toArray(), backedUp["dictations"].toArray()));
            QCOMPARE(there["clips"].toArray().size(), own["clips"].toArray().size() + 1);
            QVERIFY(holdsAll(there["clips"].toArray(), own["clips"].toArray()));
            QVERIFY(holdsAll(there["clips"].toArray(), backedUp["clips"].toArray()));
            // Compared for equality, not for containment, as this computer had no words of its
            // own.
            QCOMPARE(there["words"], backedUp["words"]);
        };
        whole(*b);
        if (QTest::currentTestFailed())
            return;
        b.reset();
        b = open();
        whole(*b);
    }

private:
    // Owned by runFullDiskChild(), which declares it before the test object and so destroys it
    // after.
    SmallDisk& m_disk;
    QStringList m_args;
};

// The child's whole program. It sets up the disk, then runs FullDiskRestore as an ordinary Qt Test
// whose output the parent reads.
int runFullDiskChild(int argc, char** argv)
{
    // Mounted before any thread starts.
    SmallDisk disk(16 << 20);
    if (!disk.isMounted()) {
        // Not being able to mount is no failure. The line's beginning is what the parent looks for
        // to skip its test, and the exit code stays 0.
        say("skipped: " + disk.why().toUtf8());
        return 0;
    }
    QApplication app(argc, argv);
    // Drops the program's name, "--child" and "full-disk". What is left is the server, the token,
    // the run folders and the snapshot's path, at indexes 0 to 3.
    FullDiskRestore test(disk, app.arguments().mid(3));
    // Qt Test gets the program's name alone. It would otherwise take the server's address and the
    // paths for test names and options.
    return QTest::qExec(&test, QStringList{app.arguments().first()});
}

// Each data row gets its own server, machine a and temporary folder from init(). Machine b is made
// by the tests that restore, often after a's backup is already on the server.
class TestBackupController : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<SyncTestServer> m_server;
    std::unique_ptr<BackupMachine> m_a;
    std::unique_ptr<BackupMachine> m_b;
    // Where controllers put their run folders. Tests check with runFolders() that a run has taken
    // its folder away again, after a failure as well.
    QString m_temp;
    int m_run = 0;

    // A link to the current server, so it has to be built again when the server is replaced. With
    // api 1 it carries the token; with api 2, an account's link, the token stays empty. The key
    // comes from the token's last letter in both cases.
    LinkCode link(const QString& token = tokenA, int api = 1) const
    {
        return LinkCode{m_server->url(), api == 1 ? token : QString(), QByteArray(32, token.back().toLatin1()), api};
    }

    // A machine in a folder named after `name` and the row's number. Calling it twice with one
    // name in the same row gives the same folder, so tests use a new name for a new computer.
    std::unique_ptr<BackupMachine> machine(const QString& name, const QByteArray& key,
                                           const std::optional<LinkCode>& linked = std::nullopt,
                                           RecordingCodec codec = {})
    {
        return std::make_unique<BackupMachine>(m_dir.filePath(name + QString::number(m_run)), linked.value_or(link()),
                                               key, std::move(codec));
    }

    // Requests whose path matches the pattern whole.
    qsizetype sent(const QByteArray& method, const QString& pattern) const
    {
        // The pattern is anchored at both ends, so "/v1/backup" doesn't also count requests for a
        // part or a manifest below it.
        const QRegularExpression path(QRegularExpression::anchoredPattern(pattern));
        qsizetype count = 0;
        // Adds the result of the comparison, which is 1 for a match and 0 otherwise.
        for (const SyncTestServer::Request& request : m_server->requests())
            count += request.method == method && path.match(request.path).hasMatch();
        return count;
    }

    QStringList runFolders() const { return QDir(m_temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    Outcome backUp(BackupController& controller) { return runTask(controller.backUpNow()); }

    // The sentence a restore failed with, empty when it succeeded; `told`
    // when it called onRestored.
    QString restoreFailure(BackupController& controller, const MacBackup::Manifest& manifest, bool& told)
    {
        told = false;
        // The handler stays set after this returns and keeps a reference to the caller's variable,
        // which must live as long as the controller may restore.
        controller.onRestored = [&told](const Restored&) { told = true; };
        try {
            (void)runTask(controller.restore(manifest, [](const Progress&) {}));
        } catch (...) {
            return SyncAPI::describe(std::current_exception());
        }
        return {};
    }

    // Text, an image, a styled text, dictations with and without a recording,
    // words, settings and the AI service's key.
    void fill(BackupMachine& machine)
    {
        // Several tests count on these amounts: 3 clips, 2 dictations of which 1 has a recording,
        // and 1 word that isn't removed.
        const qint64 now = machine.clock.nowMillis();
        machine.addText(QStringLiteral("plain, with ü and 😀"), now - 1000);
        machine.addImage(SyncEngineRig::png(64, 48, 3), now - 2000);
        machine.addStyledText(QStringLiteral("styled"), RichText{QByteArray("{\\rtf1 b}"), QByteArray("<b>b</b>")},
                              now - 3000);
        machine.addDictation(QStringLiteral("with a recording"), now - 4000, aac(16000, 0.2f));
        machine.addDictation(QStringLiteral("without one"), now - 5000);
        machine.words->set(QStringLiteral("Pemzo"), {QStringLiteral("pem so")});
        machine.words->set(QStringLiteral("gone"), {});
        // Leaves a removal behind. It travels with the backup but must not be counted as a word
        // put back.
        machine.words->remove(QStringLiteral("gone"));
        machine.defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
        machine.defaults.set(QStringLiteral("hotKey"), QStringLiteral("Super+V"));
        // Asks for recordings in the backup. The tests that expect this machine's recording on the
        // other side rely on it.
        machine.defaults.set(BackupController::recordingsKey, true);
        QVERIFY(machine.keyStore().save(QStringLiteral("gsk-A")));
    }

private Q_SLOTS:
    // Runs once before the first test. Expected texts such as "12,345 clips" would otherwise
    // depend on the language of the computer running them.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init()
    {
        ++m_run;
        m_server = std::make_unique<SyncTestServer>();
        QVERIFY(m_server->start());
        // Both tokens are known to the server from the start; most tests use the first, and
        // offerOncePerLink() needs the second for another link.
        m_server->addToken(tokenA);
        m_server->addToken(tokenB);
        m_temp = m_dir.filePath(QStringLiteral("tmp%1").arg(m_run));
        QVERIFY(QDir().mkpath(m_temp));
        m_a = machine(QStringLiteral("a"), keyA);
    }

    // The machines go before the server, so that nothing of theirs is still talking to it when it
    // is destroyed. The edition override is dropped last for the next row.
    void cleanup()
    {
        m_a.reset();
        m_b.reset();
        m_server.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    void dueAtTheFirstCheck_data()
    {
        // The condition names what a row changes; an empty one changes nothing. Each "false" row
        // breaks a single condition, so that condition alone must be enough to hold the backup
        // back.
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("started");
        QTest::newRow("everything holds") << "" << true;
        QTest::newRow("automatic backups off") << "auto off" << false;
        QTest::newRow("an account's link") << "api 2" << false;
        QTest::newRow("the public edition") << "public" << false;
        QTest::newRow("an offer waiting for its answer") << "offer" << false;
        QTest::newRow("nothing to back up") << "no data" << false;
        QTest::newRow("while dictating") << "dictating" << false;
        QTest::newRow("on a metered network") << "metered" << false;
        QTest::newRow("on battery") << "battery" << false;
        QTest::newRow("backed up 19 hours ago") << "19 h" << false;
        QTest::newRow("backed up 20 hours ago") << "20 h" << true;
        QTest::newRow("a last backup in the future") << "future" << true;
    }

    // 600 seconds after the start, a backup runs only when every condition holds.
    void dueAtTheFirstCheck()
    {
        QFETCH(QString, condition);
        QFETCH(bool, started);
        // Has to come before the clip is added and the controller is made, since both belong to
        // the machine that is replaced here.
        if (condition == u"api 2")
            m_a = machine(QStringLiteral("account"), keyA, link(tokenA, 2));
        if (condition != u"no data")
            m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        BackupController& controller = m_a->makeController(m_temp);
        const qint64 now = m_a->clock.nowMillis();
        if (condition == u"auto off")
            m_a->defaults.set(BackupController::autoKey, false);
        if (condition == u"public")
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        // An offer needs a backup on the server, so one is made first. Its time is then taken out
        // of the settings, or the fresh backup would be reason enough not to run and the offer
        // would prove nothing.
        if (condition == u"offer") {
            QCOMPARE(backUp(controller).kind, Outcome::Kind::backedUp);
            m_a->defaults.remove(BackupController::lastSuccessKey);
            runTask(controller.lookForBackup());
            QVERIFY(controller.offer());
        }
        if (condition == u"dictating")
            controller.isDictating = [] { return true; };
        // Stands for a network that charges by use; the other rows keep the path as the machine
        // was made with.
        if (condition == u"metered")
            m_a->path.change(false);
        if (condition == u"battery")
            m_a->power.battery = true;
        // The first check comes 10 minutes after the start, so at that moment this backup is 19
        // hours and 10 minutes old, still too young. In the next case it is 20 hours and 10
        // minutes old and a backup is due.
        if (condition == u"19 h")
            m_a->defaults.set(BackupController::lastSuccessKey, double(now - 19 * hour));
        if (condition == u"20 h")
            m_a->defaults.set(BackupController::lastSuccessKey, double(now - 20 * hour));
        // The time still lies 50 minutes ahead when the check comes. It counts as due, so a clock
        // that was once set wrong can't hold backups back until that date.
        if (condition == u"future")
            m_a->defaults.set(BackupController::lastSuccessKey, double(now + hour));
        // The offer row has already uploaded a backup, so the uploads are compared with this count
        // and not with zero.
        const qsizetype before = sent("PUT", QStringLiteral(".*"));

        controller.start();
        // One millisecond short of the delay nothing may run; the next millisecond brings the
        // check. This pins the moment exactly, without real waiting.
        m_a->clock.advance(BackupController::firstCheckDelay - 1);
        QVERIFY(!controller.running());
        m_a->clock.advance(1);
        QCOMPARE(controller.running(), started);
        // The clock is made up but the upload is real, so its end is awaited in real time.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.running(), 30000);
        QCOMPARE(sent("PUT", QStringLiteral(".*")) > before, started);
        // Holding a backup back is not a failure, so no row may leave an error behind.
        QCOMPARE(m_a->defaults.contains(BackupController::lastErrorKey), false);
    }

    void ticksCheckAgain_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("dictating until after the first tick") << "dictating";
        QTest::newRow("backed up 19 hours before the start") << "19 h";
    }

    // A check that found the backup not due leaves the next one to the tick
    // 1800 seconds later.
    void ticksCheckAgain()
    {
        QFETCH(QString, condition);
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        BackupController& controller = m_a->makeController(m_temp);
        bool dictating = condition == u"dictating";
        // The controller asks through the reference each time, so changing the variable later
        // changes the answer at the next tick.
        controller.isDictating = [&dictating] { return dictating; };
        if (condition == u"19 h")
            m_a->defaults.set(BackupController::lastSuccessKey, double(m_a->clock.nowMillis() - 19 * hour));
        controller.start();
        m_a->clock.advance(BackupController::firstCheckDelay);
        QVERIFY(!controller.running());
        // Brings the clock from 600 to 1800 seconds after the start, where the first tick falls.
        // Still dictating, or just 19 hours and 30 minutes since the last backup, so nothing
        // starts.
        m_a->clock.advance(BackupController::checkInterval - BackupController::firstCheckDelay);
        QVERIFY(!controller.running());
        dictating = false;
        // The second tick falls at 3600 seconds. For the row with 19 hours that makes exactly 20
        // hours, which is enough: the limit itself counts as due.
        m_a->clock.advance(BackupController::checkInterval);
        QVERIFY(controller.running());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.running(), 30000);
        QVERIFY(m_a->defaults.doubleValue(BackupController::lastSuccessKey) > 0);
    }

    void twoBackupsAtOnce()
    {
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        BackupController& controller = m_a->makeController(m_temp);
        // The task runs up to its first wait as soon as it is called. It therefore holds the run
        // before anyone waits for its result, as the next line checks.
        QCoro::Task<Outcome> first = controller.backUpNow();
        QVERIFY(controller.running());
        // The second call is turned away at once. It neither waits for the first nor disturbs it,
        // which then ends as a normal backup.
        QCOMPARE(runTask(controller.backUpNow()), (Outcome{Outcome::Kind::alreadyRunning, {}}));
        QCOMPARE(runTask(std::move(first)), (Outcome{Outcome::Kind::backedUp, {}}));
        // One manifest means that one backup reached the server, whatever both calls returned.
        QCOMPARE(sent("PUT", QStringLiteral("/v1/backup/.*/manifest")), 1);
        QVERIFY(runFolders().isEmpty());
    }

    // Two parts: part 1 of 2 at 0, then part 2 of 2 at a half and at the end.
    void backupProgressLines()
    {
        m_a = machine(QStringLiteral("big"), keyA, std::nullopt, anyBytesCodec());
        // The recording alone is larger than one part, so the archive needs a second. The codec
        // that takes any bytes spares making a real recording of that size.
        m_a->addDictation(QStringLiteral("long"), m_a->clock.nowMillis(), randomBytes(MacBackup::partBytes + 4096));
        m_a->defaults.set(BackupController::recordingsKey, true);
        BackupController& controller = m_a->makeController(m_temp);
        QStringList lines;
        // Called at each change, also when the run ends and the progress is empty. While there is
        // progress, the summary must show its phase instead of the last backup's line.
        controller.onChange = [&] {
            lines << (controller.progress() ? line(*controller.progress()) : QStringLiteral("none"));
            if (controller.progress())
                QCOMPARE(controller.summary(), controller.progress()->phase);
        };
        QCOMPARE(backUp(controller).kind, Outcome::Kind::backedUp);
        // The fraction is the share of parts done: 0 of 2, 1 of 2, 2 of 2. The text names the part
        // being sent and stays at the last one when all are done, so no "part 3 of 2" appears.
        QCOMPARE(lines, (QStringList{"Backing up: gathering…", "Backing up: part 1 of 2… @ 0",
                                     "Backing up: part 2 of 2… @ 0.5", "Backing up: part 2 of 2… @ 1", "none"}));
    }

    void restoreProgressLines_data()
    {
        QTest::addColumn<bool>("twoParts");
        QTest::addColumn<QStringList>("lines");
        // The download fills the first 0.9 of the bar, shared evenly by the parts: one part goes
        // from 0 to 0.9, two pass 0.45 on the way. Applying stands at 0.95 and the end at 1. With
        // a single part the text leaves out the numbering, so the first two lines are the same.
        QTest::newRow("one part") << false
                                  << QStringList{"Downloading… @ 0", "Downloading… @ 0", "Downloading… @ 0.9",
                                                 "Putting everything back… @ 0.95", "Done @ 1"};
        QTest::newRow("two parts") << true
                                   << QStringList{"Downloading… @ 0", "Downloading part 1 of 2… @ 0",
                                                  "Downloading part 2 of 2… @ 0.45", "Downloading part 2 of 2… @ 0.9",
                                                  "Putting everything back… @ 0.95", "Done @ 1"};
    }

    void restoreProgressLines()
    {
        QFETCH(bool, twoParts);
        QFETCH(QStringList, lines);
        m_a = machine(QStringLiteral("big"), keyA, std::nullopt, anyBytesCodec());
        // 4096 bytes stay within one part; partBytes and 4096 more spill into a second.
        m_a->addDictation(QStringLiteral("said"), m_a->clock.nowMillis(),
                          randomBytes(twoParts ? MacBackup::partBytes + 4096 : 4096));
        m_a->defaults.set(BackupController::recordingsKey, true);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);

        m_b = machine(QStringLiteral("b"), keyB, std::nullopt, anyBytesCodec());
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        std::optional<Restored> told;
        controller.onRestored = [&](const Restored& restored) { told = restored; };
        QStringList seen;
        const MacBackup::Manifest manifest = runTask(controller.newest());
        const Restored restored =
            runTask(controller.restore(manifest, [&](const Progress& progress) { seen << line(progress); }));
        QCOMPARE(seen, lines);
        // One dictation with its recording and one setting. The setting is the switch for
        // recordings, set above, which travels like other settings.
        QCOMPARE(restored, (Restored{0, 1, 1, 0, 1}));
        // The callback gets the same counts as the caller of restore().
        QCOMPARE(told, std::optional<Restored>(restored));
        QCOMPARE(m_b->snapshot()["dictations"], m_a->snapshot()["dictations"]);
        QVERIFY(!controller.running());
        QVERIFY(runFolders().isEmpty());
    }

    // A restore asked for while a backup runs begins when the backup has ended.
    void restoreWaitsForABackup()
    {
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        BackupController& controller = m_a->makeController(m_temp);
        QCOMPARE(backUp(controller).kind, Outcome::Kind::backedUp);
        const MacBackup::Manifest manifest = runTask(controller.newest());
        // Moves the clock on, so the second backup has another time than the first one, whose
        // manifest is held here.
        m_a->clock.advance(1);
        QStringList events;
        // Notes just the ends of runs. Together with the restore's phases this gives one list in
        // which the order of both can be read.
        controller.onChange = [&] {
            if (!controller.running())
                events << QStringLiteral("run ended");
        };
        QCoro::Task<Outcome> backup = controller.backUpNow();
        QCoro::Task<Restored> restore =
            controller.restore(manifest, [&](const Progress& progress) { events << progress.phase; });
        // The restore was called but has reported nothing yet, not even its first phase, because
        // the backup still holds the run.
        QVERIFY(events.isEmpty());
        // The computer restores its own backup, so everything is there already and all counts are
        // 0.
        QCOMPARE(runTask(std::move(restore)), (Restored{0, 0, 0, 0, 0}));
        QCOMPARE(runTask(std::move(backup)).kind, Outcome::Kind::backedUp);
        // The first end is the backup's, and the restore's first phase comes right after it. The
        // last event is the end of the restore's own run.
        QCOMPARE(events.first(), QStringLiteral("run ended"));
        QCOMPARE(events.mid(1, 1), QStringList{QStringLiteral("Downloading…")});
        QCOMPARE(events.last(), QStringLiteral("run ended"));
    }

    void summary_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("bytes");
        // The size and the clips are written in each row, even where `last` is 0. The summary must
        // ignore them as long as no backup has succeeded.
        QTest::addColumn<qint64>("clips");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("summary"); // ending in "*": its beginning
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        const qint64 june = 1'750'000'000'000; // 2025-06-15 15:06:40 UTC
        QTest::newRow("never") << english << qint64(0) << qint64(0) << qint64(0) << "" << "Not backed up yet";
        QTest::newRow("never, after a failure")
            << english << qint64(0) << qint64(0) << qint64(0) << "The sync server answered 503."
            << "Not backed up yet. The last try failed: The sync server answered 503.";
        // Sizes use steps of 1000 with two decimals, so 1,234,567 bytes read 1.23 MB. The
        // character before PM is the narrow no-break space of the English locale data.
        QTest::newRow("one clip") << english << june << qint64(1'234'567) << qint64(1) << ""
                                  << "Jun 15, 2025, 3:06\u202FPM · 1.23 MB · 1 clip";
        // A size of 0 leaves its part out of the line, while 0 clips, in a later row, are still
        // named.
        QTest::newRow("no size, many clips") << english << june << qint64(0) << qint64(12'345) << ""
                                             << "Jun 15, 2025, 3:06\u202FPM · 12,345 clips";
        QTest::newRow("German") << german << june << qint64(1'234'567) << qint64(12'345) << ""
                                << "15.06.2025, 15:06 · 1,23 MB · 12.345 clips";
        QTest::newRow("after a failure")
            << english << june << qint64(2'000) << qint64(0) << "The backup is damaged (part 1)."
            << "Jun 15, 2025, 3:06\u202FPM · 2.00 kB · 0 clips. The last try failed: The backup is damaged (part 1).";
        // The time of day isn't known beforehand, so just the beginning is given and the star
        // tells summary() to compare no further.
        QTest::newRow("today") << english << QDateTime::currentMSecsSinceEpoch() << qint64(0) << qint64(2) << ""
                               << "Today, *";
    }

    void summary()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, last);
        QFETCH(qint64, bytes);
        QFETCH(qint64, clips);
        QFETCH(QString, error);
        QFETCH(QString, summary);
        // The locale is set before the controller is made and the text asked for, since the dates
        // and numbers follow the default locale.
        QLocale::setDefault(locale);
        BackupController& controller = m_a->makeController(m_temp);
        // A last time of 0 leaves the key out altogether, which is the state of a computer that
        // was never backed up.
        if (last > 0)
            m_a->defaults.set(BackupController::lastSuccessKey, double(last));
        m_a->defaults.set(BackupController::lastBytesKey, bytes);
        m_a->defaults.set(BackupController::lastClipsKey, clips);
        if (!error.isEmpty())
            m_a->defaults.set(BackupController::lastErrorKey, error);
        const QString text = controller.summary();
        // Set back before the comparisons. A failing check returns at once, and the rows after it
        // would then run in German.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (summary.endsWith(u'*'))
            QVERIFY2(text.startsWith(summary.chopped(1)), qPrintable(text));
        else
            QCOMPARE(text, summary);
    }

    // Each link's offer is made once, to a computer with no data of its own.
    void offerOncePerLink()
    {
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        // Counts the looks for a newest backup so far. Machine a has data of its own, so starting
        // its controller must not add one.
        const qsizetype looked = m_server->requests("GET", QStringLiteral("/v1/backup")).size();
        m_a->makeController(m_temp).start();
        QCOMPARE(m_server->requests("GET", QStringLiteral("/v1/backup")).size(), looked);

        m_b = machine(QStringLiteral("b"), keyB);
        QList<MacBackup::Manifest> offers;
        // Sets the handler before start(), as the look for a backup begins there.
        const auto offered = [&offers](BackupController& controller) {
            controller.showOffer = [&offers](const MacBackup::Manifest& manifest) { offers << manifest; };
            controller.start();
        };
        offered(m_b->makeController(m_temp, QStringLiteral("m2")));
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, 10000);
        QCOMPARE(m_b->controller->offer(), std::optional<MacBackup::Manifest>(offers[0]));
        // The manifest names the computer that made the backup, "m1", not the one that gets the
        // offer.
        QCOMPARE(offers[0].mac, std::optional<QString>(QStringLiteral("m1")));
        m_b->controller->answered();
        QVERIFY(!m_b->controller->offer());
        // The answer is remembered as the link's fingerprint. That is why the same link stays
        // quiet afterwards, even for a new controller, and another link may ask.
        QCOMPARE(m_b->defaults.string(BackupController::offerAnsweredKey), SyncEngine::fingerprint(link()));

        offered(m_b->makeController(m_temp, QStringLiteral("m2")));
        // An offer that doesn't come can't be waited for, so the event loop is given a while in
        // which a wrong one would show.
        QTest::qWait(300);
        QCOMPARE(offers.size(), 1);

        // Another link asks again.
        std::unique_ptr<BackupMachine> other = machine(QStringLiteral("o"), keyA, link(tokenB));
        // The second token has no backup yet, so another machine makes one. Without it there would
        // be nothing to offer under the new link.
        other->addText(QStringLiteral("under the other link"), other->clock.nowMillis());
        QCOMPARE(backUp(other->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        QVERIFY(m_b->engine->setLink(link(tokenB)));
        offered(m_b->makeController(m_temp, QStringLiteral("m2")));
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 2, 10000);
    }

    void macIdentity_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<QString>("mac");
        // The first 10 digits of SHA-256, from Python's hashlib.
        QTest::newRow("a machine id") << std::optional<QByteArray>("4f2a9c1e8b7d4e6fa0b1c2d3e4f50617\n")
                                      << "b1e19cd46b";
        QTest::newRow("no machine id") << std::optional<QByteArray>() << "348a629f5c";
        // A file with nothing but a line break gives the same identity as no file, so an empty
        // machine id is treated as missing and not hashed as it stands.
        QTest::newRow("an empty file") << std::optional<QByteArray>("\n") << "348a629f5c";
    }

    void macIdentity()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(QString, mac);
        // The run number keeps the path new for each row; the row without a file must not find the
        // one an earlier row wrote.
        const QString path = m_dir.filePath(QStringLiteral("machine-id-%1").arg(m_run));
        if (file) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The file is closed when it goes out of scope, so the bytes are on disk before the id
            // is read.
            out.write(*file);
        }
        QCOMPARE(BackupController::macIDOf(MachineId::read(path)), mac);
        // The real identity differs from one computer to the next, so just its form is checked:
        // ten lowercase hexadecimal digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{10}$")).match(BackupController::macID()).hasMatch());
    }

    void withoutAService_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("an account's link") << "api 2";
        QTest::newRow("the public edition") << "public";
        QTest::newRow("no link") << "unlinked";
    }

    // Three ways of having no backup service. A backup reports this as a failed outcome, while
    // newest() and restore() throw, and none of them may reach the server.
    void withoutAService()
    {
        QFETCH(QString, why);
        if (why == u"api 2")
            m_a = machine(QStringLiteral("account"), keyA, link(tokenA, 2));
        if (why == u"public")
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        // Taken away after the machine was linked, so it is the present state that counts and not
        // the link it was made with.
        if (why == u"unlinked")
            QVERIFY(m_a->engine->unlink());
        BackupController& controller = m_a->makeController(m_temp);
        QVERIFY(!controller.available());
        QVERIFY(!controller.service());
        QCOMPARE(backUp(controller), (Outcome{Outcome::Kind::failed, BackupController::notLinkedText}));
        QCOMPARE(backupFailureOf([&] { (void)runTask(controller.newest()); }), MacBackup::Failure::noBackup());
        // The manifest is empty and there is no progress callback. The call has to be refused
        // before it uses either.
        QCOMPARE(backupFailureOf([&] { (void)runTask(controller.restore(MacBackup::Manifest{}, {})); }),
                 MacBackup::Failure::noBackup());
        QVERIFY(!controller.running());
        // No request at all, so the link is checked before anything is sent.
        QVERIFY(m_server->requests().isEmpty());
    }

    // A backup's settings say when it was, how large and how many clips;
    // automatic backups being off doesn't stop one asked for.
    void successRecordsTheBackup()
    {
        fill(*m_a);
        BackupController& controller = m_a->makeController(m_temp);
        // Turns off the automatic backups only; backUpNow() is a backup asked for and has to run
        // all the same.
        m_a->defaults.set(BackupController::autoKey, false);
        // A success has to take this away, and with it the failure sentence in the summary.
        m_a->defaults.set(BackupController::lastErrorKey, QStringLiteral("an older failure"));
        QCOMPARE(backUp(controller), (Outcome{Outcome::Kind::backedUp, {}}));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        QCOMPARE(manifest.created, m_a->clock.nowMillis());
        QCOMPARE(manifest.mac, std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(manifest.device, std::optional<QString>(QStringLiteral("Test computer")));
        QCOMPARE(manifest.appVersion, QStringLiteral("2.1"));
        QCOMPARE(manifest.stats.clips, 3);
        QCOMPARE(manifest.stats.recordings, 1);
        qint64 stored = 0;
        // Adds up what the server really holds. The size in the settings has to be this uploaded
        // size.
        for (const QByteArray& part : m_server->backup(tokenA, manifest.date)->parts)
            stored += part.size();
        QCOMPARE(m_a->defaults.doubleValue(BackupController::lastSuccessKey), double(manifest.created));
        QCOMPARE(m_a->defaults.integer(BackupController::lastBytesKey), stored);
        // The settings repeat the clips of the manifest's stats, so the summary needs no request
        // to the server.
        QCOMPARE(m_a->defaults.integer(BackupController::lastClipsKey), 3);
        QVERIFY(!m_a->defaults.contains(BackupController::lastErrorKey));
        QVERIFY(!controller.summary().contains(QStringLiteral("failed")));
        QVERIFY(m_a->problems.recent().isEmpty());
        QVERIFY(runFolders().isEmpty());
    }

    void failuresLeaveTheirSentence_data()
    {
        // An empty method means that no fault is set up. Those rows get their failure from the
        // headers, the lost part or the folder instead.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<SyncTestServer::Fault>("fault");
        QTest::addColumn<int>("headers"); // SyncTestServer::BackupHeaders
        QTest::addColumn<bool>("losesAPart");
        QTest::addColumn<QString>("sentence");
        using Fault = SyncTestServer::Fault;
        using Headers = SyncTestServer::BackupHeaders;
        // Matches the first part of a backup of whatever date.
        const QString part = QStringLiteral("/v1/backup/.*/0");
        QTest::newRow("503 on the manifest upload")
            << QByteArray("PUT") << "/v1/backup/.*/manifest" << Fault{.status = 503} << int(Headers::full) << false
            << "The sync server answered 503.";
        QTest::newRow("a server without backups") << QByteArray() << "" << Fault{} << int(Headers::noAdvert) << false
                                                  << MacBackup::Failure::oldServer().description();
        QTest::newRow("an old server's newest backup") << QByteArray() << "" << Fault{} << int(Headers::noFormat)
                                                       << false << MacBackup::Failure::oldServer().description();
        QTest::newRow("a hostile date") << QByteArray() << "" << Fault{} << int(Headers::hostileDate) << false
                                        << "The sync server sent something unexpected.";
        // The server takes the upload and then says that it lacks the part, also after it was sent
        // again. The sentence names the part by its index, starting at 0.
        QTest::newRow("a part the server loses for good")
            << QByteArray() << "" << Fault{} << int(Headers::full) << true
            << "The backup is damaged (the server lost parts [0]).";
        QTest::newRow("the token refused") << QByteArray("PUT") << part << Fault{.status = 401} << int(Headers::full)
                                           << false << "The sync server rejected the link code's token.";
        // One byte past 16 MiB, 16,777,217 in all, and the answer is refused for its size.
        QTest::newRow("an answer too large")
            << QByteArray("GET") << "/v1/backup" << Fault{.streamBytes = 16 * 1024 * 1024 + 1} << int(Headers::full)
            << false << "The server's answer was too large.";
        // The empty sentence marks the row whose text holds a path known only at run time; the
        // test fills it in.
        QTest::newRow("the temporary folder missing") << QByteArray() << "" << Fault{} << int(Headers::full) << false
                                                      << "";
    }

    // The message goes to the settings and the problem log; the next backup
    // that succeeds takes it away.
    void failuresLeaveTheirSentence()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(SyncTestServer::Fault, fault);
        QFETCH(int, headers);
        QFETCH(bool, losesAPart);
        QFETCH(QString, sentence);
        // An earlier backup, so that the newest one has the server's headers.
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        // Gives the coming backup a later time than the one just made.
        m_a->clock.advance(1);

        QString temporary = m_temp;
        if (sentence.isEmpty()) {
            // This folder is never created, so making the run folder in it fails. The expected
            // text ends at the fixed beginning of that folder's name, as the rest is not known.
            temporary = m_dir.filePath(QStringLiteral("missing%1").arg(m_run));
            sentence = QDir(temporary).filePath(QStringLiteral("pemzo-backup-"));
        }
        BackupController& controller = m_a->makeController(temporary);
        if (!method.isEmpty())
            m_server->addFault(method, path, fault, 100);
        m_server->setBackupHeaders(SyncTestServer::BackupHeaders(headers));
        if (losesAPart)
            m_server->forgetPart(0, true);
        const Outcome outcome = backUp(controller);
        QCOMPARE(outcome.kind, Outcome::Kind::failed);
        // Compares the beginning, which is needed for the path above. The checks that follow use
        // the message as it came, so all places must show the same words.
        QVERIFY2(outcome.message.startsWith(sentence), qPrintable(outcome.message));
        QCOMPARE(m_a->defaults.string(BackupController::lastErrorKey), std::optional<QString>(outcome.message));
        // One entry for one failed run: the error must not be logged a second time on its way up.
        QCOMPARE(m_a->problems.recent().size(), 1);
        QCOMPARE(m_a->problems.recent()[0].area, QStringLiteral("backup"));
        QCOMPARE(m_a->problems.recent()[0].message, outcome.message);
        // The earlier backup succeeded, so the summary shows its line first and the failure after
        // it.
        QVERIFY(controller.summary().endsWith(QStringLiteral(". The last try failed: ") + outcome.message));
        QVERIFY(runFolders().isEmpty());
        QVERIFY(!controller.running());

        m_server->clearFaults();
        m_server->setBackupHeaders(SyncTestServer::BackupHeaders::full);
        // A new server, without the lost part and the odd headers. It is another server than the
        // one the machine was linked to, hence the new link below.
        m_server = std::make_unique<SyncTestServer>();
        QVERIFY(m_server->start());
        m_server->addToken(tokenA);
        QVERIFY(m_a->engine->setLink(link()));
        m_a->clock.advance(1);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        QVERIFY(!m_a->defaults.contains(BackupController::lastErrorKey));
    }

    void restoreFailures_data()
    {
        // The faults hit the download of a part and come back on each try, so that trying again
        // can't hide them.
        QTest::addColumn<SyncTestServer::Fault>("fault");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("a part the server lost") << SyncTestServer::Fault{.status = 404}
                                                << "Not found on the sync server.";
        QTest::newRow("a part damaged every time") << SyncTestServer::Fault{.flipByte = 100}
                                                   << "The backup is damaged (part 0).";
    }

    // A failed restore is logged as a restore; the backup's last error stays as it was.
    void restoreFailures()
    {
        QFETCH(SyncTestServer::Fault, fault);
        QFETCH(QString, sentence);
        m_a->addText(QStringLiteral("a clip"), m_a->clock.nowMillis());
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        m_b = machine(QStringLiteral("b"), keyB);
        // Stands for a backup that failed earlier. A restore has its own place for errors and must
        // leave this one alone.
        m_b->defaults.set(BackupController::lastErrorKey, QStringLiteral("before"));
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        // Set up after newest(), and for the part alone, so that the manifest arrives whole and
        // the failure falls into the download.
        m_server->addFault("GET", QStringLiteral("/v1/backup/.*/0"), fault, 100);
        bool told = false;
        const QString message = restoreFailure(controller, manifest, told);
        QCOMPARE(message, sentence);
        QVERIFY(!told);
        QCOMPARE(m_b->problems.recent().size(), 1);
        QCOMPARE(m_b->problems.recent()[0].area, QStringLiteral("restore"));
        QCOMPARE(m_b->problems.recent()[0].message, sentence);
        QCOMPARE(m_b->defaults.string(BackupController::lastErrorKey), QStringLiteral("before"));
        // A failed restore is no answer to the offer, so the backup may be offered again. A
        // successful one does set this key.
        QVERIFY(!m_b->defaults.contains(BackupController::offerAnsweredKey));
        QVERIFY(m_b->engine->history().isEmpty());
        QVERIFY(runFolders().isEmpty());
        QVERIFY(!controller.running());
    }

    // Putting a backup back leaves the main loop turning: here each
    // recording's check waits for a tick of it, in vain were the loop held.
    void applyLeavesTheMainLoopFree()
    {
        fill(*m_a);
        // Three more recordings beside the one from fill(), which makes four to check, with
        // differing levels so that they can be told apart.
        for (int i = 0; i < 3; ++i)
            m_a->addDictation(QStringLiteral("take %1").arg(i), m_a->clock.nowMillis() - 10'000 - i,
                              aac(8000, 0.1f * float(i + 1)));
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);

        // These are atomic because the probes run on other threads while the timer and the trace
        // run on the main one.
        std::atomic<bool> applying = false;
        QSemaphore ticks;
        std::atomic<int> checks = 0;
        std::atomic<int> ticked = 0;
        std::atomic<int> onMain = 0;
        const auto mainThread = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); };
        RecordingCodec codec;
        // Stands in for the codec's check of a recording. It waits up to five seconds for a tick
        // that just the main loop can give, notes whether it came, and then does the real check.
        codec.probe = [&](const QByteArray& bytes) {
            ++checks;
            // A true value adds one, so the sum tells how many checks ran on the main thread. It
            // must be 0, as a check there would stop the very loop it waits for.
            onMain += mainThread();
            ticked += ticks.tryAcquire(1, 5000);
            return DictationAudio::probe(bytes);
        };
        m_b = machine(QStringLiteral("b"), keyB, std::nullopt, std::move(codec));
        QStringList steps;
        // Called after each stage. It notes the thread it runs on, and ticks are handed out until
        // the dictations are in.
        m_b->trace = [&](const QString& step) {
            steps << step + (mainThread() ? QString() : QStringLiteral(" (off the main thread)"));
            applying = step != u"dictations applied";
        };
        QTimer ticker;
        // Ticks count only while a backup is being put back. Those saved up during the download
        // would let the checks pass even with the loop held.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (applying)
                ticks.release();
        });
        ticker.start(1);
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        QStringList seen;
        const Restored restored =
            runTask(controller.restore(manifest, [&](const Progress& progress) { seen << line(progress); }));
        QCOMPARE(restored.clips, 3);
        QCOMPARE(restored.dictations, 5);
        QCOMPARE(restored.recordings, 4);
        // One check for each of the four recordings; the dictation without one needs none.
        QCOMPARE(checks.load(), 4);
        QCOMPARE(onMain.load(), 0);
        // Each check got its tick in time. With the main loop held during the apply they would all
        // run into the timeout and this would stay 0.
        QCOMPARE(ticked.load(), 4);
        QCOMPARE(steps, (QStringList{"settings applied", "clips applied", "dictations applied"}));
        QCOMPARE(seen.mid(seen.size() - 2), (QStringList{"Putting everything back… @ 0.95", "Done @ 1"}));
        // Working on several threads must not change the result: the whole state equals the first
        // machine's.
        QCOMPARE(m_b->snapshot(), m_a->snapshot());
    }

    // A controller that goes while a backup is put back (the program quits)
    // first waits for the work under way, which stops at its next recording:
    // each recording stored has its record, and the next restore completes
    // with nothing doubled.
    void stoppedWhenTheControllerGoes()
    {
        m_a = machine(QStringLiteral("many"), keyA, std::nullopt, anyBytesCodec());
        constexpr int takes = 20;
        // The sizes go up by four bytes from take to take. With the fixed seed of randomBytes()
        // equal sizes would make equal recordings.
        for (int i = 0; i < takes; ++i)
            m_a->addDictation(QStringLiteral("take %1").arg(i), m_a->clock.nowMillis() - i * 1000,
                              randomBytes(4096 + 4 * i));
        m_a->defaults.set(BackupController::recordingsKey, true);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);

        std::atomic<bool> asked = false;
        std::atomic<bool> going = false;
        RecordingCodec codec = anyBytesCodec();
        // The first check makes the controller go in the middle of the apply. It posts that to the
        // main loop, waits until it is under way, and gives it another 100 ms to reach its wait
        // for this very work.
        codec.probe = [&](const QByteArray&) -> std::optional<DictationAudio::Probe> {
            // exchange() lets one thread through even when several checks begin at once. The
            // second restore further down isn't disturbed either, as the flag stays set.
            if (!asked.exchange(true)) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&] {
                        // Set before the reset. The reset waits for the worker and the worker
                        // waits for this flag, so the other way round neither would ever go on.
                        going = true;
                        m_b->controller.reset();
                    },
                    Qt::QueuedConnection);
                while (!going)
                    QThread::msleep(1);
                QThread::msleep(100);
            }
            return std::nullopt;
        };
        m_b = machine(QStringLiteral("b"), keyB, std::nullopt, std::move(codec));
        const MacBackup::Manifest manifest = runTask(m_b->makeController(m_temp, QStringLiteral("m2")).newest());
        bool told = false;
        m_b->controller->onRestored = [&told](const Restored&) { told = true; };
        // The kind of the error doesn't matter here, just that the caller of restore() gets one
        // and isn't left waiting or told of a success.
        bool failed = false;
        try {
            (void)runTask(m_b->controller->restore(manifest, [](const Progress&) {}));
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(!told);
        QVERIFY(!m_b->controller);
        // The run folder with the downloaded archive is cleared away even though the controller is
        // gone.
        QVERIFY(runFolders().isEmpty());
        const QList<DictationRecord> records = m_b->history->records();
        // Fewer than all twenty: the work stopped early and didn't run to its end before the
        // controller went.
        QVERIFY(records.size() < takes);
        QStringList named;
        for (const DictationRecord& record : records) {
            QVERIFY(record.audio);
            QVERIFY(m_b->history->audioData(*record.audio));
            named << *record.audio;
        }
        QStringList files = QDir(m_b->history->audioDirectory()).entryList(QDir::Files);
        named.sort();
        files.sort();
        // Equal lists show that the stop fell between recordings and not between storing one and
        // adding its record.
        QCOMPARE(files, named);

        const Restored again =
            runTask(m_b->makeController(m_temp, QStringLiteral("m2")).restore(manifest, [](const Progress&) {}));
        // The second restore takes just what is missing: with 4 records in, it would be 16.
        QCOMPARE(again.dictations, takes - int(records.size()));
        QCOMPARE(m_b->snapshot()["dictations"], m_a->snapshot()["dictations"]);
    }

    // A disk that fills while the recordings are stored: the restore fails
    // with the disk's error, every record in names a recording that is there,
    // nothing this computer had is lost, and once there is room again the
    // next restore makes every record whole. The computer that restores is a
    // child program, with its data folder on a small disk of its own.
    void aDiskThatFillsLosesNothing()
    {
        // The child gets its own mounts through this tool; without it the test is skipped and not
        // failed.
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("unshare isn't here to give the child a disk of its own");
        m_a = machine(QStringLiteral("full"), keyA, std::nullopt, anyBytesCodec());
        const qint64 now = m_a->clock.nowMillis();
        m_a->addText(QStringLiteral("from the backup"), now - 500);
        // At most two fit in the room the child leaves, whatever order they
        // are written in, and the records still do.
        for (int i = 0; i < FullDiskRestore::takes; ++i)
            m_a->addDictation(QStringLiteral("take %1").arg(i), now - 1000 - i * 1000,
                              randomBytes(400 * 1024 + 4 * i));
        m_a->words->set(QStringLiteral("Pemzo"), {});
        m_a->defaults.set(BackupController::recordingsKey, true);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        // The child can't see this machine, so its state goes over as a JSON file. It is closed
        // before the child starts, which reads it whole.
        const QString backedUp = m_dir.filePath(QStringLiteral("backed-up%1.json").arg(m_run));
        QFile snapshot(backedUp);
        QVERIFY(snapshot.open(QIODevice::WriteOnly));
        snapshot.write(QJsonDocument(m_a->snapshot()).toJson());
        snapshot.close();

        // The arguments after the name are the four that FullDiskRestore expects, in its order.
        // The launcher puts the program into surroundings where it may mount a disk.
        ChildProgram child({QStringLiteral("full-disk"), m_server->url().toString(), tokenA, m_temp, backedUp},
                           QProcessEnvironment::systemEnvironment(), SmallDisk::launcher());
        // Generous, since the child makes two restores and two restarts. A child that hangs fails
        // the test here.
        QVERIFY(waitUntil([&child] { return child.exitCode().has_value(); }, 120'000));
        const QByteArray said = child.lines().join('\n');
        // The child's reason for not having a disk becomes the reason for skipping this test.
        if (const std::optional<QByteArray> skipped = child.last("skipped: "))
            QSKIP(skipped->constData());
        // The exit code alone would also be 0 for a child that ran no test, so its line for the
        // passed test must be there exactly once. On a failure the child's output is shown.
        QVERIFY2(child.exitCode() == 0 && child.count("PASS   : FullDiskRestore::restore()") == 1, said.constData());
        // The child put its run folders here as well, so this covers its failed restore and the
        // one that succeeded.
        QVERIFY(runFolders().isEmpty());
    }

    void doneTextCountsTheWordsPutBack_data()
    {
        QTest::addColumn<QStringList>("words");
        // A rename must not count as two words, though the old spelling may travel along as a
        // removal.
        QTest::addColumn<QStringList>("renamed"); // "old>new", in order after the words
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<int>("putBack");
        QTest::newRow("one word") << QStringList{"Pemzo"} << QStringList() << QStringList() << 1;
        QTest::newRow("one word, renamed once") << QStringList{"Pemzo"} << QStringList{"Pemzo>Pemzoh"} << QStringList()
                                                << 1;
        QTest::newRow("three words and one removed")
            << QStringList{"Kessa", "Tabb", "Orrin", "gone"} << QStringList() << QStringList{"gone"} << 3;
        QTest::newRow("only a removed word") << QStringList{"gone"} << QStringList() << QStringList{"gone"} << 0;
    }

    // The done text names the words put back, as the offer named them; the
    // same backup again puts back none.
    void doneTextCountsTheWordsPutBack()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, renamed);
        QFETCH(QStringList, removed);
        QFETCH(int, putBack);
        for (const QString& word : words) {
            m_a->words->set(word, {});
            // Moves the clock on after each change, so no two of them have the same time and their
            // order is clear.
            m_a->clock.advance(1);
        }
        for (const QString& change : renamed) {
            // For "Pemzo>Pemzoh" the part after the sign is the new spelling and the first part
            // the one it replaces.
            m_a->words->set(change.section(u'>', 1), {}, change.section(u'>', 0, 0));
            m_a->clock.advance(1);
        }
        for (const QString& word : removed)
            m_a->words->remove(word);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);

        m_b = machine(QStringLiteral("b"), keyB);
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        // The words as both texts write them: "1 word" but "3 words".
        const QString phrase = QStringLiteral("%1 word%2").arg(putBack).arg(putBack == 1 ? "" : "s");
        QCOMPARE(manifest.stats.words, putBack);
        // With no words to put back, the phrase must be missing and not read "0 words".
        QCOMPARE(RestoreModel::contentsOf(manifest.stats, QLocale()).contains(phrase), putBack > 0);
        const Restored restored = runTask(controller.restore(manifest, [](const Progress&) {}));
        QCOMPARE(restored.words, putBack);
        const QString done = RestoreModel::doneText(restored, QLocale());
        QCOMPARE(done.contains(QStringLiteral(" word")), putBack > 0);
        // The words stand first in the list. The comma after the phrase keeps "1 word" from
        // matching in "1 words", and "Back: " keeps "3 words" from matching in "13 words".
        if (putBack > 0)
            QVERIFY2(done.contains(QStringLiteral("Back: ") + phrase + QStringLiteral(", ")), qPrintable(done));
        // Removed words are stored too, marked as deleted, so the list has to be counted without
        // them.
        qsizetype shown = 0;
        for (const MacWord& word : m_b->words->all())
            shown += !word.deleted;
        QCOMPARE(shown, putBack);

        const Restored again = runTask(controller.restore(manifest, [](const Progress&) {}));
        // The same manifest a second time: the words are there already, so the count is 0 and the
        // text leaves them out.
        QCOMPARE(again.words, 0);
        QVERIFY(!RestoreModel::doneText(again, QLocale()).contains(QStringLiteral(" word")));
    }

    // What fails while the clips are read away from the main loop is the
    // restore's failure, said as before; the settings put back stay.
    void applyFailureIsReported()
    {
        fill(*m_a);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);
        m_b = machine(QStringLiteral("b"), keyB);
        // The trace runs between the stages, which makes it the place to damage the archive: the
        // settings are in by then and the clips not yet read.
        m_b->trace = [this](const QString& step) {
            if (step != u"settings applied")
                return;
            // The archive is cut before its first clip's data.
            const QStringList runs = runFolders();
            // Exactly one run folder exists during a restore, so the first in the list is the one
            // with this run's archive.
            QCOMPARE(runs.size(), 1);
            QFile archive(QDir(QDir(m_temp).filePath(runs[0])).filePath(BackupController::archiveName));
            QVERIFY(archive.resize(20));
        };
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        bool told = false;
        const QString message = restoreFailure(controller, manifest, told);
        // Which clip is named depends on ids made at run time, so the sentence is compared up to
        // that point.
        QVERIFY2(message.startsWith(QStringLiteral("The backup is damaged (clips/")), qPrintable(message));
        QVERIFY(!told);
        QCOMPARE(m_b->problems.recent().size(), 1);
        QCOMPARE(m_b->problems.recent()[0].area, QStringLiteral("restore"));
        QCOMPARE(m_b->problems.recent()[0].message, message);
        QCOMPARE(m_b->defaults.string(QStringLiteral("appearance")), std::optional<QString>(QStringLiteral("dark")));
        QVERIFY(m_b->engine->history().isEmpty());
        // The dictations come after the clips, so the restore must have ended before it reached
        // them.
        QVERIFY(m_b->history->records().isEmpty());
        QVERIFY(runFolders().isEmpty());
        QVERIFY(!controller.running());
    }

    // Another computer, with its own keys and identity, gets back all of it.
    void anotherComputerRestoresEverything()
    {
        fill(*m_a);
        QCOMPARE(backUp(m_a->makeController(m_temp)).kind, Outcome::Kind::backedUp);

        m_b = machine(QStringLiteral("b"), keyB);
        BackupController& controller = m_b->makeController(m_temp, QStringLiteral("m2"));
        const MacBackup::Manifest manifest = runTask(controller.newest());
        QCOMPARE(manifest.mac, std::optional<QString>(QStringLiteral("m1")));
        const Restored restored = runTask(controller.restore(manifest, [](const Progress&) {}));
        // The amounts that fill() set up.
        QCOMPARE(restored.clips, 3);
        QCOMPARE(restored.dictations, 2);
        QCOMPARE(restored.recordings, 1);
        // "Pemzo"; the removal of "gone" puts back no word.
        QCOMPARE(restored.words, 1);
        const QJsonObject there = m_b->snapshot();
        // Compares the whole state and not just counts, so altered texts, times or settings would
        // show as well.
        QCOMPARE(there, m_a->snapshot());
        for (const QJsonValue& clip : there["clips"].toArray())
            QVERIFY(clip["opens"].toBool());
        // Having restored counts as an answer: this link's backup isn't offered to the computer
        // again.
        QCOMPARE(m_b->defaults.string(BackupController::offerAnsweredKey), SyncEngine::fingerprint(link()));
        QVERIFY(runFolders().isEmpty());
    }
};

// Serves both roles of the program: the test run itself and, with "--child full-disk" as its first
// arguments, the computer on the small disk.
int main(int argc, char** argv)
{
    // Dates in the summary read in UTC.
    qputenv("TZ", "UTC");
    // Makes the C library take up the new zone at once. The expected "3:06 PM" in summary_data()
    // is right in UTC and nowhere else.
    tzset();
    // Has to come before a QApplication exists here. The child mounts its disk while the program
    // still has one thread, and makes its own application after that.
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0 && qstrcmp(argv[2], "full-disk") == 0)
        return runFullDiskChild(argc, argv);
    QApplication app(argc, argv);
    TestBackupController test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestBackupController.moc"
