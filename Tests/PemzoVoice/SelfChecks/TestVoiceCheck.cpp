/*
 * Runs the voice check mostly as a separate program and matches its printed lines, exit status,
 * peak memory and leftover files against a table of recordings and models. The recordings and
 * broken model folders are made once in a shared temporary folder, and the rows name them by
 * relative path. One test calls the check in-process instead, to replace the detector's lookup,
 * and one runs only when a real model folder is given.
 */
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QStringList leftovers(const QString& temporary)
{
    return QDir(temporary).entryList({QStringLiteral("pemzo-voice-check-*")}, QDir::AllEntries | QDir::Hidden);
}

// These are regular expressions, so literal dots are escaped and \S+ stands for the part of a path
// that differs between machines.
const QString engineLine = QStringLiteral("engine: sherpa-onnx 1\\.13\\.8 from /\\S+/libsherpa-onnx-c-api\\.so");
const QString vadLine = QStringLiteral("vad: /\\S+/resources/silero_vad\\.onnx");
const QString ownerModelLine = QStringLiteral("model: Your voice \\(k1\\)");
const QString couldNotLoad = QStringLiteral("failed: The voice model couldn't be loaded\\.");

QString timingsLine(qsizetype samples)
{
    // At 16000 samples a second, 24000 samples print as "1.5", and the 300 of the short recording
    // as "0.0". The number is escaped so that its dot matches only a dot, while the two measured
    // times may be any digits.
    return QStringLiteral("loaded in \\d+\\.\\d s; ") + QRegularExpression::escape(QString::asprintf("%.1f", samples / 16000.0))
        + QStringLiteral(" s of audio decoded in \\d+\\.\\d s");
}

} // namespace

class TestVoiceCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests, and a skip or failure here keeps them from running, so
    // they can count on the files made below.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString failure;
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
        const VoiceAssets::Speech speech = VoiceAssets::speak({QStringLiteral("we go home and then to the park")}, 0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        // Kept for the data function, which works out the expected seconds of audio from it.
        m_speechSamples = qsizetype(speech.samples.size());
        writeFile(m_dir.filePath("speech.wav"), WavFiles::floatWav(speech.samples));
        // The 300 samples are taken from the middle, past the silence at the start. The speech
        // must hold at least 600 samples for that range to lie inside it.
        writeFile(m_dir.filePath("short.wav"),
                  WavFiles::floatWav(std::span(speech.samples).subspan(speech.samples.size() / 2, 300)));
        writeFile(m_dir.filePath("cd.wav"), WavFiles::riff(WavFiles::fmt(1, 1, 44100, 16)
                                                           + WavFiles::chunk("data", WavFiles::pcm16({1, 2, 3}))));
        QVERIFY(QDir().mkpath(m_dir.filePath("empty")));
        // Each needed file exists under its right name, so this folder gets past a mere check for
        // presence, unlike the empty one.
        for (const QString& name : VoiceModelStore::needed)
            writeFile(m_dir.filePath("garbage/") + name, QByteArray(4096, '\x5a'));
        // No test opens the writing end, so a plain blocking open for reading would hang on it.
        QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath("pipe.wav")).constData(), 0600) == 0);
    }

    // Everything but the detector's lookup as the program runs it, over a
    // made-up owner whose trained version of the generated model is active.
    // The generated model's words mean nothing, so only the lines' form is checked.
    void program_data()
    {
        QTest::addColumn<QString>("wav");
        QTest::addColumn<QString>("model"); // an operand in the test's folder; empty: none
        QTest::addColumn<bool>("ownerHasModel");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");

        const qsizetype speech = m_speechSamples;
        QTest::newRow("the owner's version") << "speech.wav" << "" << true
                                             << QStringList{engineLine, vadLine, ownerModelLine, timingsLine(speech),
                                                            "text: \\S.*"}
                                             << 0;
        QTest::newRow("a model operand instead") << "speech.wav" << "tiny" << true
                                                 << QStringList{engineLine, vadLine, timingsLine(speech), "text: \\S.*"}
                                                 << 0;
        // Too little audio to give any text is still a success: the text line is empty and the
        // status 0.
        QTest::newRow("under one block of samples")
            << "short.wav" << "" << true << QStringList{engineLine, vadLine, ownerModelLine, timingsLine(300), "text: "}
            << 0;
        // Without an active version or a model operand the run stops after the detector's line,
        // before the recording is decoded.
        QTest::newRow("no active model") << "speech.wav" << "" << false
                                         << QStringList{engineLine, vadLine, "no voice model installed yet"} << 1;
        // An operand wins over the owner's active version even when it can't be loaded: there is
        // no fallback, and the run ends with status 1.
        QTest::newRow("empty model folder") << "speech.wav" << "empty" << true
                                            << QStringList{engineLine, vadLine, couldNotLoad} << 1;
        QTest::newRow("garbage model folder") << "speech.wav" << "garbage" << true
                                              << QStringList{engineLine, vadLine, couldNotLoad} << 1;
        QTest::newRow("44.1 kHz recording")
            << "cd.wav" << "" << true
            << QStringList{engineLine, vadLine, ownerModelLine, "failed: needs 16 kHz mono, got 44100 Hz \u00d7 1"} << 1;
        QTest::newRow("no such recording") << "nothing.wav" << "" << true
                                           << QStringList{engineLine, vadLine, ownerModelLine, "failed: /\\S+/nothing\\.wav: .+"}
                                           << 1;
        // Neither waited on nor read without end.
        QTest::newRow("a pipe nobody writes to")
            << "pipe.wav" << "" << true
            << QStringList{engineLine, vadLine, ownerModelLine, "failed: /\\S+/pipe\\.wav: isn't a regular file"} << 1;
        QTest::newRow("/dev/zero") << "/dev/zero" << "" << true
                                   << QStringList{engineLine, vadLine, ownerModelLine,
                                                  "failed: /dev/zero: isn't a regular file"}
                                   << 1;
    }

    void program()
    {
        QFETCH(QString, wav);
        QFETCH(QString, model);
        QFETCH(bool, ownerHasModel);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        // Without a name the made-up owner has no active version, which is what the "no active
        // model" row needs.
        const OwnerHome owner(ownerHasModel ? std::optional(QStringLiteral("tiny")) : std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        // A path that starts with a slash, as /dev/zero does, is passed on as it stands; other
        // names are looked up in the test's folder.
        QStringList arguments{QStringLiteral("--voice-check"), wav.startsWith(u'/') ? wav : m_dir.filePath(wav)};
        if (model == QLatin1String("tiny"))
            arguments.append(VoiceAssets::modelFolder());
        else if (!model.isEmpty())
            arguments.append(m_dir.filePath(model));
        const ProgramRun run = ProgramRun::measured(arguments, owner.environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        // Lines are compared before the status, so a failing run reports what it printed rather
        // than just a number.
        QVERIFY2(linesMatch(run.lines, lines, &why), qPrintable(why));
        QCOMPARE(run.status, status);
        // The generated model and the recording take tens of megabytes.
        QVERIFY2(run.peakKib > 0 && run.peakKib < 256 * 1024, qPrintable(QString::number(run.peakKib / 1024) + " MB"));
        // Holds for the failing rows as well: an early exit must also remove the working folder.
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
    }

    // The lookup is passed in as a function that finds nothing, which a run of the real program
    // couldn't arrange. The engine's line is still expected first, so the library is loaded before
    // the detector is looked for.
    void noDetectorModel()
    {
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        const int32_t status = VoiceCheck::run(m_dir.filePath("speech.wav"), VoiceAssets::modelFolder(),
                                               VoiceCheck::Seams{[] { return std::optional<QString>(); }}, out);
        QString why;
        QVERIFY2(linesMatch(lines, {engineLine, "no silero_vad.onnx"}, &why), qPrintable(why));
        QCOMPARE(status, 1);
    }

    // A real model's words: opt in with PEMZO_TEST_MODEL_DIR, a folder with its four files.
    void realModelWords()
    {
        const QString folder = qEnvironmentVariable("PEMZO_TEST_MODEL_DIR");
        if (folder.isEmpty())
            QSKIP("PEMZO_TEST_MODEL_DIR names no real model folder");
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        const VoiceAssets::Speech speech =
            VoiceAssets::speak({QStringLiteral("the weather is nice today")}, 0, 0.5, 0.5, 150);
        QVERIFY2(speech.ok(), qPrintable(speech.failure));
        const QString wav = m_dir.filePath("weather.wav");
        writeFile(wav, WavFiles::floatWav(speech.samples));
        // The folder is given as an operand, so no made-up owner is needed and the system's own
        // environment will do.
        const ProgramRun run = ProgramRun::of({QStringLiteral("--voice-check"), wav, folder},
                                   QProcessEnvironment::systemEnvironment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(run.status, 0);
        QVERIFY2(run.lines.last().startsWith(QLatin1String("text: ")), qPrintable(run.lines.join(u'\n')));
        // One word in either case is enough, since real models differ in spelling, capitals and
        // small errors.
        QVERIFY2(run.lines.last().contains(QLatin1String("weather"), Qt::CaseInsensitive),
                 qPrintable(run.lines.last()));
    }

private:
    QTemporaryDir m_dir;
    qsizetype m_speechSamples = 0;
};

QTEST_GUILESS_MAIN(TestVoiceCheck)
#include "TestVoiceCheck.moc"
