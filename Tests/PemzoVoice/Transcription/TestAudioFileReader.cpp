/*
 * Checks how AudioFileReader turns media files into 16 kHz mono samples, which files it refuses
 * and with what error, and when FFmpeg's libraries get loaded. In the table tests a _data slot
 * supplies the rows, fixture() has ffmpeg make the file a row names, and readAll() drains a reader
 * over it. Fixtures share one temporary folder and are made once per process, so a test that
 * damages one works on a copy. If ffmpeg can't make a fixture, the test is skipped, not failed.
 * The library test runs this same program again as a child process.
 */
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "Support/MappedFile.h"
#include "Support/MediaFiles.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <libavcodec/version_major.h>
#include <libavutil/macros.h>

using namespace pemzo;
namespace MediaFiles = pemzo::test::MediaFiles;
namespace WavFiles = pemzo::test::WavFiles;

namespace {

// What ffmpeg is given to make each fixture; "|" makes it write to its
// standard output, as into a pipe.
const QHash<QString, QStringList> recipes{
    {QStringLiteral("stereo.wav"),
     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "2"}},
    {QStringLiteral("two.mkv"),
     {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=3", "-f", "lavfi", "-i",
      "sine=frequency=1000:sample_rate=16000:duration=3", "-map", "0", "-map", "1", "-c:a", "pcm_s16le"}},
    {QStringLiteral("late.mkv"),
     {"-f", "lavfi", "-t", "4", "-i", "anullsrc=r=16000:cl=mono", "-itsoffset", "2", "-f", "lavfi", "-t", "1", "-i",
      "sine=frequency=300:sample_rate=16000", "-map", "0", "-map", "1", "-c:a", "pcm_s16le"}},
    {QStringLiteral("piped.mkv"),
     {"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-c:a", "libopus", "-f", "matroska", "|"}},
    {QStringLiteral("silent.mp4"), {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:v", "mpeg4"}},
    {QStringLiteral("index-last.m4a"), {"-f", "lavfi", "-i", "sine=frequency=300:duration=10", "-c:a", "aac"}},
    {QStringLiteral("index-first.m4a"),
     {"-f", "lavfi", "-i", "sine=frequency=300:duration=10", "-c:a", "aac", "-movflags", "+faststart"}},
    {QStringLiteral("long.wav"), {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=60"}},
};

// Every sample up to the end.
std::vector<float> readAll(AudioFileReader& reader)
{
    // The loop ends at the first nullopt, which the reader gives at the end of the sound and also
    // after cancel(). Exceptions pass through to the caller, and fails() depends on that to see
    // errors that come up in the middle of a file.
    std::vector<float> all;
    while (const std::optional<std::vector<float>> chunk = reader.next())
        all.insert(all.end(), chunk->begin(), chunk->end());
    return all;
}

} // namespace

class TestAudioFileReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Fixture names with the paths of files already made. A failed attempt isn't entered, so the
    // next row that wants the file tries again.
    QHash<QString, QString> m_made;

    // The fixture's path, made on first use; empty, with the reason, when ffmpeg can't.
    QString fixture(const QString& name, QString* failure)
    {
        // A cached path comes back without touching *failure, so callers must judge by the path
        // being empty and not by the text.
        if (m_made.contains(name))
            return m_made[name];
        const QString path = m_dir.filePath(name);
        QStringList arguments = recipes.value(name);
        // The marker isn't an ffmpeg argument. It is swapped for "-", and the path goes to the
        // helper separately as the place for the output. Since ffmpeg can't seek back in a pipe,
        // it can't fill in the length at the start of the file afterwards.
        if (arguments.endsWith(QStringLiteral("|"))) {
            arguments.removeLast();
            *failure = MediaFiles::ffmpeg(arguments + QStringList{QStringLiteral("-")}, path);
        } else {
            *failure = MediaFiles::ffmpeg(arguments + QStringList{path});
        }
        if (!failure->isEmpty())
            return {};
        m_made[name] = path;
        return path;
    }

    // A named pipe nobody writes to.
    QString fifo(const QString& name)
    {
        // mkfifo() fails when the name is already taken, and the result is then an empty string.
        // The caller removes an old file first.
        const QString path = m_dir.filePath(name);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    }

private Q_SLOTS:
    void reads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("seconds");
        QTest::newRow("stereo at 44.1 kHz") << "stereo.wav" << 3.0 << 3.0;
        QTest::newRow("two sound streams") << "two.mkv" << 3.0 << 3.0;
        // The silent stream lasts 4 s and the tone runs from 2 s to 3 s, so the longer stream sets
        // the length: 4 s, neither 3 nor 5.
        QTest::newRow("a stream 2 s late") << "late.mkv" << 4.0 << 4.0;
        // A Matroska file written into a pipe carries no length, so duration() is expected to be 0
        // while all 3 s of sound can still be read.
        QTest::newRow("Matroska through a pipe") << "piped.mkv" << 0.0 << 3.0;
    }

    // 16,000 mono samples a second, whatever the file holds.
    void reads()
    {
        QFETCH(QString, name);
        QFETCH(double, duration);
        QFETCH(double, seconds);
        QString failure;
        const QString path = fixture(name, &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        AudioFileReader reader(QUrl::fromLocalFile(path));
        QCOMPARE(reader.duration(), duration);
        const std::vector<float> samples = readAll(reader);
        // The slack of 0.03 s is 480 samples, for what resampling and codecs add or drop at the
        // edges. For 3 s about 48,000 samples are expected.
        QVERIFY2(std::abs(double(samples.size()) / 16000 - seconds) < 0.03, qPrintable(QString::number(samples.size())));
        // Asking again after the end must give nullopt once more, neither an error nor a fresh
        // start.
        QCOMPARE(reader.next(), std::nullopt);
    }

    void mixes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("heard");
        QTest::newRow("two streams: the 300 Hz one") << "two.mkv" << 300.0 << 0.5 << 2.5 << true;
        QTest::newRow("two streams: the 1 kHz one") << "two.mkv" << 1000.0 << 0.5 << 2.5 << true;
        // The late tone sounds from 2 s to 3 s. The windows stop 0.05 s short of those edges, so
        // that the blur of resampling around a sudden start or end counts neither as sound nor as
        // silence.
        QTest::newRow("late stream: nothing before it") << "late.mkv" << 300.0 << 0.0 << 1.95 << false;
        QTest::newRow("late stream: where it starts") << "late.mkv" << 300.0 << 2.05 << 2.95 << true;
        QTest::newRow("late stream: nothing after it") << "late.mkv" << 300.0 << 3.05 << 4.0 << false;
    }

    // Every stream goes into the mix, each at its own time.
    void mixes()
    {
        QFETCH(QString, name);
        QFETCH(double, frequency);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, heard);
        QString failure;
        const QString path = fixture(name, &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        AudioFileReader reader(QUrl::fromLocalFile(path));
        // Each tone has to come through at nearly its full 0.125. Averaging the two streams in
        // place of adding them would leave 0.0625, below the limit of 0.1.
        const double level = MediaFiles::toneLevel(readAll(reader), frequency, from, to);
        // lavfi's sine has an amplitude of 1/8.
        QVERIFY2(heard ? level > 0.1 : level < 0.001, qPrintable(QString::number(level)));
    }

    void fails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("cutAt"); // bytes kept, or -1
        QTest::addColumn<QString>("thrown");
        QTest::newRow("a video without sound") << "silent.mp4" << qint64(-1) << "noAudio";
        // Without +faststart, ffmpeg writes the index of an MP4-type file after the sound. Keeping
        // the first 40,000 bytes loses it, so the reader can't even open the file.
        QTest::newRow("cut off before its index") << "index-last.m4a" << qint64(40000) << "ffmpeg";
        // With +faststart the index comes first and survives the cut. The file opens normally, and
        // the error comes once reading reaches the sound that is gone.
        QTest::newRow("cut off in its sound") << "index-first.m4a" << qint64(40000) << "unreadable";
        QTest::newRow("garbage") << "garbage.mp3" << qint64(-1) << "ffmpeg";
        QTest::newRow("no such file") << "missing.wav" << qint64(-1) << "ffmpeg";
    }

