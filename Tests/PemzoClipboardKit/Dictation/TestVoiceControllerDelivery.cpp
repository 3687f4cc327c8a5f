// Delivery of finished takes into a desktop kept in memory: spoken order
// whatever the polish takes, the edits of a selection, the record after the
// polish, cancels, sleep, and the wait for the user's keys.

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Delivery/DeliveryQueue.h"
#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/ChatTestServer.h"
#include "Support/DictationCases.h"
#include "Support/SyncEngineRig.h"
#include "TakeRig.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Outcome = Polisher::Outcome;
// Compared with Stroke::macKeyCode below, so the value is in the Mac key numbering, not a
// character code or an X11 keycode.
constexpr quint16 keyC = 8;

// Looks through all the strokes the rig's key sender kept, so one copy stroke anywhere in the run
// is enough. The modifiers of the stroke are not compared.
bool copyStroked(const TakeRig& rig)
{
    for (const MemoryKeySender::Stroke& stroke : rig.keys.strokes())
        if (stroke.macKeyCode == keyC)
            return true;
    return false;
}

// The application's own polisher, asking the chat stand-in with a service key.
struct ChatPolisher {
    // Members are destroyed in reverse order, so the polisher, the model, the controller and the
    // client go before the session, the keychain, the sync rig and the server they were built on.
    // Keep the owners above their users when adding a member.
    ChatTestServer chat;
    SyncEngineRig sync{SyncEngineRig::EditionKind::personal};
    MemoryKeychain keychain;
    QNetworkAccessManager session;
    ProblemLog problems{50};
    QTemporaryDir localFolder;
    std::unique_ptr<GroqClient> groq;
    std::unique_ptr<AIController> ai;
    std::unique_ptr<LocalModel> local;
    std::shared_ptr<AIPolisher> polisher;

    // Builds from the bottom up and gives false when the server doesn't start or the key can't be
    // saved. The polisher is then still null, so a caller has to check the result before using it.
    bool make()
    {
        // The server has to be up first, because its address is handed to the GroqClient below.
        if (!chat.start())
            return false;
        // Comes before the AIController, which is built from a dereferenced sync.engine.
        sync.make();
        const QString service = QStringLiteral("pemzo-test");
        // The service name and the keychain given here also go to the AIController, so both look
        // for the key in the same place.
        const GroqKeyStore keys(service, GroqKeyStore::defaultAccount, keychain);
        if (!keys.save(QStringLiteral("gsk_test")))
            return false;
        groq = std::make_unique<GroqClient>(chat.chatUrl(), &session, sync.clock, sync.clock);
        ai = std::make_unique<AIController>(*sync.engine, sync.defaults, sync.directory, keys, *groq, service,
                                            AIController::Services{&sync.clock, &sync.clock, &keychain, &session});
        LocalModel::Services localServices;
        localServices.problems = &problems;
        local = std::make_unique<LocalModel>(LocalLLM::recommended(), localFolder.path(), localServices);
        // Shared, because a test puts a second reference into the controller's own polisher
        // member.
        polisher = std::make_shared<AIPolisher>(*ai, *local, sync.defaults,
                                                AIPolisher::Services{&sync.clock, &sync.clock, &session, &problems});
        return true;
    }
};

} // namespace

