/*
 * Checks how CloudFile behaves on Linux, where each file counts as local, and how materialize()
 * reads a file through. The table test records the totals reported and turns the way the call
 * ended into a word, so that progress, cancelling and errors are compared in the same manner.
 * Files are made at a given size in a temporary folder that lasts as long as the test object.
 */
#include "PemzoVoice/Transcription/CloudFile.h"

#include "PemzoSyncCore/FileError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

class TestCloudFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // resize() gives the file its length without writing data, so large sizes cost little. The URL
    // is empty when the file can't be made.
    QUrl file(const QString& name, qint64 size)
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || !out.resize(size))
            return {};
        return QUrl::fromLocalFile(path);
    }

private Q_SLOTS:
    // Every file is here; one that can't be examined too, and its sizes are 0.
    void hereOnLinux()
    {
        const QUrl present = file(QStringLiteral("present"), 10000);
        const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing")));
        QCOMPARE(CloudFile::state(present), CloudFile::Where::local);
        QCOMPARE(CloudFile::state(missing), CloudFile::Where::local);
        QVERIFY(!CloudFile::isDataless(present));
        QCOMPARE(CloudFile::sizes(present).total, qint64(10000));
        // How much disk a file without written data takes depends on the file system, so the test
        // just asks for whole 512-byte units, and 0 passes too.
        QCOMPARE(CloudFile::sizes(present).onDisk % 512, qint64(0));
        QCOMPARE(CloudFile::sizes(missing), CloudFile::Sizes{});
        QVERIFY_THROWS_EXCEPTION(FileError, CloudFile::startDownloading(present));
    }

    void materialize_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no file
        QTest::addColumn<int>("cancelAfter"); // blocks read, -1: never
        QTest::addColumn<QList<qint64>>("totals");
        QTest::addColumn<QString>("ending");
        // The type matters: QTest requires row values to have exactly the column's type, so the
        // sums below must be qint64.
        constexpr qint64 block = CloudFile::readBlock;
        QTest::newRow("whole file") << 2 * block + 100 << -1 << QList<qint64>{block, 2 * block, 2 * block + 100}
                                    << "done";
        QTest::newRow("empty file") << qint64(0) << -1 << QList<qint64>{} << "done";
        QTest::newRow("cancelled after a block") << 2 * block + 100 << 1 << QList<qint64>{block} << "cancelled";
        // With 0 the cancel test is true from the first time it is asked, so no block may be
        // reported.
        QTest::newRow("cancelled before it reads") << block << 0 << QList<qint64>{} << "cancelled";
        QTest::newRow("no such file") << qint64(-1) << -1 << QList<qint64>{} << "file error";
    }

    // Reads in blocks, telling the running total after each.
    void materialize()
    {
        QFETCH(qint64, size);
        QFETCH(int, cancelAfter);
        QFETCH(QList<qint64>, totals);
        QFETCH(QString, ending);
        const QUrl url = size >= 0 ? file(QString::fromLatin1(QTest::currentDataTag()), size)
                                   : QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("absent")));
        QList<qint64> told;
        QString ended = QStringLiteral("done");
        try {
            // The cancel test counts the reports made so far. With cancelAfter at 1 it turns true
            // after the first block, and the second must not be reported.
            CloudFile::materialize(url, [&told](qint64 total) { told.append(total); },
                                   [&] { return cancelAfter >= 0 && told.size() >= cancelAfter; });
        } catch (const OfflineTranscriber::Cancelled&) {
            ended = QStringLiteral("cancelled");
        } catch (const FileError&) {
            ended = QStringLiteral("file error");
        }
        QCOMPARE(told, totals);
        QCOMPARE(ended, ending);
    }
};

QTEST_GUILESS_MAIN(TestCloudFile)
#include "TestCloudFile.moc"