    // Opening fails as FFmpeg does; a file that breaks off fails while it is read.
    void fails()
    {
        QFETCH(QString, name);
        QFETCH(qint64, cutAt);
        QFETCH(QString, thrown);
        QString path = m_dir.filePath(name);
        if (recipes.contains(name)) {
            QString failure;
            const QString whole = fixture(name, &failure);
            if (whole.isEmpty())
                QSKIP(qPrintable(failure));
            // The cut is made on a copy, because the cached fixture may serve other rows and must
            // stay whole. QFile::copy() doesn't overwrite, so an old copy has to go first. A row
            // with -1 reads its copy uncut.
            path = m_dir.filePath(QStringLiteral("cut-") + name);
            QFile::remove(path);
            QVERIFY(QFile::copy(whole, path));
            if (cutAt >= 0)
                QVERIFY(QFile::resize(path, cutAt));
        } else if (name == QLatin1String("garbage.mp3")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The bytes come from a formula and so are the same on every run: the first is 13, the
            // second (7919 + 13) % 251 = 151. The file is closed at the end of this block, which
            // puts the bytes on disk before the reader opens it.
            QByteArray bytes(3000, '\0');
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            file.write(bytes);
        }
        QString got;
        // Opening and reading share one try block. A missing.wav gets here without having been
        // created, since it is neither a recipe nor the garbage file.
        try {
            AudioFileReader reader(QUrl::fromLocalFile(path));
            readAll(reader);
            got = QStringLiteral("nothing");
        } catch (const AudioFileReader::Problem& problem) {
            got = problem.kind == AudioFileReader::Problem::Kind::noAudio ? QStringLiteral("noAudio")
                                                                          : QStringLiteral("unreadable");
            QVERIFY(!problem.description().isEmpty());
        } catch (const FFmpegError& error) {
            got = QStringLiteral("ffmpeg");
            QVERIFY(error.code < 0);
            QVERIFY(!error.text.isEmpty());
        }
        QCOMPARE(got, thrown);
    }

