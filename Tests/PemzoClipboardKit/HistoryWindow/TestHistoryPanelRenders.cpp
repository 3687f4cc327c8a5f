/*
 * Renders the history view offscreen in many states, in light and dark, and saves each picture as
 * a PNG. Every case starts from the same sample model, which a setup function from the data table
 * then changes before the view gets its data. The saved pictures are only checked for being
 * produced and are not compared with anything. A separate test reads pixels to make sure the
 * selected row really looks different from its neighbour.
 */
#include "PemzoClipboardKit/HistoryPanelFixture.h"

#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/HistoryWindow/ClipList.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>

using namespace pemzo;
using pemzo::testing::FakeHistory;

// Pictures of the history window with sample data, written next to the
// test program (history-renders/) for a look by eye.
class TestHistoryPanelRenders : public QObject {
    Q_OBJECT
private slots:
    void render_data();
    void render();
    void selectedRowIsDrawnSelected();
};

namespace {

// The setups below pick clips by position: 1 is the link, 2 the code, 3 the colour, 4 the digits,
// 6 the image and 7 the files. A clip inserted before these would shift them and change what the
// pictures show.
FakeHistory sample()
{
    FakeHistory model;
    model.clips = {
        FakeHistory::text("c0", "Meeting moved to Thursday 3 pm, room 4.12"),
        FakeHistory::text("c1", "https://example.com/articles/clipboard-sync"),
        FakeHistory::text("c2", "const answer = items.filter(x => x.pinned).map(x => x.id);", "Pixel"),
        FakeHistory::text("c3", "#3A7BD5"),
        FakeHistory::text("c4", "482913"),
        FakeHistory::text("c5", "Dear Sam,\nthanks for the notes. I'll send the draft tonight.\nBest, Ann"),
    };
    model.clips[0].edit().pinnedAt = 1;
    model.clips[0].edit().usedAt = 2000;
    // The clip has a file name and a size but no picture. Selecting it alone gives the loading
    // state; the "image" case adds the picture itself.
    HistoryItem image;
    image.edit().id = QStringLiteral("img");
    image.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("a.png"), 1200, 800);
    image.edit().device = QStringLiteral("Mac");
    model.clips.append(image);
    HistoryItem files;
    files.edit().id = QStringLiteral("files");
    // Two paths lie under the home folder of whoever runs the test and one lies outside it, so
    // both ways of showing a folder appear.
    files.edit().kind = HistoryItem::Kind::makeFiles(
        {QDir::homePath() + "/Music/interview.mp3", QDir::homePath() + "/report.pdf", "/srv/share/photos/beach.jpg"});
    files.edit().device = QStringLiteral("Mac");
    model.clips.append(files);
    model.selected = 0;
    return model;
}

QImage pictureOf(const QImage& source)
{
    // The size matches the 1200 by 800 given for the sample image clip. A new QImage holds
    // undefined pixels, so the gradient has to fill all of it before anything else is drawn.
    QImage image(1200, 800, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1200, 800);
    g.setColorAt(0, QColor("#f6a04d"));
    g.setColorAt(1, QColor("#3a7bd5"));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(800, 300), 180, 180);
    Q_UNUSED(source);
    return image;
}

} // namespace

// Lets a function be a column of the data table, which needs its type known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(std::function<void(pemzo::testing::FakeHistory&)>)
using Setup = std::function<void(FakeHistory&)>;

