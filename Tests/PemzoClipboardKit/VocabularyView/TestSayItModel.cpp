// The Say-it model: candidate spellings, the preview through the real fixer,
// and the phases of a take with scripted closures on a fake scheduler.

#include "PemzoClipboardKit/VocabularyView/SayItModel.h"

#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoroSignal>

#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Phase = SayItModel::Phase;
using Kind = SayItModel::Phase::Kind;
using Clip = SayItModel::Clip;

// Holds a hearing back until it opens.
class Gate : public QObject {
    Q_OBJECT
public:
    // A signal isn't remembered: this releases a hearing that is already waiting, and an emission
    // before the wait begins is lost.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Closures that play the controller: a start that hands out clips (or
// throws), a stop that counts, a hear that answers at once or waits for a gate.
struct Script {
    // Called inside start before a clip exists, so a throw leaves onLevel and clip as they were,
    // while starts has already counted the attempt.
    std::function<void()> startFails;
    int starts = 0;
    QList<std::shared_ptr<Clip>> stopped;
    QList<QList<float>> heardSamples;
    // The callback from the latest successful start. Tests call it to play the microphone, even
    // after the model that supplied it is gone.
    SayItModel::LevelCallback onLevel;
    std::shared_ptr<Clip> clip;
    // What hear answers, or throws.
    QStringList answer;
    // Runs after the gate, inside the coroutine, so what it throws reaches the model through the
    // awaited task.
    std::function<void()> hearFails;
    // While set, hear waits until the gate opens.
    Gate* gate = nullptr;
    // Hearings that have answered (or thrown).
    int answered = 0;

    // The closures capture this Script, so it has to outlive the model; the tests declare it
    // first, which destroys it last. Fields are read when a closure runs, not here, so a test can
    // change answer, gate or startFails after installing.
    void install(SayItModel& model)
    {
        model.start = [this](const SayItModel::LevelCallback& level) {
            ++starts;
            if (startFails)
                startFails();
            onLevel = level;
            clip = std::make_shared<Clip>();
            clip->samples = {0.25f, -0.5f};
            return clip;
        };
        // Keeps the pointer, not a copy of the clip, so a test can check that the very clip start
        // returned is the one stopped. The samples are read under the clip's own lock.
        model.stop = [this](const std::shared_ptr<Clip>& c) {
            stopped.append(c);
            const QMutexLocker locker(&c->lock);
            return c->samples;
        };
        model.hear = [this](QList<float> samples) -> QCoro::Task<QStringList> {
            heardSamples.append(samples);
            // With no gate the coroutine doesn't suspend, so the QCoro task runs to its end within
            // the call and finish() can reach done before it returns.
            if (gate)
                co_await qCoro(gate, &Gate::opened);
            // Counted before a throw or an answer, so a test can wait on it to know that a gated
            // hearing has really resumed.
            ++answered;
            if (hearFails)
                hearFails();
            co_return answer;
        };
    }
};

// An error that carries no description of its own.
struct Silent : std::exception {};

} // namespace

