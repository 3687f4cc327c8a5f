#include "PemzoVoice/Transcription/FileTranscriber.h"

#include "PemzoSyncCore/PcmWav.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "Support/MediaFiles.h"
#include "Support/RunTask.h"
#include "Support/SherpaSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pemzo;
using FileTranscriber::Step;
using pemzo::test::FakeSherpaControl;
namespace MediaFiles = pemzo::test::MediaFiles;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int rate = 16000;

// Seconds as a sample position: at(2.3) is 36,800. Rounding keeps a product that falls just below
// a whole number from losing a sample.
int64_t at(double seconds)
{
    return qRound64(seconds * rate);
}

// Says what the test tells it, one answer after another, the last one for good.
class FakeCloud final : public CloudFile::Probe {
public:
    // The list must hold at least one answer, since state() has nothing to fall back on otherwise.
    explicit FakeCloud(QList<CloudFile::Where> answers, qint64 size = 0) : m_answers(std::move(answers)), m_size(size) {}

    CloudFile::Where state(const QUrl&) const override
    {
        QMutexLocker locker(&m_lock);
        // With three answers the reads use indexes 0, 1, 2 and then 2 again. The lock keeps the
        // counter right if the probe is asked from several threads.
        return m_answers[std::min(m_reads++, int(m_answers.size()) - 1)];
    }
    CloudFile::Sizes sizes(const QUrl&) const override { return {m_size, m_size}; }
    void startDownloading(const QUrl&) const override { ++downloads; }

    // Counts the requests to download. It is mutable because the probe's functions are const.
    mutable std::atomic<int> downloads = 0;

private:
    mutable QMutex m_lock;
    const QList<CloudFile::Where> m_answers;
    mutable int m_reads = 0;
    const qint64 m_size;
};

// The engine functions of one run, and what was asked of them.
struct Rig {
    // The one engine that load hands out and, where extras are switched on, that each extra
    // decoder gets too.
    FileTranscriber::Engine engine;
    // Called in the middle of a load, before it fails or returns, so that a test can cancel or
    // break something at that moment.
    std::function<void()> duringLoad;
    std::exception_ptr loadFailure;
    int loads = 0;
    int releases = 0;
    // The extra engines asked for, by number; those listed in `failing` throw.
    QSet<int> failing;
    // Guards extras, since decoders may ask for their engines from different threads.
    QMutex lock;
    QList<int> extras;
};

// A coroutine that takes a plain pointer, so the Rig has to outlive the task. The call is counted
// before anything can go wrong, which is why a failed load still shows up in loads.
QCoro::Task<FileTranscriber::Engine> loadFrom(Rig* rig)
{
    ++rig->loads;
    if (rig->duringLoad)
        rig->duringLoad();
    if (rig->loadFailure)
        std::rethrow_exception(rig->loadFailure);
    co_return rig->engine;
}

// The functions hold a reference to the Rig, which must therefore live until the run is over.
// Without withExtra, engines.extra stays unset, and that is how a caller says there are no further
// engines.
FileTranscriber::Engines enginesOf(Rig& rig, bool withExtra)
{
    FileTranscriber::Engines engines;
    engines.load = [&rig] { return loadFrom(&rig); };
    engines.release = [&rig] { ++rig.releases; };
    if (withExtra) {
        engines.extra = [&rig](int number) -> FileTranscriber::Engine {
            QMutexLocker locker(&rig.lock);
            // The number is noted before the throw, so extras lists the failed requests as well.
            rig.extras.append(number);
            if (rig.failing.contains(number))
                throw std::runtime_error("this decoder's model is damaged");
            return rig.engine;
        };
    }
    return engines;
}

