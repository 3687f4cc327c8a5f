/*
 * Checks how batch options are read from and written to stored JSON, and which formats a run puts
 * out. load() takes each row through a full circle: stored bytes to options, options to a second
 * store, and back again for comparison. Stored data that can't be read in full falls back to the
 * defaults as a whole. The chosen format order is kept in the options, while outputFormats()
 * answers in an order of its own.
 */
#include "PemzoClipboardKit/TranscriptionBatch/BatchOptions.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QTest>

using namespace pemzo;
using Format = TranscriptExport::Format;
using Formats = QList<TranscriptExport::Format>;

Q_DECLARE_METATYPE(std::optional<QString>)

class TestBatchOptions : public QObject {
    Q_OBJECT

private slots:
    void load_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("asDefaults");
        QTest::addColumn<bool>("separate");
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::addColumn<Formats>("outputFormats");

        const std::optional<QString> none;
        const Formats md{Format::markdown};
        // A null QByteArray means load() leaves the key unset altogether.
        QTest::newRow("nothing stored") << QByteArray() << true << false << md << true << none << md;
        // The options keep vtt before markdown as chosen, but the output list puts markdown first.
        QTest::newRow("separate, chosen order kept")
            << QByteArray(R"({"layout":"separate","formats":["vtt","markdown"],"timestamps":false,"subfolders":true})")
            << false << true << Formats{Format::vtt, Format::markdown} << false << none
            << Formats{Format::markdown, Format::vtt};
        // The srt choice survives in `formats` although the combined layout puts out Markdown
        // alone, so it isn't lost for a later change of layout.
        QTest::newRow("combined is Markdown alone")
            << QByteArray(R"({"layout":"combined","formats":["srt"],"timestamps":true,"subfolders":true})") << false
            << false << Formats{Format::srt} << true << none << md;
        QTest::newRow("separate with no format")
            << QByteArray(R"({"layout":"separate","formats":[],"timestamps":true,"subfolders":true})") << false << true
            << Formats{} << true << none << Formats{};
        // The folder key comes first here and last in the next row; its place in the object
        // doesn't matter.
        QTest::newRow("a folder")
            << QByteArray(R"({"folder":"/home/ann/Out","layout":"combined","formats":["markdown"],"timestamps":true,"subfolders":true})")
            << false << false << md << true << std::optional<QString>("/home/ann/Out") << md;
        QTest::newRow("a null folder")
            << QByteArray(R"({"layout":"combined","formats":["markdown"],"timestamps":true,"subfolders":true,"folder":null})")
            << false << false << md << true << none << md;

        // One bad or absent value discards the whole object. The object rows also carry values
        // unlike the defaults, such as srt or `subfolders` false, so keeping the good fields would
        // show up.
        const auto bad = [&](const char* name, const char* json) {
            QTest::newRow(name) << QByteArray(json) << true << false << md << true << none << md;
        };
        bad("no subfolders", R"({"layout":"separate","formats":["srt"],"timestamps":false,"folder":"/x"})");
        bad("unknown format", R"({"layout":"separate","formats":["srt","docx"],"timestamps":false,"subfolders":false})");
        bad("unknown layout", R"({"layout":"mixed","formats":["srt"],"timestamps":false,"subfolders":false})");
        bad("a string for a Boolean", R"({"layout":"separate","formats":["srt"],"timestamps":"no","subfolders":false})");
        bad("a number for the folder", R"({"layout":"separate","formats":["srt"],"timestamps":false,"subfolders":false,"folder":3})");
        bad("not JSON", "layout=separate");
        bad("an array", "[]");
    }

    void load()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, asDefaults);
        QFETCH(bool, separate);
        QFETCH(Formats, formats);
        QFETCH(bool, timestamps);
        QFETCH(std::optional<QString>, folder);
        QFETCH(Formats, outputFormats);

        UserDefaults defaults;
        if (!stored.isNull())
            defaults.set(BatchOptions::key, stored);
        const BatchOptions options = BatchOptions::load(defaults);

        if (asDefaults)
            QCOMPARE(options, BatchOptions{});
        QCOMPARE(options.layout, separate ? BatchOptions::Layout::separate : BatchOptions::Layout::combined);
        QCOMPARE(options.formats, formats);
        QCOMPARE(options.timestamps, timestamps);
        // True in the good rows as well as in the defaults; several bad rows store false, which
        // must not come through.
        QCOMPARE(options.subfolders, true);
        QCOMPARE(options.folder, folder);
        QCOMPARE(options.outputFormats(), outputFormats);

        // What was loaded saves and loads again unchanged, without a null folder.
        UserDefaults again;
        options.save(again);
        QCOMPARE(BatchOptions::load(again), options);
        QCOMPARE(again.data(BatchOptions::key)->contains("\"folder\""), folder.has_value());
    }

    void json()
    {
        // Bytes are compared, so key order counts too, and an unset folder leaves out its key
        // instead of writing null.
        QCOMPARE(BatchOptions{}.json(),
                 QByteArray(R"({"layout":"combined","formats":["markdown"],"timestamps":true,"subfolders":true})"));
        BatchOptions options;
        options.layout = BatchOptions::Layout::separate;
        options.formats = {Format::text, Format::srt};
        options.subfolders = false;
        // The accented letter has to come out as plain UTF-8 and not as an escape sequence.
        options.folder = QStringLiteral("/home/ann/Out \u00e9");
        QCOMPARE(options.json(),
                 QByteArray(R"({"layout":"separate","formats":["text","srt"],"timestamps":true,"subfolders":false,"folder":"/home/ann/Out é"})"));
    }

    void equalityKeepsTheOrder()
    {
        // Equality looks at the chosen order: srt, markdown differs from markdown, srt although
        // both give the same output formats.
        BatchOptions a;
        a.layout = BatchOptions::Layout::separate;
        a.formats = {Format::srt, Format::markdown};
        BatchOptions b = a;
        b.formats = {Format::markdown, Format::srt};
        QVERIFY(a != b);
        QCOMPARE(a.outputFormats(), b.outputFormats());
        b.formats = a.formats;
        QCOMPARE(a, b);
    }
};

QTEST_GUILESS_MAIN(TestBatchOptions)
#include "TestBatchOptions.moc"
