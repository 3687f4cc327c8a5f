/*
 * Runs the memory check, which loads and releases a voice engine in four rounds, and judges it by
 * the lines it prints and the files it leaves. Each run needs a ready OwnerHome first, then gets
 * its speech and, where a test wants another behaviour, its engine host through
 * MemoryCheck::Seams. The printed lines are gathered by a CheckOutput and taken apart by
 * parseRound(). The WAVs for the full runs are made once at the start, and if that can't be done
 * everything is skipped. The later tests call the check's helpers for quoting, pausing and
 * speaking directly.
 */
#include "PemzoClipboardKit/SelfChecks/MemoryCheck.h"

#include "PemzoPlatform/Audio/EspeakSynthesiser.h"
#include "PemzoPlatform/Audio/MemorySpeechSynthesiser.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>
#include <stdexcept>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// A host whose loads arm no idle release: only idle() does, as if the host
// never released an engine by itself.
class IdleOnlyHost final : public MemoryCheck::EngineHost {
public:
    using EngineHost::EngineHost;

    // Takes a hold before the load starts, so there is no moment at which the finished engine
    // could be released without idle() having been called.
    void load(const VoiceEngineHost::Request& request, VoiceEngineHost::Completion completion) override
    {
        host().hold();
        EngineHost::load(request, std::move(completion));
    }
    // Gives back the hold taken by load(). In a round that never says it is done this isn't
    // called, and the engine stays loaded.
    void idle() override { host().unhold(); }
};

// A host whose loads never finish while the check waits; their completions
// are kept for the test to run later.
class StuckHost final : public MemoryCheck::Host {
public:
    // Keeps a reference, not a copy: the list must outlive every host made with it, so the test
    // declares it before the seams.
    explicit StuckHost(QList<VoiceEngineHost::Completion>& kept) : m_kept(kept) {}

    void load(const VoiceEngineHost::Request&, VoiceEngineHost::Completion completion) override
    {
        // Stored and not called, so the check has to wait until its load limit runs out.
        m_kept.append(std::move(completion));
    }
    void idle() override {}
    bool isLoaded() const override { return false; }

private:
    QList<VoiceEngineHost::Completion>& m_kept;
};