// Each test speaks takes into a TakeRig, runs its hand-driven clocks with drive() or settle(), and
// then compares rig.presses, the clipboard text seen at each paste, with the records and the pill.
// Where rig.build() gives null the speech library is missing and the test is skipped, not failed.
class TestVoiceControllerDelivery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The edition is one setting for the whole process. QtTest calls init() and cleanup() around
    // each test function and each data row, so no row inherits the edition from the one before.
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    // The first take polishes longer than the second: the second waits.
    void takesAreTypedInSpokenOrder()
    {
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        // In this mode the takes go through the rig's polisher, which answers in upper case unless
        // told otherwise. Upper case in a press or a record therefore shows that the text was
        // polished.
        c->modes().setSelectedID(DictationMode::smart().id);
        // The hold is keyed by the heard text and lasts until release() gets the same text, so the
        // second take is free to finish its polish first.
        rig.polisher->hold(QStringLiteral("first take"));
        const auto first = rig.dictate(QStringLiteral("first take"));
        rig.clock.advance(0.5);
        const auto second = rig.dictate(QStringLiteral("second take"));
        QVERIFY(first && second);
        // Both records exist with the text as heard before any polish ends.
        QCOMPARE(rig.record(first)->text, QStringLiteral("first take"));
        // Only the typing is in order; the polishes run side by side. The second record already
        // has its polished text here while the first polish is still held.
        QVERIFY(rig.drive([&] { return rig.polisher->asked.size() == 2 && rig.record(second)->text == "SECOND TAKE"; }));
        // Checked once the second polish has ended, so the empty list shows a take waiting for its
        // turn and not merely one that isn't ready.
        QVERIFY(rig.presses.isEmpty());
        // A take stays in delivering() until its text has been dealt with, so the finished second
        // one still counts.
        QCOMPARE(c->delivering().size(), 2);

        rig.polisher->release(QStringLiteral("first take"));
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses, (QStringList{QStringLiteral("FIRST TAKE"), QStringLiteral("SECOND TAKE")}));
        // The polish changed the text, so the record keeps what was heard beside it: "first take"
        // here, "FIRST TAKE" as the text.
        QCOMPARE(rig.record(first)->heard, std::optional<QString>(QStringLiteral("first take")));
        QCOMPARE(rig.record(first)->polishedBy, std::optional<QString>(QStringLiteral("Groq")));
        QCOMPARE(c->pill().model().phase(), PillModel::Phase::done(QStringLiteral("Inserted · 2 words"), true));
        QVERIFY(c->lastTimings.has_value());
    }

    // What plain dictation types after the words before the caret, polished:
    // the model's trimmed answer still joins them as the heard text did.
    void aPolishedTakeKeepsItsJoiningSpace_data()
    {
        // "before" is the text in front of the caret, "pieces" are added to the dictation one at a
        // time, "answer" is what the chat server replies, and "typed" is the exact text expected
        // in the paste.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty field") << "" << QStringList{"hello world"} << "Hello world." << "Hello world.";
        // The heard text is " hello world" with a space in front, the answer comes back without
        // it, and the paste has to be " hello world." with the space put back.
        QTest::newRow("after a word: the joining space stays")
            << "Hello world" << QStringList{"hello world"} << "hello world." << " hello world.";
        QTest::newRow("after a sentence") << "Hi." << QStringList{"there"} << "There." << " There.";
        QTest::newRow("after a space: nothing to join") << "Hi. " << QStringList{"there"} << "There." << "There.";
        QTest::newRow("after a line break") << "Hi\n" << QStringList{"there"} << "There." << "There.";
        // The second piece ends the heard text with a line break. Only the joining space in front
        // is put back after the polish, not the break at the end.
        QTest::newRow("a trailing line break goes")
            << "Hi" << QStringList{"there", "new line"} << "there." << " there.";
    }

    void aPolishedTakeKeepsItsJoiningSpace()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, pieces);
        QFETCH(QString, answer);
        QFETCH(QString, typed);
        // Declared before the rig so that it outlives it: the controller in the rig holds a
        // reference to this polisher, which uses the server and the session in here.
        ChatPolisher chat;
        QVERIFY(chat.make());
        chat.chat.setDefaultAnswer(answer);
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        // Takes the place of the rig's scripted polisher, so the text goes through a real request
        // and a real answer.
        c->polisher = chat.polisher;
        c->modes().setSelectedID(DictationMode::message().id);
        // The same text goes to the target's context and to makeDictation() below. The two have to
        // agree, or the heard text would be joined to other words than those the delivery finds
        // before the caret.
        rig.focus.context.before = before;
        Dictation dictation = makeDictation(before);
        for (const QString& piece : pieces)
            dictation.add(piece);
        const auto take = rig.dictate(dictation.finalText());
        QVERIFY(take);
        QVERIFY(rig.settle());
        // Exactly one request: the typed text comes from the server's answer, and the take wasn't
        // sent twice.
        QCOMPARE(chat.chat.requests().size(), 1);
        QCOMPARE(rig.presses, QStringList{typed});
        // The record has to match the paste to the letter, joining space included.
        QCOMPARE(rig.record(take)->text, typed);
        QVERIFY(rig.record(take)->polishedBy.has_value());
    }

    // A mode that edits the selection, by what the target held.
    void theSelectionEdit_data()
    {
        // The body picks its set-up by comparing this column with fixed strings, so a new or
        // renamed value needs its branch there too. An unknown value is set up as a readable
        // selection.
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("typed");       // "" when only copied
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("detail");      // "-" for none
        QTest::addColumn<bool>("copyStroke");
        QTest::addColumn<QString>("selected");    // what the polisher was given, "-" for none
        QTest::newRow("a caret only") << "caret" << "MAKE IT BOLD" << "MAKE IT BOLD" << "-" << false << "-";
        QTest::newRow("three selected, unreadable, the focus elsewhere")
            << "unreadable" << "" << "MAKE IT BOLD" << "Couldn't read the selection, so it wasn't changed" << false << "-";
        QTest::newRow("three selected, unreadable, the copy stroke brings them")
            << "copied" << "MAKE IT BOLD" << "MAKE IT BOLD" << "-" << true << "old";
        // With no text from the polisher the clipboard gets the words as heard, in lower case. The
        // selection stays as it was, since typing the spoken instruction over it would destroy it.
        QTest::newRow("a selection, no engine answered")
            << "noAnswer" << "" << "make it bold" << "The AI didn't answer, so the selection wasn't changed" << false << "old";
        QTest::newRow("a selection, the polish note")
            << "note" << "" << "make it bold" << "The AI took too long, so the selection wasn't changed" << false << "old";
        // The polish did succeed here, so the finished edit is left on the clipboard in upper case
        // for the user to paste.
        QTest::newRow("the selection moved before the paste")
            << "moved" << "" << "MAKE IT BOLD" << "The selection moved. Press Ctrl+V to put the edit in." << false << "old";
    }
    void theSelectionEdit()
    {
        QFETCH(QString, row);
        QFETCH(QString, typed);
        QFETCH(QString, clipboard);
        QFETCH(QString, detail);
        QFETCH(bool, copyStroke);
        QFETCH(QString, selected);
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        c->modes().setSelectedID(DictationMode::edit().id);
        // Guards the rows below: in a mode that doesn't edit the selection they would only test
        // plain insertion.
        QVERIFY(c->modes().selected().editsSelection());
        const QString spoken = QStringLiteral("make it bold");
        if (row == QLatin1String("unreadable") || row == QLatin1String("copied")) {
            // A range without any selected text in the context is how the target says that
            // something is selected but can't be read. The accessible element gets the same range,
            // so both sources agree.
            rig.focus.context.selectedRange = TextRange{0, 3};
            rig.ax.element(editorField)->range = TextRange{0, 3};
            // With the keys going to another application no copy stroke may be sent, as it would
            // copy from the wrong window. The row expects copyStroke to be false.
            if (row == QLatin1String("unreadable"))
                rig.keyHolder = rig.windows.application(otherPid);
            else
                rig.keys.onPress = [&rig](const MemoryKeySender::Stroke& stroke) {
                    // Plays the part of the target program: it answers the copy stroke by putting
                    // its selection on the clipboard, where the controller picks up "old" for the
                    // polisher.
                    if (stroke.macKeyCode == keyC) {
                        PasteboardItem item;
                        item.setData(PasteboardType::string, "old");
                        rig.board.setItems({item});
                    }
                };
        } else if (row != QLatin1String("caret")) {
            rig.focus.context.selectedRange = TextRange{0, 3};
            rig.focus.context.selected = QStringLiteral("old");
        }
        // An outcome with neither text nor engine, keyed by the heard words.
        if (row == QLatin1String("noAnswer"))
            rig.polisher->answers.insert(spoken, Outcome{});
        // The third field is the note. It turns up in the pill's detail with a capital letter and
        // the consequence added: "The AI took too long, so the selection wasn't changed".
        if (row == QLatin1String("note"))
            rig.polisher->answers.insert(spoken, Outcome{std::nullopt, std::nullopt, QStringLiteral("the AI took too long"), false});

        // Started and ended in two steps, so that the "moved" row can change the target between
        // the start of the take and its typing.
        QVERIFY(rig.startTake(tone(16000)));
        // From here the snapshot is of the moment of typing.
        if (row == QLatin1String("moved"))
            rig.focus.context.selectedRange = TextRange{1, 3};
        const auto take = rig.endTake(ended(spoken));
        QVERIFY(take);
        QVERIFY(rig.settle());

        QCOMPARE(rig.presses, typed.isEmpty() ? QStringList{} : QStringList{typed});
        // Holds in every row, typed or not: a text that couldn't be put in is still on the
        // clipboard.
        QCOMPARE(rig.board.string(), std::optional<QString>(clipboard));
        QCOMPARE(c->pill().model().detail(), detail == QLatin1String("-") ? std::nullopt : std::optional<QString>(detail));
        QCOMPARE(copyStroked(rig), copyStroke);
        // The polisher is asked once even when the selection couldn't be read, and the size has to
        // be right before extras[0] is read.
        QCOMPARE(rig.polisher->extras.size(), 1);
        QCOMPARE(rig.polisher->extras[0].selected,
                 selected == QLatin1String("-") ? std::nullopt : std::optional<QString>(selected));
    }

    // The record after the polish: changed unless nothing came of it.
    void theRecordAfterThePolish_data()
    {
        QTest::addColumn<QString>("answer");   // "-": no text
        QTest::addColumn<QString>("by");       // "-": no engine
        QTest::addColumn<bool>("polish");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("heard");    // "-": none
        QTest::addColumn<QString>("polishedBy");
        QTest::addColumn<QString>("mode");
        const QString smart = DictationMode::smart().name;
        QTest::newRow("a new text") << "Hello, world." << "Groq" << true << "Hello, world." << "hello world" << "Groq" << smart;
        // An engine that gives the same text back is still named in the record, but "heard" stays
        // empty because there is no difference to keep.
        QTest::newRow("the same text, by an engine") << "hello world" << "Groq" << true << "hello world" << "-" << "Groq" << smart;
        QTest::newRow("no text, no engine: unchanged") << "-" << "-" << true << "hello world" << "-" << "-" << smart;
        // The engine's answer is set up here too, so the plain text in the record shows that it
        // wasn't asked for. The record also gets a mode name of its own instead of the selected
        // mode's.
        QTest::newRow("stopped as heard: not polished")
            << "Hello, world." << "Groq" << false << "hello world" << "-" << "-" << "Plain (stopped as heard)";
    }
    void theRecordAfterThePolish()
    {
        QFETCH(QString, answer);
        QFETCH(QString, by);
        QFETCH(bool, polish);
        QFETCH(QString, text);
        QFETCH(QString, heard);
        QFETCH(QString, polishedBy);
        QFETCH(QString, mode);
        // Turns the "-" of the data table into no value, which keeps it apart from an empty text.
        const auto optional = [](const QString& value) {
            return value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value);
        };
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        c->modes().setSelectedID(DictationMode::smart().id);
        rig.polisher->answers.insert(QStringLiteral("hello world"), Outcome{optional(answer), optional(by), std::nullopt, false});
        QVERIFY(rig.startTake(tone(24000)));
        // Read after the start, so that only changes from the end of the take onwards count. For
        // "the same text, by an engine" that is three: the record as heard, the engine's name, the
        // recording. With no text and no engine it is two.
        const int changesBefore = rig.historyChanges;
        const auto take = rig.endTake(ended(QStringLiteral("hello world")), polish);
        QVERIFY(rig.settle());
        const auto record = rig.record(take);
        QVERIFY(record);
        QCOMPARE(record->text, text);
        QCOMPARE(record->heard, optional(heard));
        QCOMPARE(record->polishedBy, optional(polishedBy));
        QCOMPARE(record->mode, std::optional<QString>(mode));
        QCOMPARE(rig.polisher->asked.size(), polish ? 1 : 0);
        // One change for the record as heard, one more when the polish changed it.
        const bool changed = polish && (answer != QLatin1String("-") || by != QLatin1String("-"));
        // And one when the recording is attached.
        QTRY_COMPARE_WITH_TIMEOUT(rig.historyChanges - changesBefore, changed ? 3 : 2, 20000);
        QCOMPARE(rig.recorded.size(), 1);
        // The length comes from the samples: 24000 of them at 16000 a second make 1.5 s.
        QCOMPARE(rig.recorded[0].second, 1.5);
        QCOMPARE(rig.presses, QStringList{text});
    }

    // Without samples no length can be worked out from the recording, so the report falls back on
    // the record's seconds. These come from the clock, which moves 2 s between start and end.
    void anEmptyRecordingReportsTheRecordsOwnLength()
    {
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        QVERIFY(rig.startTake(DictationSession::Recording{}));
        rig.clock.advance(2);
        const auto take = rig.endTake(ended(QStringLiteral("hello")));
        QVERIFY(rig.settle());
        QCOMPARE(rig.recorded.size(), 1);
        QCOMPARE(rig.recorded[0].second, rig.record(take)->seconds);
        QCOMPARE(rig.recorded[0].second, 2.0);
    }

    // Cancelled while it waits for its turn, or just before its paste:
    // nothing is typed and the record says so; the next take still types.
    void aCancelledTakeTypesNothing_data()
    {
        QTest::addColumn<bool>("inThePaste");
        QTest::newRow("while waiting for its turn") << false;
        QTest::newRow("while the keys are held, just before the paste") << true;
    }
    // The two rows catch the take at different points: behind an older take whose polish is held,
    // or alone in the delivery queue while a held Shift keeps its paste back.
    void aCancelledTakeTypesNothing()
    {
        QFETCH(bool, inThePaste);
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        c->modes().setSelectedID(DictationMode::smart().id);
        // Matters only to the waiting row; in the other one "one" is never spoken.
        rig.polisher->hold(QStringLiteral("one"));
        std::shared_ptr<Take> first;
        std::shared_ptr<Take> second;
        if (inThePaste) {
            KeyState::simulatedFlags = ModifierKeys::shiftFlag;
            second = rig.dictate(QStringLiteral("two"));
            // A depth of 1 shows that the delivery has entered the queue, so the cancel below
            // comes after the polish and before the paste.
            QVERIFY(rig.drive([&] { return DeliveryQueue::depth() == 1; }, 1));
        } else {
            first = rig.dictate(QStringLiteral("one"));
            rig.clock.advance(0.5);
            second = rig.dictate(QStringLiteral("two"));
            // Both polishes have been asked for, and the first is held, so the second take can't
            // get its turn.
            QVERIFY(rig.drive([&] { return rig.polisher->asked.size() == 2; }));
        }
        QVERIFY(second);
        // The cancel finds the newest take.
        c->perform(DictationKeys::Command::cancel(true));
        // The mark is set within perform() itself, before any waiting delivery runs again and
        // could paste.
        QVERIFY(second->cancelled);
        if (first)
            QVERIFY(!first->cancelled);
        // Has to come before settle(), or the paste would go on waiting for Shift.
        KeyState::simulatedFlags.reset();
        rig.polisher->release(QStringLiteral("one"));
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses, first ? QStringList{QStringLiteral("ONE")} : QStringList{});
        // A cancel keeps the record: the polished text stays in it, and only the error tells that
        // it wasn't typed.
        QCOMPARE(rig.record(second)->error, std::optional<QString>(VoiceController::cancelledError));
        QCOMPARE(rig.record(second)->text, QStringLiteral("TWO"));
        // A take after the cancelled one types.
        rig.clock.advance(0.5);
        QVERIFY(rig.dictate(QStringLiteral("three")));
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses.last(), QStringLiteral("THREE"));
    }

    // While the computer sleeps or the screen is locked nothing is typed, not
    // even by a take that was waiting for its turn when it fell asleep.
    void aSleepingComputerGetsNothing_data()
    {
        QTest::addColumn<bool>("duringTheWait");
        QTest::newRow("asleep before the take is ready") << false;
        QTest::newRow("asleep while it waits for its turn") << true;
    }
    // The take under test is "two" in both rows. Either it is spoken while "one" waits in its
    // paste and the lock comes afterwards, or the lock comes first and it is spoken to a sleeping
    // computer.
    void aSleepingComputerGetsNothing()
    {
        QFETCH(bool, duringTheWait);
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        std::shared_ptr<Take> first;
        if (duringTheWait) {
            // The first take sits in its paste, waiting for the keys.
            KeyState::simulatedFlags = ModifierKeys::shiftFlag;
            first = rig.dictate(QStringLiteral("one"));
            QVERIFY(rig.drive([&] { return DeliveryQueue::depth() == 1; }, 1));
            rig.clock.advance(0.5);
        }
        // Spoken before the lock, so this take is already in line when the computer goes to sleep.
        // The other row has nothing to speak yet.
        const auto later = duringTheWait ? rig.dictate(QStringLiteral("two")) : std::shared_ptr<Take>();
        rig.events.screenLocked();
        QVERIFY(c->sleeping());
        const auto take = duringTheWait ? later : rig.dictate(QStringLiteral("two"));
        QVERIFY(take);
        KeyState::simulatedFlags.reset();
        QVERIFY(rig.settle());
        // A paste that had begun before the lock is still carried out once the keys are up, so
        // "one" is typed. The take behind it gets its turn during the sleep and is dropped.
        QCOMPARE(rig.presses, duringTheWait ? QStringList{QStringLiteral("one")} : QStringList{});
        // Unlike a cancel, sleep leaves no error: the record just keeps the text.
        QCOMPARE(rig.record(take)->error, std::nullopt);
        QCOMPARE(rig.record(take)->text, QStringLiteral("two"));
        rig.clock.advance(0);
        QVERIFY(!c->pill().isVisible());
        // Awake again, the next take types.
        rig.events.screenUnlocked();
        rig.clock.advance(0.5);
        QVERIFY(rig.dictate(QStringLiteral("three")));
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses.last(), QStringLiteral("three"));
    }

    // The keys: a key held for another reason ends the wait after 8 s; the
    // hold key of a newer dictation is waited out.
    void keysLetGo_data()
    {
        // Times are seconds on the delivery clock. "letGoAt" is when the key goes up, "endsAt"
        // when keysLetGo() returns, and "up" is the answer it returns.
        QTest::addColumn<bool>("newerDictation");
        QTest::addColumn<double>("letGoAt");
        QTest::addColumn<bool>("up");
        QTest::addColumn<double>("endsAt");
        // 9 s is past the limit of 8 s, so the wait gives up at 8.0 with false, a second before
        // the key goes up.
        QTest::newRow("held 9 s, no dictation") << false << 9.0 << false << 8.0;
        QTest::newRow("let go after 2 s") << false << 2.0 << true << 2.0;
        // The limit doesn't apply while a newer dictation is running: the wait goes on past 8 s
        // and ends with true at 20.0.
        QTest::newRow("held 20 s through a newer dictation") << true << 20.0 << true << 20.0;
    }
    void keysLetGo()
    {
        QFETCH(bool, newerDictation);
        QFETCH(double, letGoAt);
        QFETCH(bool, up);
        QFETCH(double, endsAt);
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        // Started and not ended, so this dictation is still running during the whole wait.
        if (newerDictation)
            QVERIFY(rig.startTake());
        KeyState::simulatedFlags = ModifierKeys::optionFlag;
        // Zero is a simulated keyboard with no modifier down. It isn't the same as reset(), which
        // ends the simulation.
        rig.delivery.at(letGoAt, [] { KeyState::simulatedFlags = 0; });
        std::optional<bool> answer;
        std::optional<double> at;
        // The lambda captures nothing and gets everything as parameters. A coroutine's parameters
        // are copied into its frame, while captures would live in the lambda object, which is gone
        // after this statement though the coroutine is still waiting. The locals behind the
        // pointers stay alive because drive() below runs until the answer is in.
        [](VoiceController* c, FakeDeliveryClock* clock, std::optional<bool>* answer,
           std::optional<double>* at) -> QCoro::Task<> {
            QCoro::Task<bool> waiting = c->keysLetGo();
            *answer = co_await std::move(waiting);
            *at = clock->now();
        }(c, &rig.delivery, &answer, &at);
        QVERIFY(rig.drive([&] { return answer.has_value(); }));
        QCOMPARE(*answer, up);
        // A little slack for the moment at which the wait notices the change: 8.01 passes for 8.0,
        // 8.05 doesn't.
        QVERIFY2(std::abs(*at - endsAt) < 0.02, qPrintable(QString::number(*at)));
    }

    // A take ready while the user holds a newer dictation's key types once
    // the key is let go; the pill stays with the newer dictation.
    void aTakeWaitsForANewerDictationsKey()
    {
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        // Held down before the older take is spoken, so its paste meets a pressed key from the
        // start.
        KeyState::simulatedFlags = ModifierKeys::optionFlag;
        const auto take = rig.dictate(QStringLiteral("older"));
        QVERIFY(take);
        QVERIFY(rig.startTake());
        c->showListening();
        // Later than the 8 s after which keysLetGo() gives up when no dictation is running, so the
        // paste can only come through the exception for a newer one.
        rig.delivery.at(20, [] { KeyState::simulatedFlags = 0; });
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses, QStringList{QStringLiteral("older")});
        QVERIFY(rig.delivery.now() >= 20);
        QVERIFY(c->pill().model().isListening());
    }

    // Another insertion asked while a take types waits for it.
    void aReinsertionDuringATakeTypesAfterIt()
    {
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        // Keeps the take in its paste, at the head of the queue, while the second insertion is
        // asked for.
        KeyState::simulatedFlags = ModifierKeys::shiftFlag;
        const auto take = rig.dictate(QStringLiteral("the take"));
        QVERIFY(rig.drive([&] { return DeliveryQueue::depth() == 1; }, 1));
        TextInserter::Request again;
        again.text = QStringLiteral("again");
        again.pasteboard = &rig.board;
        again.target = rig.focus;
        // Records what the clipboard holds at the moment of the paste. If the two insertions
        // overlapped, one would see the other's text and the final comparison would fail.
        again.press = [&rig] { rig.presses.append(rig.board.string().value_or(QString())); };
        // Answers at once that the keys are up, so nothing but the queue can hold this insertion
        // back.
        again.waitForKeys = []() -> QCoro::Task<bool> { co_return true; };
        std::optional<TextInserter::Result> result;
        // The request is passed by value so that the coroutine's frame has its own copy while it
        // waits.
        [](TextInserter::Request request, std::optional<TextInserter::Result>* out) -> QCoro::Task<> {
            QCoro::Task<TextInserter::Result> typing = TextInserter::deliver(request);
            *out = co_await std::move(typing);
        }(again, &result);
        // The call above runs as far as its first real wait before it returns, so the second
        // insertion is in the queue already.
        QCOMPARE(DeliveryQueue::depth(), 2);
        rig.delivery.at(rig.delivery.now() + 1, [] { KeyState::simulatedFlags = 0; });
        // Waits for both ends: the result of the second insertion, and the controller letting go
        // of the take.
        QVERIFY(rig.drive([&] { return result.has_value() && c->delivering().isEmpty(); }));
        QCOMPARE(rig.presses, (QStringList{QStringLiteral("the take"), QStringLiteral("again")}));
    }

    // "dictation.after" picks what typing does with the clipboard.
    void theAfterSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("after");
        QTest::newRow("absent") << QVariant() << int(AfterDictating::pasteAndKeep);
        QTest::newRow("copyOnly") << QVariant(QStringLiteral("copyOnly")) << int(AfterDictating::copyOnly);
        QTest::newRow("pasteAndRestore") << QVariant(QStringLiteral("pasteAndRestore")) << int(AfterDictating::pasteAndRestore);
        // A text that names none of the choices falls back to the default, as does a value of
        // another type in the next row.
        QTest::newRow("another text") << QVariant(QStringLiteral("paste")) << int(AfterDictating::pasteAndKeep);
        QTest::newRow("not a text") << QVariant(true) << int(AfterDictating::pasteAndKeep);
    }
    void theAfterSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, after);
        TakeRig rig;
        // make() is enough to read a setting. Unlike the tests that use build(), this one has no
        // skip for a missing speech library.
        VoiceController& c = rig.make();
        // An invalid QVariant stands for a key that was never stored, so nothing is written for
        // that row.
        if (stored.isValid())
            rig.defaults->set(QStringLiteral("dictation.after"), stored);
        QCOMPARE(int(c.after()), after);
    }

    // With "copyOnly" the delivery ends at the clipboard: no paste is pressed, and the pill says
    // "Copied" where a typed take says "Inserted".
    void copyOnlyLeavesTheTextOnTheClipboard()
    {
        TakeRig rig;
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        rig.defaults->set(QStringLiteral("dictation.after"), QStringLiteral("copyOnly"));
        QVERIFY(rig.dictate(QStringLiteral("just copy")));
        QVERIFY(rig.settle());
        QVERIFY(rig.presses.isEmpty());
        QCOMPARE(rig.board.string(), std::optional<QString>(QStringLiteral("just copy")));
        QCOMPARE(c->pill().model().phase(), PillModel::Phase::done(QStringLiteral("Copied · 2 words"), true));
    }
};

QTEST_MAIN(TestVoiceControllerDelivery)
#include "TestVoiceControllerDelivery.moc"