    // cancel() ends the reading.
    void cancelEndsReading()
    {
        QString failure;
        const QString path = fixture(QStringLiteral("long.wav"), &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        AudioFileReader reader(QUrl::fromLocalFile(path));
        // One chunk is taken first, so the cancel hits a reader in the middle of its work. With 60
        // s of sound, the nullopt that follows can't be the natural end.
        QVERIFY(reader.next());
        reader.cancel();
        QCOMPARE(reader.next(), std::nullopt);
    }

    // Only a regular file is read, and only sound at a rate a recording has:
    // anything else is refused at once with what it is, before anything is
    // waited on or decoded.
    void refusesWhatIsNoRecording_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refused"); // empty: read whole
        QTest::addColumn<double>("seconds");
        // The complete message is compared, so a change of wording in the reader needs the same
        // change in these rows.
        QTest::newRow("a folder") << "folder.wav" << "The file couldn't be read (it is a folder)." << 0.0;
        QTest::newRow("a pipe nobody writes to") << "pipe.wav" << "The file couldn't be read (it isn't a regular file)."
                                                 << 0.0;
        QTest::newRow("/dev/zero") << "/dev/zero" << "The file couldn't be read (it isn't a regular file)." << 0.0;
        // 124 KB that its header says last 17 hours.
        QTest::newRow("a WAV of 1 Hz")
            << "1 Hz" << "The file couldn't be read (a sample rate of 1 Hz, which no recording has)." << 0.0;
        QTest::newRow("a WAV of 1 MHz")
            << "1000000 Hz" << "The file couldn't be read (a sample rate of 1000000 Hz, which no recording has)."
            << 0.0;
        QTest::newRow("a WAV of 3999 Hz")
            << "3999 Hz" << "The file couldn't be read (a sample rate of 3999 Hz, which no recording has)." << 0.0;
        // The file holds 62,000 samples, and at 4,000 a second they last 15.5 s. At 768,000 a
        // second they last about 0.08 s, or some 1,290 samples after conversion to 16 kHz.
        QTest::newRow("the lowest rate, 4 kHz") << "4000 Hz" << "" << 15.5;
        QTest::newRow("the highest rate, 768 kHz") << "768000 Hz" << "" << 62000.0 / 768000;
    }

    // The form of the name chooses what is built: a folder, a named pipe, a WAV with the rate in
    // its header, or a path used as it stands. Opening a pipe without a writer would normally
    // block, so a reader that didn't check the file type first would hang here.
    void refusesWhatIsNoRecording()
    {
        QFETCH(QString, name);
        QFETCH(QString, refused);
        QFETCH(double, seconds);
        QString path = m_dir.filePath(name);
        if (name == "folder.wav") {
            QVERIFY(QDir(m_dir.path()).mkpath(name));
        } else if (name == "pipe.wav") {
            QFile::remove(path);
            QVERIFY(!fifo(name).isEmpty());
        } else if (name.endsWith(" Hz")) {
            // Dropping the last three characters turns "4000 Hz" into "4000", which serves both as
            // the file name and as the rate in the header.
            path = m_dir.filePath(name.chopped(3) + ".wav");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QList<qint16> samples(62000, 1000);
            file.write(WavFiles::riff(WavFiles::fmt(1, 1, name.chopped(3).toUInt(), 16)
                                      + WavFiles::chunk("data", WavFiles::pcm16(samples))));
        } else {
            path = name;
        }
        try {
            AudioFileReader reader(QUrl::fromLocalFile(path));
            const std::vector<float> samples = readAll(reader);
            // A row that expects a refusal fails here if the file was read. The other way round, a
            // row with an empty text fails in the catch block, because a problem's description
            // isn't empty.
            QVERIFY2(refused.isEmpty(), "it was read");
            QVERIFY2(std::abs(double(samples.size()) / 16000 - seconds) < 0.01, qPrintable(QString::number(samples.size())));
        } catch (const AudioFileReader::Problem& problem) {
            QCOMPARE(problem.description(), refused);
        }
    }

