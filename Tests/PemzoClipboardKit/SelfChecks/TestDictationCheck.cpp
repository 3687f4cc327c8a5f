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

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Command = DictationKeys::Command;
using Perform = std::function<void(const Command&)>;

const QStringList shots{QStringLiteral("pill-live-listening"), QStringLiteral("pill-live-transcribing"),
                        QStringLiteral("pill-live-inserted")};

// The lines of a hold-to-talk dictation where every expectation passes.
QStringList passingLines()
{
    QStringList lines{
        QStringLiteral("ok   hold to talk is Right Alt"),
        QStringLiteral("ok   recording starts on the key press \\(\\d+\\.\\d ms from the key event to the recording\\)"),
        QStringLiteral("ok   quietly at first: Right Alt might be a modifier"),
        QStringLiteral("ok   after a moment held alone, the pill shows"),
        QStringLiteral("ok   the pill never takes focus"),
        QStringLiteral("     this window system gives every window it shows the focus, so only the pill's own refusal "
                       "was checked"),
        QStringLiteral("ok   the pill floats above other windows"),
        QStringLiteral("ok   on every workspace and over full-screen apps"),
        QStringLiteral("ok   top middle, just under the top panel"),
    };
    const auto captured = [](const QString& name) {
        return QStringLiteral("     captured /.+/") + name + QStringLiteral("\\.png");
    };
    lines << captured(shots[0]) << captured(shots[1]);
    lines << QStringLiteral("ok   the text goes into the focused field") << QStringLiteral("     heard: \\S.*")
          << QStringLiteral("     stop \u2192 text inserted: \\d+\\.\\d\\d s \\(\\d+\\.\\d s of speech\\)")
          << QStringLiteral("ok   text appears within 2 s of letting go") << captured(shots[2])
          << QStringLiteral("ok   the clipboard is back as it was \\(text and formatting\\)")
          << QStringLiteral("ok   the dictation isn't a clip") << QStringLiteral("ok   it's in Recent dictations")
          << QStringLiteral("ok   ready for the next one");
    return lines;
}

QStringList withVerdict(QStringList lines, const QString& verdict)
{
    lines.append(verdict);
    return lines;
}

// The passing lines with one of them failing instead.
QStringList failingAt(const QString& passing, const QString& failing)
{
    QStringList lines = passingLines();
    lines.replace(lines.indexOf(passing), failing);
    return withVerdict(lines, QStringLiteral("Dictation check: 1 failed"));
}

// The key machine's commands changed on their way to the controller.
void changeCommands(VoiceController& controller, std::function<void(const Command&, const Perform&)> change)
{
    Perform perform = controller.keys().perform;
    controller.keys().perform = [perform, change](const Command& command) { change(command, perform); };
}

// Every start shows the pill at once, as if a modifier held alone were a
// shortcut pressed.
void pillAtOnce(VoiceController& controller)
{
    changeCommands(controller, [](const Command& command, const Perform& perform) {
        perform(command.kind == Command::Kind::start ? Command::start(command.hold, false) : command);
    });
}

