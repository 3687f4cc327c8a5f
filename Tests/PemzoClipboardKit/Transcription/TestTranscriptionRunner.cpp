/*
 * Checks that a runner built around an engine loader turns a file URL into text, a model name and
 * a decoder count, and that its errors read well inside a sentence. initTestCase builds one engine
 * on the fake speech library, and the tests that run a file through it share that engine. Each of
 * those tests makes its own Rig, runner() wires callbacks that count into it, and test::runTask
 * drives the coroutine to its result or exception. The last tests skip the engine and feed
 * exceptions straight to the translation.
 */
#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"

#include "PemzoSyncCore/PcmWav.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "Support/RunTask.h"
#include "Support/SherpaSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace pemzo;
using FileTranscriber::Step;

namespace {

const QString notMedia = QStringLiteral("it isn't audio or video this computer can open");

// The count goes up before the throw, so a failed load still counts as one. The engine comes in by
// value and lives in the coroutine's frame, while `loads` is a plain pointer whose target must
// outlive the task.
QCoro::Task<std::pair<FileTranscriber::Engine, QString>> loadFrom(FileTranscriber::Engine engine, int* loads,
                                                                  bool fails)
{
    ++*loads;
    if (fails)
        throw std::runtime_error("the model is gone");
    co_return std::pair(engine, QStringLiteral("Parakeet (trained)"));
}

} // namespace

