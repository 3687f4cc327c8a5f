// Backups and restores killed at a named point: the child program stops
// itself there (SIGSTOP) and the test kills it with SIGKILL.
#include "PemzoClipboardKit/Backup/BackupController.h"

#include "PemzoClipboardKit/Backup/BackupMachine.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "Support/ChildProgram.h"
#include "Support/ProcessAlive.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;
using Outcome = BackupController::Outcome;
using Progress = BackupController::Progress;

namespace {

// Computer A works under keyA and the computers that restore its backup under keyB. Both keys are
// 32 bytes and go to the child as 64 hex digits.
const QByteArray keyA = QByteArray(32, 'a');
const QByteArray keyB = QByteArray(32, 'b');
const QString token = QStringLiteral("token-a");

// Each machine, in the test and in the child, gets the same token and the same 32-byte key, so a
// backup made under keyA can be restored by a machine under keyB.
LinkCode linkTo(const QUrl& server)
{
    return LinkCode{server, token, QByteArray(32, 'k'), 1};
}

// Gives the same bytes for the same seed. The size must be a multiple of 4: the buffer starts
// uninitialized and is filled in whole 32-bit words, 22 << 20 bytes being 5,767,168 of them.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The state letter Linux reports for a process, 'T' for a stopped one, or '?' when its stat file
// can't be opened, as after the process is gone.
char stateOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "1234 (name) T 1" the last ')' is at 10 and the state at 12.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 ? text.at(close + 2) : '?';
}

// Permission bits without the file type: a folder's 040700 gives 0700. A path that can't be read
// gives 0, so a missing file fails the comparisons below.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The child: one backup or restore of a machine's folder, stopped where told.
// Arguments: backup|restore, folder, run folders, server, device key (hex), point.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Drops the program's name and "--child", which leaves the mode at args[0] and the point at
    // args[5].
    const QStringList args = app.arguments().mid(2);
    const QString point = args.value(5);
    // The comparison is exact, so a test has to name its point letter for letter, the ellipsis
    // included.
    const auto stopHere = [point](const QString& reached) {
        if (reached != point)
            return;
        // Said before the signal, because a stopped process can't write any more. The test waits
        // for this line first and for the stop itself after it.
        say("stopped " + point.toUtf8());
        ::raise(SIGSTOP);
    };
    BackupMachine machine(args[1], linkTo(QUrl(args[3])), QByteArray::fromHex(args[4].toLatin1()), anyBytesCodec());
    // Points reach stopHere by three ways: the machine's trace, the controller's changes during a
    // backup, and the progress callback passed to restore().
    machine.trace = stopHere;
    // Later than the backups the test makes, so that this one has a name of its own.
    machine.clock.advance(60);
    BackupController& controller = machine.makeController(args[2]);
    controller.onChange = [&] {
        if (controller.progress())
            stopHere(controller.progress()->phase);
    };
    // A run that never meets its point ends with "done" or "failed" and a reason. killedAt() then
    // prints these lines, which tell a misspelt point from a run that broke.
    try {
        if (args[0] == u"backup") {
            const Outcome outcome = runTask(controller.backUpNow());
            say(outcome.kind == Outcome::Kind::backedUp ? "done" : "failed " + outcome.message.toUtf8());
        } else {
            const MacBackup::Manifest manifest = runTask(controller.newest());
            (void)runTask(controller.restore(manifest, [&](const Progress& progress) { stopHere(progress.phase); }));
            say("done");
        }
    } catch (const std::exception& error) {
        say(QByteArray("failed ") + error.what());
    }
    return 0;
}

} // namespace

