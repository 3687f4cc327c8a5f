// The backups inside the application controller, over fakes and the sync
// server stand-in: the public edition has none, a wake checks for a due
// backup two minutes later, a link code on an empty computer looks for a
// backup to offer, the settings' actions and their notices, the one restore
// window and its answers, and the relaunch after a restore.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Backup/BackupController.h"
#include "PemzoClipboardKit/Backup/RestoreModel.h"
#include "PemzoClipboardKit/Backup/RestoreWindow.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoPlatform/Power/PowerSource.h"
#include "PemzoPlatform/Process/MemoryChildProcesses.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/SyncEngineRig.h"
#include "Support/SyncTestServer.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>

using namespace pemzo;

// Lets the optional be a test data column, so that it can be stored in a QVariant and read back
// with QFETCH.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Used for both the edition's keychain service and the link written there; if the two differed,
// the controller would start without its link.
const QString service = QStringLiteral("app.pemzo.mac.tests");
const QString token = QStringLiteral("backup-token");
// Notices are compared as whole trace lines: the word notice, the symbol's name, a colon and the
// text.
const QString doneNotice = QStringLiteral("notice checkmark.icloud: Backed up");

// One computer: a personal-edition controller over fakes in a data folder
// of its own, its engine paused, linked to the server when a link is given.
struct Computer {
    // Everything the controller reads at its start is prepared before it is built: the edition,
    // the paused setting and the stored link. The edition override is global, so two computers
    // must not live at the same time; the end of one would clear the edition of the other.
    explicit Computer(const std::optional<LinkCode>& link)
    {
        Edition edition = Edition::personal();
        edition.keychainService = service;
        edition.folderName = QStringLiteral("Pemzo Tests");
        Edition::setCurrentForTesting(edition);
        fakes.defaults.set(SyncEngine::pausedKey, true);
        // Writes the code where the link store looks by default, so the computer starts as one
        // linked earlier. Without a link it starts unlinked, and a test can link it later through
        // the controller.
        if (link)
            (void)fakes.keychain.write(service, LinkStore::defaultAccount, link->encoded().toUtf8());
        AppController::Services services = fakes.tracedServices();
        services.systemEvents = &events;
        services.processes = &processes;
        // Counts the requests to quit, since really quitting would end the test program.
        services.terminate = [this] { ++terminations; };
        controller = std::make_unique<AppController>(std::move(services));
    }
    ~Computer()
    {
        // Destroyed while the edition override still holds and while the fakes, events and
        // processes it points to still exist.
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    void launch() { controller->applicationDidFinishLaunching(); }
    AppState& state() { return controller->state(); }
    AppState::Actions& actions() { return controller->state().actions(); }
    // Dereferences without a check; this works because a Computer is always of the personal
    // edition, while the public one has no backup controller.
    BackupController& backup() { return *controller->backup(); }

    // Adds to the controller's own dictation history with a fresh id, dated one second before the
    // fake clock's now. Call it before launch() when the computer must not count as empty.
    void addDictation(const QString& text)
    {
        DictationRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        record.text = text;
        record.created = fakes.clock.nowMillis() - 1000;
        record.seconds = 1.5;
        controller->history().add(record);
    }

    // Puts the clip straight into the engine's history through the probe, without the pasteboard
    // or a poll. It carries this computer's device name and a fingerprint made from the same text,
    // like a clip copied here.
    void addClip(const QString& text)
    {
        HistoryItem item;
        item.edit().id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        item.edit().kind = HistoryItem::Kind::makeText(text);
        item.edit().device = controller->engine().deviceName();
        item.edit().created = fakes.clock.nowMillis() - 2000;
        item.edit().fingerprint = ClipContent::makeText(text).fingerprint();
        SyncEngineProbe::insert(controller->engine(), item);
    }

    // The trace grows over the whole life of the computer, so a test that checks several steps
    // clears it in between.
    QStringList notices() const { return fakes.trace.filter(QRegularExpression(QStringLiteral("^notice "))); }

    test::ControllerFakes fakes;
    MemorySystemEvents events;
    MemoryChildProcesses processes;
    int terminations = 0;
    // Declared last so that it is also destroyed first among the members, before the things it was
    // lent.
    std::unique_ptr<AppController> controller;
};

} // namespace

