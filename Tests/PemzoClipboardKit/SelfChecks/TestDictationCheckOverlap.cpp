#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"
#include "PemzoVoice/Engine/Sherpa.h"

#include "DictationCheckFixture.h"

#include "Support/FakeSherpaControl.h"
#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/WavFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

// The recording: a sound of peak 0.2 in its first 2.5 s and one of peak 0.4
// after, so the fake library tells the first dictation (all of it) from the
// second (its first 2.5 s) by their loudest sample.
constexpr float firstPeak = 0.4f;
constexpr float secondPeak = 0.2f;
const QString firstSaid = QStringLiteral("whole recording heard");
const QString secondSaid = QStringLiteral("opening part only");

std::vector<float> twoSounds()
{
    std::vector<float> samples(size_t(4.5 * 16000), 0.0f);
    // 250 Hz: every 64th sample is a crest, so each sound reaches its peak.
    const auto sound = [&samples](double from, double to, float peak) {
        for (size_t i = size_t(from * 16000); i < size_t(to * 16000); ++i)
            samples[i] = peak * float(std::sin(2 * std::numbers::pi * 250 * double(i) / 16000));
    };
    sound(0.5, 2.0, secondPeak);
    sound(2.8, 4.0, firstPeak);
    return samples;
}

// Every decode of the given pieces takes `seconds` from its start: each is
// held, and let go of once it has waited that long.
class SlowDecodes {
    Q_DISABLE_COPY(SlowDecodes)
public:
    SlowDecodes(const FakeSherpaControl& control, std::vector<float> peaks, double seconds)
        : m_control(control), m_peaks(std::move(peaks))
    {
        for (const float peak : m_peaks)
            m_control.holdPiece(peak, true);
        m_thread = std::thread([this, seconds] { pace(seconds); });
    }

