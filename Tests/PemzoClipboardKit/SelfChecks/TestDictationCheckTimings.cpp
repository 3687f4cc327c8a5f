/*
 * Tests the figures a dictation check takes of the voice engine: how they are worded, which cold
 * and warm times count as in time, and a whole run of the timings inside the test process. The
 * first two feed made-up numbers to plain functions. The last plays a recording through the check,
 * swaps the engine loading through a seam to bring about a fault, and adds a second scenario that
 * looks at the host and the history once the timings are over. The recordings are made before the
 * first test and shared by the rows.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "DictationCheckFixture.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QTest>

#include <memory>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

using Times = DictationCheck::EngineFigures::Times;

// Picks what engineTimings() puts in place of the engine loading; with none the seam stays unset.
enum class Fault {
    none,
    // The first engine loaded stays in memory whatever the host does.
    neverUnloads,
    // Every engine after the first is over the "hello" model.
    warmHearsOtherwise,
};

// What the host and the history were left with.
struct Seen {
    // The defaults are values the test rejects, so a run that never reaches the second scenario
    // fails and can't pass on untouched fields.
    bool loaded = true;
    double idleRelease = 0;
    // The scenario prepends while it walks the history, which turns the newest-first order of the
    // records round.
    QList<double> seconds; // of each dictation kept, oldest first
};

// Figures are passed in bytes and printed in units of this, so 13 * mebibyte reads as 13 MB.
constexpr qint64 mebibyte = 1'048'576;

} // namespace

// QTest's data columns carry their values as meta types, which addColumn and QFETCH need for these
// two.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Times)

class TestDictationCheckTimings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, the plain wording tests included.
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
        // Between the 0.9 s and the 1.6 s the check cuts.
        const VoiceAssets::Speech brief = VoiceAssets::speak({QStringLiteral("Call my mother.")}, 0, 0.15, 0.15);
        QVERIFY2(brief.ok(), qPrintable(brief.failure));
        // Samples run at 16,000 a second, so 19,200 of them make 1.2 s.
        m_briefSeconds = double(brief.samples.size()) / 16000;
        // Tighter than the two cuts by 0.05 s, so that a cut at 0.9 s shortens the recording and
        // one at 1.6 s can't. A voice that speaks much faster or slower fails here and not in the
        // timings.
        QVERIFY2(m_briefSeconds > 0.95 && m_briefSeconds < 1.55, qPrintable(QString::number(m_briefSeconds)));
        writeFile(m_recordings.path(QStringLiteral("brief.wav")), WavFiles::floatWav(brief.samples));
    }

    void figureLines_data()
    {
        QTest::addColumn<double>("speech");
        QTest::addColumn<Times>("whole");
        QTest::addColumn<Times>("shortSpeech");
        QTest::addColumn<Times>("atOnce");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<qint64>("loaded");
        QTest::addColumn<qint64>("unloaded");
        QTest::addColumn<QStringList>("lines");

        // Times print with two decimals and the speech with one: 0.614 becomes 0.61 and 5.04
        // becomes 5.0. As a double 1.005 lies just under that value, hence 1.00. Bytes are rounded
        // to the nearest MB, not cut: 22 MiB less 3 bytes still reads 22, where cutting would give
        // 21.
        QTest::newRow("measured") << 5.04 << Times{0.614, 0.3} << Times{1.2, 0.25} << Times{-1, 1.005}
                                  << 13 * mebibyte << 424 * mebibyte + 3 << 22 * mebibyte - 3
                                  << QStringList{
                                         "stop \u2192 text, 0.9 s of speech let go at once: cold -1.00 s, warm 1.00 s",
                                         "stop \u2192 text, 5.0 s of speech: cold 0.61 s, warm 0.30 s",
                                         "stop \u2192 text, 1.6 s of speech: cold 1.20 s, warm 0.25 s",
                                         "memory: idle 13 MB, model loaded 424 MB, after unloading 22 MB"};
        // Default Times print as -1.00, so a figure that was not measured can't pass for a quick
        // one.
        QTest::newRow("one MiB each") << 1.24 << Times{} << Times{} << Times{} << mebibyte << mebibyte << mebibyte
                                      << QStringList{
                                             "stop \u2192 text, 0.9 s of speech let go at once: cold -1.00 s, warm -1.00 s",
                                             "stop \u2192 text, 1.2 s of speech: cold -1.00 s, warm -1.00 s",
                                             "stop \u2192 text, 1.6 s of speech: cold -1.00 s, warm -1.00 s",
                                             "memory: idle 1 MB, model loaded 1 MB, after unloading 1 MB"};
    }

    void figureLines()
    {
        QFETCH(double, speech);
        QFETCH(Times, whole);
        QFETCH(Times, shortSpeech);
        QFETCH(Times, atOnce);
        QFETCH(qint64, idle);
        QFETCH(qint64, loaded);
        QFETCH(qint64, unloaded);
        QFETCH(QStringList, lines);

        // Filled by position, so the order counts: whole comes before shortSpeech and atOnce,
        // while the printed lines begin with atOnce.
        const DictationCheck::EngineFigures figures{speech, whole, shortSpeech, atOnce, idle, loaded, unloaded};
        QCOMPARE(DictationCheck::figureLines(figures), lines);
    }

    void readyInTime_data()
    {
        QTest::addColumn<Times>("whole");
        QTest::addColumn<bool>("ready");

        // Cold has to stay under 2.0 s and warm under 1.5 s; the limit itself is too late. A
        // negative time is below both limits and still has to fail.
        QTest::newRow("both just in time") << Times{1.99, 1.49} << true;
        QTest::newRow("cold at its limit") << Times{2.0, 0.2} << false;
        QTest::newRow("warm at its limit") << Times{0.5, 1.5} << false;
        QTest::newRow("no cold text") << Times{-1, 0.2} << false;
        QTest::newRow("no warm text") << Times{0.5, -1} << false;
    }

    void readyInTime()
    {
        QFETCH(Times, whole);
        QFETCH(bool, ready);

        QCOMPARE(DictationCheck::readyInTime(whole), ready);
    }

    // "bulky" holds about 400 MiB, so with it alone is giving the memory
    // back a real question; the generated "tiny" can't meet it.
    void engineTimings_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("wav");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines");

        // The number given to withVerdict() has to match the lines passed through failingAt():
        // none here, one or two in the rows below.
        QTest::newRow("every line passes") << "bulky" << "speech.wav" << Fault::none
                                           << withVerdict(engineTimingLines(), 0);
        QTest::newRow("a host that never unloads")
            << "bulky" << "speech.wav" << Fault::neverUnloads
            << withVerdict(failingAt(engineTimingLines(), unloadingGivesBack), 1);
        QTest::newRow("warm hears otherwise")
            << "tiny" << "speech.wav" << Fault::warmHearsOtherwise
            << withVerdict(failingAt(failingAt(engineTimingLines(), sameText), unloadingGivesBack), 2);
        QTest::newRow("a recording under 1.6 s, with tiny")
            << "tiny" << "brief.wav" << Fault::none
            << withVerdict(failingAt(engineTimingLines(), unloadingGivesBack), 1);
    }

    void engineTimings()
    {
        QFETCH(QString, model);
        QFETCH(QString, wav);
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        const OwnerHome owner(model);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        DictationCheck::Seams seams;
        switch (fault) {
        case Fault::none:
            break;
        case Fault::neverUnloads:
            // The shared pointer outlives each call and holds on to the first engine, so the
            // host's release can't free its memory. It also lets a lambda that isn't mutable fill
            // it.
            seams.loadEngine = [kept = std::make_shared<VoiceEngineHost::Engine>()](
                                   VoiceEngineHost& host, VoiceEngineHost::Request request,
                                   VoiceEngineHost::Completion completion) {
                host.load(std::move(request), [kept, completion](VoiceEngineHost::Engine engine,
                                                                 std::exception_ptr error) {
                    // A failed load hands over no engine and isn't kept; later engines are passed
                    // on without replacing the first.
                    if (engine && !*kept)
                        *kept = engine;
                    completion(std::move(engine), error);
                });
            };
            break;
        case Fault::warmHearsOtherwise:
            seams.loadEngine = [loads = std::make_shared<int>(0)](VoiceEngineHost& host,
                                                                  VoiceEngineHost::Request request,
                                                                  VoiceEngineHost::Completion completion) {
                // The counter is 0 at the first load, which keeps its request, and above 0 from
                // the second on, which gets the other model.
                if ((*loads)++ > 0)
                    request = {VoiceAssets::modelFolder(QStringLiteral("hello")), {}, false};
                host.load(std::move(request), std::move(completion));
            };
            break;
        }
        Seen seen;
        const DictationCheck::Scenario look = [&seen](DictationCheck::Run& run) {
            VoiceEngineHost& host = run.controller().host();
            // Without this wait, work still in the host's queue could change the state just after
            // it was read.
            host.waitForQueue();
            seen.loaded = host.isLoaded();
            seen.idleRelease = host.idleRelease();
            for (const DictationRecord& record : run.controller().history().records())
                seen.seconds.prepend(record.seconds);
        };
        // The order matters: look has to come after the timings to see what they left behind.
        seams.scenarios = {&DictationCheck::engineTimings, look};

        // The run is over when this returns, which is why look may hold seen by reference.
        const Outcome outcome =
            runInProcess(m_recordings.path(wav), m_recordings.path(QStringLiteral("timing-shots")), seams);

        QString why;
        QVERIFY2(linesMatch(outcome.lines, lines, &why), qPrintable(why));
        // The run's result has to agree with the verdict it printed last.
        QCOMPARE(outcome.passed, lines.last() == DictationCheck::passedVerdict);
        // Released, and kept loaded for the rest of the run once loaded again.
        QVERIFY(!seen.loaded);
        QCOMPARE(seen.idleRelease, 600.0);
        // Six dictations, each kept like any other.
        QCOMPARE(seen.seconds.size(), 6);
        // A failed comparison returns, so past the count above the indexes up to 5 exist.
        if (wav == QStringLiteral("brief.wav")) {
            // The 1.6 s took the whole recording; the 0.9 s, let go at once, less.
            qInfo() << "kept seconds" << seen.seconds;
            // The first four dictations took the recording to its end and may differ from the
            // first by less than 0.25 s; the last two have to be shorter by more than 0.4 s.
            for (const int i : {1, 2, 3})
                QVERIFY2(qAbs(seen.seconds[i] - seen.seconds[0]) < 0.25, qPrintable(QString::number(seen.seconds[i])));
            for (const int i : {4, 5})
                QVERIFY2(seen.seconds[i] < seen.seconds[0] - 0.4, qPrintable(QString::number(seen.seconds[i])));
        }
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

private:
    Recordings m_recordings;
    double m_briefSeconds = 0;
};

// The class is declared in a source file, so its meta-object code comes from the .moc include that
// follows.
QTEST_MAIN(TestDictationCheckTimings)
#include "TestDictationCheckTimings.moc"
