// The end of a dictation: the hand-off to a take, the judgement of what came
// out (kept, dropped, told on the pill), the order of takes, and the pill
// lines of an insertion.

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "Support/LogCapture.h"
#include "TakeRig.h"

#include <QFile>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Result = TextInserter::Result;
constexpr quint16 esc = 53;
// The detail line expected under the pill when an empty text still leaves an entry. A failed take
// uses other words, "Your recording is kept in Recent dictations.", so the two can't share this
// constant.
const QString keptLine = QStringLiteral("The recording is kept in Recent dictations.");

// Whether the pill is up just before the moment and gone just after it.
bool hidesAfter(TakeRig& rig, double seconds)
{
    // Looks 0.05 s on either side of the moment: for 1.6 s the pill must be up at 1.55 s and gone
    // at 1.65 s. The seconds count from the clock's present time, so call this before any other
    // advance that follows the showing of the pill.
    rig.clock.advance(seconds - 0.05);
    const bool before = rig.controller->pill().isVisible();
    rig.clock.advance(0.1);
    return before && !rig.controller->pill().isVisible();
}

// Call it while the session is still at hand: the tests note the path first and look for the file
// once the take has ended. The local pointer goes at return, so this helper doesn't keep the spool
// alive, and a session without a spool gives an empty path.
QString spoolPath(TakeRig& rig, const std::shared_ptr<DictationSession>& session)
{
    const std::shared_ptr<RecordingSpool> spool = session->takeSpool();
    return spool ? spool->path() : QString();
}

} // namespace