// initTestCase() puts one backup of computer A on the server, and the tests build on it in the
// order they are declared. Each test has a child killed on a machine's folder, then opens the same
// folder in this process to see what is left and to carry on from there. The upload test finishes
// a second backup of the unchanged A, so the restore tests after it fetch that one and still
// compare with m_snapshotA.
class TestBackupKilled : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    SyncTestServer m_server;
    // Run folders of the child and of this process's controllers share this parent, so a
    // controller started here finds what the killed child left.
    QString m_temp;
    QString m_folderA;
    QJsonObject m_snapshotA;
    QString m_previous; // the date of the backup made before any kill
    // Counts test runs, data rows included, to give each restore row a folder of its own.
    int m_run = 0;

    // Opening a folder again after a kill shows what the child had got onto the disk.
    std::unique_ptr<BackupMachine> open(const QString& folder, const QByteArray& key)
    {
        return std::make_unique<BackupMachine>(folder, linkTo(m_server.url()), key, anyBytesCodec());
    }

    QStringList runFolders() const { return QDir(m_temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    // Runs the child until it has stopped at the point, then kills it.
    bool killedAt(const QString& mode, const QString& folder, const QByteArray& key, const QString& point)
    {
        ChildProgram child({mode, folder, m_temp, m_server.url().toString(), QString::fromLatin1(key.toHex()), point});
        if (!child.waitForLine("stopped " + point.toUtf8(), 120000)) {
            qWarning() << "the child said" << child.lines();
            return false;
        }
        const qint64 pid = child.pid();
        // The child's line comes before its SIGSTOP, so it may still be running when the line
        // arrives. Waiting for 'T' makes sure it dies at the point and not short of it.
        if (!waitUntil([pid] { return stateOf(pid) == 'T'; }, 10000) || ::kill(pid_t(pid), SIGKILL) != 0)
            return false;
        // The caller opens the same folder next, so the child has to be gone first.
        return waitUntil([pid] { return !processAlive(qint32(pid)); }, 10000);
    }

private Q_SLOTS:
    // Computer A and its backup of three parts, made before anything is killed.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.addToken(token);
        m_temp = m_dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_temp));
        m_folderA = m_dir.filePath(QStringLiteral("a"));
        std::unique_ptr<BackupMachine> a = open(m_folderA, keyA);
        const qint64 now = a->clock.nowMillis();
        a->addText(QStringLiteral("first"), now - 1000);
        a->addText(QStringLiteral("second"), now - 2000);
        a->addImage(SyncEngineRig::png(40, 30, 5), now - 3000);
        a->addStyledText(QStringLiteral("styled"), RichText{QByteArray("{\\rtf1 s}"), {}}, now - 4000);
        // Three recordings of 23,068,672 bytes, about 69 MB together. Random content keeps
        // compression from shrinking them, so the archive is large enough to be split.
        for (int i = 0; i < 3; ++i)
            a->addDictation(QStringLiteral("long %1").arg(i), now - 5000 - i, randomBytes(22 << 20, quint32(i)));
        a->addDictation(QStringLiteral("without a recording"), now - 9000);
        a->words->set(QStringLiteral("Pemzo"), {});
        a->defaults.set(BackupController::recordingsKey, true);
        BackupController& controller = a->makeController(m_temp);
        QCOMPARE(runTask(controller.backUpNow()).kind, Outcome::Kind::backedUp);
        const MacBackup::Manifest manifest = runTask(controller.newest());
        // The kill points name "part 2 of 3", so any other number of parts would leave the child
        // running past them.
        QCOMPARE(manifest.parts.size(), 3);
        m_previous = manifest.date;
        m_snapshotA = a->snapshot();
    }

    void init() { ++m_run; }

    // Killed while part 2 of 3 goes up: nothing of A changes, the backup
    // before still restores as it was, the next launch removes the run's
    // folder and the next backup completes.
    void killedDuringAnUpload()
    {
        QVERIFY(killedAt(QStringLiteral("backup"), m_folderA, keyA, QStringLiteral("Backing up: part 2 of 3…")));
        const QStringList left = runFolders();
        QCOMPARE(left.size(), 1);
        QVERIFY(left[0].startsWith(BackupController::backupFolderPrefix));
        const QString folder = QDir(m_temp).filePath(left[0]);
        // The archive stays on disk until the next launch, so what a kill leaves behind must be
        // closed to other users.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(QDir(folder).filePath(BackupController::archiveName)), mode_t(0600));

        std::unique_ptr<BackupMachine> a = open(m_folderA, keyA);
        QCOMPARE(a->snapshot(), m_snapshotA);
        BackupController& controller = a->makeController(m_temp);
        // A backup with parts missing must not be offered as the newest.
        QCOMPARE(runTask(controller.newest()).date, m_previous);

        std::unique_ptr<BackupMachine> b = open(m_dir.filePath(QStringLiteral("fresh")), keyB);
        BackupController& other = b->makeController(m_temp, QStringLiteral("m2"));
        (void)runTask(other.restore(runTask(other.newest()), [](const Progress&) {}));
        // This computer started empty, so the whole snapshot has to match and not just the clips.
        QCOMPARE(b->snapshot(), m_snapshotA);

        // Up to here the killed run's folder has been left in place; start() is the step that
        // clears it.
        controller.start();
        QVERIFY(runFolders().isEmpty());
        // Moves the clock on so that the new backup's date differs from m_previous.
        a->clock.advance(1);
        QCOMPARE(runTask(controller.backUpNow()).kind, Outcome::Kind::backedUp);
        QVERIFY(runTask(controller.newest()).date != m_previous);
        QVERIFY(runFolders().isEmpty());
    }

    void killedDuringARestore_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("during the download") << "Downloading part 2 of 3…";
        QTest::newRow("between the clips and the dictations") << "clips applied";
    }

    // The computer's own clips stay as they were, what was restored is
    // whole, and a second restore completes with nothing twice.
    void killedDuringARestore()
    {
        QFETCH(QString, point);
        // A shared folder would let the second row begin with the clips restored in the first.
        const QString folder = m_dir.filePath(QStringLiteral("b%1").arg(m_run));
        QJsonArray own;
        {
            // The block closes the machine before the child opens the same folder.
            std::unique_ptr<BackupMachine> b = open(folder, keyB);
            const qint64 now = b->clock.nowMillis();
            b->addText(QStringLiteral("my own"), now - 100);
            b->addImage(SyncEngineRig::png(12, 12, 9), now - 200);
            own = b->snapshot()["clips"].toArray();
        }
        QVERIFY(killedAt(QStringLiteral("restore"), folder, keyB, point));
        QCOMPARE(runFolders().size(), 1);

        std::unique_ptr<BackupMachine> b = open(folder, keyB);
        const QJsonArray clips = b->snapshot()["clips"].toArray();
        for (const QJsonValue& mine : own)
            QVERIFY(clips.contains(mine));
        for (const QJsonValue& clip : clips)
            QVERIFY2(clip.toObject().contains("text") && clip["opens"].toBool(), qPrintable(clip["id"].toString()));

        BackupController& controller = b->makeController(m_temp, QStringLiteral("m2"));
        controller.start();
        QVERIFY(runFolders().isEmpty());
        (void)runTask(controller.restore(runTask(controller.newest()), [](const Progress&) {}));
        const QJsonObject after = b->snapshot();
        QJsonArray expected = own;
        for (const QJsonValue& clip : m_snapshotA["clips"].toArray())
            expected.append(clip);
        // The 2 own clips and the 4 added to A make 6. A clip restored twice under a new id would
        // raise the list above 6, and one repeated under its old id would leave fewer ids than
        // clips.
        QSet<QString> ids;
        for (const QJsonValue& clip : after["clips"].toArray())
            ids.insert(clip["id"].toString());
        QCOMPARE(after["clips"].toArray().size(), expected.size());
        QCOMPARE(ids.size(), expected.size());
        for (const QJsonValue& clip : expected)
            QVERIFY(after["clips"].toArray().contains(clip));
        // B had no dictations of its own, so its list must equal A's exactly.
        QCOMPARE(after["dictations"], m_snapshotA["dictations"]);
        QVERIFY(runFolders().isEmpty());
    }
};

int main(int argc, char** argv)
{
    // Decided before any QApplication exists, since runChild() creates its own and a process can
    // have just one.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestBackupKilled test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestBackupKilled.moc"