// The environment variable set for the life of the object.
class EnvironmentValue {
public:
    // Only the pointer to the name is kept, so it must stay valid as long as the object does; a
    // string literal will do.
    EnvironmentValue(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    // Unsets the variable and doesn't put an earlier value back.
    ~EnvironmentValue() { qunsetenv(m_name); }

private:
    const char* m_name;
};

// What one round line says. The two amounts are in MB, as printed, and `shown` includes the
// quotation marks and the ellipsis.
struct Round {
    bool ok = false;
    qint64 loaded = 0;
    bool unloaded = false;
    qint64 after = 0;
    QString shown;
};

// A round line's parts; none when the line isn't one.
std::optional<Round> parseRound(const QString& line, int number)
{
    // The groups are the verdict, the round's number, the note, the MB while loaded, whether it
    // unloaded, the MB afterwards and the quoted text. "ok" is padded to the width of "FAIL", so a
    // passing line has three blanks before "round".
    static const QRegularExpression shape(QStringLiteral(
        "^(ok  |FAIL) round (\\d)( \\(never said it was done\\))?: loaded (\\d+) MB, unloaded (yes|no), then (\\d+) MB "
        "\u2014 (\".*\u2026\")$"));
    const QRegularExpressionMatch match = shape.match(line);
    // The number must be the expected one, and the note must be there in round 4 and nowhere else.
    // A third round with the note is therefore rejected, and so is a fourth without it.
    if (!match.hasMatch() || match.captured(2).toInt() != number || match.hasCaptured(3) != (number == 4))
        return std::nullopt;
    // The values follow the order of Round's fields. For example "ok   round 1: loaded 450 MB,
    // unloaded yes, then 60 MB" and its text become true, 450, true, 60 and the text.
    return Round{match.captured(1) == QLatin1String("ok  "), match.captured(4).toLongLong(),
                 match.captured(5) == QLatin1String("yes"), match.captured(6).toLongLong(), match.captured(7)};
}

QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({QStringLiteral("pemzo-memory-check-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class TestMemoryCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Speaking is done here once, because the tests below play the same recordings again. A
        // QSKIP in initTestCase() skips all tests of the class.
        const VoiceAssets::Speech sentence = VoiceAssets::speak({MemoryCheck::sentence});
        const VoiceAssets::Speech word = VoiceAssets::speak({QStringLiteral("good morning")}, 0, 0.3, 0.8);
        // Either failure may be empty, so both are joined to show whichever there is.
        if (!sentence.ok() || !word.ok())
            QSKIP(qPrintable(sentence.failure + word.failure));
        m_sentenceWav = WavFiles::floatWav(sentence.samples);
        m_wordWav = WavFiles::floatWav(word.samples);
    }

    // With the generated "tiny" model a load costs a few megabytes and the
    // limits hold whatever the host does; "bulky" holds about 400 MiB while
    // loaded, so a release that keeps any of it shows.
    void bulkyModelGivesItsMemoryBack()
    {
        const OwnerHome owner(QStringLiteral("bulky"));
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        MemorySpeechSynthesiser speech(m_sentenceWav);
        QStringList lines;
        // The check reports through this object only, so the gathered lines are all a test sees of
        // its course.
        CheckOutput out([&lines](const QString& line) { lines.append(line); });

        // An empty second seam leaves the check with its own engine host, so this is the real
        // release being measured.
        QVERIFY2(MemoryCheck::run({&speech, {}}, out), qPrintable(lines.join(u'\n')));

        // Four rounds, but one request to the synthesiser: the recording is made once and used
        // again in each round.
        QCOMPARE(speech.spoken(), QStringList{MemoryCheck::sentence});
        // One line for the model, four for the rounds and one for the verdict. The round's number
        // is therefore also its index in `lines`.
        QCOMPARE(lines.size(), 6);
        const QRegularExpressionMatch first =
            QRegularExpression(QStringLiteral("^model: k1; before anything: (\\d+) MB$")).match(lines[0]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
        const qint64 before = first.captured(1).toLongLong();
        for (int number = 1; number <= MemoryCheck::rounds; ++number) {
            const std::optional<Round> round = parseRound(lines[number], number);
            QVERIFY2(round, qPrintable(lines[number]));
            QVERIFY2(round->ok && round->unloaded, qPrintable(lines[number]));
            // The model holds about 400 MiB, so asking for 300 MB above the start leaves room for
            // what was free already. From 50 MB at the start, a loaded round must reach 350.
            QVERIFY2(round->loaded >= before + 300, qPrintable(lines[number]));
            // An engine that kept its 400 MiB would be far above this limit, while the process
            // without it has room to spare.
            QVERIFY2(round->after < 200, qPrintable(lines[number]));
        }
        QCOMPARE(lines[5], QStringLiteral("PASS"));
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        // Its settings were in memory only.
        QCOMPARE(folderEntries(qEnvironmentVariable("XDG_CONFIG_HOME")), QStringList());
    }

    // The fourth round never says the work is done: only a host that
    // releases by itself passes it. The short text is shown whole; the
    // pause's line comes after the verdict.
    void fourthRoundNeedsTheHostsOwnRelease()
    {
        const OwnerHome owner(QStringLiteral("hello"));
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        MemorySpeechSynthesiser speech(m_wordWav);
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        // Set for this test alone: the object goes out of scope with it, also when a check in
        // between returns early.
        const EnvironmentValue pause("PEMZO_MEMORY_CHECK_PAUSE", "0.5");
        const MemoryCheck::Seams seams{&speech, [](const QString& work, double idleRelease) {
                                           return std::make_unique<IdleOnlyHost>(work, idleRelease);
                                       }};

        QVERIFY(!MemoryCheck::run(seams, out));

        // The usual six lines and the pause's line behind them.
        QCOMPARE(lines.size(), 7);
        for (int number = 1; number <= MemoryCheck::rounds; ++number) {
            const std::optional<Round> round = parseRound(lines[number], number);
            QVERIFY2(round, qPrintable(lines[number]));
            // Rounds 1 to 3 call idle(), which lets this host release. Round 4 doesn't, so it
            // alone must fail and still be loaded.
            QCOMPARE(round->ok, number < 4);
            QCOMPARE(round->unloaded, number < 4);
            QCOMPARE(round->shown, QStringLiteral("\"hello world\u2026\""));
        }
        QCOMPARE(lines[5], QStringLiteral("FAILED"));
        // The line shows whole seconds, so the half second set above appears as 0. The pause comes
        // even though the check failed.
        QCOMPARE(lines[6], QStringLiteral("pid %1, pausing 0 s").arg(QCoreApplication::applicationPid()));
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

    // A load that doesn't finish in time fails its round, and the check
    // goes on; a completion that comes after the check touches nothing of it.
    void loadThatNeverFinishes()
    {
        const OwnerHome owner(QStringLiteral("tiny"));
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        MemorySpeechSynthesiser speech(m_wordWav);
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        QList<VoiceEngineHost::Completion> kept;
        MemoryCheck::Seams seams{&speech, [&kept](const QString&, double) { return std::make_unique<StuckHost>(kept); }};
        // Each of the four rounds waits this long for a load that won't finish, so together they
        // cost well under a second.
        seams.loadLimit = 0.1;

        QVERIFY(!MemoryCheck::run(seams, out));

        QCOMPARE(lines.size(), 6);
        for (int number = 1; number <= MemoryCheck::rounds; ++number) {
            const std::optional<Round> round = parseRound(lines[number], number);
            QVERIFY2(round && !round->ok, qPrintable(lines[number]));
            // Nothing was transcribed, and the quoted empty text is just the ellipsis.
            QCOMPARE(round->shown, QStringLiteral("\"\u2026\""));
        }
        QCOMPARE(lines[5], QStringLiteral("FAILED"));
        // One completion for each round: the check tried the next load after every one that
        // failed.
        QCOMPARE(kept.size(), 4);
        // By now run() has returned and its locals are gone. A completion that still wrote to them
        // would touch dead memory, so each is called here with an error, as a load that fails late
        // would do.
        for (const VoiceEngineHost::Completion& completion : kept)
            completion(nullptr, std::make_exception_ptr(std::runtime_error("late")));
    }

    void notRun_data()
    {
        QTest::addColumn<bool>("ownerHasModel");
        // An optional inside the column tells a synthesiser that fails (none) from one that
        // succeeds and writes useless bytes.
        QTest::addColumn<std::optional<QByteArray>>("written"); // what the synthesiser writes; none: it fails
        QTest::addColumn<QString>("line");

        QTest::newRow("no voice model") << false << std::optional(QByteArray("RIFF")) << "not run: no voice model on this computer";
        QTest::newRow("the synthesiser fails") << true << std::optional<QByteArray>() << "not run: say failed";
        // Has the two marks of a WAV header but no chunk with samples, so writing a file isn't
        // enough: it must also be readable. The line is the same as for a synthesiser that fails.
        QTest::newRow("the synthesiser writes no WAV") << true << std::optional(QByteArray("RIFF....WAVE"))
                                                       << "not run: say failed";
    }

    void notRun()
    {
        QFETCH(bool, ownerHasModel);
        QFETCH(std::optional<QByteArray>, written);
        QFETCH(QString, line);
        const OwnerHome owner(ownerHasModel ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        MemorySpeechSynthesiser speech(written);
        QStringList lines;
        CheckOutput out([&lines](const QString& printed) { lines.append(printed); });

        QVERIFY(!MemoryCheck::run({&speech, {}}, out));
        // The reason stands alone: there are no round lines and no verdict when the check couldn't
        // run.
        QCOMPARE(lines, QStringList{line});
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

    void quoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        // Three emoji held together by two joiners: five code points and eight UTF-16 units, but
        // one character to a reader.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // A letter and a combining accent, two UTF-16 units for one visible character.
        const QString accented = QStringLiteral("e\u0301");
        QTest::newRow("empty") << "" << "\"\u2026\"";
        QTest::newRow("short, whole") << "hello world" << "\"hello world\u2026\"";
        // The limit itself is still shown whole. The ellipsis follows in any case, so it doesn't
        // tell whether something was cut.
        QTest::newRow("40 exactly") << QString(40, u'a') << "\"" + QString(40, u'a') + "\u2026\"";
        QTest::newRow("41 cut") << QString(41, u'a') << "\"" + QString(40, u'a') + "\u2026\"";
        // Counting UTF-16 units would stop after 5 families (40 / 8) and counting code points
        // after 8. The 40 that are expected need a count of whole characters.
        QTest::newRow("joined emoji are one each") << family.repeated(41) << "\"" + family.repeated(40) + "\u2026\"";
        // Cutting by units would leave 20 letters here, and an odd limit would part a letter from
        // its accent.
        QTest::newRow("combining marks stay") << accented.repeated(41) << "\"" + accented.repeated(40) + "\u2026\"";
    }

    void quoted()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(MemoryCheck::quoted(text), shown);
    }

    void pause_data()
    {
        // The outer optional is the variable itself: none means unset, which is not the same input
        // as an empty value.
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<std::optional<double>>("seconds");

        const auto none = std::optional<double>();
        QTest::newRow("unset") << std::optional<QString>() << none;
        QTest::newRow("fraction") << std::optional(QStringLiteral("2.7")) << std::optional(2.7);
        QTest::newRow("zero") << std::optional(QStringLiteral("0")) << std::optional(0.0);
        // The longest pause taken, 24 * 60 * 60 seconds, with the limit itself included.
        QTest::newRow("a day") << std::optional(QStringLiteral("86400")) << std::optional(86'400.0);
        QTest::newRow("over a day") << std::optional(QStringLiteral("86400.5")) << none;
        QTest::newRow("huge") << std::optional(QStringLiteral("1e300")) << none;
        // Too large for a double, unlike 1e300 above, which is a finite number and is refused for
        // being over a day.
        QTest::newRow("not finite") << std::optional(QStringLiteral("1e999")) << none;
        QTest::newRow("negative") << std::optional(QStringLiteral("-1")) << none;
        // The whole value has to be the number, so a blank on either side makes it invalid instead
        // of being trimmed.
        QTest::newRow("leading blank") << std::optional(QStringLiteral(" 5")) << none;
        QTest::newRow("trailing blank") << std::optional(QStringLiteral("5 ")) << none;
        QTest::newRow("a word") << std::optional(QStringLiteral("five")) << none;
        QTest::newRow("inf") << std::optional(QStringLiteral("inf")) << none;
        QTest::newRow("empty") << std::optional(QString()) << none;
    }

    void pause()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(std::optional<double>, seconds);
        QCOMPARE(MemoryCheck::pause(value), seconds);
    }

    // The system's synthesiser: espeak-ng, then sox.
    void say_data()
    {
        QTest::addColumn<QString>("espeak");
        QTest::addColumn<QString>("sox");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("speaks");

        const QString espeak = EspeakSynthesiser::espeakProgram;
        const QString sox = EspeakSynthesiser::soxProgram;
        QTest::newRow("both tools") << espeak << sox << MemoryCheck::sentence << true;
        // These characters would mean something in speech markup. Taken as markup, the end tag
        // could cut the text short or make the tool fail.
        QTest::newRow("markup characters are spoken as text") << espeak << sox << "Tom & Jerry <3 </speak>" << true;
        QTest::newRow("no espeak-ng") << "/nonexistent/espeak-ng" << sox << "hello" << false;
        QTest::newRow("no sox") << espeak << "/nonexistent/sox" << "hello" << false;
        // /bin/false starts but ends with status 1, so the exit status has to be looked at, not
        // just whether the program could be launched.
        QTest::newRow("espeak-ng fails") << "/bin/false" << sox << "hello" << false;
        QTest::newRow("sox fails") << espeak << "/bin/false" << "hello" << false;
    }

    void say()
    {
        QFETCH(QString, espeak);
        QFETCH(QString, sox);
        QFETCH(QString, text);
        QFETCH(bool, speaks);
        // Asked before every row, also those with a broken tool, since the other tool of the pair
        // must be the real one there.
        if (!QFileInfo::exists(EspeakSynthesiser::espeakProgram) || !QFileInfo::exists(EspeakSynthesiser::soxProgram))
            QSKIP("espeak-ng and sox are not installed in /usr/bin");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        EspeakSynthesiser speech(espeak, sox);

        // The folder doesn't exist yet, so say() has to make it.
        const auto samples = MemoryCheck::say(text, dir.filePath("not-yet"), speech);

        QCOMPARE(samples.has_value(), speaks);
        if (speaks) {
            // At 16,000 samples a second this is half a second of sound, more than an empty or
            // broken-off recording would give.
            QVERIFY(samples->size() > 8000);
            QVERIFY(std::all_of(samples->begin(), samples->end(), [](float s) { return std::isfinite(s); }));
            // Only the finished recording may stay: a file passed between the two tools would show
            // up here.
            QCOMPARE(folderEntries(dir.filePath("not-yet")), QStringList{"say.wav"});
        }
    }

    void silenceMarks()
    {
        if (!QFileInfo::exists(EspeakSynthesiser::espeakProgram) || !QFileInfo::exists(EspeakSynthesiser::soxProgram))
            QSKIP("espeak-ng and sox are not installed in /usr/bin");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto plain = MemoryCheck::say("Pemzo. Pemzo.", dir.filePath("plain"), SpeechSynthesiser::system());
        // The mark asks for 1500 ms of silence. Were it read aloud or ignored, the length would
        // come out differently.
        const auto paused =
            MemoryCheck::say("Pemzo. [[slnc 1500]] Pemzo.", dir.filePath("paused"), SpeechSynthesiser::system());
        QVERIFY(plain && paused);
        // Both sizes become doubles before the subtraction, so a shorter paused recording gives a
        // negative number. 24,000 extra samples / 16,000 are 1.5 s.
        const double longer = (double(paused->size()) - double(plain->size())) / 16000;
        // The marked pause may replace or join the one between the sentences, so the range is wide
        // around 1.5 s.
        QVERIFY2(longer > 1.0 && longer < 2.5, qPrintable(QString::number(longer)));
    }

private:
    // The two recordings made by initTestCase(), kept as whole WAV files for the synthesisers held
    // in memory.
    QByteArray m_sentenceWav;
    QByteArray m_wordWav;
};

QTEST_GUILESS_MAIN(TestMemoryCheck)
#include "TestMemoryCheck.moc"
