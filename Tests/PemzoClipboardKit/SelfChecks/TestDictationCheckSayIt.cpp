/*
 * Runs the Say it scenario inside the test process, with speech from the system's synthesiser or
 * from a fake that gives chosen bytes. Each row names the speech and the lines expected; sayIt
 * puts the scenario between one that changes a setting and one that reads the setting, history and
 * field. Speech that is heard wrongly fails the check, while speech that is missing or unreadable
 * skips it and still passes. The end state must be the same in every row.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Audio/MemorySpeechSynthesiser.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "DictationCheckFixture.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QTest>

#include <optional>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

// What the synthesiser gives: the system's, or a made-up file.
enum class Speech { system, twoUtterances, silence, none, notWav };

// The exact text the scenario must ask the synthesiser for; a change to its words or pauses has to
// be made here too.
const QString spoken = QStringLiteral("Pemzo. [[slnc 600]] Pemzo. [[slnc 600]] Pemzo.");

} // namespace

Q_DECLARE_METATYPE(Speech)

class TestDictationCheckSayIt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
        // Really spoken words, one utterance short of the three the check wants, so the failure
        // comes from the count and not from bad sound.
        const VoiceAssets::Speech two =
            VoiceAssets::speak({QStringLiteral("Pemzo."), QStringLiteral("Pemzo.")}, 0.6, 0.3, 0.3);
        QVERIFY2(two.ok(), qPrintable(two.failure));
        m_twoUtterances = WavFiles::floatWav(two.samples);
    }

    void sayIt_data()
    {
        QTest::addColumn<Speech>("speech");
        QTest::addColumn<QStringList>("lines");

        // Matches one quoted utterance whatever its words. It can't run past a closing quote, so
        // two of them joined by a comma stand for two utterances, not one long one.
        const QString text = QStringLiteral("\u201c[^\u201d]*\u201d");
        QTest::newRow("the real synthesiser") << Speech::system << withVerdict(sayItLines(), 0);
        QTest::newRow("two utterances")
            << Speech::twoUtterances
            << withVerdict({sayItHeard(text + QStringLiteral(", ") + text), failed(threeUtterances)}, 1);
        QTest::newRow("nothing heard") << Speech::silence
                                       << withVerdict({sayItHeard(QString()), failed(threeUtterances)}, 1);
        // A skip counts as no failure, hence the 0 here and in the next row.
        QTest::newRow("no synthesiser")
            << Speech::none
            << withVerdict({QStringLiteral("     Say it skipped: the speech synthesiser is missing or failed")}, 0);
        QTest::newRow("not a WAV")
            << Speech::notWav
            << withVerdict({QStringLiteral("     Say it skipped: say-it\\.wav can't be read: not a WAV file")}, 0);
    }

    void sayIt()
    {
        QFETCH(Speech, speech);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        // Left empty for the system's synthesiser.
        std::optional<MemorySpeechSynthesiser> fake;
        switch (speech) {
        case Speech::system:
            break;
        case Speech::twoUtterances:
            fake.emplace(m_twoUtterances);
            break;
        case Speech::silence:
            // A readable WAV with nothing in it to hear: 32,000 samples, 2 s at 16 kHz.
            fake.emplace(WavFiles::floatWav(std::vector<float>(32'000, 0.0f)));
            break;
        case Speech::none:
            // Not the same as leaving fake empty: this is a fake that has no speech to give.
            fake.emplace(std::nullopt);
            break;
        case Speech::notWav:
            fake.emplace(QByteArray("not a recording"));
            break;
        }
        DictationCheck::Seams seams;
        // The run borrows the fake through a pointer, so fake must live until the run is over. A
        // null pointer leaves the choice to the system's synthesiser.
        seams.speech = fake ? &*fake : nullptr;
        // The modes before it leave another setting; it types nothing and keeps nothing.
        QString setting;
        // Starts at a count no history can have, so the test fails if look never ran.
        qsizetype records = -1;
        QString typed;
        const DictationCheck::Scenario before = [](DictationCheck::Run& run) {
            // Differs from the value expected at the end, so the final comparison shows that sayIt
            // set it.
            run.settings().set(QStringLiteral("dictation.after"), QStringLiteral("copyOnly"));
        };
        const DictationCheck::Scenario look = [&](DictationCheck::Run& run) {
            setting = run.settings().string(QStringLiteral("dictation.after")).value_or(QString());
            records = run.controller().history().records().size();
            typed = run.text();
        };
        // sayIt must stand between the two, or look would read the setting too early.
        seams.scenarios = {before, &DictationCheck::sayIt, look};

        const Outcome outcome = runInProcess(m_recordings.shortSpeech(),
                                             m_recordings.path(QStringLiteral("say-it-shots")), seams);

        QString why;
        QVERIFY2(linesMatch(outcome.lines, lines, &why), qPrintable(why));
        // The expected outcome comes from the row's own last line, so the skipped rows must pass
        // as well.
        QCOMPARE(outcome.passed, lines.last() == DictationCheck::passedVerdict);
        if (fake)
            QCOMPARE(fake->spoken(), QStringList{spoken});
        // Holds for the skipped rows too: the setting is changed even when there is no speech to
        // hear.
        QCOMPARE(setting, QStringLiteral("pasteAndRestore"));
        QCOMPARE(records, 0);
        QCOMPARE(typed, QString());
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

private:
    Recordings m_recordings;
    // The WAV made once in initTestCase for the row with two utterances.
    QByteArray m_twoUtterances;
};

QTEST_MAIN(TestDictationCheckSayIt)
#include "TestDictationCheckSayIt.moc"
