#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"

#include "PemzoClipboardKit/HistoryTestItems.h"
#include "Support/FakeClock.h"

#include <QLocale>
#include <QTest>

#include <atomic>

using namespace pemzo;
using namespace pemzo::test;

namespace {

QImage solid(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestClipPresentation : public QObject {
    Q_OBJECT

    FakeClock m_clock;

    std::unique_ptr<HistoryModel> makeModel()
    {
        auto model = std::make_unique<HistoryModel>(thisMac, m_clock, m_clock);
        model->setAppNameLookup([](const QString& id) {
            return id == u"org.editor" ? std::optional<QString>("Editor") : std::nullopt;
        });
        return model;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void titles_data()
    {
        QTest::addColumn<HistoryItem>("item");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("title");
        QTest::newRow("lines trimmed and joined, tab to space")
            << textClip("t", "   first line\n\n    \n second\tline \r\nthird\nfourth", 1) << 160
            << "first line ⏎ second line ⏎ third";
        QTest::newRow("unicode line separators") << textClip("t", "one\u2028two\u2029three", 1) << 160
                                                 << "one ⏎ two ⏎ three";
        QTest::newRow("200 characters at 160") << textClip("t", QString(200, u'a'), 1) << 160
                                                << QString(159, u'a') + "…";
        QTest::newRow("exactly 160 stays") << textClip("t", QString(160, u'a'), 1) << 160 << QString(160, u'a');
        QTest::newRow("cut counts characters, not code units")
            << textClip("t", QString("👍🏽").repeated(5), 1) << 3 << QString("👍🏽👍🏽…");
        QTest::newRow("limit 1") << textClip("t", "abc", 1) << 1 << "…";
        QTest::newRow("link with root path: host alone") << textClip("t", "https://example.com/", 1) << 5 << "example.com";
        QTest::newRow("link with path and query")
            << textClip("t", "https://example.com/a%20b/c?q=1&r=%20", 1) << 5 << "example.com/a b/c?q=1&r=%20";
        QTest::newRow("jpeg is a photo") << imageClip("i", 640, 480, 1, QStringLiteral("jpeg")) << 28 << "Photo 640 × 480";
        QTest::newRow("png is an image") << imageClip("i", 10, 20, 1, QStringLiteral("png")) << 28 << "Image 10 × 20";
        QTest::newRow("JPEG upper case is an image") << imageClip("i", 1, 2, 1, QStringLiteral("JPEG")) << 28 << "Image 1 × 2";
        QTest::newRow("one file") << filesClip("f", {"/home/u/a.txt"}, 1) << 28 << "a.txt";
        QTest::newRow("three files") << filesClip("f", {"/x/a.txt", "/x/b", "/x/c"}, 1) << 28 << "a.txt + 2 more";
        QTest::newRow("no files") << filesClip("f", {}, 1) << 28 << "Files";
    }
    void titles()
    {
        QFETCH(HistoryItem, item);
        QFETCH(int, limit);
        QFETCH(QString, title);
        QCOMPARE(makeModel()->title(item, limit), title);
    }

    void details_data()
    {
        QTest::addColumn<HistoryItem>("item");
        QTest::addColumn<QString>("details");
        HistoryItem rich = textClip("t", "one\ntwo\n\nthree", 1);
        rich.edit().rich = QStringLiteral("<b>one</b>");
        HistoryItem sized = imageClip("i", 1200, 800, 1, QStringLiteral("heic"));
        sized.edit().bytes = 1'500'000;
        QTest::newRow("one character, singular") << textClip("t", "a", 1) << "1 character · 1 word";
        QTest::newRow("lines and formatted") << rich << "14 characters · 3 words · 3 lines · formatted";
        QTest::newRow("grouped counts") << textClip("t", QString("ab ").repeated(500), 1)
                                         << "1,500 characters · 500 words";
        QTest::newRow("spaces-only line counts as a line") << textClip("t", "a\n  ", 1) << "4 characters · 1 word · 2 lines";
        QTest::newRow("words split at any white space")
            << textClip("t", QString::fromUtf8("a\u00A0b\u2003c"), 1) << "5 characters · 3 words";
        QTest::newRow("link") << textClip("t", "https://example.com/x", 1) << "Link · example.com";
        QTest::newRow("image without format or size") << imageClip("i", 3, 4, 1) << "PNG · 3 × 4";
        QTest::newRow("image with size") << sized << "HEIC · 1200 × 800 · 1.5 MB";
        QTest::newRow("one file") << filesClip("f", {"/a"}, 1) << "File";
        QTest::newRow("two files") << filesClip("f", {"/a", "/b"}, 1) << "2 files";
        QTest::newRow("no files") << filesClip("f", {}, 1) << "0 files";
    }
    void details()
    {
        QFETCH(HistoryItem, item);
        QFETCH(QString, details);
        QCOMPARE(makeModel()->details(item), details);
    }

    void sources_data()
    {
        QTest::addColumn<HistoryItem>("item");
        QTest::addColumn<QString>("source");
        HistoryItem fromEditor = textClip("t", "x", 1);
        fromEditor.edit().app = QStringLiteral("org.editor");
        HistoryItem unknownApp = textClip("t", "x", 1);
        unknownApp.edit().app = QStringLiteral("org.gone");
        QTest::newRow("this machine, known app") << fromEditor << "Editor";
        QTest::newRow("this machine, unknown app") << unknownApp << "This computer";
        QTest::newRow("this machine, no app") << textClip("t", "x", 1) << "This computer";
        QTest::newRow("another device") << textClip("t", "x", 1, phoneDevice) << "Your Pixel";
    }
    void sources()
    {
        QFETCH(HistoryItem, item);
        QFETCH(QString, source);
        QCOMPARE(makeModel()->source(item), source);
    }

    void highlighting()
    {
        QVERIFY(HistoryModel::highlighted("hello world", "").ranges.isEmpty());
        const HighlightedText plain = HistoryModel::highlighted("hello world", "world");
        QCOMPARE(plain.ranges, (QList<ClipSearch::Range>{{6, 5}}));
        QVERIFY(plain.font.bold());
        QCOMPARE(DivuFont::designSize(plain.font), 13.0);
        // After a character of two code units the range is still in code units, as drawing needs.
        const HighlightedText wide = HistoryModel::highlighted("😀 world", "world");
        QCOMPARE(wide.ranges, (QList<ClipSearch::Range>{{3, 5}}));
        QCOMPARE(wide.text.mid(wide.ranges[0].start, wide.ranges[0].length), QString("world"));
        const QList<QTextLayout::FormatRange> formats = wide.formats(DivuScheme::Value::dark);
        QCOMPARE(formats.size(), 1);
        QCOMPARE(formats[0].start, 3);
        QCOMPARE(formats[0].length, 5);
        QCOMPARE(formats[0].format.foreground().color(), DivuPalette::amberInk().dark);
        QVERIFY(formats[0].format.font().bold());
    }

    void colours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QColor>("colour");
        const QColor none;
        QTest::newRow("#fff") << "#fff" << true << QColor::fromRgbF(1, 1, 1, 1);
        QTest::newRow("#FF000080") << " #FF000080\n" << true << QColor::fromRgbF(1, 0, 0, 128 / 255.0f);
        QTest::newRow("#00ff00") << "#00ff00" << true << QColor::fromRgbF(0, 1, 0, 1);
        QTest::newRow("fff without hash") << "fff" << false << none;
        QTest::newRow("four digits") << "#ffff" << false << none;
        QTest::newRow("not hex") << "#ggg" << false << none;
        QTest::newRow("0x prefix") << "#0x1234" << false << none;
        QTest::newRow("rgb") << "rgb(255, 0, 0)" << true << QColor::fromRgbF(1, 0, 0, 1);
        QTest::newRow("RGBA with slash") << "RGBA(0 0 0 / 0.5)" << true << QColor::fromRgbF(0, 0, 0, 0.5);
        QTest::newRow("alpha capped") << "rgba(0,0,0,7)" << true << QColor::fromRgbF(0, 0, 0, 1);
        QTest::newRow("out of range") << "rgb(300, 0, 0)" << false << none;
        QTest::newRow("percent") << "rgb(100%, 0%, 0%)" << false << none;
        QTest::newRow("too few") << "rgb(1, 2)" << false << none;
        QTest::newRow("33 characters") << "rgb(1, 2, 3)" + QString(21, u' ') + "x" << false << none;
        QTest::newRow("closing before opening") << "rgb)1, 2, 3(" << false << none;
        QTest::newRow("plain word") << "red" << false << none;
    }
    void colours()
    {
        QFETCH(QString, text);
        QFETCH(bool, named);
        QFETCH(QColor, colour);
        const std::optional<QColor> found = HistoryModel::colour(text);
        QCOMPARE(found.has_value(), named);
        if (named) {
            QCOMPARE(found->spec(), QColor::Rgb);
            QVERIFY2(qAbs(found->redF() - colour.redF()) < 0.002 && qAbs(found->greenF() - colour.greenF()) < 0.002
                         && qAbs(found->blueF() - colour.blueF()) < 0.002 && qAbs(found->alphaF() - colour.alphaF()) < 0.002,
                     qPrintable(found->name(QColor::HexArgb)));
        }
    }

    void code_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("code");
        QTest::newRow("40 characters of symbols is never code") << QString(40, u';') << false;
        QTest::newRow("41 characters, many symbols") << "f(x) = y; g(z) = w; " + QString(21, u'a') << true;
        QTest::newRow("41 characters, few symbols") << "(" + QString(40, u'a') << false;
        QTest::newRow("3 symbols in 41 is over 6 in 100") << "(((" + QString(38, u'a') << true;
        QTest::newRow("2 symbols in 41 is not") << "((" + QString(39, u'a') << false;
        QTest::newRow("two indented lines") << "plain words\n  indented\n\tmore" << true;
        QTest::newRow("one indented line") << "plain words\n  indented\nmore" << false;
        QTest::newRow("prose") << QString("The quick brown fox jumps over the lazy dog. ").repeated(3) << false;
        QTest::newRow("only the head counts") << QString(2000, u'a') + QString(500, u';') << false;
    }
    void code()
    {
        QFETCH(QString, text);
        QFETCH(bool, code);
        QCOMPARE(HistoryModel::looksLikeCode(text), code);
    }

    void smallRequestServedByLargerImage()
    {
        auto model = makeModel();
        std::atomic<int> loads = 0;
        model->actions.image = [&](const HistoryItem&, int pixels) -> std::optional<QImage> {
            ++loads;
            return solid(pixels);
        };
        ImageCache& cache = model->images();
        const HistoryItem item = imageClip("i", 2000, 2000, 1);
        cache.preload("i", 1400, solid(1400));
        const std::optional<QImage> small = cache.image(item, 64);
        QVERIFY(small);
        QCOMPARE(small->width(), 1400);
        QCOMPARE(loads.load(), 0);

        cache.clear();
        cache.preload("i", 64, solid(64));
        QCOMPARE(cache.image(item, 1400), std::nullopt);
        QVERIFY(cache.isLoading("i", 1400));
        QCOMPARE(cache.image(item, 1400), std::nullopt); // one load per key at a time
        QTRY_VERIFY(!cache.isLoading("i", 1400));
        QCOMPARE(loads.load(), 1);
        QCOMPARE(cache.image(item, 1400)->width(), 1400);
        QCOMPARE(cache.version(), 2);
    }

    void firstInFirstOut()
    {
        auto model = makeModel();
        ImageCache& cache = model->images();
        for (int i = 0; i < ImageCache::limit; ++i)
            cache.preload(QString::number(i), 1400, solid(1));
        const HistoryItem first = imageClip("0", 1, 1, 1);
        QVERIFY(cache.image(first, 1400)); // a lookup does not move it to the back
        cache.preload("0", 1400, solid(2)); // nor does storing it again
        cache.preload("new", 1400, solid(1));
        QCOMPARE(cache.count(), ImageCache::limit);
        QCOMPARE(cache.image(first, 1400), std::nullopt);
        QVERIFY(cache.image(imageClip("1", 1, 1, 1), 1400));
        QVERIFY(cache.image(imageClip("new", 1, 1, 1), 1400));
        QCOMPARE(cache.version(), 0);
    }

    void failingClipLoadsOnce()
    {
        auto model = makeModel();
        std::atomic<int> loads = 0;
        model->actions.image = [&](const HistoryItem&, int) -> std::optional<QImage> {
            ++loads;
            return std::nullopt;
        };
        ImageCache& cache = model->images();
        const HistoryItem item = imageClip("broken", 10, 10, 1);
        QCOMPARE(cache.image(item, 64), std::nullopt);
        QTRY_COMPARE(cache.version(), 1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(cache.image(item, 64), std::nullopt);
        QTest::qWait(20);
        QCOMPARE(loads.load(), 1);
        cache.clear();
        QCOMPARE(cache.image(item, 64), std::nullopt);
        QTRY_COMPARE(loads.load(), 2);
    }

    void clearKeepsLoadUnderWay()
    {
        auto model = makeModel();
        std::atomic<bool> release = false;
        model->actions.image = [&](const HistoryItem&, int pixels) -> std::optional<QImage> {
            while (!release)
                QThread::msleep(1);
            return solid(pixels);
        };
        ImageCache& cache = model->images();
        const HistoryItem item = imageClip("i", 10, 10, 1);
        QCOMPARE(cache.image(item, 64), std::nullopt);
        cache.clear();
        release = true;
        QTRY_VERIFY(!cache.isLoading("i", 64));
        QVERIFY(cache.image(item, 64));
    }

    void noActionNoLoad()
    {
        auto model = makeModel();
        ImageCache& cache = model->images();
        QCOMPARE(cache.image(imageClip("i", 1, 1, 1), 64), std::nullopt);
        QVERIFY(!cache.isLoading("i", 64));
    }
};

QTEST_GUILESS_MAIN(TestClipPresentation)
#include "TestClipPresentation.moc"