// A quiet start waits for the key machine's confirmation: recording starts
// with the pill.
void recordingWithThePill(VoiceController& controller)
{
    auto waiting = std::make_shared<std::optional<Command>>();
    changeCommands(controller, [waiting](const Command& command, const Perform& perform) {
        if (command.kind == Command::Kind::start && command.quiet) {
            *waiting = command;
        } else if (command.kind == Command::Kind::confirm && *waiting) {
            perform(Command::start((*waiting)->hold, false));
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
    QObject::connect(&pill.model(), &PillModel::phaseChanged, &pill.model(), [&pill] {
        if (QWidget* panel = pill.panel())
            panel->move(-100000, -100000);
    });
}

QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({DictationCheck::folderPrefix + u'*'}, QDir::AllEntries | QDir::Hidden);
}

int checkItems(const OwnerHome& owner)
{
    return owner.keyring().itemCount({{QStringLiteral("service"), DictationCheck::keychainService}});
}

enum class Fault { none, pillAtOnce, recordingWithThePill, pillOffScreen, scenarioThrows };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestDictationCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const VoiceAssets::Speech speech = VoiceAssets::speak(
            {QStringLiteral("Remind me to call my mother tomorrow morning, then book the train to Manchester.")}, 0,
            0.3, 0.3);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        writeFile(m_dir.filePath(QStringLiteral("speech.wav")), WavFiles::floatWav(speech.samples));
        writeFile(m_dir.filePath(QStringLiteral("bad.wav")),
                  WavFiles::riff(WavFiles::fmt(1, 2, 16000, 16) + WavFiles::chunk("data", WavFiles::pcm16({1, 2}))));
    }

    // The check in this process, offscreen, over a made-up owner with the
    // generated model: its words mean nothing, so a word-for-word line is
    // left to the real-model run.
    void inProcess_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("every line passes") << Fault::none
                                           << withVerdict(passingLines(), DictationCheck::passedVerdict);
        QTest::newRow("the pill at once on a modifier hold")
            << Fault::pillAtOnce
            << failingAt(QStringLiteral("ok   quietly at first: Right Alt might be a modifier"),
                         QStringLiteral("FAIL quietly at first: Right Alt might be a modifier"));
        QTest::newRow("recording only with the pill")
            << Fault::recordingWithThePill
            << failingAt(passingLines()[1],
                         QStringLiteral("FAIL recording starts on the key press \\((1[4-9]\\d|2\\d\\d)\\.\\d ms from the key "
                                        "event to the recording\\)"));
        // Its four window lines and the detail line of the focus become one detail line.
        QStringList offScreen = passingLines();
        const qsizetype shown = offScreen.indexOf(QStringLiteral("ok   after a moment held alone, the pill shows"));
        offScreen.remove(shown + 1, 5);
        offScreen.insert(shown + 1, QStringLiteral("     the pill has no window on a screen, so its window lines weren't "
                                                   "checked"));
        QTest::newRow("the pill off every screen")
            << Fault::pillOffScreen << withVerdict(offScreen, DictationCheck::passedVerdict);
        QTest::newRow("a scenario that throws")
            << Fault::scenarioThrows
            << (passingLines() << QStringLiteral("failed: the scenario broke")
                               << QStringLiteral("Dictation check: 1 failed"));
    }

    void inProcess()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString into = m_dir.filePath(QStringLiteral("shots/%1/deeper").arg(QTest::currentDataTag()));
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
        int itemsDuring = -1;
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            afterText = run.pasteboard().string().value_or(QString());
            afterFormatting = run.pasteboard().data(PasteboardType::rtf).value_or(QByteArray());
            for (const HistoryItem& item : run.engine().history())
                clips.append(item.text().value_or(QString()));
            clips.removeAll(QStringLiteral("WHAT WAS COPIED BEFORE"));
            itemsDuring = checkItems(owner);
            if (fault == Fault::scenarioThrows)
                throw std::runtime_error("the scenario broke");
        };
        seams.scenarios = QList<DictationCheck::Scenario>{&DictationCheck::holdToTalk, look};
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        const bool passed =
            DictationCheck::run(m_dir.filePath(QStringLiteral("speech.wav")), into, std::nullopt, false, seams, out);

        QString why;
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        QCOMPARE(passed, lines.last() == DictationCheck::passedVerdict);
        for (const QString& shot : shots) {
            const QImage picture(QDir(into).filePath(shot + QStringLiteral(".png")));
            QVERIFY2(!picture.isNull() && picture.width() > 0, qPrintable(shot));
        }
        QCOMPARE(folderEntries(into).size(), shots.size());
        QCOMPARE(afterText, QStringLiteral("WHAT WAS COPIED BEFORE"));
        QCOMPARE(afterFormatting, QByteArray("{\\rtf1 bold}"));
        // The copy before was seen and kept; the dictation never was.
        QCOMPARE(clips, QStringList());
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

    void holdAndSay()
    {
        QFETCH(bool, pastes);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        DictationCheck::Seams seams;
        if (!pastes) {
            seams.controller = [](VoiceController& controller) {
                controller.pressPaste = []() -> QCoro::Task<> { co_return; };
            };
        }
        std::optional<DictationCheck::Run::Said> said;
        QString kept;
        double speech = 0;
        seams.scenarios = QList<DictationCheck::Scenario>{[&](DictationCheck::Run& run) {
            speech = run.speechLength();
            said = run.holdAndSay(run.samples(), DictationCheck::Run::ordinaryTail);
            if (const std::optional<DictationRecord> last = run.controller().history().last())
                kept = last->text;
        }};
        CheckOutput out([](const QString&) {});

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

    void unreadableRecording()
    {
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString into = m_dir.filePath(QStringLiteral("bad-shots"));
        const QString working = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        const bool passed = DictationCheck::run(QStringLiteral("bad.wav"), into, std::nullopt, false, {}, out);
        QDir::setCurrent(working);

        QCOMPARE(printed, QStringList{QStringLiteral("FAIL can't read bad.wav (16 kHz mono WAV)")});
        QVERIFY(!passed);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
        QCOMPARE(folderEntries(into), QStringList());
    }

    void program_data()
    {
        QTest::addColumn<bool>("ownerHasModel");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");

        QTest::newRow("a pass") << true << QStringList()
                                << withVerdict(passingLines(), DictationCheck::passedVerdict) << 0;
        QTest::newRow("no voice model") << false << QStringList()
                                        << QStringList{QStringLiteral("not run: no voice model on this computer")} << 1;
        QTest::newRow("the overlap check")
            << true << QStringList{QStringLiteral("--overlap")}
            << QStringList{QStringLiteral("not run: the overlap check isn't built yet")} << 1;
    }

    void program()
    {
        QFETCH(bool, ownerHasModel);
        QFETCH(QStringList, more);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const OwnerHome owner(ownerHasModel ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        const ProgramRun run = ProgramRun::of(QStringList{QStringLiteral("--dictation-check"),
                                                          m_dir.filePath(QStringLiteral("speech.wav")),
                                                          m_dir.filePath(QStringLiteral("program-shots"))}
                                                  + more,
                                              owner.environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
        QCOMPARE(run.status, status);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

    // A real model hears the words: opt in with PEMZO_TEST_MODEL_DIR, a
    // folder with the stock model's four files, which becomes the owner's.
    void realModelWordForWord()
    {
        const QString folder = qEnvironmentVariable("PEMZO_TEST_MODEL_DIR");
        if (folder.isEmpty())
            QSKIP("PEMZO_TEST_MODEL_DIR names no real model folder");
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString stock = QDir(VoiceModelStore::defaultRoot()).filePath(QStringLiteral("stock"));
        QVERIFY(QDir().mkpath(stock));
        for (const QString& name : VoiceModelStore::needed)
            QVERIFY(QFile::copy(folder + u'/' + name, stock + u'/' + name));
        VoiceModelStore::writeStamp(stock, VoiceModelStore::needed);
        const QString said = QStringLiteral("the weather is nice today");
        const VoiceAssets::Speech speech = VoiceAssets::speak({said}, 0, 0.5, 0.5, 150);
        QVERIFY2(speech.ok(), qPrintable(speech.failure));
        const QString wav = m_dir.filePath(QStringLiteral("weather.wav"));
        writeFile(wav, WavFiles::floatWav(speech.samples));

        const ProgramRun run = ProgramRun::of(
            {QStringLiteral("--dictation-check"), wav, m_dir.filePath(QStringLiteral("real-shots")), said},
            owner.environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(run.lines.contains(QStringLiteral("ok   word for word what was said")), qPrintable(run.lines.join(u'\n')));
        QCOMPARE(run.lines.last(), DictationCheck::passedVerdict);
        QCOMPARE(run.status, 0);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestDictationCheck)
#include "TestDictationCheck.moc"