    ~SlowDecodes()
    {
        m_stop.store(true);
        m_thread.join();
        for (const float peak : m_peaks)
            m_control.holdPiece(peak, false);
    }

private:
    void pace(double seconds)
    {
        using Clock = std::chrono::steady_clock;
        std::vector<std::optional<Clock::time_point>> waitingSince(m_peaks.size());
        while (!m_stop.load()) {
            for (size_t i = 0; i < m_peaks.size(); ++i) {
                const float peak = m_peaks[i];
                const int64_t decoded = m_control.decodedPieces(peak);
                if (m_control.startedPieces(peak) <= decoded)
                    continue;
                if (!waitingSince[i])
                    waitingSince[i] = Clock::now();
                if (Clock::now() - *waitingSince[i] < std::chrono::duration<double>(seconds))
                    continue;
                // Held again only once the waiting decode is through.
                m_control.holdPiece(peak, false);
                while (!m_stop.load() && m_control.decodedPieces(peak) == decoded)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_control.holdPiece(peak, true);
                waitingSince[i].reset();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const FakeSherpaControl& m_control;
    const std::vector<float> m_peaks;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What one round prints: whether the second started, what each kept
// record holds (`kept` lines of the given words, or any), whether each text
// is in the field, and which of its three checks fail.
struct Round {
    QString started = QStringLiteral("true");
    QList<int> keptWords{3, 3};
    QString firstThere = QStringLiteral("there");
    QString secondThere = QStringLiteral("there");
    bool startFails = false;
    bool keptFails = false;
    bool orderFails = false;
    // Any word counts and finishing answer: the real model's round.
    bool anyWords = false;
};

QStringList roundLines(const QString& label, const Round& round)
{
    const QString finishing = round.anyWords ? QStringLiteral("(true|false)") : QStringLiteral("true");
    QStringList lines{QStringLiteral("     ") + label
                      + QStringLiteral(": first still finishing when the second was pressed: ") + finishing
                      + QStringLiteral("; second started: ") + round.started};
    for (const int words : round.keptWords) {
        const QString count = round.anyWords ? QStringLiteral("[1-9]\\d*") : QString::number(words);
        lines << QStringLiteral("     kept: \\d+\\.\\d s, ") + count + QStringLiteral(" words");
    }
    const auto check = [&label](bool fails, const QString& text) {
        return fails ? failed(label + text) : ok(label + text);
    };
    lines << check(round.startFails,
                   QStringLiteral(": the second dictation starts at once, while the first is still processing"))
          << check(round.keptFails, QStringLiteral(": both are kept, with their text"))
          << QStringLiteral("     in the field: \\d+ characters; the first's \\d+ ") + round.firstThere
                 + QStringLiteral(", the second's \\d+ ") + round.secondThere
          << check(round.orderFails, QStringLiteral(": both are inserted, the first first"));
    return lines;
}

QStringList overlapLines(const Round& round, int failures)
{
    return roundLines(QStringLiteral("cold"), round) + roundLines(QStringLiteral("warm"), round)
        + QStringList{failures == 0 ? DictationCheck::overlapPassedVerdict
                                    : QStringLiteral("Overlap check: %1 failed").arg(failures)};
}

// The controller refuses a start while a take it handed off is still being
// turned into text or typed, and its keys are idle again.
void refuseWhileFinishing(VoiceController& controller)
{
    changeCommands(controller, [&controller](const Command& command, const Perform& perform) {
        if (command.kind == Command::Kind::start && controller.keys().finishingElsewhere())
            controller.keys().reset();
        else
            perform(command);
    });
}

// Each round's first paste lands only after the second's.
void typeOutOfOrder(VoiceController& controller)
{
    auto late = std::make_shared<std::optional<QString>>();
    controller.pressPaste = [&controller, late, paste = controller.pressPaste]() -> QCoro::Task<> {
        if (!*late) {
            *late = controller.pasteboard->string().value_or(QString());
            co_return;
        }
        co_await paste();
        PasteboardItem item;
        item.setData(PasteboardType::string, late->value().toUtf8());
        controller.pasteboard->setItems({item});
        late->reset();
        co_await paste();
    };
}

enum class Fault { none, refuseWhileFinishing, typeOutOfOrder };

// Stands in for the full run: it says so when it runs.
void marker(DictationCheck::Run& run)
{
    run.detail(QStringLiteral("the full run's scenarios ran"));
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestDictationCheckOverlap : public QObject {
    Q_OBJECT
    std::optional<FakeSherpaControl> m_control;
    QTemporaryDir m_dir;

    QString wav() const { return m_dir.filePath(QStringLiteral("two-sounds.wav")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        writeFile(wav(), WavFiles::floatWav(twoSounds()));
        // This process's dictations decode with the fake library.
        qputenv("PEMZO_SHERPA_LIB", QFile::encodeName(FakeSherpaControl::folder(QStringLiteral("complete"))));
        QVERIFY(Sherpa::shared());
        m_control.emplace(QStringLiteral("complete"));
        QVERIFY(m_control->attached());
    }

    void init()
    {
        m_control->reset();
        m_control->scriptPiece(firstPeak, firstSaid);
        m_control->scriptPiece(secondPeak, secondSaid);
    }

    // Each decode takes 1.5 s, so the first is always still being turned
    // into text when the second is pressed.
    void overlap_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("every line passes") << Fault::none << overlapLines(Round{}, 0);
        Round refused;
        refused.started = QStringLiteral("false");
        refused.keptWords = {3};
        refused.startFails = true;
        refused.keptFails = true;
        // One record is both "first" and "second": it can't fill the field twice over.
        refused.orderFails = true;
        QTest::newRow("a second press refused while finishing")
            << Fault::refuseWhileFinishing << overlapLines(refused, 6);
        Round reversed;
        reversed.orderFails = true;
        QTest::newRow("typed in the wrong order") << Fault::typeOutOfOrder << overlapLines(reversed, 2);
    }

    void overlap()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const SlowDecodes slow(*m_control, {firstPeak, secondPeak}, 1.5);

        QList<DictationRecord> recorded;
        QStringList typed;
        const ControllerSeam seam = [&](VoiceController& controller) {
            // The pieces keep the recording's loudness.
            controller.setReduceNoise(false);
            controller.onRecorded = [&recorded](const DictationRecord& record, double) { recorded.append(record); };
            controller.pressPaste = [&controller, &typed, paste = controller.pressPaste]() -> QCoro::Task<> {
                typed.append(controller.pasteboard->string().value_or(QString()));
                co_await paste();
            };
            if (fault == Fault::refuseWhileFinishing)
                refuseWhileFinishing(controller);
            else if (fault == Fault::typeOutOfOrder)
                typeOutOfOrder(controller);
        };
        DictationCheck::Seams seams;
        seams.controller = seam;
        seams.scenarios = QList<DictationCheck::Scenario>{&marker};
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });
        const bool passed = DictationCheck::run(wav(), m_dir.filePath(QStringLiteral("shots")), std::nullopt, true,
                                                seams, out);

        // Only the overlap run's lines: the full run's scenarios never ran.
        QString why;
        QVERIFY2(linesMatch(printed, lines, &why), qPrintable(why));
        QCOMPARE(passed, fault == Fault::none);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
        if (fault != Fault::none)
            return;
        // Cold then warm: the whole recording, then its first 2.5 s, each
        // decoded once, kept with its words and typed in that order.
        QCOMPARE(recorded.size(), 4);
        for (qsizetype i = 0; i < recorded.size(); ++i)
            QCOMPARE(DictationCheck::words(recorded[i].text),
                     (i % 2 == 0 ? firstSaid : secondSaid).split(u' '));
        QCOMPARE(typed, (QStringList{recorded[0].text, recorded[1].text, recorded[2].text, recorded[3].text}));
        QCOMPARE(m_control->decodedPieces(firstPeak), int64_t(2));
        QCOMPARE(m_control->decodedPieces(secondPeak), int64_t(2));
    }

    // Without --overlap the overlap scenario never runs.
    void fullRunWithoutOverlap()
    {
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        DictationCheck::Seams seams;
        seams.scenarios = QList<DictationCheck::Scenario>{&marker};
        QStringList printed;
        CheckOutput out([&printed](const QString& line) { printed.append(line); });

        QVERIFY(DictationCheck::run(wav(), m_dir.filePath(QStringLiteral("shots")), std::nullopt, false, seams, out));
        QCOMPARE(printed,
                 (QStringList{QStringLiteral("     the full run's scenarios ran"), DictationCheck::passedVerdict}));
        QCOMPARE(m_control->count(QStringLiteral("decodeStream")), int64_t(0));
    }

    // The program, black box, with the real speech library and the tiny
    // model over a spoken sentence: the overlap run alone, every line "ok".
    void program()
    {
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const Recordings recordings;
        if (!recordings.failure().isEmpty())
            QSKIP(qPrintable(recordings.failure()));
        const OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        QProcessEnvironment environment = owner.environment();
        environment.remove(QStringLiteral("PEMZO_SHERPA_LIB"));

        const ProgramRun run =
            ProgramRun::of({QStringLiteral("--dictation-check"), recordings.speech(),
                            m_dir.filePath(QStringLiteral("program-shots")), QStringLiteral("--overlap")},
                           environment);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        Round real;
        real.anyWords = true;
        QString why;
        QVERIFY2(linesMatch(run.lines, overlapLines(real, 0), &why), qPrintable(why));
        QCOMPARE(run.status, 0);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }
};

QTEST_MAIN(TestDictationCheckOverlap)
#include "TestDictationCheckOverlap.moc"