// Most tests walk one path by hand: start a session on the rig, stop or cancel it, turn it into a
// Take with handOff(), then give finished() the end state and that take. What follows is read from
// the rig's record, the pill and the take's gate. Pill times run on the rig's clock, while saving
// a recording and removing its spool are waited for in real time. Sample counts are at 16000 a
// second.
class TestVoiceControllerFinish : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every data row, also when a row fails or skips, so
    // the edition set here can't leak into the next one.
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    // A failed session is kept when it recorded a second or ran three.
    void aFailure_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("offersTryAgain");
        // Both limits are just missed here: 15000 samples are 0.9375 s of sound, and 2 s is short
        // of three. The next two rows each pass one limit and leave the other unmet, which shows
        // that either is enough.
        QTest::newRow("15000 samples after 2 s") << 15000 << 2.0 << false << false;
        QTest::newRow("16000 samples after 2 s") << 16000 << 2.0 << true << true;
        QTest::newRow("15000 samples after 3 s") << 15000 << 3.0 << true << true;
        // The running time alone earns an entry, but with no samples there is no sound to process
        // again, so neither the button nor the line about a kept recording is expected.
        QTest::newRow("no samples after 3 s") << 0 << 3.0 << true << false;
    }
    void aFailure()
    {
        QFETCH(int, samples);
        QFETCH(double, elapsed);
        QFETCH(bool, recorded);
        QFETCH(bool, offersTryAgain);
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        const auto session = rig.startTake(tone(samples));
        QVERIFY(session);
        const QString spool = spoolPath(rig, session);
        QVERIFY(QFile::exists(spool));
        // The time has to pass before the take ends, since the judgement at the end weighs how
        // long the session ran.
        rig.clock.advance(elapsed);
        const QString message = QStringLiteral("The voice model couldn't be loaded: gone");
        const std::shared_ptr<Take> take = rig.endTake(failedWith(message));
        QVERIFY(take);

        const auto record = rig.record(take);
        QCOMPARE(record.has_value(), recorded);
        QCOMPARE(rig.recorded.size(), recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(record->text, QString());
            QCOMPARE(record->heard, std::nullopt);
            QCOMPARE(record->error, std::optional<QString>(message));
            // With sound, the length comes from the samples and not from the clock: 15000 samples
            // give 0.9375 s although 3 s went by. Without samples there is no figure to work out,
            // so the test asks just that the noted length and the entry's agree.
            const double seconds = samples ? samples / 16000.0 : record->seconds;
            QCOMPARE(rig.recorded[0].second, seconds);
        }
        QCOMPARE(rig.controller->pill().model().phase(), PillModel::Phase::failed(message));
        QCOMPARE(rig.controller->pill().model().action.has_value(), offersTryAgain);
        if (offersTryAgain) {
            QCOMPARE(rig.controller->pill().model().action->title, QStringLiteral("Try Again"));
            QCOMPARE(rig.controller->pill().model().detail(),
                     std::optional<QString>(QStringLiteral("Your recording is kept in Recent dictations.")));
            // The recording is saved, then the spool goes.
            QTRY_VERIFY_WITH_TIMEOUT(rig.record(take)->audio.has_value(), 20000);
            QTRY_VERIFY(!QFile::exists(spool));
            // The waits above spend real time, not the rig's, so the full 8 s are still ahead. A
            // pill with a button stays twice as long as the plain one below.
            QVERIFY(hidesAfter(rig, 8));
        } else {
            QCOMPARE(rig.controller->pill().model().detail(), std::nullopt);
            // Checked without waiting: with no recording to save first, the spool must be gone by
            // the time endTake() returns.
            QVERIFY(!QFile::exists(spool));
            QVERIFY(hidesAfter(rig, 4));
        }
        // Holds for kept and dropped failures alike. A gate left shut here would block the next
        // take, which waits on it before its own turn.
        QVERIFY(take->turn.own->isOpen());
    }

    // A cancelled take types nothing; it is kept only when something was said.
    void aCancelledTake_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<bool>("recorded");
        // Text is enough by itself, even with 1000 samples, a sixteenth of a second. Without text
        // it takes both speech and 48000 samples, or 3 s: the second row misses by one sample, and
        // the last has the length but no speech.
        QTest::newRow("with text") << "hello there" << 1000 << false << true;
        QTest::newRow("speech, no text, 47999 samples") << "" << 47999 << true << false;
        QTest::newRow("speech, no text, 48000 samples") << "" << 48000 << true << true;
        QTest::newRow("no speech, no text, 48000 samples") << "" << 48000 << false << false;
    }
    void aCancelledTake()
    {
        QFETCH(QString, text);
        QFETCH(int, samples);
        QFETCH(bool, speech);
        QFETCH(bool, recorded);
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        const auto session = rig.startTake(tone(samples, speech));
        QVERIFY(session);
        const QString spool = spoolPath(rig, session);
        // Cancel first, then hand off: the take is expected to come out already marked as
        // cancelled. The text that arrives afterwards in finished() must then be treated as heard
        // but not wanted.
        rig.controller->perform(DictationKeys::Command::cancel(true));
        const std::shared_ptr<Take> take = rig.controller->handOff(session, true);
        QVERIFY(take && take->cancelled);
        rig.clock.advance(0);
        rig.controller->finished(ended(text), take);

        QVERIFY(rig.controller->delivering().isEmpty());
        // Let pending work run before looking at the presses; an insertion that was merely late
        // would otherwise pass for one that didn't happen.
        QVERIFY(rig.settle());
        QVERIFY(rig.presses.isEmpty());
        QVERIFY(!rig.controller->pill().isVisible());
        const auto record = rig.record(take);
        QCOMPARE(record.has_value(), recorded);
        if (recorded) {
            QCOMPARE(record->text, QString());
            // The words move to another field: "hello there" ends up in heard while text stays
            // empty, so the entry tells what was said without claiming that it was inserted.
            QCOMPARE(record->heard, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
            QCOMPARE(record->error, std::optional<QString>(VoiceController::cancelledError));
            QTRY_VERIFY_WITH_TIMEOUT(rig.record(take)->audio.has_value(), 20000);
        }
        QTRY_VERIFY(!QFile::exists(spool));
        QVERIFY(take->turn.own->isOpen());
    }

    // What an empty text leaves: the six cases, with or without a newer live
    // dictation (which keeps the pill for itself).
    void anEmptyText_data()
    {
        QTest::addColumn<bool>("speech");
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("error");
        const QString nothing = QStringLiteral("Didn't hear anything");
        const QString noSound = QStringLiteral("The microphone gave no sound");
        const QString lost = QStringLiteral("Speech was heard, but nothing came out of it. Play it, or process it again.");
        // The pill says what the kept entry says.
        const QString lostTitle = QStringLiteral("Speech was heard, but nothing came out of it");
        const QString onlySilence = QStringLiteral("The microphone gave only silence: nothing reached Pemzo.");
        const QString notHeard = QStringLiteral("Nothing was heard. Play it, or process it again.");
        for (const bool busy : {false, true}) {
            const char* const tail = busy ? ", another dictation live" : "";
            // Speech keeps the recording however short, here a quarter of a second. Without speech
            // the limit depends on the sound: 48000 samples (3 s) when there was some, 16000 (1 s)
            // when the microphone was silent. Each limit has a row one sample below it. The second
            // row shows that silence outranks speech in choosing the words.
            QTest::addRow("speech, sound%s", tail) << true << 4000 << false << busy << true << lostTitle << lost;
            QTest::addRow("speech, 8000 silent%s", tail) << true << 8000 << true << busy << true << noSound << onlySilence;
            QTest::addRow("no speech, 47999 with sound%s", tail) << false << 47999 << false << busy << false << nothing << "";
            QTest::addRow("no speech, 48000 with sound%s", tail) << false << 48000 << false << busy << true << nothing << notHeard;
            QTest::addRow("no speech, 15999 silent%s", tail) << false << 15999 << true << busy << false << noSound << "";
            QTest::addRow("no speech, 16000 silent%s", tail) << false << 16000 << true << busy << true << noSound << onlySilence;
        }
        // Below half a second the silence isn't looked at.
        QTest::newRow("no speech, 7999 silent") << false << 7999 << true << false << false << nothing << "";
    }
    void anEmptyText()
    {
        QFETCH(bool, speech);
        QFETCH(int, samples);
        QFETCH(bool, silent);
        QFETCH(bool, busy);
        QFETCH(bool, recorded);
        QFETCH(QString, title);
        QFETCH(QString, error);
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        // Made before the session starts, so that the level report of this row is caught and
        // counted below.
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        const auto session = rig.startTake(silent ? silence(samples, speech) : tone(samples, speech));
        QVERIFY(session);
        const QString spool = spoolPath(rig, session);
        rig.controller->perform(DictationKeys::Command::stop(true));
        const std::shared_ptr<Take> take = rig.controller->handOff(session, true);
        QVERIFY(take);
        std::shared_ptr<DictationSession> newer;
        // Started after the hand-off, so the older take ends while the pill already belongs to a
        // newer dictation.
        if (busy) {
            newer = rig.startTake();
            QVERIFY(newer);
        }
        // Both are noted right before the end. The phase must survive it when another dictation is
        // live. The problem log is shared by the whole process and may hold earlier entries, so
        // its size is compared with this one instead of with zero.
        const PillModel::Phase before = rig.controller->pill().model().phase();
        const int problems = ProblemLog::shared().recent().size();
        rig.controller->finished(ended({}), take);

        const auto record = rig.record(take);
        QCOMPARE(record.has_value(), recorded);
        if (recorded) {
            QCOMPARE(record->error, std::optional<QString>(error));
            QCOMPARE(record->text, QString());
            // Speech that gave no words: the pill's title is the entry's first sentence.
            if (speech && !silent)
                QVERIFY2(error.startsWith(title + u'.'), qPrintable(title));
        }
        if (busy) {
            QCOMPARE(rig.controller->pill().model().phase(), before);
        } else {
            QCOMPARE(rig.controller->pill().model().phase(), PillModel::Phase::failed(title));
            QCOMPARE(rig.controller->pill().model().detail(),
                     recorded ? std::optional<QString>(keptLine) : std::nullopt);
            // The extra second gives time to read the second line: 2.4 s when the pill adds that
            // the recording is kept, 1.4 s for the title alone.
            QVERIFY(hidesAfter(rig, recorded ? 2.4 : 1.4));
        }
        QCOMPARE(ProblemLog::shared().recent().size(), problems);
        // The report needs more than 8000 samples, while the silence is judged from 8000 on. So
        // the row with exactly 8000 names the silent microphone on the pill but writes no report,
        // and 15999 gives one line even though nothing is kept.
        QCOMPARE(log.matching(QStringLiteral("nothing heard: ")).size(), samples > 8000 ? 1 : 0);
        if (recorded) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.record(take)->audio.has_value(), 20000);
            QTRY_VERIFY(!QFile::exists(spool));
        } else {
            QVERIFY(!QFile::exists(spool));
        }
        QVERIFY(take->turn.own->isOpen());
    }

    // 48000 samples at 16000 a second make the 3.0 s in the line. The loudest level is fixed by
    // the rig's tone and compared exactly; the background level is left open, as the test asks
    // just for the text around it.
    void theLevelReportNamesLengthLevelsAndInput()
    {
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        QVERIFY(rig.startTake(tone(48000)));
        rig.endTake(ended({}));
        const QStringList lines = log.matching(QStringLiteral("nothing heard: "));
        QCOMPARE(lines.size(), 1);
        // An audio source feeds the rig's sessions: no input is named.
        QVERIFY2(lines[0].startsWith(QStringLiteral("nothing heard: 3.0 s, background ")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral(" dB, loudest -26 dB, ")), qPrintable(lines[0]));
    }

    // A start while the last session decodes hands that one off: its take
    // keeps what the start knew, and the screen may sleep once.
    void aStartWhileDecodingHandsTheLastOneOff()
    {
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        VoiceController& c = *rig.controller;
        rig.focus.context.app = QStringLiteral("Spoken Into");
        const auto first = rig.startTake();
        QVERIFY(first);
        c.perform(DictationKeys::Command::stop(false));
        // A leftover put there on purpose: without it the check after begin() would pass even if
        // begin() cleared nothing.
        c.pill().model().setDetail(QStringLiteral("old detail"));
        c.begin(false, false);
        QVERIFY(c.session() && c.session() != first);
        QCOMPARE(c.pill().model().detail(), std::nullopt);
        QCOMPARE(c.pill().model().action.has_value(), false);

        // begin() has already handed the first session off, so this call fetches the existing
        // take. It must not make a second one, which would also let the screen sleep again and put
        // a further link into the order of takes.
        const std::shared_ptr<Take> take = c.handOff(first, true);
        QVERIFY(take);
        QCOMPARE(take->target->context.app, QStringLiteral("Spoken Into"));
        QVERIFY(!take->polish);
        QVERIFY(take->stoppedAt.has_value());
        // The same take again, chained once.
        QVERIFY(c.handOff(first, true) == take);
        QCOMPARE(rig.inhibitor.uninhibits.size(), 1);
        QVERIFY(c.dictating());
        // The newer one isn't stopped: its take won't carry the first's stop.
        const std::shared_ptr<Take> second = c.handOff(c.session(), true);
        QVERIFY(second && !second->stoppedAt);
        // The link goes straight to the first take's own gate. Had the repeated hand-off above
        // chained the first session twice, another gate would stand in between.
        QVERIFY(second->turn.previous == take->turn.own);
        QVERIFY(!c.dictating());
        QCOMPARE(rig.inhibitor.uninhibits.size(), 2);
    }

    // The take's turn ends exactly when the take before it calls done.
    void eachTurnWaitsForTheTakeBefore()
    {
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        VoiceController& c = *rig.controller;
        QVERIFY(rig.startTake());
        const std::shared_ptr<Take> first = c.handOff(c.session(), true);
        QVERIFY(rig.startTake());
        const std::shared_ptr<Take> second = c.handOff(c.session(), true);
        QVERIFY(!first->turn.previous);
        QVERIFY(second->turn.previous == first->turn.own);

        bool through = false;
        // The gate and the flag are passed as arguments because a coroutine copies those into its
        // frame. Captures would live in the temporary lambda, which is gone at the end of this
        // statement, while the coroutine is still suspended.
        [](std::shared_ptr<TakeGate> gate, bool* through) -> QCoro::Task<> {
            co_await gate->wait();
            *through = true;
        }(second->turn.previous, &through);
        // Gives a resumption that was wrongly queued the chance to run, so the flag being false
        // means that the gate really holds.
        QCoreApplication::processEvents();
        QVERIFY(!through);
        first->turn.done();
        // No events are processed between done() and this check: opening the gate must resume the
        // waiting take before done() returns.
        QVERIFY(through);
        // Twice is harmless; a take without a predecessor goes straight on.
        first->turn.done();
        bool firstThrough = false;
        // The first take has no predecessor and so a null gate, which has to be tested before
        // waiting. The coroutine then runs to its end within the call, and the flag is set by the
        // next line.
        [](std::shared_ptr<TakeGate> gate, bool* through) -> QCoro::Task<> {
            if (gate)
                co_await gate->wait();
            *through = true;
        }(first->turn.previous, &firstThrough);
        QVERIFY(firstThrough);
    }

    // Esc cancels a take that still decodes, and is let go once it ends.
    void escStaysHeldWhileATakeFinishes()
    {
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        VoiceController& c = *rig.controller;
        // Goes through the key machine, unlike the tests that start on the rig, because the
        // machine's state is part of what decides whether Esc is held.
        c.keys().fire(DictationAction::toggle);
        const std::shared_ptr<DictationSession> session = c.session();
        QVERIFY(session);
        QVERIFY(rig.ownHotKeys.isRegistered(esc, 0));
        c.keys().fire(DictationAction::toggle);
        const std::shared_ptr<Take> take = c.handOff(session, true);
        QVERIFY(take);
        QCOMPARE(c.keys().state, DictationKeys::State::idle);
        // The machine is idle again, yet Esc must stay registered: the hold lasts until finished()
        // has been called for the take. Letting go on idle alone would leave a decoding take that
        // Esc can't cancel.
        QVERIFY(rig.ownHotKeys.isRegistered(esc, 0));
        c.finished(ended({}), take);
        QVERIFY(!rig.ownHotKeys.isRegistered(esc, 0));
    }

    // The live session's states: the stop shows the transcribing pill and
    // hands off; a state of a handed-off session reaches its take.
    void theSessionsOwnStates()
    {
        TakeRig rig;
        if (!rig.build())
            QSKIP("no voice-activity detector: the speech library is missing");
        VoiceController& c = *rig.controller;
        const auto session = rig.startTake(tone(16000));
        QVERIFY(session);
        c.sessionState({DictationSession::State::Kind::finishing, {}});
        QVERIFY(!c.hasSession());
        QCOMPARE(c.pill().model().phase(), PillModel::Phase::transcribing());
        // The finishing state has already handed the session off, so this returns the take made
        // then, ready for the late states below.
        const std::shared_ptr<Take> take = c.handOff(session, false);
        QVERIFY(take);
        // Not an end: the take keeps its place.
        c.finished({DictationSession::State::Kind::note, QStringLiteral("a note")}, take);
        // If a note opened the gate, the next take could insert its text ahead of this one's.
        QVERIFY(!take->turn.own->isOpen());
        c.finished(ended(QStringLiteral("typed now")), take);
        QVERIFY(rig.settle());
        QCOMPARE(rig.presses, QStringList{QStringLiteral("typed now")});
    }

    // The pill line of each result.
    void theResultLine_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("again");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<double>("hide");
        const int pasted = int(Result::Kind::pasted);
        const int copied = int(Result::Kind::copied);
        // The double space is deliberate: words are counted, not spaces, so this is still three.
        QTest::newRow("pasted, three words") << pasted << "" << "one two  three" << "" << false
                                             << "Inserted · 3 words" << true << "" << 1.6;
        QTest::newRow("pasted again") << pasted << "" << "one two three" << "" << true
                                      << "Inserted again · 3 words" << true << "" << 1.6;
        // A note starts with a capital on the pill. After a paste it also gains ", inserted as
        // heard"; after a copy, as in the row with the AI's note, it stands alone. Either way the
        // pill stays longer than the 1.6 s of a plain result.
        QTest::newRow("pasted with a note") << pasted << "" << "hello" << "polishing is off" << false
                                            << "Inserted · 1 word" << true << "Polishing is off, inserted as heard" << 3.0;
        // The reason and the note compete for one detail line, and the reason wins: "a note"
        // appears nowhere in what is expected.
        QTest::newRow("copied with a reason") << copied << "Keys were held down. It's on the clipboard, press Ctrl+V."
                                              << "hello" << "a note" << false << "Copied. Press Ctrl+V." << false
                                              << "Keys were held down. It's on the clipboard, press Ctrl+V." << 3.5;
        QTest::newRow("copied with a note") << copied << "" << "hello" << "the AI didn't answer" << false
                                            << "Copied. Press Ctrl+V." << false << "The AI didn't answer" << 3.5;
        QTest::newRow("copied, one word") << copied << "" << "hello" << "" << false << "Copied · 1 word" << true << ""
                                          << 1.6;
    }
    void theResultLine()
    {
        QFETCH(int, result);
        QFETCH(QString, why);
        QFETCH(QString, text);
        QFETCH(QString, note);
        QFETCH(bool, again);
        QFETCH(QString, title);
        QFETCH(bool, ok);
        QFETCH(QString, detail);
        QFETCH(double, hide);
        TakeRig rig;
        VoiceController& c = rig.make();
        // A stale button from an earlier pill, which show() has to remove. Left in place, it would
        // offer its old action under the new result.
        c.pill().model().action = PillModel::Action{QStringLiteral("Old"), [] {}};
        const Result shown = result == int(Result::Kind::pasted)
            ? Result::pasted()
            : Result::copied(why.isEmpty() ? std::nullopt : std::optional<QString>(why));
        c.show(shown, text, note.isEmpty() ? std::nullopt : std::optional<QString>(note), again);
        QCOMPARE(c.pill().model().phase(), PillModel::Phase::done(title, ok));
        QCOMPARE(c.pill().model().detail(), detail.isEmpty() ? std::nullopt : std::optional<QString>(detail));
        QVERIFY(!c.pill().model().action);
        QVERIFY(hidesAfter(rig, hide));
    }

    void aDroppedResultHidesThePill()
    {
        TakeRig rig;
        VoiceController& c = rig.make();
        c.show(Result::copied(), QStringLiteral("x"), std::nullopt, false);
        c.show(Result::dropped(), QStringLiteral("x"), std::nullopt, false);
        // No time is added. The copied result would stay up for 1.6 s by itself, so a hidden pill
        // here is the work of the dropped one.
        rig.clock.advance(0);
        QVERIFY(!c.pill().isVisible());
    }

    void theAdvice()
    {
        TakeRig rig;
        rig.micPicker = true;
        VoiceController& c = rig.make();
        c.show(DictationAdvice::none);
        QVERIFY(!c.pill().isVisible());
        c.show(DictationAdvice::moveCloser);
        QCOMPARE(c.pill().model().phase(), PillModel::Phase::done(QStringLiteral("Move a little closer"), true));
        QVERIFY(!c.pill().model().action);
        // Also clears the way for the next advice, which then starts from a hidden pill.
        QVERIFY(hidesAfter(rig, 6));
        c.show(DictationAdvice::voiceIsolation);
        QCOMPARE(c.pill().model().phase(), PillModel::Phase::done(QStringLiteral("Noisy here"), true));
        QVERIFY(c.pill().model().action);
        QCOMPARE(c.pill().model().action->title, QStringLiteral("Turn on Voice Isolation"));
        // Running the action doesn't close the pill; it swaps the title for the next step the user
        // has to take.
        c.pill().model().action->run();
        QCOMPARE(c.pill().model().phase(), PillModel::Phase::done(QStringLiteral("Pick Voice Isolation"), true));
    }
};

// The test class is declared in a .cpp with Q_OBJECT, so moc's output has to be included after it;
// without that the meta-object is undefined at link time.
QTEST_MAIN(TestVoiceControllerFinish)
#include "TestVoiceControllerFinish.moc"