// Builds 24 cases for each scheme, 48 in all. The row name becomes the file name in render(), so
// names have to be unique and fit for a file system.
void TestHistoryPanelRenders::render_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        const char* scheme = dark ? "dark" : "light";
        // The lambda is wrapped in Setup because the type streamed into a row must be exactly the
        // type of its column.
        QTest::addRow("browsing-%s", scheme) << Setup([](FakeHistory&) {}) << dark;
        QTest::addRow("command-held-%s", scheme) << Setup([](FakeHistory& m) { m.commandHeld = true; }) << dark;
        QTest::addRow("search-%s", scheme) << Setup([](FakeHistory& m) { m.query = QStringLiteral("the"); }) << dark;
        QTest::addRow("image-%s", scheme) << Setup([](FakeHistory& m) {
            m.selected = 6;
            m.image = pictureOf({});
        }) << dark;
        QTest::addRow("image-loading-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 6; }) << dark;
        QTest::addRow("files-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 7; }) << dark;
        QTest::addRow("link-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 1; }) << dark;
        QTest::addRow("code-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 2; }) << dark;
        QTest::addRow("colour-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 3; }) << dark;
        QTest::addRow("digits-%s", scheme) << Setup([](FakeHistory& m) { m.selected = 4; }) << dark;
        QTest::addRow("toast-undo-%s", scheme) << Setup([](FakeHistory& m) {
            m.toast = ToastData{QStringLiteral("Clip deleted"), true};
        }) << dark;
        QTest::addRow("toast-plain-%s", scheme) << Setup([](FakeHistory& m) {
            m.toast = ToastData{QStringLiteral("Sent to your Pixel"), false};
        }) << dark;
        QTest::addRow("pasting-tip-%s", scheme) << Setup([](FakeHistory& m) { m.showPastingTip = true; }) << dark;
        // "zebra" occurs in no sample clip. The computer is also not linked, so the picture shows
        // that the search message wins over the invitation to link.
        QTest::addRow("empty-no-match-%s", scheme) << Setup([](FakeHistory& m) {
            m.query = QStringLiteral("zebra");
            m.linked = false;
        }) << dark;
        QTest::addRow("empty-not-linked-%s", scheme) << Setup([](FakeHistory& m) {
            m.clips.clear();
            m.linked = false;
        }) << dark;
        for (const char* filter : {"all", "pinned", "text", "links", "images", "files", "phone", "mac", "dictations"}) {
            // The lambda runs later, in render(), when this loop is over. It copies the pointer,
            // which stays valid because it points to a string literal.
            QTest::addRow("empty-%s-%s", filter, scheme) << Setup([filter](FakeHistory& m) {
                // Clips exist, but none shows under this filter.
                m.clips = {FakeHistory::text("x", "x")};
                m.page = 0;
                m.filter = QString::fromLatin1(filter);
                m.selected.reset();
            }) << dark;
        }
    }
}

void TestHistoryPanelRenders::render()
{
    QFETCH(Setup, setup);
    QFETCH(bool, dark);
    // A new model for every row, so a setup can't affect the pictures that follow.
    FakeHistory model = sample();
    setup(model);
    HistoryView view;
    view.setData(model.data());
    const auto png = Snapshot::png(&view, HistoryView::size, dark);
    // The result is optional: the first half catches a failed render, the second an empty one.
    QVERIFY(png && !png->isEmpty());
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/history-renders");
    QVERIFY(QDir().mkpath(folder));
    // The row "code-dark" ends up as code-dark.png. Opening for writing replaces the picture from
    // an earlier run.
    QFile file(folder + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*png);
}

void TestHistoryPanelRenders::selectedRowIsDrawnSelected()
{
    for (const bool dark : {false, true}) {
        FakeHistory model = sample();
        model.selected = 2;
        HistoryView view;
        view.setData(model.data());
        const QImage image = Snapshot::image(&view, HistoryView::size, dark);
        ClipList* list = view.clipList();
        // The picture covers the whole view, so row rectangles have to be moved by the list's
        // position inside it before they can be used to read pixels.
        const QRect row = list->rowRect(2).translated(list->mapTo(&view, QPoint(0, 0)));
        const QRect other = list->rowRect(3).translated(list->mapTo(&view, QPoint(0, 0)));
        // A point between the icon and the title.
        const QPoint inSelected(row.left() + 36, row.top() + 3);
        const QPoint inOther(other.left() + 36, other.top() + 3);
        const QColor ink = pemzo::testing::inkOf(dark);
        const QColor selection = DivuPalette::selection().resolve(pemzo::testing::schemeOf(dark));
        // The selection colour is laid over the background first, since the picture holds the
        // blended result. A difference of up to 6 is allowed for rounding.
        QVERIFY2(pemzo::testing::close(image.pixelColor(inSelected), pemzo::testing::over(selection, ink), 6),
                 qPrintable(pemzo::testing::describe(image.pixelColor(inSelected))));
        // Without this check, a list that tinted every row would pass as well.
        QVERIFY(pemzo::testing::close(image.pixelColor(inOther), ink, 6));
    }
}

QTEST_MAIN(TestHistoryPanelRenders)
#include "TestHistoryPanelRenders.moc"