class TestTranscriptionRunner : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;
    QTemporaryDir m_dir;
    FileTranscriber::Engine m_engine;

    // 16-bit samples of a quiet room.
    QString quietWav(double seconds)
    {
        const QString path = m_dir.filePath(QStringLiteral("quiet-%1.wav").arg(seconds));
        QFile file(path);
        // At 16000 samples a second, 120 seconds come to 1,920,000 samples. The file object is
        // destroyed on return, which flushes and closes it before a runner opens the path.
        if (file.open(QIODevice::WriteOnly))
            file.write(PcmWav::mono16(QList<qint16>(qsizetype(seconds * 16000), 3), 16000));
        return path;
    }

    struct Rig {
        int loads = 0;
        int releases = 0;
        int workerQuestions = 0;
        bool loadFails = false;
    };

    // The engine is captured by value and the rig by reference, so the rig has to outlive the
    // runner and a release that comes after the result. `loadFails` is read when the load is asked
    // for, so a test may set it after making the rig.
    TranscriptionRunner runner(Rig& rig)
    {
        const FileTranscriber::Engine engine = m_engine;
        return TranscriptionRunner::engine([engine, &rig] { return loadFrom(engine, &rig.loads, rig.loadFails); },
                                           [&rig] { ++rig.releases; },
                                           [engine](int) { return engine; },
                                           [&rig] {
                                               ++rig.workerQuestions;
                                               return 4;
                                           });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
        m_engine = std::make_shared<VoiceEngine>(m_dir.filePath(QStringLiteral("model")), QList<VocabEntry>{}, false, 1,
                                                 m_dir.filePath(QStringLiteral("work")), m_libraries.fake,
                                                 [](const QString&) { return false; }, false, 4, std::nullopt);
    }

    // The real detector hears no speech in a two-minute quiet room; the
    // output still names the model and the decoders that ran, and the engine
    // goes back once, after the run.
    void output()
    {
        Rig rig;
        QList<Step> steps;
        QStringList models;
        TranscriptionRunner::Events events;
        events.step = [&steps](const Step& step) { steps.append(step); };
        events.model = [&models](const QString& model) { models.append(model); };
        events.cancelled = [] { return false; };
        const TranscriptionRunner::Output output =
            test::runTask(runner(rig).run(QUrl::fromLocalFile(quietWav(120)), events));
        QCOMPARE(output, (TranscriptionRunner::Output{{QString(), {}, 120.0}, "Parakeet (trained)", 4}));
        // The file is opened before the model is loaded, and the workers' answer of 4 appears both
        // in the last step and in the output although it was asked for once.
        QCOMPARE(steps, (QList<Step>{Step::opening(), Step::loadingModel(), Step::transcribing(4, 120.0)}));
        QCOMPARE(models, QStringList{"Parakeet (trained)"});
        QCOMPARE(rig.workerQuestions, 1);
        // Polled, because the release may come after the task has handed over its result.
        QTRY_COMPARE(rig.releases, 1);
    }

    // An unreadable file ends the run before the loader is called, hence 0 loads. A load that
    // throws has been called once but gave no engine, hence 1 load and 0 releases.
    void failures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("loadFails");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("releases");
        QTest::newRow("not audio or video")
            << "garbage" << false << "The file couldn't be read (invalid data found when processing input)." << 0 << 0;
        QTest::newRow("no such file") << "missing" << false << "The file couldn't be read (no such file or directory)."
                                      << 0 << 0;
        QTest::newRow("the load fails") << "quiet" << true << "the model is gone" << 1 << 0;
    }

    // A run that fails before the engine loaded gives nothing back.
    void failures()
    {
        QFETCH(QString, file);
        QFETCH(bool, loadFails);
        QFETCH(QString, message);
        QFETCH(int, loads);
        QFETCH(int, releases);
        QString path = m_dir.filePath(file);
        if (file == QLatin1String("garbage")) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("this is no recording, only some text in a file named like one");
            path = out.fileName();
        } else if (file == QLatin1String("quiet")) {
            path = quietWav(3);
        }
        Rig rig;
        rig.loadFails = loadFails;
        QString got;
        try {
            test::runTask(runner(rig).run(QUrl::fromLocalFile(path), {}));
        } catch (const AudioFileReader::Problem& problem) {
            got = problem.description();
        } catch (const std::runtime_error& error) {
            got = QString::fromUtf8(error.what());
        }
        QCOMPARE(got, message);
        QCOMPARE(rig.loads, loads);
        // Gives a release that comes late time to be counted; checked at once, a wrong one could
        // slip by.
        QTest::qWait(20);
        QCOMPARE(rig.releases, releases);
    }

    void unavailable()
    {
        try {
            test::runTask(TranscriptionRunner::unavailable().run(QUrl::fromLocalFile("/a.mp3"), {}));
            QFAIL("no error");
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem, AudioFileReader::Problem::unreadable("the speech engine is missing"));
        }
    }

    void readable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // The text ends up in parentheses in the middle of a sentence, so the closing stop goes
        // and the first letter becomes small.
        QTest::newRow("a sentence") << "Invalid data found when processing input." << "invalid data found when processing input";
        QTest::newRow("stops and white space at the end") << "  End of file..\n" << "end of file";
        // Once dots and white space are stripped nothing is left to quote, so a fixed reason takes
        // its place.
        QTest::newRow("only dots") << "..." << notMedia;
        QTest::newRow("dots and white space") << " . .\t" << notMedia;
        QTest::newRow("nothing") << "" << notMedia;
        QTest::newRow("one letter") << "X" << "x";
        // An opening abbreviation keeps its capitals; lowering its first letter would give "aAC".
        QTest::newRow("opening in capitals") << "AAC bitstream not supported." << "AAC bitstream not supported";
    }

    // FFmpeg's texts read inside the reader's sentence.
    void readable()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        try {
            // An exception_ptr can only be looked into by rethrowing it. Another type of exception
            // would escape this catch and fail the test.
            std::rethrow_exception(TranscriptionRunner::readable(std::make_exception_ptr(FFmpegError(-1, text))));
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem, AudioFileReader::Problem::unreadable(reason));
        }
    }

    // A cancel, the reader's own problem and every other error pass as they are.
    void othersUnchanged()
    {
        // Two exception_ptr values are equal only when they refer to the same exception object, so
        // a rewrapped copy would fail here too.
        for (const std::exception_ptr& error :
             {std::make_exception_ptr(OfflineTranscriber::Cancelled{}),
              std::make_exception_ptr(AudioFileReader::Problem::noAudio()),
              std::make_exception_ptr(FileError(QStringLiteral("/a.mp3"), QStringLiteral("Permission denied.")))})
            QCOMPARE(TranscriptionRunner::readable(error), error);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionRunner)
#include "TestTranscriptionRunner.moc"
