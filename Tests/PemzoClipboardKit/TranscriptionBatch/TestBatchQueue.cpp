/*
 * Checks how a batch gets its title from the places its files and folders were dropped from.
 * title() turns each row's paths into URLs, passes along the set of those that are folders, and
 * compares the result; the test creates none of these paths. A lone folder gives its own name,
 * otherwise a shared parent does, and the fallback is "Transcripts".
 */
#include "PemzoClipboardKit/TranscriptionBatch/BatchQueue.h"

#include <QTest>

using namespace pemzo;

class TestBatchQueue : public QObject {
    Q_OBJECT

private slots:
    void title_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("title");

        QTest::newRow("one folder") << QStringList{"/home/ann/Talks"} << QStringList{"/home/ann/Talks"} << "Talks";
        // The path is tidied before it is looked up among the folders, so `/./` at the end still
        // matches.
        QTest::newRow("a folder as written") << QStringList{"/home/ann/Talks/./"} << QStringList{"/home/ann/Talks"}
                                             << "Talks";
        QTest::newRow("files of one folder") << QStringList{"/home/ann/Talks/a.mp3", "/home/ann/Talks/b.m4a"}
                                             << QStringList{} << "Talks";
        QTest::newRow("one file") << QStringList{"/home/ann/Talks/a.mp3"} << QStringList{} << "Talks";
        QTest::newRow("two folders side by side")
            << QStringList{"/home/ann/Talks", "/home/ann/Calls"} << QStringList{"/home/ann/Talks", "/home/ann/Calls"}
            << "ann";
        QTest::newRow("a folder and a file beside it")
            << QStringList{"/home/ann/Talks", "/home/ann/a.mp3"} << QStringList{"/home/ann/Talks"} << "ann";
        // Only the direct parents are compared: Talks and Calls differ, and their common /home/ann
        // isn't used.
        QTest::newRow("files of two folders") << QStringList{"/home/ann/Talks/a.mp3", "/home/ann/Calls/b.mp3"}
                                              << QStringList{} << "Transcripts";
        // The shared parent is `/`, which has no name to offer.
        QTest::newRow("files at the root") << QStringList{"/a.mp3", "/b.mp3"} << QStringList{} << "Transcripts";
        QTest::newRow("a folder at the root, not dropped alone")
            << QStringList{"/Talks", "/Calls"} << QStringList{"/Talks", "/Calls"} << "Transcripts";
        QTest::newRow("nothing") << QStringList{} << QStringList{} << "Transcripts";
    }

    void title()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, folders);
        QFETCH(QString, title);
        QList<QUrl> urls;
        for (const QString& path : sources)
            urls.append(QUrl::fromLocalFile(path));
        const QSet<QString> folderSet(folders.begin(), folders.end());
        QCOMPARE(BatchQueue::title(urls, folderSet), title);
    }
};

QTEST_GUILESS_MAIN(TestBatchQueue)
#include "TestBatchQueue.moc"
