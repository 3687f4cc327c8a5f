/*
 * Checks how a batch turns handed-over URLs into files and skips, which names count as media, and
 * where transcripts go by default. Qt Test runs each slot ending in _data first, then the slot of
 * the same name once per row, which fetches its columns by name. Only the collect test creates
 * files: it builds a fresh tree, hands over some paths and compares one flat list of strings. The
 * other two work on paths that need not exist.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using Collected = TranscriptionBatch::Collected;

namespace {

// The files are created empty, so what collect decides about them has to come from the path and
// not from the content.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// "name" or "label|name", relative to the root, for a compact comparison.
QStringList shown(const Collected& collected, const QString& root)
{
    QStringList out;
    // Files are listed first and skips after them, so the expected lists put skips last. A file
    // directly in the handed folder has no label: In/a.mp3 is shown bare, while In/sub/d.mov
    // becomes sub|In/sub/d.mov.
    for (const Collected::File& file : collected.files)
        out << (file.folder ? *file.folder + QLatin1Char('|') : QString())
                   + QDir(root).relativeFilePath(file.url.toLocalFile());
    for (const Collected::Skip& skip : collected.skipped)
        out << QStringLiteral("skip ") + (skip.folder ? *skip.folder + QLatin1Char('|') : QString())
                   + QDir(root).relativeFilePath(skip.url.toLocalFile()) + QStringLiteral(": ") + skip.reason;
    return out;
}

} // namespace

class TestTranscriptionBatchCollection : public QObject {
    Q_OBJECT

private slots:
    void collect_data()
    {
        QTest::addColumn<QStringList>("files");
        // Each entry reads link>target: the link's own path is relative to the root, the target is
        // stored in the link exactly as written.
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("handed");
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("expected");

        // B.wav sorts between a and c despite its capital, and .c.m4a.icloud has to come out as
        // c.m4a. The entries .DS_Store and .hidden must leave no trace, not even a skip, unlike
        // notes.txt.
        const QStringList tree{"In/a.mp3", "In/B.wav",      "In/notes.txt",     "In/.DS_Store",
                               "In/.c.m4a.icloud", "In/sub/d.mov", "In/.hidden/e.mp3"};
        QTest::newRow("a folder with subfolders")
            << tree << QStringList{} << QStringList{"In"} << true
            << QStringList{"In/a.mp3", "In/B.wav", "In/c.m4a", "sub|In/sub/d.mov", "skip In/notes.txt: Not audio or video"};
        QTest::newRow("a folder without subfolders")
            << tree << QStringList{} << QStringList{"In"} << false
            << QStringList{"In/a.mp3", "In/B.wav", "In/c.m4a", "skip In/notes.txt: Not audio or video"};
        // Compared character by character, Track 10 would come before Track 2. The lower-case
        // track 3 has to land between them, so case must not split the order.
        QTest::newRow("numbers by value")
            << QStringList{"Track 10.mp3", "Track 2.mp3", "track 3.mp3"} << QStringList{}
            << QStringList{"Track 10.mp3", "Track 2.mp3", "track 3.mp3"} << true
            << QStringList{"Track 2.mp3", "track 3.mp3", "Track 10.mp3"};
        // Labels leave out the handed folder itself, so In/Day 2/Late gives Day 2/Late. A folder
        // is followed at once by its own subfolders, which puts Late ahead of Day 10.
        QTest::newRow("numbers by value in folders")
            << QStringList{"In/Day 10/a.mp3", "In/Day 2/b.mp3", "In/Day 2/Late/c.mp3"} << QStringList{}
            << QStringList{"In"} << true
            << QStringList{"Day 2|In/Day 2/b.mp3", "Day 2/Late|In/Day 2/Late/c.mp3", "Day 10|In/Day 10/a.mp3"};
        // The placeholder stands for In/x.mp3, which is also there, so both lead to the same path
        // and must give one entry.
        QTest::newRow("a placeholder and its file")
            << QStringList{"In/.x.mp3.icloud", "In/x.mp3"} << QStringList{} << QStringList{"In"} << true
            << QStringList{"In/x.mp3"};
        // In/sub/a.mp3 is reached in two ways but listed once. The direct hand-over wins: the file
        // has no sub label and comes first, although the folder was handed over before it.
        QTest::newRow("direct and inside a folder")
            << QStringList{"In/sub/a.mp3", "In/b.mp3"} << QStringList{} << QStringList{"In", "In/sub/a.mp3"} << true
            << QStringList{"In/sub/a.mp3", "In/b.mp3"};
        QTest::newRow("the same path twice") << QStringList{"a.mp3"} << QStringList{}
                                             << QStringList{"a.mp3", "./a.mp3"} << true << QStringList{"a.mp3"};
        QTest::newRow("a link to a collected file")
            << QStringList{"In/a.mp3"} << QStringList{"In/link.mp3>a.mp3"} << QStringList{"In"} << true
            << QStringList{"In/a.mp3"};
        // Here loop points to In itself and up points from In/sub back to In. Walking either would
        // reach a.mp3 again through a longer path, and could go round without end.
        QTest::newRow("a link to a folder isn't walked")
            << QStringList{"In/sub/a.mp3"} << QStringList{"In/loop>.", "In/sub/up>.."} << QStringList{"In"} << true
            << QStringList{"sub|In/sub/a.mp3"};
        // Neither file exists. The name alone decides, so a missing mp3 is kept as a file and a
        // missing txt is reported as a skip.
        QTest::newRow("a missing mp3 is media")
            << QStringList{} << QStringList{} << QStringList{"gone.mp3", "gone.txt"} << true
            << QStringList{"gone.mp3", "skip gone.txt: Not audio or video"};
        QTest::newRow("a hidden file handed over") << QStringList{".a.mp3"} << QStringList{} << QStringList{".a.mp3"}
                                                   << true << QStringList{};
        QTest::newRow("an empty folder") << QStringList{"In/.keep"} << QStringList{} << QStringList{"In"} << true
                                         << QStringList{};
    }

    void collect()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QStringList, handed);
        QFETCH(bool, subfolders);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        // The temporary folder may itself be reached through a link. With a canonical root,
        // relativeFilePath still gives short paths such as In/a.mp3 when the collected paths have
        // their links resolved.
        const QString root = QDir(dir.path()).canonicalPath();
        for (const QString& file : files)
            touch(root + QLatin1Char('/') + file);
        for (const QString& link : links) {
            const QStringList parts = link.split(QLatin1Char('>'));
            // A relative target is resolved from the link's own folder, not from the root:
            // In/link.mp3>a.mp3 leads to In/a.mp3.
            QVERIFY(QFile::link(parts[1], root + QLatin1Char('/') + parts[0]));
        }
        QList<QUrl> urls;
        for (const QString& path : handed)
            urls << QUrl::fromLocalFile(root + QLatin1Char('/') + path);

        QCOMPARE(shown(TranscriptionBatch::collect(urls, subfolders), root), expected);
    }

    void isMedia_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("media");
        QTest::newRow("mp3") << "a.mp3" << true;
        QTest::newRow("upper-case") << "A.M4A" << true;
        QTest::newRow("video") << "a.mkv" << true;
        QTest::newRow("text") << "a.txt" << false;
        QTest::newRow("no extension") << "README" << false;
    }

    void isMedia()
    {
        QFETCH(QString, name);
        QFETCH(bool, media);
        QCOMPARE(TranscriptionBatch::isMedia(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name)), media);
    }

    void defaultFolder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a folder and one inside") << QStringList{"/a/b/x.mp3", "/a/b/d/y.mp3"} << "/a/b/Transcripts";
        QTest::newRow("one file") << QStringList{"/a/x.mp3"} << "/a/Transcripts";
        // Dots are resolved before folders are compared: /a/b/../c and /a/c/. are both /a/c.
        QTest::newRow("through dots") << QStringList{"/a/b/../c/x.mp3", "/a/c/./y.mp3"} << "/a/c/Transcripts";
        // Whole folder names are compared. A plain text prefix of /ab and /a would be /a, but the
        // only folder they share is the root.
        QTest::newRow("a shared name isn't a shared folder")
            << QStringList{"/ab/x.mp3", "/a/y.mp3"} << "/Transcripts";
        QTest::newRow("nothing shared") << QStringList{"/a/x.mp3", "/b/y.mp3"} << "/Transcripts";
        QTest::newRow("no files") << QStringList{} << "/Transcripts";
    }

    void defaultFolder()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, folder);
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        QCOMPARE(TranscriptionBatch::defaultFolder(urls).toLocalFile(), folder);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionBatchCollection)
#include "TestTranscriptionBatchCollection.moc"
