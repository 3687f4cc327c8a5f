/*
 * Runs the dictation check with faults planted on purpose and compares what it prints with the
 * lines expected for each fault, so a check that passes no matter what would be caught. The
 * in-process tests hand DictationCheck::run a set of seams: one function that alters the
 * controller, and a list of scenarios, where a test's own scenario after the real one can look at
 * the run's state from inside. The program test starts the built executable instead and looks at
 * its lines, exit status and peak memory. The tests share one temporary folder, filled in
 * initTestCase, and then look for anything the check left behind.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "DictationCheckFixture.h"

#include "Support/FolderSnapshot.h"
#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using namespace pemzo::test::DictationCheckFixture;

// Every start shows the pill at once, as if a modifier held alone were a
// shortcut pressed.
void pillAtOnce(VoiceController& controller)
{
    // Rebuilds a start with the same hold but quiet off, and hands on the other commands as they
    // came. The later confirm therefore still arrives, for a pill that is already up.
    changeCommands(controller, [](const Command& command, const Perform& perform) {
        perform(command.kind == Command::Kind::start ? Command::start(command.hold, false) : command);
    });
}

// A quiet start waits for the key machine's confirmation: recording starts
// with the pill.
void recordingWithThePill(VoiceController& controller)
{
    // Shared, because the lambda outlives this function and has to remember the held-back start
    // from one command to the next.
    auto waiting = std::make_shared<std::optional<Command>>();
    changeCommands(controller, [waiting](const Command& command, const Perform& perform) {
        // Only a quiet start is held back. A start that isn't quiet, or a confirm with nothing
        // waiting, falls through to the last branch unchanged.
        if (command.kind == Command::Kind::start && command.quiet) {
            *waiting = command;
        } else if (command.kind == Command::Kind::confirm && *waiting) {
            // The confirm itself is swallowed: the start takes its place, with quiet off, so
            // recording and pill begin together.
            perform(Command::start((*waiting)->hold, false));
            // Emptied so that a second confirm is passed on as a confirm and doesn't start another
            // recording.
            waiting->reset();
        } else {
            perform(command);
        }
    });
}

// The pill's window is put off every screen once it shows.
void pillOffScreen(VoiceController& controller)
{
    DictationPill& pill = controller.pill();
    // The model is also the context object, so the connection ends with it. The move is repeated
    // on each phase change, because the panel may not exist yet at the earlier ones.
    QObject::connect(&pill.model(), &PillModel::phaseChanged, &pill.model(), [&pill] {
        if (QWidget* panel = pill.panel())
            panel->move(-100000, -100000);
    });
}

// One planted fault per data row. scenarioThrows is carried out by the test's own scenario, the
// others by changing the controller.
enum class Fault { none, pillAtOnce, recordingWithThePill, pillOffScreen, scenarioThrows };

} // namespace

// Lets Fault be a test data column. The macro specialises a Qt template, so it has to stand at
// global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Fault)

class TestDictationCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Writes the recordings the tests below read from m_dir. A skip here skips the whole class, so
    // without speech not even the tests that don't need it are run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const VoiceAssets::Speech speech = VoiceAssets::speak(
            {QStringLiteral("Remind me to call my mother tomorrow morning, then book the train to Manchester.")}, 0,
            0.3, 0.3);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        writeFile(m_dir.filePath(QStringLiteral("speech.wav")), WavFiles::floatWav(speech.samples));
        // The rate is the wanted 16000 Hz and only the channel count of 2 is wrong, which is what
        // unreadableRecording expects to be told. The two samples make one stereo frame.
        writeFile(m_dir.filePath(QStringLiteral("bad.wav")),
                  WavFiles::riff(WavFiles::fmt(1, 2, 16000, 16) + WavFiles::chunk("data", WavFiles::pcm16({1, 2}))));
    }

    // The check in this process, offscreen, over a made-up owner with the
    // generated model: its words mean nothing, so a word-for-word line is
    // left to the real-model run.
    void inProcess_data()
    {
        // The lines are regular expressions, matched one by one against the printed ones. The
        // number given to withVerdict is how many failures the closing verdict should count.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("every line passes") << Fault::none << withVerdict(holdToTalkLines(), 0);
        QTest::newRow("the pill at once on a modifier hold")
            << Fault::pillAtOnce
            << withVerdict(failingAt(holdToTalkLines(), QStringLiteral("quietly at first: Right Alt might be a modifier")),
                           1);
        // Its text holds the measured delay.
        QStringList late = holdToTalkLines();
        // The pattern takes 140.0 to 299.9 ms: 1[4-9]\d covers 140 to 199 and 2\d\d covers 200 to
        // 299. A delay of 95.0 ms wouldn't match, as it would mean the fault had no effect.
        late[1] = QStringLiteral("FAIL recording starts on the key press \\((1[4-9]\\d|2\\d\\d)\\.\\d ms from the key "
                                 "event to the recording\\)");
        QTest::newRow("recording only with the pill") << Fault::recordingWithThePill << withVerdict(late, 1);
        // Its four window lines and the detail line of the focus become one detail line.
        QStringList offScreen = holdToTalkLines();
        // Looks the line up by its text, so lines added before it don't matter. The five lines
        // removed after it must stay in step with holdToTalkLines.
        const qsizetype shown = offScreen.indexOf(ok(QStringLiteral("after a moment held alone, the pill shows")));
        offScreen.remove(shown + 1, 5);
        offScreen.insert(shown + 1, QStringLiteral("     the pill has no window on a screen, so its window lines weren't "
                                                   "checked"));
        // The verdict still counts 0 failures: window lines that couldn't be checked are reported
        // as a detail, not as failed.
        QTest::newRow("the pill off every screen")
            << Fault::pillOffScreen << withVerdict(offScreen, 0);
        // The throw comes from the second scenario, so the hold-to-talk lines are all printed
        // before the failure, and the exception counts as one failure in the verdict.
        QTest::newRow("a scenario that throws")
            << Fault::scenarioThrows
            << (holdToTalkLines() << QStringLiteral("failed: the scenario broke")
                               << QStringLiteral("Dictation check: 1 failed"));
    }

    void inProcess()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // A folder of its own for each row, so the pictures counted below can't come from another
        // row. Its parents don't exist yet either, so the check has to create the whole path.
        const QString into = m_dir.filePath(QStringLiteral("shots/%1/deeper").arg(QTest::currentDataTag()));
        // Taken before the run, to be compared with the same folder afterwards.
        const FolderSnapshot dataBefore(owner.dataFolder());

        DictationCheck::Seams seams;
        if (fault == Fault::pillAtOnce)
            seams.controller = &pillAtOnce;
        if (fault == Fault::recordingWithThePill)
            seams.controller = &recordingWithThePill;
        if (fault == Fault::pillOffScreen)
            seams.controller = &pillOffScreen;
        // What the check's own pasteboard and sync engine hold after the dictation.
        QString afterText;
        QByteArray afterFormatting;
        QStringList clips;
        // Starts at -1 so that a scenario that didn't run can't be mistaken for one that found 0
        // items.
        int itemsDuring = -1;
        // Copies what it needs into locals, which are compared once the run is over. A QCOMPARE in
        // here would return from the lambda only, and the test would carry on.
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            afterText = run.pasteboard().string().value_or(QString());
            afterFormatting = run.pasteboard().data(PasteboardType::rtf).value_or(QByteArray());
            for (const HistoryItem& item : run.engine().history())
                clips.append(item.text().value_or(QString()));
            clips.removeAll(QStringLiteral("WHAT WAS COPIED BEFORE"));
            itemsDuring = checkItems(owner);
            // Thrown after the readings above, so the comparisons below hold for this row as well.
            if (fault == Fault::scenarioThrows)
                throw std::runtime_error("the scenario broke");
        };
        // The order matters: look has to come second to see the pasteboard and history as the
        // dictation left them.
        seams.scenarios = QList<DictationCheck::Scenario>{&DictationCheck::holdToTalk, look};
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        const bool passed =
            DictationCheck::run(m_dir.filePath(QStringLiteral("speech.wav")), into, std::nullopt, false, seams, out);

        QString why;
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        // The returned result has to agree with the last expected line, which covers passing and
        // failing rows with one comparison.
        QCOMPARE(passed, lines.last() == DictationCheck::passedVerdict);
        for (const QString& shot : shots) {
            const QImage picture(QDir(into).filePath(shot + QStringLiteral(".png")));
            QVERIFY2(!picture.isNull() && picture.width() > 0, qPrintable(shot));
        }
        // Together with the loop above, this means the folder holds the expected pictures and
        // nothing else, in the failing rows too.
        QCOMPARE(folderEntries(into).size(), shots.size());
        QCOMPARE(afterText, QStringLiteral("WHAT WAS COPIED BEFORE"));
        QCOMPARE(afterFormatting, QByteArray("{\\rtf1 bold}"));
        // The copy before was seen and kept; the dictation never was.
        QCOMPARE(clips, QStringList());
        // One item exists while the check runs and, further down, none once it has returned. The
        // first number shows that checkItems can see the item at all, which gives the later 0 its
        // meaning.
        QCOMPARE(itemsDuring, 1);

        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
        QCOMPARE(dataBefore.changesIn(FolderSnapshot(owner.dataFolder())), QStringList());
        QVERIFY(QFileInfo(into).isDir());
    }

    // One whole dictation as the later scenarios take it: the field's text,
    // and the time from letting go to the first text (-1 when none came).
    void holdAndSay_data()
    {
        QTest::addColumn<bool>("pastes");

        QTest::newRow("the text comes") << true;
        QTest::newRow("no text within 20 s") << false;
    }

    // Calls Run::holdAndSay from a scenario and compares its answer with what the history kept,
    // once with pasting as it is and once with the paste press made to do nothing.
    void holdAndSay()
    {
        QFETCH(bool, pastes);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        DictationCheck::Seams seams;
        if (!pastes) {
            seams.controller = [](VoiceController& controller) {
                // The coroutine finishes at once without pressing a key, so the controller goes on
                // as if it had pasted while the field stays empty.
                controller.pressPaste = []() -> QCoro::Task<> { co_return; };
            };
        }
        std::optional<DictationCheck::Run::Said> said;
        QString kept;
        double speech = 0;
        seams.scenarios = QList<DictationCheck::Scenario>{[&](DictationCheck::Run& run) {
            speech = run.speechLength();
            said = run.holdAndSay(run.samples(), DictationCheck::Run::ordinaryTail);
            // The newest record's text is what should have reached the field. When there is no
            // record, kept stays empty and the comparison with a non-empty text fails.
            if (const std::optional<DictationRecord> last = run.controller().history().last())
                kept = last->text;
        }};
        CheckOutput out([](const QString&) {});

        // The run is expected to pass in both rows: a text that doesn't come is told through Said,
        // and it is for the scenario to judge it.
        QVERIFY(DictationCheck::run(m_dir.filePath(QStringLiteral("speech.wav")),
                                    m_dir.filePath(QStringLiteral("say-shots")), std::nullopt, false, seams, out));

        QVERIFY(said);
        if (pastes) {
            QVERIFY(!said->text.isEmpty());
            QCOMPARE(said->text, kept);
            // From letting go, not from the press: that would be the speech and more.
            QVERIFY2(said->stopToText >= 0 && said->stopToText < speech,
                     qPrintable(QString::number(said->stopToText)));
        } else {
            QCOMPARE(said->text, QString());
            QCOMPARE(said->stopToText, -1.0);
        }
    }

    // A file of the wrong format ends the run with a single line, and no picture, temporary file
    // or check item remains.
    void unreadableRecording()
    {
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString into = m_dir.filePath(QStringLiteral("bad-shots"));
        const QString working = QDir::currentPath();
        // The path is given relative to the working folder, so the message can be compared as
        // "bad.wav" without the temporary folder's name.
        QDir::setCurrent(m_dir.path());
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        const bool passed = DictationCheck::run(QStringLiteral("bad.wav"), into, std::nullopt, false, {}, out);
        // Put back before the first comparison, since a failing QCOMPARE leaves the function at
        // once and the later tests would run in the wrong folder.
        QDir::setCurrent(working);

        QCOMPARE(printed, QStringList{QStringLiteral("FAIL can't read bad.wav (16 kHz mono WAV): needs 16 kHz mono, got 16000 Hz \u00d7 2")});
        QVERIFY(!passed);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
        QCOMPARE(folderEntries(into), QStringList());
    }

    void program_data()
    {
        // The wav column is a name within m_dir unless it starts with a slash, and "<wav>" in a
        // line stands for the full path, known only at run time.
        QTest::addColumn<QString>("wav");
        QTest::addColumn<bool>("ownerHasModel");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");

        QTest::newRow("no voice model") << "speech.wav" << false << QStringList()
                                        << QStringList{QStringLiteral("not run: no voice model on this computer")} << 1;
        QTest::newRow("the overlap run, no voice model")
            << "speech.wav" << false << QStringList{QStringLiteral("--overlap")}
            << QStringList{QStringLiteral("not run: no voice model on this computer")} << 1;
        // Neither waited on nor read without end: refused at once, saying why.
        QTest::newRow("a pipe nobody writes to")
            << "pipe.wav" << true << QStringList()
            << QStringList{QStringLiteral("FAIL can't read <wav> (16 kHz mono WAV): isn't a regular file")} << 1;
        QTest::newRow("/dev/zero") << "/dev/zero" << true << QStringList()
                                   << QStringList{QStringLiteral(
                                          "FAIL can't read /dev/zero (16 kHz mono WAV): isn't a regular file")}
                                   << 1;
    }

    void program()
    {
        QFETCH(QString, wav);
        QFETCH(bool, ownerHasModel);
        QFETCH(QStringList, more);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const OwnerHome owner(ownerHasModel ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // mkfifo fails when the name is already taken, so an earlier pipe is removed first.
        // Opening a pipe for reading normally blocks until a writer comes, and here none does.
        if (wav == "pipe.wav") {
            QFile::remove(m_dir.filePath(wav));
            QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath(wav)).constData(), 0600) == 0);
        }
        const QString path = wav.startsWith(u'/') ? wav : m_dir.filePath(wav);
        // Filled in before the escaping below, so that dots in the path are escaped too.
        // Unescaped, "(16 kHz mono WAV)" would be read as a group and wouldn't match its own
        // parentheses.
        lines.replaceInStrings(QStringLiteral("<wav>"), path);
        for (QString& line : lines)
            line = QRegularExpression::escape(line);

        const ProgramRun run = ProgramRun::measured(QStringList{QStringLiteral("--dictation-check"), path,
                                                                m_dir.filePath(QStringLiteral("program-shots"))}
                                                        + more,
                                                    owner.environment());
        checkRun(run, lines, status, owner);
        // The limit is 256 MB, in KiB. Above 0 shows that the memory was measured at all; the
        // upper bound catches a program that keeps reading /dev/zero into memory.
        QVERIFY2(run.peakKib > 0 && run.peakKib < 256 * 1024, qPrintable(QString::number(run.peakKib / 1024) + " MB"));
    }

private:
    // Holds the recordings, the pipe and the pictures, and is deleted together with the test
    // object.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestDictationCheck)
#include "TestDictationCheck.moc"
