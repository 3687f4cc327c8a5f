/*
 * Exercises a writer that saves transcripts either as one file per source and format or as a
 * single growing Markdown document. The tests build it with writer(), which pins the date hooks,
 * feed it through add() and addFailure(), then compare the names it reports with what lies in a
 * temporary folder. Separate files are named once for each source, the combined document once for
 * the whole run. Files that were there before must keep their contents.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptWriter.h"

#include "PemzoSyncCore/FileError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using Format = TranscriptExport::Format;

namespace {

// The paragraph text differs from the heard text in its capital and full stop, so finding "Hello
// there." in a file shows that the paragraphs were written.
const OfflineTranscriber::Result heard{QStringLiteral("hello there"),
                                       {{0.5, 2.0, QStringLiteral("hello there")}},
                                       3};
const QList<TranscriptParagraph> paragraphs{{0.5, 2.0, QStringLiteral("Hello there.")}};

BatchOptions separate(QList<Format> formats = {Format::markdown, Format::text}, bool timestamps = true)
{
    BatchOptions options;
    options.layout = BatchOptions::Layout::separate;
    options.formats = formats;
    options.timestamps = timestamps;
    return options;
}

QStringList names(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& url : urls)
        out << url.fileName();
    return out;
}

// A file that can't be opened reads as empty, which fails the comparisons with expected text.
QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// QVERIFY returns from this helper alone; the test that called it runs on but is marked as failed.
void put(const QString& path, const QByteArray& text = "earlier")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The document's section headings and its list of files not transcribed.
QStringList outline(const QString& document)
{
    QStringList out;
    for (const QString& line : document.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("## ")) || line.startsWith(QLatin1String("- ")))
            out << line;
    return out;
}

// With day and time fixed, the output doesn't depend on the clock or the locale.
TranscriptWriter writer(const QTemporaryDir& dir, const BatchOptions& options, const QString& title = "Transcripts")
{
    TranscriptWriter made(dir.path(), options, title);
    made.day = [](const QDateTime&) { return QStringLiteral("Dec 28, 2026"); };
    made.now = [] { return QDateTime(QDate(2026, 12, 28), QTime(9, 0)); };
    return made;
}

TranscriptExport::Details details(const QString& name)
{
    return {name, 3, std::nullopt};
}

} // namespace

class TestTranscriptWriter : public QObject {
    Q_OBJECT

private slots:
    void separateNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("written");

        const QString long250 = QString(125, QChar(0xE9)); // 250 bytes of UTF-8
        QTest::newRow("the same stem twice") << QStringList{} << QStringList{"Talk.mp3", "Talk.wav"}
                                             << QStringList{"Talk.md", "Talk.txt", "Talk 2.md", "Talk 2.txt"};
        // A number goes on as soon as one format's name is taken, and on both files, so that they
        // keep a common stem.
        QTest::newRow("one of the names taken") << QStringList{"Talk.md"} << QStringList{"Talk.mp3"}
                                                << QStringList{"Talk 2.md", "Talk 2.txt"};
        QTest::newRow("an unrelated format taken") << QStringList{"Talk.srt"} << QStringList{"Talk.mp3"}
                                                   << QStringList{"Talk.md", "Talk.txt"};
        QTest::newRow("the last extension only") << QStringList{} << QStringList{"Interview.final.m4a"}
                                                 << QStringList{"Interview.final.md", "Interview.final.txt"};
        QTest::newRow("a colon") << QStringList{} << QStringList{"10:30 call.m4a"}
                                 << QStringList{"10-30 call.md", "10-30 call.txt"};
        // Without `.m4a` this is `...`; dropping the leading dots leaves nothing, so a default
        // name steps in.
        QTest::newRow("dots only") << QStringList{} << QStringList{"....m4a"}
                                   << QStringList{"Transcript.md", "Transcript.txt"};
        // Without the extension this is `. .`. The leading dot goes but the blank behind it stays,
        // giving ` .` and then ` ..md`.
        QTest::newRow("a dot, a blank, a dot") << QStringList{} << QStringList{". ..m4a"}
                                               << QStringList{" ..md", " ..txt"};
        QTest::newRow("a leading blank and dot") << QStringList{} << QStringList{" .Talk.mp3"}
                                                 << QStringList{"Talk.md", "Talk.txt"};
        // 125 letters of 2 bytes make 250, and `.txt` brings that to 254. Adding ` 2` would reach
        // 256, past the 255 bytes common file systems allow, so one letter goes: 248 + 2 + 4 =
        // 254.
        QTest::newRow("a 250-byte name, twice")
            << QStringList{} << QStringList{long250 + ".mp3", long250 + ".wav"}
            << QStringList{long250 + ".md", long250 + ".txt", long250.left(124) + " 2.md", long250.left(124) + " 2.txt"};
    }

    void separateNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, written);

        QTemporaryDir dir;
        for (const QString& name : existing)
            put(dir.filePath(name));
        TranscriptWriter made = writer(dir, separate());
        QStringList got;
        for (const QString& source : sources)
            got << names(made.add(source, heard, paragraphs, details(source), "Tiny"));
        QCOMPARE(got, written);
        // The list grows with each add, in the order of writing.
        QCOMPARE(names(made.written()), written);
        for (const QString& name : written)
            QVERIFY(read(dir.filePath(name)).contains(QLatin1String("Hello there.")));
        for (const QString& name : existing)
            QCOMPARE(read(dir.filePath(name)), QStringLiteral("earlier"));
    }

    void timesOffLeaveSubtitlesTimed()
    {
        QTemporaryDir dir;
        TranscriptWriter made = writer(dir, separate({Format::srt, Format::markdown}, false));
        // Formats are given as srt, markdown but written in the fixed output order. Only the
        // Markdown loses its times, as a subtitle file can't do without them: 0.5 s becomes
        // 00:00:00,500.
        QCOMPARE(names(made.add("Talk.mp3", heard, paragraphs, details("Talk.mp3"), "Tiny")),
                 (QStringList{"Talk.md", "Talk.srt"}));
        QVERIFY(!read(dir.filePath("Talk.md")).contains(QLatin1String("00:00")));
        QVERIFY(read(dir.filePath("Talk.srt")).contains(QLatin1String("00:00:00,500 --> 00:00:02,000")));
    }

    void combined_data()
    {
        QTest::addColumn<QStringList>("steps");
        // After each step: the document's outline, "-" when no document exists.
        QTest::addColumn<QStringList>("outlines");

        // A step starting with `!` is a failure, and `|` joins the outline's lines. C.mp3 lands
        // above the list of failures, so the document can't simply be appended to.
        QTest::newRow("the middle one fails")
            << QStringList{"A.mp3", "!B.mp3", "C.mp3"}
            << QStringList{"## A.mp3", "## A.mp3|## Not transcribed|- B.mp3: no sound",
                           "## A.mp3|## C.mp3|## Not transcribed|- B.mp3: no sound"};
        // A failure alone makes no document; it is remembered and listed once the first transcript
        // is saved.
        QTest::newRow("the first one fails")
            << QStringList{"!A.mp3", "B.mp3"} << QStringList{"-", "## B.mp3|## Not transcribed|- A.mp3: no sound"};
        QTest::newRow("all fail") << QStringList{"!A.mp3", "!B.mp3"} << QStringList{"-", "-"};
    }

    void combined()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, outlines);

        QTemporaryDir dir;
        TranscriptWriter made = writer(dir, BatchOptions{});
        const QString document = dir.filePath("Transcripts.md");
        for (int i = 0; i < steps.size(); ++i) {
            const QString name = steps[i].startsWith('!') ? steps[i].mid(1) : steps[i];
            if (steps[i].startsWith('!'))
                made.addFailure(name, "no sound");
            else
                QCOMPARE(names(made.add(name, heard, paragraphs, details(name), "Tiny")),
                         QStringList{"Transcripts.md"});
            QCOMPARE(QFile::exists(document) ? outline(read(document)).join('|') : QStringLiteral("-"), outlines[i]);
        }
        // Hidden files are counted as well, so a leftover temporary file would break the total.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), outlines.last() == "-" ? 0 : 1);
        QCOMPARE(made.written().size(), outlines.last() == "-" ? 0 : 1);
    }

    void writtenCounts_data()
    {
        QTest::addColumn<bool>("combinedLayout");
        QTest::addColumn<int>("count");
        QTest::newRow("combined") << true << 1;
        // Ten sources in markdown and text make 20 files.
        QTest::newRow("separate, two formats") << false << 20;
    }

    void writtenCounts()
    {
        QFETCH(bool, combinedLayout);
        QFETCH(int, count);
        QTemporaryDir dir;
        TranscriptWriter made = writer(dir, combinedLayout ? BatchOptions{} : separate());
        for (int i = 1; i <= 10; ++i) {
            const QString name = QStringLiteral("File %1.mp3").arg(i);
            made.add(name, heard, paragraphs, details(name), "Tiny");
        }
        QCOMPARE(made.written().size(), count);
    }

    void aTakenDocumentNameIsNumberedAndKept()
    {
        QTemporaryDir dir;
        put(dir.filePath("Transcripts.md"));
        TranscriptWriter made = writer(dir, BatchOptions{});
        QCOMPARE(names(made.add("A.mp3", heard, paragraphs, details("A.mp3"), "Tiny")), QStringList{"Transcripts 2.md"});
        // The document now exists by this writer's own hand, so its name isn't looked for again
        // and no `Transcripts 3.md` appears.
        QCOMPARE(names(made.add("B.mp3", heard, paragraphs, details("B.mp3"), "Tiny")), QStringList{"Transcripts 2.md"});
        QCOMPARE(outline(read(dir.filePath("Transcripts 2.md"))), (QStringList{"## A.mp3", "## B.mp3"}));
        QCOMPARE(read(dir.filePath("Transcripts.md")), QStringLiteral("earlier"));
        QCOMPARE(names(made.written()), QStringList{"Transcripts 2.md"});
    }

    void aFileThatAppearsAfterItsNameWasChosenStays_data()
    {
        QTest::addColumn<bool>("combinedLayout");
        QTest::addColumn<QString>("clash");
        // Markdown comes before text, so here the clash hits the second file of the pair.
        QTest::newRow("separate") << false << "Talk.txt";
        QTest::newRow("combined") << true << "Transcripts.md";
    }

    void aFileThatAppearsAfterItsNameWasChosenStays()
    {
        QFETCH(bool, combinedLayout);
        QFETCH(QString, clash);
        QTemporaryDir dir;
        TranscriptWriter made = writer(dir, combinedLayout ? BatchOptions{} : separate());
        // Called once a free name was picked but before the file is put in place, so the clash
        // falls into that gap.
        made.nameChosen = [&](const QString&) { put(dir.filePath(clash), "theirs"); };
        try {
            made.add("Talk.mp3", heard, paragraphs, details("Talk.mp3"), "Tiny");
            QFAIL("the clash wasn't reported");
        } catch (const FileError& error) {
            QCOMPARE(error.path, dir.filePath(clash));
            // The reason is the system's own EEXIST text, so the failure comes from placing the
            // file and not from the earlier name search.
            QCOMPARE(error.reason, QString::fromLocal8Bit(strerror(EEXIST)));
        }
        QCOMPARE(read(dir.filePath(clash)), QStringLiteral("theirs"));
        // A failed add reports no file, not even the Markdown of the separate layout.
        QVERIFY(made.written().isEmpty());
        // No temporary file is left behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QLatin1String(".pemzo-")).isEmpty());
    }

    void writeFresh()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.md");
        // With `true` an existing file is an error and keeps its contents; with `false` it is
        // replaced.
        TranscriptWriter::write("one", path, true);
        QCOMPARE(read(path), QStringLiteral("one"));
        QVERIFY_THROWS_EXCEPTION(FileError, TranscriptWriter::write("two", path, true));
        QCOMPARE(read(path), QStringLiteral("one"));
        TranscriptWriter::write("three", path, false);
        QCOMPARE(read(path), QStringLiteral("three"));
        // A missing parent folder isn't created.
        QVERIFY_THROWS_EXCEPTION(FileError, TranscriptWriter::write("x", dir.filePath("none/a.md"), true));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptWriter)
#include "TestTranscriptWriter.moc"