class TestAppControllerBackup : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SyncTestServer> m_server;

    // Every computer of a test gets the same token and key, which is how one can find and read the
    // backup another has made.
    LinkCode link() const { return LinkCode{m_server->url(), token, QByteArray(32, '\x2a'), 1}; }

    // Counts finished uploads by their manifest, so a backup with several files still counts as
    // one. Each request adds 1 only if its method, the start of its path and its end all match.
    qsizetype manifestsSent() const
    {
        qsizetype count = 0;
        for (const test::SyncTestServer::Request& request : m_server->requests())
            count += request.method == "PUT" && request.path.startsWith(QStringLiteral("/v1/backup"))
                && request.path.endsWith(QStringLiteral("/manifest"));
        return count;
    }

    // A computer with a clip and a dictation backs up by its action, then goes.
    void backUpElsewhere()
    {
        // The computer is gone when this returns, and its edition override with it, so the caller
        // can then create its own. A timeout below ends only this helper, not the test that called
        // it.
        Computer a(link());
        a.launch();
        a.addClip(QStringLiteral("from the other computer"));
        a.addDictation(QStringLiteral("said on the other computer"));
        a.actions().backUpNow();
        QTRY_COMPARE_WITH_TIMEOUT(a.notices(), QStringList{doneNotice}, 20000);
    }