    void fileTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("media");
        QTest::addColumn<bool>("video");
        QTest::newRow("mp3") << "song.mp3" << true << false;
        QTest::newRow("m4a") << "memo.m4a" << true << false;
        QTest::newRow("Ogg Opus") << "call.opus" << true << false;
        QTest::newRow("Matroska video") << "film.mkv" << true << true;
        QTest::newRow("upper-case ending") << "CLIP.MP4" << true << true;
        QTest::newRow("WebM") << "talk.webm" << true << true;
        QTest::newRow("text") << "notes.txt" << false << false;
        QTest::newRow("picture") << "photo.png" << false << false;
        QTest::newRow("no ending") << "README" << false << false;
    }

    // Told by the name alone: the file need not exist.
    void fileTypes()
    {
        QFETCH(QString, name);
        QFETCH(bool, media);
        QFETCH(bool, video);
        QCOMPARE(AudioFileReader::fileTypes.matches(QStringLiteral("/nowhere/") + name), media);
        QCOMPARE(AudioFileReader::fileTypes.isVideo(QStringLiteral("/nowhere/") + name), video);
    }

    void theFirstFileOpensTheLibraries_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("they open") << false << "read";
        const QString broken = m_dir.filePath(QStringLiteral("broken"));
        // The message ends in the dynamic loader's own words. The version number is pasted in at
        // compile time, so the expected name follows the FFmpeg headers used for the build.
        QTest::newRow("one can't be loaded")
            << true
            << QStringLiteral("FFmpeg's file libraries couldn't be loaded: ") + broken
                   + QStringLiteral("/libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ": file too short");
    }

    // FFmpeg's file libraries wait for the first file read, in a fresh
    // process; when the loader refuses one, the reading fails with its reason.
    void theFirstFileOpensTheLibraries()
    {
        // A fresh process is needed because earlier tests in this one have already loaded the
        // libraries, and the loader reads LD_LIBRARY_PATH when a process starts. The variable with
        // the path also tells readerChild() that it is meant to run.
        QFETCH(bool, broken);
        QFETCH(QString, expected);
        QString failure;
        const QString path = fixture(QStringLiteral("stereo.wav"), &failure);
        if (path.isEmpty())
            QSKIP(qPrintable(failure));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PEMZO_READER_FILE"), path);
        if (broken) {
            const QString folder = m_dir.filePath(QStringLiteral("broken"));
            QDir().mkpath(folder);
            QFile library(folder + QStringLiteral("/libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)));
            QVERIFY(library.open(QIODevice::WriteOnly));
            // These 14 bytes are fewer than an ELF header has, which is why the loader says "file
            // too short". A longer text would bring a different message.
            library.write("not a library\n");
            library.close();
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        // The argument makes Qt Test run that one slot and nothing else.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("readerChild")});
        QVERIFY(child.waitForFinished(60000));
        QStringList lines;
        // Qt Test writes its own report to the same output, so just the marked lines count. The 8
        // is the length of "OUTCOME " with its space.
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n'))
            if (line.startsWith(QStringLiteral("OUTCOME ")))
                lines.append(line.mid(8));
        QCOMPARE(lines, (QStringList{QStringLiteral("before: not loaded"), expected}));
    }

    // Qt Test also calls this slot in an ordinary run, where the variable isn't set and it skips
    // itself.
    void readerChild()
    {
        const QString path = qEnvironmentVariable("PEMZO_READER_FILE");
        if (path.isEmpty())
            QSKIP("runs only as the child of the library test");
        const auto print = [](const QString& line) {
            std::printf("OUTCOME %s\n", line.toUtf8().constData());
            std::fflush(stdout);
        };
        const QString library = QStringLiteral("libavformat.so");
        print(pemzo::test::isMapped(library) ? QStringLiteral("before: loaded") : QStringLiteral("before: not loaded"));
        try {
            AudioFileReader reader(QUrl::fromLocalFile(path));
            // The mapping is looked up after readAll(), so "read" means both that samples came and
            // that the library is in the process by then.
            const bool read = !readAll(reader).empty() && pemzo::test::isMapped(library);
            print(read ? QStringLiteral("read") : QStringLiteral("nothing read"));
        } catch (const FFmpegError& error) {
            print(error.text);
        } catch (const AudioFileReader::Problem& problem) {
            print(problem.description());
        }
    }

    // What open dialogs filter by.
    void fileTypeNames()
    {
        const QStringList names = AudioFileReader::fileTypes.names();
        QVERIFY(names.contains(QStringLiteral("audio/mpeg")) && names.contains(QStringLiteral("video/mp4")));
        QVERIFY(!names.contains(QStringLiteral("image/png")));
    }
};

QTEST_GUILESS_MAIN(TestAudioFileReader)
#include "TestAudioFileReader.moc"
