/*
 * Runs the key gesture scenario inside the test process, over a long or a short recording, and
 * compares what it prints with the lines each row expects. A row names a fault and its expected
 * lines; keyGestures turns the fault into a seam on the controller, mostly by wrapping its
 * commands, and a second scenario in the same run then reads the history, spool folder and field.
 * Rows with a fault stop after the lines and the verdict. Rows without one go on to check what the
 * run kept, typed and left on disk.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "DictationCheckFixture.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

// The quick tap starts a dictation and the key machine stops it at once.
void tapStops(VoiceController& controller)
{
    // The latch itself is never performed: the stop goes to the keys in its place, and every other
    // command passes through untouched.
    changeCommands(controller, [&controller](const Command& command, const Perform& perform) {
        if (command.kind == Command::Kind::latch)
            controller.keys().fire(DictationAction::stop);
        else
            perform(command);
    });
}

// The toggle key starts quietly, as a modifier held alone does.
void toggleQuietly(VoiceController& controller)
{
    // Only a start that isn't a hold is swapped, so holding to talk still starts as usual and just
    // the toggle's line fails.
    changeCommands(controller, [](const Command& command, const Perform& perform) {
        perform(command.kind == Command::Kind::start && !command.hold ? Command::start(false, true) : command);
    });
}

// Every cancel also keeps an empty, cancelled record.
void cancelKeeps(VoiceController& controller)
{
    changeCommands(controller, [&controller](const Command& command, const Perform& perform) {
        // The real cancel comes first, so the extra record lands after whatever the cancel itself
        // did to the history.
        perform(command);
        if (command.kind != Command::Kind::cancel)
            return;
        DictationRecord record;
        // A fresh id for each cancel, so several cancels in one run add separate records.
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        record.error = VoiceController::cancelledError;
        controller.history().add(record);
    });
}

// Every cancel leaves a file in the spool folder.
void cancelLeavesSpool(VoiceController& controller)
{
    changeCommands(controller, [&controller](const Command& command, const Perform& perform) {
        perform(command);
        if (command.kind != Command::Kind::cancel)
            return;
        const QString spool = controller.history().spoolDirectory();
        // The folder may not be there yet; mkpath also succeeds when it already is.
        QDir().mkpath(spool);
        // A new name each time, so a later cancel doesn't overwrite the file an earlier one left.
        writeFile(QDir(spool).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".spool")),
                  QByteArray(64, '\0'));
    });
}

// Insert again does nothing.
void reinsertDoesNothing(VoiceController& controller)
{
    // The command is dropped before it reaches the controller, so the field misses the text and
    // only that one line fails.
    changeCommands(controller, [](const Command& command, const Perform& perform) {
        if (command.kind != Command::Kind::reinsert)
            perform(command);
    });
}

// Picks the wrapper for a row. The value none also decides that the run must pass and that the end
// state gets checked.
enum class Fault { none, tapStops, toggleQuietly, cancelKeeps, cancelLeavesSpool, reinsertDoesNothing };

} // namespace

// Lets the enum travel through the test table's columns. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TestDictationCheckGestures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
        // The rows rely on 3.4 s as the dividing line: the long recording must reach it and the
        // short one must stay below, or the rows would expect the wrong set of lines.
        QVERIFY(m_recordings.seconds(m_recordings.speech()) >= 3.4);
        QVERIFY(m_recordings.seconds(m_recordings.shortSpeech()) < 3.4);
    }

    void keyGestures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("longSpeech");
        QTest::addColumn<QStringList>("lines");

        // The number given to withVerdict is how many lines fail, so it must follow the failingAt
        // calls: the tap row nests two and says 2, the other faults have one and say 1.
        QTest::newRow("every line passes") << Fault::none << true << withVerdict(keyGestureLines(true), 0);
        QTest::newRow("too short to keep a cancel") << Fault::none << false << withVerdict(keyGestureLines(false), 0);
        // Nothing was heard in the tap, so the second press has nothing to insert.
        QTest::newRow("a tap that starts and stops")
            << Fault::tapStops << false
            << withVerdict(failingAt(failingAt(keyGestureLines(false),
                                               QStringLiteral("a quick tap keeps listening (latched)")),
                                     QStringLiteral("pressing it again inserts")),
                           2);
        QTest::newRow("a quiet toggle start")
            << Fault::toggleQuietly << false
            << withVerdict(failingAt(keyGestureLines(false), QStringLiteral("Alt+Space starts it, pill at once")), 1);
        QTest::newRow("a short cancel that is kept")
            << Fault::cancelKeeps << false
            << withVerdict(failingAt(keyGestureLines(false), QStringLiteral("Esc cancels: nothing inserted or kept")),
                           1);
        QTest::newRow("a spool left behind")
            << Fault::cancelLeavesSpool << true << withVerdict(failingAt(keyGestureLines(true), noSpool), 1);
        QTest::newRow("Insert again does nothing")
            << Fault::reinsertDoesNothing << false
            << withVerdict(failingAt(keyGestureLines(false), QStringLiteral("Insert again types the last dictation")),
                           1);
    }

    void keyGestures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, longSpeech);
        QFETCH(QStringList, lines);
        // Made anew for each row and kept to the end of the test, since the last checks still look
        // in its temporary folder.
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        // The cancelled dictation that was kept, as last seen.
        std::optional<DictationRecord> cancelled;
        const ControllerSeam seam = [&](VoiceController& controller) {
            switch (fault) {
            case Fault::none:
                // Not a fault but a watcher. The check removes the cancelled record before it
                // ends, so a copy is taken at each change; reading the history afterwards would
                // find nothing.
                controller.onHistoryChange = [&controller, &cancelled] {
                    for (const DictationRecord& record : controller.history().records())
                        if (record.error == VoiceController::cancelledError)
                            cancelled = record;
                };
                break;
            case Fault::tapStops:
                tapStops(controller);
                break;
            case Fault::toggleQuietly:
                toggleQuietly(controller);
                break;
            case Fault::cancelKeeps:
                cancelKeeps(controller);
                break;
            case Fault::cancelLeavesSpool:
                cancelLeavesSpool(controller);
                break;
            case Fault::reinsertDoesNothing:
                reinsertDoesNothing(controller);
                break;
            }
        };
        QStringList spoolAfter;
        QString lastText;
        QString field;
        // Runs as a scenario of its own because it needs the run's controller and field. With no
        // record in the history lastText stays empty, which the test later refuses.
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            spoolAfter = folderEntries(run.controller().history().spoolDirectory());
            if (const std::optional<DictationRecord> last = run.controller().history().last())
                lastText = last->text;
            field = run.text();
        };

        // The order of the scenarios matters: look must come after keyGestures to see what that
        // left.
        const Outcome outcome =
            runInProcess(longSpeech ? m_recordings.speech() : m_recordings.shortSpeech(),
                         m_recordings.path(QStringLiteral("gesture-shots")), {&DictationCheck::keyGestures, look}, seam);

        QString why;
        QVERIFY2(linesMatch(outcome.lines, lines, &why), qPrintable(why));
        // Checked apart from the lines, so a run that prints a failure but still reports success
        // is caught.
        QCOMPARE(outcome.passed, fault == Fault::none);
        if (fault != Fault::none)
            return;
        // The long cancel was kept until the check removed it (its recording
        // may come after the last change this test hears of).
        QCOMPARE(cancelled.has_value(), longSpeech);
        if (cancelled)
            QCOMPARE(cancelled->text, QString());
        QCOMPARE(spoolAfter, QStringList());
        // Insert again typed the newest dictation's text.
        QVERIFY(!lastText.isEmpty());
        // The whole field must equal the text, so a second copy or anything left from an earlier
        // gesture fails too.
        QCOMPARE(field, lastText);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

private:
    // Shared by all rows; initTestCase skips the whole class if the recordings couldn't be made.
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckGestures)
#include "TestDictationCheckGestures.moc"