private Q_SLOTS:
    // The tests compare whole sentences, which must not vary with the language and number format
    // of the computer running them.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // A new server for each test and data row, so no backup, logged request or fault is carried
    // over to the next.
    void init()
    {
        m_server = std::make_unique<test::SyncTestServer>();
        QVERIFY(m_server->start());
        m_server->addToken(token);
    }

    // Runs after the test function has returned, when its computers are already destroyed, so none
    // loses its server while in use.
    void cleanup() { m_server.reset(); }

    void thePublicEditionChangesNothing()
    {
        test::ControllerFakes fakes;
        AppController::Services services = fakes.tracedServices();
        MemorySystemEvents events;
        services.systemEvents = &events;
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        QVERIFY(!controller.backup());
        // The launch does pass the backup step; in this edition it just creates nothing there, and
        // nothing watches for a wake.
        QVERIFY(fakes.trace.contains(QStringLiteral("launch.backups")));
        QCOMPARE(events.observerCount(), 0);
        AppState::Actions& actions = controller.state().actions();
        // The actions stay callable without a backup controller: they store no setting and show no
        // notice, even after the wait that gives late effects time to appear.
        actions.setBackupAuto(false);
        actions.backUpNow();
        actions.restoreBackup();
        QTest::qWait(50);
        QVERIFY(!controller.state().backupAvailable());
        QVERIFY(!fakes.defaults.object(BackupController::autoKey).isValid());
        QVERIFY(fakes.trace.filter(QStringLiteral("notice ")).isEmpty());
        Edition::setCurrentForTesting(std::nullopt);
    }

    void theStateFollowsTheController()
    {
        Computer c(link());
        c.launch();
        QVERIFY(c.state().backupAvailable());
        // Without stored settings, automatic backups are on and recordings are left out.
        QVERIFY(c.state().backupAuto());
        QVERIFY(!c.state().backupRecordings());
        QCOMPARE(c.state().backupSummary(), QStringLiteral("Not backed up yet"));
        // A switch is stored, and the field follows through the change callback.
        c.actions().setBackupAuto(false);
        c.actions().setBackupRecordings(true);
        // Checked without waiting, since both the stored value and the state change within the
        // action's own call.
        QVERIFY(!c.fakes.defaults.boolValue(BackupController::autoKey));
        QVERIFY(c.fakes.defaults.boolValue(BackupController::recordingsKey));
        QVERIFY(!c.state().backupAuto());
        QVERIFY(c.state().backupRecordings());
    }

    void aWakeChecksTwoMinutesLater()
    {
        // This asks the real computer, not a fake, so the test cannot choose the answer.
        if (PowerSource::system().onBattery())
            QSKIP("this computer runs on battery, when no backup is due");
        Computer c(link());
        c.addDictation(QStringLiteral("something to back up"));
        c.launch();
        QCOMPARE(c.events.observerCount(), 1);
        c.events.systemWoke();
        // The delay runs on the fake clock: nothing at 119 s, and the one second more that makes
        // 120 s starts the backup within the call. Only the upload after it takes real time, hence
        // the long timeout.
        c.fakes.clock.advance(119);
        QVERIFY(!c.state().backupRunning());
        c.fakes.clock.advance(1);
        QVERIFY(c.state().backupRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!c.state().backupRunning(), 20000);
        QCOMPARE(manifestsSent(), 1);
        QVERIFY(c.fakes.defaults.doubleValue(BackupController::lastSuccessKey) > 0);
        // An automatic backup says nothing.
        QVERIFY(c.notices().isEmpty());
    }

    // A new link code on a computer with nothing of its own looks for a backup to offer.
    void aLinkCodeLooksForAnOffer_data()
    {
        // Either kind of content is enough to stop the search, so each is tried alone beside the
        // empty computer.
        QTest::addColumn<bool>("clip");
        QTest::addColumn<bool>("dictation");
        QTest::newRow("empty") << false << false;
        QTest::newRow("a clip") << true << false;
        QTest::newRow("a dictation") << false << true;
    }

    void aLinkCodeLooksForAnOffer()
    {
        QFETCH(bool, clip);
        QFETCH(bool, dictation);
        // In every row the server has a backup to offer, so whether a window appears depends only
        // on what the second computer holds.
        backUpElsewhere();
        Computer b(std::nullopt);
        b.launch();
        if (dictation)
            b.addDictation(QStringLiteral("mine"));
        if (clip) {
            // A clip of the history the link keeps starts the check too; the link clears it, not the history.
            b.addClip(QStringLiteral("mine"));
        }
        // An empty result means the code was accepted; otherwise it would hold the problem.
        QCOMPARE(b.controller->link(link().encoded()), std::nullopt);
        const bool empty = !clip && !dictation;
        // Whether to look is decided before link() returns, so the trace can be read at once. Only
        // the server's answer, and with it the window, comes later.
        QCOMPARE(b.fakes.trace.contains(QStringLiteral("lookForBackup")), empty);
        if (empty) {
            QTRY_VERIFY_WITH_TIMEOUT(b.controller->restoreWindow(), 20000);
            QVERIFY(b.fakes.trace.contains(QStringLiteral("showRestore offer")));
            QVERIFY(b.controller->restoreWindow()->isVisible());
            QCOMPARE(b.controller->restoreWindow()->model().phase(), RestoreModel::Phase(RestoreModel::Offer{}));
            // The one clip is the other computer's, so the offer shows that backup and not
            // something of this one.
            QCOMPARE(b.controller->restoreWindow()->model().manifest().stats.clips, 1);
        } else {
            // A window that must not appear can't be waited for, so this allows some real time
            // before checking that there is none.
            QTest::qWait(300);
            QVERIFY(!b.controller->restoreWindow());
        }
    }

    void notices()
    {
        Computer c(link());
        // With a dictation of its own the computer gets no offer at launch, which would otherwise
        // open the restore window that must be absent below.
        c.addDictation(QStringLiteral("something to back up"));
        c.launch();
        // None yet: "Restore…" says so and opens nothing.
        c.actions().restoreBackup();
        QTRY_COMPARE_WITH_TIMEOUT(c.notices(), QStringList{"notice icloud.slash: There's no computer backup yet."},
                                  20000);
        QVERIFY(!c.controller->restoreWindow());
        c.fakes.trace.clear();

        // Two at once: one backup, one notice.
        c.actions().backUpNow();
        c.actions().backUpNow();
        QTRY_VERIFY_WITH_TIMEOUT(!c.state().backupRunning(), 20000);
        // Leaves time for a second notice, which would break the comparison with the list of one.
        QTest::qWait(50);
        QCOMPARE(c.notices(), QStringList{doneNotice});
        QCOMPARE(manifestsSent(), 1);
        c.fakes.trace.clear();

        // Only PUT requests under the backup's path are refused, so the failure comes from the
        // upload while reads still get through.
        m_server->addFault("PUT", QStringLiteral("/v1/backup/.*"), {.status = 500}, 100);
        c.actions().backUpNow();
        // The server's answer is shown in both places: in the notice at once, and at the end of
        // the settings' summary, where it stays.
        QTRY_COMPARE_WITH_TIMEOUT(c.notices(),
                                  QStringList{"notice exclamationmark.icloud: Backup failed: The sync server answered 500."},
                                  20000);
        QVERIFY(c.state().backupSummary().endsWith(QStringLiteral("The last try failed: The sync server answered 500.")));
    }

    // Not Now answers the offer; from "Restore…" it only closes; the close box records nothing.
    void answers_data()
    {
        QTest::addColumn<bool>("fromOffer");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answered");
        QTest::newRow("offer, Not Now") << true << "notNow" << true;
        QTest::newRow("offer, close box") << true << "close" << false;
        QTest::newRow("Restore…, Not Now") << false << "notNow" << false;
    }

    void answers()
    {
        QFETCH(bool, fromOffer);
        QFETCH(QString, how);
        QFETCH(bool, answered);
        backUpElsewhere();
        Computer b(link());
        // Content of its own keeps this computer from being offered the backup at launch, so the
        // window in these rows comes only from the action below.
        if (!fromOffer)
            b.addDictation(QStringLiteral("mine"));
        b.launch();
        if (!fromOffer)
            b.actions().restoreBackup();
        QTRY_VERIFY_WITH_TIMEOUT(b.controller->restoreWindow(), 20000);
        RestoreWindow* window = b.controller->restoreWindow();
        QVERIFY(window->isVisible());
        if (how == u"close")
            window->close();
        else
            window->model().notNow();
        // The window is hidden but not yet deleted here, whichever way it was closed, so the
        // pointer can still be used.
        QVERIFY(!window->isVisible());
        QCOMPARE(b.fakes.defaults.string(BackupController::offerAnsweredKey).has_value(), answered);
        // The offer survives in one row only, the one closed by its box. Not Now uses it up, and
        // the window opened from the settings never had one.
        QCOMPARE(b.backup().offer().has_value(), fromOffer && !answered);
    }

    void oneRestoreWindowAtATime()
    {
        backUpElsewhere();
        Computer b(link());
        b.addDictation(QStringLiteral("mine"));
        b.launch();
        b.actions().restoreBackup();
        QTRY_VERIFY_WITH_TIMEOUT(b.controller->restoreWindow(), 20000);
        // A QPointer turns null when its window is deleted, so the check below shows that the
        // first window is really gone and not just replaced in the controller.
        QPointer<RestoreWindow> first = b.controller->restoreWindow();
        b.actions().restoreBackup();
        // While the first window lives this waits for a different one; once it is deleted,
        // first.data() is null and any new window passes.
        QTRY_VERIFY_WITH_TIMEOUT(b.controller->restoreWindow() != first.data(), 20000);
        QVERIFY(!first);
        QVERIFY(b.controller->restoreWindow()->isVisible());
        QCOMPARE(b.fakes.trace.filter(QStringLiteral("showRestore")).size(), 2);
    }

    // Restored, then 2.5 s later the shell starts the program again and this copy ends, started or not.
    void aRestoreRelaunches_data()
    {
        // An empty value lets the launch succeed; ENOENT makes it fail as if the shell were not
        // found.
        QTest::addColumn<std::optional<int>>("launchError");
        QTest::newRow("started") << std::optional<int>();
        QTest::newRow("not started") << std::optional<int>(ENOENT);
    }

    void aRestoreRelaunches()
    {
        QFETCH(std::optional<int>, launchError);
        backUpElsewhere();
        Computer b(link());
        b.processes.launchError = launchError;
        b.launch();
        // The computer is linked and empty, so the window opens by itself after the launch.
        QTRY_VERIFY_WITH_TIMEOUT(b.controller->restoreWindow(), 20000);
        RestoreModel& model = b.controller->restoreWindow()->model();
        model.restore();
        // The phase changes within restore() itself; the work then goes on, and its end is waited
        // for below.
        QVERIFY(std::holds_alternative<RestoreModel::Running>(model.phase()));
        QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<RestoreModel::Done>(model.phase()), 20000);
        QCOMPARE(std::get<RestoreModel::Done>(model.phase()).message,
                 QStringLiteral("Back: 1 clip, 1 dictation, your settings, shortcuts and styles. Pemzo Clipboard "
                                "restarts in a moment to use your settings."));
        // The clip and the dictation are already in the running program, before any restart.
        QCOMPARE(b.controller->engine().history().size(), 1);
        QCOMPARE(b.state().dictationCount(), 1);
        // Restoring counts as an answer too, so the same backup is not left open as an offer.
        QVERIFY(b.fakes.defaults.string(BackupController::offerAnsweredKey).has_value());

        // 2.4 s and then 0.1 s on the fake clock put the checks just before the delay of 2.5 s and
        // at its end.
        b.fakes.clock.advance(2.4);
        QVERIFY(b.processes.launches().isEmpty());
        QCOMPARE(b.terminations, 0);
        b.fakes.clock.advance(0.1);
        QCOMPARE(b.processes.launches().size(), 1);
        const MemoryChildProcesses::Launch& launch = b.processes.launches().first();
        // After -c and the script, the shell takes the next argument as $0, so the program's path
        // travels apart from the script and needs no escaping. The sleep gives this copy time to
        // end, and exec then replaces the shell with the new one.
        QCOMPARE(launch.program, QStringLiteral("/bin/sh"));
        QCOMPARE(launch.arguments, (QStringList{"-c", "sleep 1; PEMZO_RELAUNCHED=1 exec \"$0\"",
                                                QCoreApplication::applicationFilePath()}));
        // A failed launch is recorded as well, but without a child. The program quits in both
        // cases, so the number of terminations is 1 either way.
        QCOMPARE(launch.child != nullptr, !launchError);
        QCOMPARE(b.terminations, 1);
    }
};

// Written out instead of using QTEST_MAIN because TMPDIR has to be set before the application and
// the test exist. The temporary folder is declared first, so it is removed last, after both are
// gone.
int main(int argc, char** argv)
{
    // The runs' folders lie in a temporary folder of this test's own, where
    // the sweep at start finds no other program's.
    QTemporaryDir temporary;
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    QApplication app(argc, argv);
    TestAppControllerBackup test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestAppControllerBackup.moc"