// A take runs from record(), which calls start and schedules the automatic stop on the clock, to
// finish(), which calls stop, hands its samples to hear and turns the answer into heard,
// candidates and ticks. The phase goes from ready through recording and listening to done or
// failed; cancel() returns it to ready. Tests put a Script's closures in place before record(),
// then read the results from the model and from what the Script noted.
class TestSayItModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void candidates_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<QStringList>("expected");
        // "Keen wa." loses its full stop, "keen wa" then repeats it apart from case, and "Quinoa"
        // is the word itself. The first form heard wins, capitals included.
        QTest::newRow("full stop trimmed, repeat and the word dropped")
            << QStringLiteral("quinoa") << QStringList{QStringLiteral("Keen wa."), QStringLiteral("keen wa"), QStringLiteral("Quinoa")}
            << QStringList{QStringLiteral("Keen wa")};
        QTest::newRow("only the word, in other cases and marks")
            << QStringLiteral("Kubernetes")
            << QStringList{QStringLiteral("kubernetes."), QStringLiteral("  KUBERNETES!"), QStringLiteral("\u201CKubernetes\u201D")}
            << QStringList{};
        // The curly apostrophe becomes a straight one and the run of three spaces becomes one.
        // "Shiv'awn," then repeats the first entry once its comma and case are set aside, and
        // "..." has nothing left after trimming.
        QTest::newRow("apostrophes and spaces normalised, order kept")
            << QStringLiteral("Siobh\u00E1n")
            << QStringList{QStringLiteral("shiv\u2019awn"), QStringLiteral("chiv   on"), QStringLiteral("Shiv'awn,"), QStringLiteral("...")}
            << QStringList{QStringLiteral("shiv'awn"), QStringLiteral("chiv on")};
    }

    void candidates()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, heard);
        QFETCH(QStringList, expected);
        FakeClock clock;
        Script script;
        SayItModel model(QString(), &clock);
        script.answer = heard;
        script.install(model);
        model.setWord(word);
        model.record();
        model.finish();
        // heard keeps the raw texts in full; trimming and dropping show only in candidates.
        QCOMPARE(model.heard(), heard);
        QCOMPARE(model.candidates(), expected);
        // Every candidate starts ticked; none at all is still a take that was heard.
        QCOMPARE(model.chosen(), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(model.phase(), Phase::done());
        // With no misspelling to replace there is no sentence to show, so preview is empty rather
        // than a pair of equal texts.
        if (expected.isEmpty())
            QVERIFY(!model.preview());
    }

    void preview_data()
    {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Without ticks: the first candidate, and every candidate is a spelling.
        QTest::newRow("no ticks") << QStringList{} << QStringLiteral("I'll call cube nettys tomorrow.")
                                  << QStringLiteral("I'll call Kubernetes tomorrow.");
        // With ticks: the alphabetically first ticked one, and only the ticked ones.
        QTest::newRow("ticks") << QStringList{QStringLiteral("kuber netties"), QStringLiteral("koo burn eighties")}
                               << QStringLiteral("I'll call koo burn eighties tomorrow.")
                               << QStringLiteral("I'll call Kubernetes tomorrow.");
    }

    void preview()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QString, before);
        QFETCH(QString, after);
        FakeClock clock;
        Script script;
        SayItModel model(QString(), &clock);
        script.answer = {QStringLiteral("cube nettys"), QStringLiteral("kuber netties"), QStringLiteral("koo burn eighties")};
        script.install(model);
        model.setWord(QStringLiteral("Kubernetes"));
        model.record();
        model.finish();
        // finish() has ticked all three candidates, so this replaces the set; the row without
        // ticks clears it. With two ticked, "koo burn eighties" leads because "ko" sorts before
        // "ku", although it was heard last.
        model.setChosen(QSet<QString>(ticked.begin(), ticked.end()));
        const std::optional<SayItModel::Preview> preview = model.preview();
        QVERIFY(preview);
        QCOMPARE(preview->before, before);
        QCOMPARE(preview->after, after);
    }

    void aStartFailureShowsItsDescription_data()
    {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << std::function<void()>([] { throw VoiceController::Busy(); })
                              << QStringLiteral("Finish the dictation first.");
        QTest::newRow("no microphone access")
            << std::function<void()>([] {
                   throw AudioFileReader::Problem::unreadable(QStringLiteral("Pemzo isn't allowed to use the microphone"));
               })
            << QStringLiteral("The file couldn't be read (Pemzo isn't allowed to use the microphone).");
        // Silent inherits the generic what() of std::exception, which tells a user nothing, so a
        // fixed text is expected in its place.
        QTest::newRow("no description") << std::function<void()>([] { throw Silent(); })
                                        << QStringLiteral("The microphone couldn't start.");
        QTest::newRow("not even an exception") << std::function<void()>([] { throw 7; })
                                               << QStringLiteral("The microphone couldn't start.");
    }

    void aStartFailureShowsItsDescription()
    {
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, message);
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        script.startFails = fail;
        script.install(model);
        model.setChosen({QStringLiteral("kept")});
        model.record();
        QCOMPARE(model.phase(), Phase::failed(message));
        // Nothing else changes, and no take waits to be stopped.
        QCOMPARE(model.chosen(), QSet<QString>{QStringLiteral("kept")});
        QVERIFY(!model.hasClip());
        // No automatic stop may be left scheduled, or it would later fire with no take to end.
        QCOMPARE(clock.pendingCount(), 0);
        // From failed the user can start again.
        script.startFails = {};
        model.record();
        QCOMPARE(model.phase(), Phase::recording());
    }

    // A model that nobody has wired ends in the failed phase with the same text as Busy, so
    // record() can be called before the closures are set.
    void theDefaultClosuresRefuseAsBusy()
    {
        FakeClock clock;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        model.record();
        QCOMPARE(model.phase(), Phase::failed(QStringLiteral("Finish the dictation first.")));
    }

    void aTakeIsRecordedThenHeard()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QString(), &clock);
        script.answer = {QStringLiteral("Keen wa.")};
        script.install(model);
        model.setWord(QStringLiteral("quinoa"));
        model.record();
        QCOMPARE(model.phase(), Phase::recording());
        QVERIFY(model.hasClip());
        // The one pending entry is the automatic stop that record() schedules.
        QCOMPARE(clock.pendingCount(), 1);
        // Levels arrive through the callback start was given.
        QSignalSpy levels(&model, &SayItModel::levelChanged);
        script.onLevel(0.2f);
        QCOMPARE(model.level(), 0.2f);
        QCOMPARE(levels.count(), 1);
        model.finish();
        QCOMPARE(script.stopped, QList<std::shared_ptr<Clip>>{script.clip});
        QCOMPARE(script.heardSamples, (QList<QList<float>>{{0.25f, -0.5f}}));
        QCOMPARE(model.phase(), Phase::done());
        QVERIFY(!model.hasClip());
        QCOMPARE(model.candidates(), QStringList{QStringLiteral("Keen wa")});
        // Another take empties what was heard and keeps the ticks.
        script.gate = new Gate;
        script.gate->setParent(&model);
        model.record();
        QCOMPARE(model.phase(), Phase::recording());
        QVERIFY(model.heard().isEmpty());
        QCOMPARE(model.chosen(), QSet<QString>{QStringLiteral("Keen wa")});
    }

    // answer stays empty here. An empty hearing is a failure, unlike a hearing that yields no
    // candidates because the word came out right, which ends in done.
    void nothingHeardFails()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        script.install(model);
        model.record();
        model.finish();
        QCOMPARE(model.phase(), Phase::failed(QStringLiteral("Nothing was heard. Try again, a little closer.")));
        QVERIFY(!model.hasClip());
    }

    void aDecodeErrorFails_data()
    {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("message");
        QTest::newRow("with its description")
            << std::function<void()>([] {
                   throw AudioFileReader::Problem::unreadable(QStringLiteral("your voice model isn't on this computer yet"));
               })
            << QStringLiteral("The file couldn't be read (your voice model isn't on this computer yet).");
        QTest::newRow("a plain runtime error") << std::function<void()>([] { throw std::runtime_error("decoder stopped"); })
                                               << QStringLiteral("decoder stopped");
        // The fallback text differs from the one for a failed start, so the two failures can be
        // told apart.
        QTest::newRow("no description") << std::function<void()>([] { throw Silent(); })
                                        << QStringLiteral("It couldn't be decoded.");
    }

    void aDecodeErrorFails()
    {
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, message);
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        // An answer is ready, but hearFails throws before co_return, so none of it may reach
        // heard.
        script.answer = {QStringLiteral("keen wa")};
        script.hearFails = fail;
        script.install(model);
        model.record();
        model.finish();
        QCOMPARE(model.phase(), Phase::failed(message));
        QVERIFY(model.heard().isEmpty());
    }

    void theAutomaticStopFinishesOnce()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        script.answer = {QStringLiteral("keen wa")};
        script.install(model);
        model.record();
        // The automatic stop is due 10 s into the take: at 9.9 s it still records, and 0.1 s more
        // ends it, hearing included.
        clock.advance(9.9);
        QCOMPARE(model.phase(), Phase::recording());
        clock.advance(0.1);
        QCOMPARE(model.phase(), Phase::done());
        QCOMPARE(script.stopped.size(), 1);
        clock.advance(60);
        QCOMPARE(script.stopped.size(), 1);
        QVERIFY(!model.hasStopWork());
    }

    void doneCancelsTheAutomaticStop()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        Gate gate;
        script.gate = &gate;
        script.answer = {QStringLiteral("keen wa")};
        script.install(model);
        model.record();
        clock.advance(3);
        // Ending at 3 s leaves 7 s on the automatic stop. The gate holds the take in listening, so
        // the timer's removal is checked while the hearing is still open; the 20 s below then run
        // past the 10 s mark.
        model.finish();
        QCOMPARE(model.phase(), Phase::listening());
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(20);
        QCOMPARE(script.stopped.size(), 1);
        QCOMPARE(script.heardSamples.size(), 1);
        gate.open();
        QTRY_COMPARE(model.phase(), Phase::done());
    }

    // The phase isn't even announced again with the same value: the spy has to count no signal.
    void finishWithoutATakeDoesNothing()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        script.install(model);
        QSignalSpy phases(&model, &SayItModel::phaseChanged);
        model.finish();
        QCOMPARE(model.phase(), Phase::ready());
        QVERIFY(script.stopped.isEmpty());
        QVERIFY(script.heardSamples.isEmpty());
        QCOMPARE(phases.count(), 0);
    }

    void recordDuringATakeDoesNothing()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        Gate gate;
        script.gate = &gate;
        script.install(model);
        model.record();
        const std::shared_ptr<Clip> first = script.clip;
        // Recording: a second start would leave the first capture without its stop.
        model.record();
        QCOMPARE(script.starts, 1);
        QCOMPARE(clock.pendingCount(), 1);
        model.finish();
        // Listening: the same.
        model.record();
        QCOMPARE(script.starts, 1);
        QCOMPARE(model.phase(), Phase::listening());
        QCOMPARE(script.stopped, QList<std::shared_ptr<Clip>>{first});
    }

    // Cancelling still has to stop the capture, but the samples that stop returns are dropped:
    // hear isn't called, and the phase goes back to ready, not to done or failed.
    void cancelStopsARecordingTake()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        script.install(model);
        model.record();
        model.cancel();
        QCOMPARE(script.stopped, QList<std::shared_ptr<Clip>>{script.clip});
        QVERIFY(!model.hasClip());
        QCOMPARE(clock.pendingCount(), 0);
        QVERIFY(script.heardSamples.isEmpty());
        QCOMPARE(model.phase(), Phase::ready());
        clock.advance(20);
        QVERIFY(script.heardSamples.isEmpty());
        QCOMPARE(script.stopped.size(), 1);
    }

    void aHearingAfterCancelChangesNothing()
    {
        FakeClock clock;
        Script script;
        SayItModel model(QStringLiteral("quinoa"), &clock);
        Gate gate;
        script.gate = &gate;
        script.answer = {QStringLiteral("keen wa")};
        script.install(model);
        model.record();
        model.finish();
        QCOMPARE(model.phase(), Phase::listening());
        model.cancel();
        QCOMPARE(model.phase(), Phase::ready());
        // The spies start after cancel(), whose own change to ready would otherwise be counted.
        QSignalSpy phases(&model, &SayItModel::phaseChanged);
        QSignalSpy heard(&model, &SayItModel::heardChanged);
        gate.open();
        // Without this wait the checks below could pass before the late answer had arrived.
        QTRY_COMPARE(script.answered, 1);
        QCOMPARE(model.phase(), Phase::ready());
        QVERIFY(model.heard().isEmpty());
        QCOMPARE(phases.count(), 0);
        QCOMPARE(heard.count(), 0);
        // finish() had stopped the clip already, so cancel() while listening adds no second stop.
        QCOMPARE(script.stopped.size(), 1);
    }

    // Both models share one script and clock. The first dies while recording, so its destructor
    // has to stop the capture and drop the timer; the second dies while listening, after finish()
    // has stopped its clip.
    void aModelThatGoesStopsItsTakeAndIgnoresItsHearing()
    {
        FakeClock clock;
        Script script;
        Gate gate;
        script.gate = &gate;
        script.answer = {QStringLiteral("keen wa")};
        {
            SayItModel recording(QStringLiteral("quinoa"), &clock);
            script.install(recording);
            recording.record();
        }
        QCOMPARE(script.stopped.size(), 1);
        QCOMPARE(clock.pendingCount(), 0);
        {
            SayItModel listening(QStringLiteral("quinoa"), &clock);
            script.install(listening);
            listening.record();
            listening.finish();
        }
        // The hearing ends with nobody to tell; the level callback finds nobody either.
        gate.open();
        QTRY_COMPARE(script.answered, 1);
        // onLevel is a copy that outlived its model, so it has to find out that the model is gone
        // before touching it.
        script.onLevel(0.5f);
        // One stop comes from the first model's destructor and one from the second's finish();
        // destroying a listening model adds none.
        QCOMPARE(script.stopped.size(), 2);
    }
};

QTEST_MAIN(TestSayItModel)
#include "TestSayItModel.moc"