// What a run ended with, in a word.
QString ending(const std::exception_ptr& error)
{
    // A null pointer means that the run gave a result. Otherwise the error is thrown again to find
    // its type. The general std::exception handler has to stay last, or it would catch the
    // specific types that derive from it.
    if (!error)
        return QStringLiteral("result");
    try {
        std::rethrow_exception(error);
    } catch (const OfflineTranscriber::Cancelled&) {
        return QStringLiteral("cancelled");
    } catch (const AudioFileReader::Problem& problem) {
        return problem.description();
    } catch (const FFmpegError&) {
        return QStringLiteral("ffmpeg");
    } catch (const Sherpa::LoadError&) {
        return QStringLiteral("no library");
    } catch (const OfflineRecognizer::Failure&) {
        return QStringLiteral("no detector");
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    }
}

} // namespace

class TestFileTranscriber : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;
    QTemporaryDir m_dir;
    // Files ffmpeg has already made, by name, so that rows sharing a file don't encode it twice.
    QHash<QString, QString> m_files;

    const FakeSherpaControl& control() const { return *m_libraries.control; }

    FileTranscriber::Engine fakeEngine()
    {
        return std::make_shared<VoiceEngine>(m_dir.filePath(QStringLiteral("model")), QList<VocabEntry>{}, false, 1,
                                             m_dir.filePath(QStringLiteral("work")), m_libraries.fake,
                                             [](const QString&) { return false; }, false, 4, std::nullopt);
    }

    // The stand-in library's detector, which finds the segments the test scripts.
    FileTranscriber::Resources fakeResources(std::shared_ptr<const CloudFile::Probe> cloud = CloudFile::system())
    {
        // The local copy of the pointer is what the function below captures, so the library stays
        // alive as long as the resources do.
        const std::shared_ptr<const Sherpa> fake = m_libraries.fake;
        return FileTranscriber::Resources{[] { return std::optional<QString>(QStringLiteral("/r/silero_vad.onnx")); },
                                          [fake] { return fake; }, std::move(cloud)};
    }

    // A 16-bit WAV of `seconds` of a quiet room, with words at the levels
    // given from the given seconds, each a second long.
    QString wav(const QString& name, double seconds, const QList<std::pair<double, float>>& words = {})
    {
        // The room is a constant 3 out of 32,767, close to silence. A word at level 0.2 becomes
        // samples of 6553, and scriptPiece() names the same level to say which text belongs to it.
        // Each word must end within the file: std::fill doesn't check, so from + 1 may not exceed
        // seconds.
        QList<qint16> samples(at(seconds), 3);
        for (const auto& [from, level] : words)
            std::fill(samples.begin() + at(from), samples.begin() + at(from + 1), qint16(qRound(level * 32767)));
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(PcmWav::mono16(samples, rate));
        return path;
    }

    // A file made by ffmpeg, once; empty with the reason when it can't be.
    QString made(const QString& name, QString* failure)
    {
        if (m_files.contains(name))
            return m_files[name];
        const QString path = m_dir.filePath(name);
        // Written through a pipe, the Matroska file can't have its length filled in later, which
        // gives the test a file of unknown length.
        if (name == QLatin1String("unknown-length.mkv")) {
            *failure = MediaFiles::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-c:a", "libopus",
                                           "-f", "matroska", "-"},
                                          path);
        } else if (name == QLatin1String("damaged.m4a")) {
            *failure = MediaFiles::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=10", "-c:a", "aac",
                                           "-movflags", "+faststart", path});
            // The index sits at the front thanks to +faststart, so the cut file still opens and
            // fails later, while its sound is read.
            if (failure->isEmpty() && !QFile::resize(path, 40000))
                *failure = QStringLiteral("couldn't cut the file");
        }
        if (!failure->isEmpty())
            return {};
        m_files[name] = path;
        return path;
    }

    // The file a row names: made by the test, or by ffmpeg.
    QString fileFor(const QString& name, QString* failure)
    {
        // Two words, at 1 s and at 4 s, in 8 s of quiet. Names not handled here go on to made(),
        // the one source of a failure text.
        if (name == QLatin1String("words"))
            return wav(name + ".wav", 8, {{1, 0.2f}, {4, 0.4f}});
        if (name == QLatin1String("119.9 s"))
            return wav(name + ".wav", 119.9);
        if (name == QLatin1String("120 s"))
            return wav(name + ".wav", 120);
        if (name == QLatin1String("garbage")) {
            const QString path = m_dir.filePath(QStringLiteral("garbage.mp3"));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(4000, '\x5a'));
            return path;
        }
        return made(name, failure);
    }

    // Runs a transcription to its end; the steps it reported, and its error.
    struct Run {
        QList<Step> steps;
        // Filled when the run succeeds; after an error it stays empty, so tests look at ending()
        // before they use it.
        std::optional<OfflineTranscriber::Result> result;
        std::exception_ptr error;
        qint64 cancelledAfter = -1; // milliseconds from the cancel to the end
    };

    // The cancel flag lives in this function and is handed to onStep by reference. A callback may
    // keep it for later, but must not touch it once run() has returned.
    Run run(const QString& path, int workers, FileTranscriber::Engines engines, FileTranscriber::Resources resources,
            const std::function<void(const Step&, std::atomic<bool>&)>& onStep = {})
    {
        Run out;
        std::atomic<bool> cancelled = false;
        QElapsedTimer sinceCancel;
        const auto step = [&](const Step& step) {
            out.steps.append(step);
            if (onStep)
                onStep(step, cancelled);
        };
        const auto cancelTest = [&] {
            const bool now = cancelled.load();
            if (now && !sinceCancel.isValid())
                sinceCancel.start();
            return now;
        };
        // Any exception is kept as a pointer and not passed on, so a test can examine the steps
        // and the Rig after a failure as well.
        try {
            out.result = test::runTask(FileTranscriber::transcribe(QUrl::fromLocalFile(path), workers,
                                                                   std::move(engines), false, step, {}, cancelTest,
                                                                   std::move(resources)));
        } catch (...) {
            out.error = std::current_exception();
            if (sinceCancel.isValid())
                out.cancelledAfter = sinceCancel.elapsed();
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
        const QString words = m_dir.filePath(QStringLiteral("words"));
        QFile file(words);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // These are the words the scripted texts are made of. The file is closed before its path
        // is passed on, so that the whole list is on disk when it gets read.
        file.write("go\nhome\nwe\n");
        file.close();
        WordLists::setPathForTesting(words);
    }

    void init()
    {
        control().reset();
    }

    void cleanup()
    {
        control().reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    }

    void steps_data()
    {
        QTest::addColumn<QList<CloudFile::Where>>("answers");
        QTest::addColumn<QString>("from");
        QTest::newRow("a file here") << QList<CloudFile::Where>{CloudFile::Where::local} << QString();
        // The file is still in iCloud at the first two looks and local from the third on, so the
        // run has to look again after asking for the download.
        QTest::newRow("an iCloud file that arrives")
            << QList<CloudFile::Where>{CloudFile::Where::iCloud, CloudFile::Where::iCloud, CloudFile::Where::local}
            << FileTranscriber::fromICloud;
        QTest::newRow("a provider's file") << QList<CloudFile::Where>{CloudFile::Where::elsewhere}
                                           << FileTranscriber::fromItsCloud;
    }

    // Each step once, in order, after the download of a cloud file; the
    // texts come back in the order spoken.
    void steps()
    {
        QFETCH(QList<CloudFile::Where>, answers);
        QFETCH(QString, from);
        const QString path = wav(QStringLiteral("words.wav"), 8, {{1, 0.2f}, {4, 0.4f}});
        const qint64 size = QFileInfo(path).size();
        // The last two numbers are the segment's start and length: sample 16,000 for 16,000
        // samples, just where wav() put the first word.
        control().scriptSegment(at(2.3), int32_t(at(1)), int32_t(at(1)));
        control().scriptSegment(at(5.3), int32_t(at(4)), int32_t(at(1)));
        control().scriptPiece(0.2f, QStringLiteral("we go"));
        control().scriptPiece(0.4f, QStringLiteral("home"));
        Rig rig;
        rig.engine = fakeEngine();
        const auto cloud = std::make_shared<FakeCloud>(answers, size);
        // Four workers are offered, yet the last step must report one, since 8 s is too short to
        // be shared out. decoders_data() has the limit.
        const Run done = run(path, 4, enginesOf(rig, true), fakeResources(cloud));
        QCOMPARE(ending(done.error), QStringLiteral("result"));

        QList<Step> expected;
        // An iCloud download reports its size but no progress, hence nullopt. A provider's file is
        // read by the run itself, so it reports 0 first and then the full size.
        if (from == FileTranscriber::fromICloud)
            expected.append(Step::downloading(from, size, std::nullopt));
        if (from == FileTranscriber::fromItsCloud)
            expected << Step::downloading(from, size, 0) << Step::downloading(from, size, size);
        expected << Step::opening() << Step::loadingModel() << Step::transcribing(1, 8.0);
        QCOMPARE(done.steps, expected);
        // One request is enough, even though the probe answers iCloud twice.
        QCOMPARE(cloud->downloads.load(), from == FileTranscriber::fromICloud ? 1 : 0);
        QStringList texts;
        for (const OfflineTranscriber::Segment& segment : done.result->segments)
            texts.append(segment.text);
        QCOMPARE(texts, (QStringList{"we go", "home"}));
        QCOMPARE(done.result->seconds, 8.0);
        QCOMPARE(rig.releases, 1);
    }

    // A cancel is seen within a quarter second while an iCloud file
    // downloads; nothing was loaded, so nothing is released.
    void cancelWhileICloudDownloads()
    {
        const QString path = wav(QStringLiteral("words.wav"), 8);
        Rig rig;
        rig.engine = fakeEngine();
        // The single answer repeats for good, so the file never arrives and nothing but the cancel
        // can end the run. That also keeps the flag alive until the timer has fired.
        const auto cloud = std::make_shared<FakeCloud>(QList<CloudFile::Where>{CloudFile::Where::iCloud}, 1234);
        const Run done = run(path, 1, enginesOf(rig, false), fakeResources(cloud), [](const Step&, std::atomic<bool>& cancel) {
            QTimer::singleShot(300, [&cancel] { cancel = true; });
        });
        QCOMPARE(ending(done.error), QStringLiteral("cancelled"));
        // However often the state is looked up while waiting, the step is reported once.
        QCOMPARE(done.steps, QList<Step>{Step::downloading(FileTranscriber::fromICloud, 1234, std::nullopt)});
        QVERIFY2(done.cancelledAfter >= 0 && done.cancelledAfter <= FileTranscriber::iCloudCheckMilliseconds + 100,
                 qPrintable(QString::number(done.cancelledAfter)));
        QCOMPARE(rig.loads, 0);
        QCOMPARE(rig.releases, 0);
    }

    // A provider's file is fetched by reading it: the first report tells 0
    // bytes, the later ones the running total, at most every half second.
    void providerFetchReports()
    {
        const QString path = m_dir.filePath(QStringLiteral("fetched.wav"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // Twelve blocks with 150 ms after each stretch the fetch to at least 1.8 s, long enough
        // for several reports half a second apart.
        constexpr int blocks = 12;
        std::thread provider([&path] {
            // Opening a pipe for writing blocks until somebody opens it for reading, so the thread
            // waits here until the run begins to fetch.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            const QByteArray block(int(CloudFile::readBlock), '\0');
            for (int i = 0; i < blocks; ++i) {
                // One write() may take less than a full block, so the rest is sent in further
                // rounds until the block is complete.
                for (qsizetype done = 0; done < block.size();) {
                    const ssize_t wrote = ::write(fd, block.constData() + done, size_t(block.size() - done));
                    if (wrote <= 0)
                        break;
                    done += wrote;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            ::close(fd);
        });
        Rig rig;
        rig.engine = fakeEngine();
        // No size is given, so the probe says 0 and the first step reads 0 of 0 bytes.
        const auto cloud = std::make_shared<FakeCloud>(QList<CloudFile::Where>{CloudFile::Where::elsewhere});
        QElapsedTimer clock;
        clock.start();
        // Holds one time for each step, under the same index as in done.steps.
        QList<qint64> arrivals;
        // The stand-in provider is a pipe: once it is fetched, the reader
        // refuses it, being no regular file.
        const Run done = run(path, 1, enginesOf(rig, false), fakeResources(cloud),
                             [&](const Step&, std::atomic<bool>&) { arrivals.append(clock.elapsed()); });
        // The join comes before the checks: a failed check returns from the test, and destroying a
        // thread that hasn't been joined ends the whole program.
        provider.join();
        QCOMPARE(ending(done.error), QStringLiteral("The file couldn't be read (it isn't a regular file)."));
        QVERIFY(done.steps.size() >= 4);
        QCOMPARE(done.steps.first(), Step::downloading(FileTranscriber::fromItsCloud, 0, 0));
        QCOMPARE(done.steps.last(), Step::opening());
        qint64 got = 0;
        // Leaves out the first step, which told 0 bytes, and the last, which is the opening. Those
        // between must be downloads with a growing total.
        for (qsizetype i = 1; i + 1 < done.steps.size(); ++i) {
            QCOMPARE(done.steps[i].kind, Step::Kind::downloading);
            QVERIFY(done.steps[i].got.value_or(-1) > got);
            got = *done.steps[i].got;
            // The first running total may follow the 0 report at once, so spacing is checked from
            // the second on, with 50 ms of slack for timing.
            if (i > 1)
                QVERIFY2(arrivals[i] - arrivals[i - 1] >= FileTranscriber::fetchReportMilliseconds - 50,
                         qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
        }
        QCOMPARE(done.steps[1].got, std::optional<qint64>(CloudFile::readBlock));
        // Fewer totals than blocks shows that reports were held back; one for each block would
        // make twelve.
        QVERIFY(done.steps.size() - 2 < blocks);
        QCOMPARE(rig.loads, 0);
    }

    void decoders_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("workers");
        QTest::addColumn<bool>("extra");
        QTest::addColumn<int>("decoders");
        // The limit lies at 120 s and includes it: 119.9 s gets one decoder, 120 s gets all four.
        QTest::newRow("119.9 s") << "119.9 s" << 4 << true << 1;
        QTest::newRow("120 s") << "120 s" << 4 << true << 4;
        // A file that doesn't tell its length is treated as a long one.
        QTest::newRow("length unknown") << "unknown-length.mkv" << 4 << true << 4;
        // Zero and negative numbers both come out as one decoder, so a run can't end up with none.
        QTest::newRow("none asked for") << "120 s" << 0 << true << 1;
        QTest::newRow("fewer than none asked for") << "120 s" << -2 << true << 1;
        QTest::newRow("no extra engines") << "120 s" << 4 << false << 1;
    }

    // How many decoders run, as the transcribing step tells.
    void decoders()
    {
        QFETCH(QString, file);
        QFETCH(int, workers);
        QFETCH(bool, extra);
        QFETCH(int, decoders);
        QString failure;
        const QString path = fileFor(file, &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        Rig rig;
        rig.engine = fakeEngine();
        // The number of decoders is known once the transcribing step is reported, so the run is
        // cancelled right there and the rows needn't wait for 120 s of sound to be decoded.
        const Run done = run(path, workers, enginesOf(rig, extra), fakeResources(),
                             [](const Step& step, std::atomic<bool>& cancel) {
                                 if (step.kind == Step::Kind::transcribing)
                                     cancel = true;
                             });
        QCOMPARE(ending(done.error), QStringLiteral("cancelled"));
        QCOMPARE(done.steps.last().kind, Step::Kind::transcribing);
        QCOMPARE(done.steps.last().workers, decoders);
        QCOMPARE(rig.releases, 1);
    }

    void releases_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("releases");
        // Taken from the function that builds the message, so the row follows any change to the
        // wording around the reason.
        const QString missing = AudioFileReader::Problem::unreadable("the speech engine is missing").description();
        QTest::newRow("a cancel while loading") << "words" << "cancel" << "cancelled" << 1 << 1;
        QTest::newRow("no detector model") << "words" << "no model" << missing << 1 << 1;
        QTest::newRow("no speech library") << "words" << "no library" << "no library" << 1 << 1;
        QTest::newRow("the library makes no detector") << "words" << "refuse" << "no detector" << 1 << 1;
        QTest::newRow("a damaged stretch") << "damaged.m4a" << "" << "unreadable" << 1 << 1;
        // The load was tried but gave no engine, so there is nothing to give back.
        QTest::newRow("the load fails") << "words" << "load" << "the model is gone" << 1 << 0;
        // The file is opened before the engine is loaded, so one that can't be opened costs no
        // load at all.
        QTest::newRow("not a media file") << "garbage" << "" << "ffmpeg" << 0 << 0;
    }

    // The engine goes back exactly once on every way out after it loaded,
    // never when it didn't load.
    void releases()
    {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        QFETCH(int, loads);
        QFETCH(int, releases);
        QString failure;
        const QString path = fileFor(file, &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        Rig rig;
        rig.engine = fakeEngine();
        FileTranscriber::Resources resources = fakeResources();
        // Points to the flag inside run(). The step callback sets it, and steps are reported
        // before the load starts, so the pointer is valid by the time duringLoad uses it.
        std::atomic<bool>* cancel = nullptr;
        if (fault == QLatin1String("no model"))
            resources.vadModel = [] { return std::optional<QString>(); };
        if (fault == QLatin1String("no library"))
            resources.sherpa = []() -> std::shared_ptr<const Sherpa> {
                throw Sherpa::LoadError::notFoundIn({QStringLiteral("/nowhere")});
            };
        // The refusal is switched on during the load, so it meets the detector, which is asked for
        // after that.
        if (fault == QLatin1String("refuse"))
            rig.duringLoad = [this] { control().refuse(true); };
        if (fault == QLatin1String("load"))
            rig.loadFailure = std::make_exception_ptr(std::runtime_error("the model is gone"));
        if (fault == QLatin1String("cancel"))
            rig.duringLoad = [&cancel] { *cancel = true; };
        const Run done = run(path, 1, enginesOf(rig, false), resources, [&cancel](const Step&, std::atomic<bool>& flag) {
            cancel = &flag;
        });
        QString got = ending(done.error);
        // ending() returns the full sentence for a reader's problem. For the damaged file the
        // reason in brackets isn't pinned down, so the beginning of the sentence is enough. The
        // missing-model row still compares the whole text.
        if (got.startsWith(QLatin1String("The file couldn't be read")) && outcome == QLatin1String("unreadable"))
            got = outcome;
        QCOMPARE(got, outcome);
        QCOMPARE(rig.loads, loads);
        QCOMPARE(rig.releases, releases);
    }

    // A decoder whose engine fails to load leaves the others to do its share.
    void failingExtraEngine()
    {
        // At 120 s the file just reaches the length at which several decoders are used. The third
        // word, at 100 s, lies far from the first two.
        const QString path = wav(QStringLiteral("long words.wav"), 120, {{1, 0.2f}, {4, 0.4f}, {100, 0.6f}});
        control().scriptSegment(at(2.3), int32_t(at(1)), int32_t(at(1)));
        control().scriptSegment(at(5.3), int32_t(at(4)), int32_t(at(1)));
        control().scriptSegment(at(101.3), int32_t(at(100)), int32_t(at(1)));
        control().scriptPiece(0.2f, QStringLiteral("we go"));
        control().scriptPiece(0.4f, QStringLiteral("home"));
        control().scriptPiece(0.6f, QStringLiteral("we go home"));
        Rig rig;
        rig.engine = fakeEngine();
        // The first decoder works with the loaded engine, so three decoders ask for extras 1 and
        // 2. Here the second of those fails.
        rig.failing = {2};
        const Run done = run(path, 3, enginesOf(rig, true), fakeResources());
        QCOMPARE(ending(done.error), QStringLiteral("result"));
        // The step counts the decoders planned, so it says 3 although one of them never gets an
        // engine.
        QCOMPARE(done.steps.last(), Step::transcribing(3, 120.0));
        QStringList texts;
        for (const OfflineTranscriber::Segment& segment : done.result->segments)
            texts.append(segment.text);
        QCOMPARE(texts, (QStringList{"we go", "home", "we go home"}));
        QMutexLocker locker(&rig.lock);
        // The decoders may ask in either order, so the numbers are sorted before they are
        // compared.
        std::sort(rig.extras.begin(), rig.extras.end());
        QCOMPARE(rig.extras, (QList<int>{1, 2}));
        QCOMPARE(rig.releases, 1);
    }

    // Silero and the generated model on minutes of espeak-ng speech in an
    // AAC file: four decoders give what one gives.
    void decodersAgreeOnSpeech()
    {
        QString failure;
        // Without the real library the test is skipped, whereas a missing model folder is a
        // failure, since the build is expected to have made it.
        const std::shared_ptr<const Sherpa> real = m_libraries.real(&failure);
        if (!real)
            QSKIP(qPrintable(failure));
        QVERIFY2(QFile::exists(VoiceAssets::modelFolder() + "/tokens.txt"), "the voice model fixture didn't run");
        // The fixed seed gives the same sentences on every run, so a difference between decoders
        // can be reproduced.
        std::mt19937 random(73);
        const VoiceAssets::Speech speech = VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 30, 5, 12), 1.5, 1, 1);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        std::vector<float> samples = speech.samples;
        // Silence pads short speech to 130 s, safely past the 120 s below which a single decoder
        // would do all the work and there would be nothing to compare.
        samples.resize(std::max(samples.size(), size_t(at(130))), 0.0f);
        const QString path = m_dir.filePath(QStringLiteral("speech.m4a"));
        failure = MediaFiles::encode(samples, path, {"-c:a", "aac", "-b:a", "64k"});
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));

        // Engines may be built on several threads at once, so the counter is atomic. Each engine
        // gets a work folder of its own: real-1, real-2 and so on.
        std::atomic<int> folders = 0;
        const auto engine = [&] {
            const QString work = m_dir.filePath(QStringLiteral("real-%1").arg(++folders));
            return std::make_shared<VoiceEngine>(VoiceAssets::modelFolder(), QList<VocabEntry>{}, false, 1, work, real,
                                                 [](const QString&) { return false; }, false, 4, std::nullopt);
        };
        const FileTranscriber::Resources resources{
            [] { return std::optional<QString>(VoiceAssets::sileroModel()); }, [real] { return real; },
            CloudFile::system()};
        QList<OfflineTranscriber::Result> results;
        for (int workers : {1, 4}) {
            Rig rig;
            rig.engine = engine();
            FileTranscriber::Engines engines = enginesOf(rig, false);
            // Replaces the shared engine the Rig would hand out, so that each extra decoder has an
            // engine of its own, as in real use of several decoders.
            engines.extra = [&engine](int) -> FileTranscriber::Engine { return engine(); };
            const Run done = run(path, workers, std::move(engines), resources);
            QCOMPARE(ending(done.error), QStringLiteral("result"));
            // Confirms that the second run really used four decoders; otherwise the comparison
            // below would set two identical runs side by side.
            QCOMPARE(done.steps.last().workers, workers);
            results.append(*done.result);
        }
        // Two empty results would be equal as well, so there must be at least ten segments before
        // the comparison means anything.
        QVERIFY2(results[0].segments.size() >= 10, qPrintable(QString::number(results[0].segments.size())));
        QCOMPARE(results[1], results[0]);
    }
};

QTEST_GUILESS_MAIN(TestFileTranscriber)
#include "TestFileTranscriber.moc"
