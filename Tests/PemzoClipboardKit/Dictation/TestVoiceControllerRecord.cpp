// A take's record and the saving of its recording: the fields the record
// takes from the take, a keyring that refuses and comes back, a dictation
// deleted while its recording waits, and the password test of the clipboard.

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "Support/LogCapture.h"
#include "TakeRig.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Drives a VoiceController on a rig whose keychain can be locked and whose clock is moved by hand,
// and checks the record made from a take and what becomes of a recording that couldn't be stored.
// The retry tests share one path: lock the keychain, build the controller, keep a take, wait until
// its id is among the unsaved recordings, then move the clock by 30 for the next try. What
// happened is read from the history record, the spool file, the captured log and the shared
// problem log. The clipboard tests at the end need no controller.
const QString saveProblem =
    QStringLiteral("a recording couldn't be saved yet (the keyring or the disk); trying again");
// Only the beginning of the logged line: matching() hands back the whole line, which goes on with
// the spool and the time of the next try.
const QString retryLine = QStringLiteral("couldn't keep a dictation's recording");
// The text under which the rig's scheduler notes a request for the retry timer. Counting it shows
// how often the timer was asked for, so 1 after several failures means they share one timer.
const QString retryTimer = QStringLiteral("every 30 ~5");

// Counts over the whole shared log, with whatever earlier tests in this process left there, so
// callers compare with a count taken beforehand and not with a fixed number.
int problemsSaying(const QString& message)
{
    int count = 0;
    for (const ProblemLog::Entry& entry : ProblemLog::shared().recent())
        if (entry.area == QLatin1String("dictation") && entry.message == message)
            ++count;
    return count;
}


} // namespace

class TestVoiceControllerRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each data row as well, so the edition is set anew
    // every time and the override doesn't outlast the row.
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void theRecordOfATake_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("heard");    // "-": none
        QTest::addColumn<QString>("app");      // "-": none
        QTest::addColumn<QString>("appName");  // "-": none
        QTest::addColumn<QString>("mode");
        QTest::newRow("heard as typed") << "plain" << "-" << "org.example.Editor" << "Editor" << "Message";
        QTest::newRow("heard otherwise") << "heard" << "hello world" << "org.example.Editor" << "Editor" << "Message";
        QTest::newRow("no target") << "noTarget" << "-" << "-" << "-" << "Message";
        QTest::newRow("an app without a name") << "noName" << "-" << "org.example.Editor" << "-" << "Message";
        QTest::newRow("stopped as heard") << "raw" << "-" << "org.example.Editor" << "Editor"
                                          << "Plain (stopped as heard)";
    }
    void theRecordOfATake()
    {
        QFETCH(QString, row);
        QFETCH(QString, heard);
        QFETCH(QString, app);
        QFETCH(QString, appName);
        QFETCH(QString, mode);
        // Turns "-" into no value, so a row can tell a field that must be unset from one that
        // holds a text.
        const auto optional = [](const QString& value) {
            return value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value);
        };
        TakeRig rig;
        VoiceController& c = rig.make();
        Take take;
        take.id = QStringLiteral("3f2c1b9e-0000-4000-8000-000000000001");
        take.started = rig.clock.nowMillis();
        take.target = rig.editorTarget();
        take.mode = DictationMode::message();
        take.model = QStringLiteral("Your voice 3");
        take.input = QStringLiteral("raw, Standard");
        if (row == QLatin1String("noTarget"))
            take.target.reset();
        if (row == QLatin1String("noName"))
            take.target->context.app.clear();
        if (row == QLatin1String("raw"))
            take.polish = false;
        // The take began at the earlier reading, so 2.5 s on the clock become the record's
        // seconds, while created takes the new reading: the moment the record is made, not the
        // start of the take.
        rig.clock.advance(2.5);
        // Only the "heard" row passes a second text that differs, "hello world" against "Hello
        // world."; the other rows pass the same text twice and expect heard to stay unset.
        const DictationRecord record = c.dictationRecord(QStringLiteral("Hello world."),
                                                         row == QLatin1String("heard") ? heard : QStringLiteral("Hello world."),
                                                         take, std::nullopt);
        QCOMPARE(record.id, take.id);
        QCOMPARE(record.text, QStringLiteral("Hello world."));
        QCOMPARE(record.heard, optional(heard));
        QCOMPARE(record.app, optional(app));
        QCOMPARE(record.appName, optional(appName));
        QCOMPARE(record.created, rig.clock.nowMillis());
        QCOMPARE(record.seconds, 2.5);
        QCOMPARE(record.mode, std::optional<QString>(mode));
        QCOMPARE(record.model, std::optional<QString>(QStringLiteral("Your voice 3")));
        QCOMPARE(record.polishedBy, std::nullopt);
        QCOMPARE(record.error, std::nullopt);
        // A new record has neither file nor peaks; both come with the saving of the recording,
        // which the tests below follow.
        QCOMPARE(record.audio, std::nullopt);
        QCOMPARE(record.peaks, std::nullopt);
        // The finishing step sets the input.
        QCOMPARE(record.input, std::nullopt);
        // The same take with a name as the last argument: polishedBy comes from the call and not
        // from the take.
        QCOMPARE(c.dictationRecord({}, {}, take, QStringLiteral("Groq")).polishedBy,
                 std::optional<QString>(QStringLiteral("Groq")));
    }

    // The keyring refuses the history's key: the record waits in memory
    // without its recording, one problem says so, and every 30 s the save is
    // tried again until it works.
    void aRefusingKeyringKeepsTheRecordAndTriesAgain()
    {
        TakeRig rig;
        // Locked before build(), so that the key can't be fetched while the keyring is still open.
        rig.keychain.setLocked(true);
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        // A different entry goes in first: should the same problem be the last one left by an
        // earlier test, the log would fold the new one into it and the count wouldn't rise.
        ProblemLog::shared().add(QStringLiteral("test"), QStringLiteral("a test begins"));
        const int problemsBefore = problemsSaying(saveProblem);

        const TakeRig::Kept kept = rig.keep(QStringLiteral("keep me"));
        QVERIFY(kept.take);
        QVERIFY(QFile::exists(kept.spool));
        QCOMPARE(rig.record(kept.take)->text, QStringLiteral("keep me"));
        // Waits in real time, at most 20 s, for the first save to fail; the tries after it are set
        // off by advance().
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings(), QStringList{kept.take->id}, 20000);
        QCOMPARE(problemsSaying(saveProblem), problemsBefore + 1);
        QCOMPARE(log.matching(retryLine),
                 QStringList{QStringLiteral(
                     "couldn't keep a dictation's recording; its spool stays for the next launch; trying again in 30 s")});
        QVERIFY(c->retryingSaves());
        QCOMPARE(rig.scheduler.requests.count(retryTimer), 1);

        // Still refused 30 s later: logged again, no second problem (another
        // problem in between, so the log's own folding of repeats can't hide one).
        ProblemLog::shared().add(QStringLiteral("test"), QStringLiteral("something else"));
        rig.clock.advance(30);
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(retryLine).size(), 2, 20000);
        QTRY_COMPARE(c->unsavedRecordings(), QStringList{kept.take->id});
        QCOMPARE(problemsSaying(saveProblem), problemsBefore + 1);
        QVERIFY(rig.record(kept.take) && !rig.record(kept.take)->audio);
        QVERIFY(QFile::exists(kept.spool));

        // The keyring opens: the next try attaches the recording and deletes the spool.
        rig.keychain.setLocked(false);
        // Taken before the try, so that the rise checked below can only come from the recording
        // being attached.
        const int changes = rig.historyChanges;
        rig.clock.advance(30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.record(kept.take)->audio.has_value(), 20000);
        const DictationRecord record = *rig.record(kept.take);
        QCOMPARE(record.seconds, 1.0);
        QVERIFY(record.peaks && !record.peaks->isEmpty());
        // The record holds a bare file name, which has meaning only together with
        // audioDirectory().
        QVERIFY(QFile::exists(QDir(c->history().audioDirectory()).filePath(*record.audio)));
        // Polled, since the spool may go a moment after the record has its recording; the other
        // order could lose the sound if the program ended in between.
        QTRY_VERIFY(!QFile::exists(kept.spool));
        QTRY_VERIFY(rig.historyChanges > changes);
        QVERIFY(c->unsavedRecordings().isEmpty());
        // One more tick finds nothing waiting and the timer stops.
        QVERIFY(c->retryingSaves());
        rig.clock.advance(30);
        QVERIFY(!c->retryingSaves());
        // One line for each of the two refusals; the try that worked and the tick that found
        // nothing added none.
        QCOMPARE(log.matching(retryLine).size(), 2);
    }

    void aDeletedDictationsRecordingIsLetGo()
    {
        TakeRig rig;
        rig.keychain.setLocked(true);
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        const TakeRig::Kept kept = rig.keep(QStringLiteral("delete me"));
        QVERIFY(kept.take);
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings(), QStringList{kept.take->id}, 20000);
        // Removed only once the failed save has put it among the waiting ones; sooner, the test
        // wouldn't reach the case of a waiting recording without a record.
        c->history().remove(kept.take->id);
        QVERIFY(!rig.record(kept.take));
        rig.keychain.setLocked(false);
        // The checks below follow without polling, so the tick itself has to let the recording go.
        rig.clock.advance(30);
        // The try finds no record: nothing kept, logged or stored.
        QVERIFY(c->unsavedRecordings().isEmpty());
        QVERIFY(!QFile::exists(kept.spool));
        QCOMPARE(log.matching(retryLine).size(), 1);
        // A stored recording is named after its dictation's id, so this is the file that a save in
        // spite of the deletion would have left.
        QVERIFY(!QFile::exists(QDir(c->history().audioDirectory()).filePath(kept.take->id + QStringLiteral(".bin"))));
        rig.clock.advance(30);
        QVERIFY(!c->retryingSaves());
    }

    // Two recordings fail; one then saves while the other fails again: only
    // that one waits, behind the one timer.
    void twoFailOneRecovers()
    {
        TakeRig rig;
        rig.keychain.setLocked(true);
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        ProblemLog::shared().add(QStringLiteral("test"), QStringLiteral("a test begins"));
        const int problemsBefore = problemsSaying(saveProblem);
        const TakeRig::Kept first = rig.keep(QStringLiteral("first"));
        rig.clock.advance(0.5);
        const TakeRig::Kept second = rig.keep(QStringLiteral("second"));
        QVERIFY(first.take && second.take);
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings().size(), 2, 20000);
        QCOMPARE(rig.scheduler.requests.count(retryTimer), 1);
        // How many problems the two first failures add is left open, as long as it is more than
        // none; this count is then the mark that the failing retry mustn't pass.
        const int problems = problemsSaying(saveProblem);
        QVERIFY(problems > problemsBefore);
        ProblemLog::shared().add(QStringLiteral("test"), QStringLiteral("something else"));

        // The keyring opens, but the second's file can't be written.
        rig.keychain.setLocked(false);
        // Puts a folder where the second's file has to go. A folder can't be opened for writing as
        // a file, so this save fails although the key is there, and the first one isn't touched.
        QVERIFY(QDir().mkpath(QDir(c->history().audioDirectory()).filePath(second.take->id + QStringLiteral(".bin"))));
        rig.clock.advance(30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.record(first.take)->audio.has_value(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings(), QStringList{second.take->id}, 20000);
        QVERIFY(!rig.record(second.take)->audio);
        QTRY_VERIFY(!QFile::exists(first.spool));
        QVERIFY(QFile::exists(second.spool));
        // Still the one request from the first failure: a try that fails again goes on with the
        // running timer and doesn't ask for another.
        QCOMPARE(rig.scheduler.requests.count(retryTimer), 1);
        QVERIFY(c->retryingSaves());
        QCOMPARE(problemsSaying(saveProblem), problems);
    }

    void isPassword_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("password");
        QTest::newRow("concealed") << QStringList{PasteboardType::string, PasteboardType::concealed} << true;
        // This row has no concealed type, so the manager's own type has to be enough.
        QTest::newRow("a password manager's item")
            << QStringList{PasteboardType::string, QStringLiteral("com.agilebits.onepassword")} << true;
        QTest::newRow("plain text") << QStringList{PasteboardType::string, PasteboardType::html} << false;
        QTest::newRow("empty") << QStringList{} << false;
    }
    void isPassword()
    {
        QFETCH(QStringList, types);
        QFETCH(bool, password);
        MemoryPasteboard board;
        // The "empty" row leaves the board without an item, rather than with an item that has no
        // types.
        if (!types.isEmpty()) {
            PasteboardItem item;
            // The data is "x" for every type, so the answer can only come from the types.
            for (const QString& type : types)
                item.setData(type, "x");
            board.setItems({item});
        }
        QCOMPARE(VoiceController::isPassword(board), password);
    }

    // A KDE password manager's hint, through the system clipboard's adapter.
    void aKdePasswordHintIsAPassword()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        auto* mime = new QMimeData;
        mime->setText(QStringLiteral("hunter2"));
        mime->setData(PasteboardType::kdePasswordHintMime, PasteboardType::kdePasswordHintSecret);
        // The clipboard takes ownership of the mime data, so it isn't deleted here.
        clipboard->setMimeData(mime);
        const QMimeData* held = clipboard->mimeData();
        // Read back first: if the platform dropped the hint, a false from isPassword() would say
        // nothing about isPassword().
        if (!held || !held->hasFormat(PasteboardType::kdePasswordHintMime))
            QSKIP("this platform keeps no clipboard in the process");
        QtPasteboard board(clipboard);
        QVERIFY(VoiceController::isPassword(board));
        // Setting a text replaces all of the clipboard's data, the hint included. The same adapter
        // is asked again, so it has to look at the clipboard anew and not keep its first answer.
        clipboard->setText(QStringLiteral("plain"));
        QVERIFY(!VoiceController::isPassword(board));
    }
};

// The clipboard needs a QGuiApplication, which QTEST_MAIN makes in a program built with Qt's GUI
// module.
QTEST_MAIN(TestVoiceControllerRecord)
#include "TestVoiceControllerRecord.moc"
