/*
 * Checks where the date of a recording comes from: a creation_time tag in the file first, and the
 * file's birth time when there is no tag. ffmpeg makes small sound files in a temporary directory,
 * with or without a tag, and each test reads them back through the separate steps and through
 * RecordingDate::of, which combines them. Tests skip when ffmpeg or the file system can't provide
 * what they need.
 */
#include "PemzoClipboardKit/Transcription/RecordingDate.h"

#include "Support/MediaFiles.h"
#include "Support/RunTask.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace pemzo;
using namespace pemzo::test;

class TestRecordingDate : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A second of tone made by ffmpeg with the extra arguments.
    QString made(const QString& name, const QStringList& arguments)
    {
        const QString path = m_dir.filePath(name);
        const QString failure = MediaFiles::ffmpeg(
            QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"} + arguments + QStringList{path});
        // An empty path tells the caller that ffmpeg failed, and the caller then skips.
        return failure.isEmpty() ? path : QString();
    }

private Q_SLOTS:
    void declared_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime when(QDate(2021, 5, 4), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("the file's tag, in an m4a")
            << "tagged.m4a" << QStringList{"-c:a", "aac", "-metadata", "creation_time=2021-05-04T10:20:30Z"} << when;
        // Ogg keeps tags only on its streams.
        QTest::newRow("the first stream's tag, in an Ogg file")
            << "stream.ogg" << QStringList{"-c:a", "libvorbis", "-metadata:s:a:0", "creation_time=2021-05-04T10:20:30Z"}
            << when;
        QTest::newRow("no tag") << "plain.wav" << QStringList{} << QDateTime();
    }

    void declared()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QDateTime, expected);
        const QString path = made(name, arguments);
        if (path.isEmpty())
            QSKIP("ffmpeg can't make the file");
        // A missing date becomes a null QDateTime, which is what the "no tag" row expects.
        QCOMPARE(RecordingDate::declared(path).value_or(QDateTime()), expected);
        // Untagged files are left out because of() would fall back to the birth time, which born()
        // covers.
        if (expected.isValid())
            QCOMPARE(test::runTask(RecordingDate::of(QUrl::fromLocalFile(path))), expected);
    }

    // Without a tag the file's birth, where the file system keeps one.
    void born()
    {
        // A second of slack on each side, since file times can be coarser than the clock. A file
        // made between 10:00:05.2 and 10:00:05.9 may have a birth from 10:00:04.2 to 10:00:06.9.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const QString path = made("untagged.wav", {});
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        if (path.isEmpty())
            QSKIP("ffmpeg can't make the file");
        const std::optional<QDateTime> birth = RecordingDate::born(path);
        if (!birth)
            QSKIP("this file system keeps no birth times");
        QVERIFY2(*birth >= before && *birth <= after, qPrintable(birth->toString(Qt::ISODateWithMs)));
        QCOMPARE(test::runTask(RecordingDate::of(QUrl::fromLocalFile(path))), birth);
    }

    void none()
    {
        QCOMPARE(RecordingDate::read(m_dir.filePath("missing.m4a")), std::nullopt);
        QCOMPARE(RecordingDate::read(QString()), std::nullopt);
        // A pipe nobody writes to is never opened.
        const QString fifo = m_dir.filePath("pipe.m4a");
        // Opening a pipe for reading normally blocks until a writer appears, so an attempt to open
        // this one would hang or, with a timeout, show up in the elapsed time.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(RecordingDate::declared(fifo), std::nullopt);
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestRecordingDate)
#include "TestRecordingDate.moc"
