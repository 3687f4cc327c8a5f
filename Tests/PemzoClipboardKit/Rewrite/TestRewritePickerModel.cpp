/*
 * Checks the rewrite picker from the inside out: how the model turns a key into a move or a
 * choice, the height and position arithmetic, the one-line preview, the drawn rows, and finally
 * key events sent through the whole panel. Where a panel is shown, its screens, primaryScreen and
 * pointer functions are replaced with fixed ones, so sizes and positions do not depend on the
 * machine. The panel and the model share one contract: a presentation ends at most once, with the
 * chosen style or with nothing for a cancel.
 */
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"

#include "PemzoClipboardKit/Rewrite/RewritePickerPanel.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace pemzo;

namespace {

// Each row gets its own id, name and instruction, so indexOf can tell the rows apart. The same
// count gives equal lists each time, which lets a test compare a choice with a freshly made list.
QList<AIProfile> rows(int count)
{
    QList<AIProfile> list;
    for (int i = 0; i < count; ++i) {
        AIProfile style;
        style.id = QStringLiteral("s%1").arg(i + 1);
        style.name = QStringLiteral("Style %1").arg(i + 1);
        style.instruction = QStringLiteral("Do %1.").arg(i + 1);
        list.append(style);
    }
    return list;
}

} // namespace

// Qt Test keeps its data columns in QVariant, which needs these types declared before
// placement_data can use them.
Q_DECLARE_METATYPE(QList<PanelScreen>)
Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestRewritePickerModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The key codes are the Mac's, matching what macKeyCode produces. Digits are recognised by
    // their characters and not by their code. "handled" is what the model returns, false meaning
    // that the key goes on to others.
    void keys_data()
    {
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<QString>("characters");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<int>("chosen"); // -1 none, -2 cancelled
        QTest::newRow("Return chooses the selected row") << 3 << 1 << 36 << "\r" << true << 1 << 1;
        QTest::newRow("keypad Enter chooses too") << 3 << 2 << 76 << "\r" << true << 2 << 2;
        // The key is still taken, so it does not go on to others, but there is nothing to choose
        // and the callback stays silent.
        QTest::newRow("Return with no rows") << 0 << 0 << 36 << "\r" << true << 0 << -1;
        QTest::newRow("Tab moves down") << 3 << 0 << 48 << "\t" << true << 1 << -1;
        // The selection stops at either end and does not wrap around.
        QTest::newRow("Tab on the last row stays") << 3 << 2 << 48 << "\t" << true << 2 << -1;
        QTest::newRow("Down on the last row stays") << 3 << 2 << 125 << "" << true << 2 << -1;
        QTest::newRow("Down moves down") << 3 << 1 << 125 << "" << true << 2 << -1;
        QTest::newRow("Up on the first row stays") << 3 << 0 << 126 << "" << true << 0 << -1;
        QTest::newRow("Up moves up") << 3 << 2 << 126 << "" << true << 1 << -1;
        QTest::newRow("Esc cancels") << 3 << 1 << 53 << "\x1b" << true << 1 << -2;
        // The number counts from one, so "3" chooses index 2. It chooses at once and leaves the
        // selection on row 0.
        QTest::newRow("3 with three rows chooses the third") << 3 << 0 << 20 << "3" << true << 0 << 2;
        // A number beyond the last row is not taken, although the same key would choose with four
        // rows.
        QTest::newRow("4 with three rows goes on") << 3 << 0 << 21 << "4" << false << 0 << -1;
        QTest::newRow("0 goes on") << 3 << 0 << 29 << "0" << false << 0 << -1;
        QTest::newRow("a letter goes on") << 3 << 0 << 0 << "a" << false << 0 << -1;
        QTest::newRow("no characters go on") << 3 << 0 << 0 << "" << false << 0 << -1;
        // Twelve rows are used so that a tenth row does exist; the text is refused because numbers
        // stop at 9, not for want of a row.
        QTest::newRow("10 is past the badges") << 12 << 0 << 0 << "10" << false << 0 << -1;
        // The characters are parsed as a number, so a leading sign is accepted and the choice is
        // index 1.
        QTest::newRow("a signed 2 reads as 2") << 3 << 0 << 0 << "+2" << true << 0 << 1;
    }

    // Runs one key through a fresh model. "got" starts at -1 for no call, becomes -2 for a cancel
    // and otherwise holds the index of the chosen row.
    void keys()
    {
        QFETCH(int, rowCount);
        QFETCH(int, selected);
        QFETCH(int, keyCode);
        QFETCH(QString, characters);
        QFETCH(bool, handled);
        QFETCH(int, selectedAfter);
        QFETCH(int, chosen);
        RewritePickerModel model;
        model.setProfiles(rows(rowCount));
        model.setSelected(selected);
        int got = -1;
        int calls = 0;
        model.choose = [&](const std::optional<AIProfile>& choice) {
            ++calls;
            got = choice ? int(model.profiles().indexOf(*choice)) : -2;
        };
        QCOMPARE(model.handle(quint16(keyCode), characters), handled);
        QCOMPARE(model.selected(), selectedAfter);
        QCOMPARE(got, chosen);
        // Catches a callback that runs twice. It also catches a choice that is not in the list,
        // for which indexOf gives -1 as well but the call count would be 1.
        QCOMPARE(calls, chosen == -1 ? 0 : 1);
    }

    // The heights follow 78 plus 44 for each row, so 3 rows give 78 + 132 = 210. Growth stops at
    // ten rows, 78 + 440 = 518, and further rows have to be scrolled to.
    void heights_data()
    {
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<int>("height");
        QTest::newRow("no rows") << 0 << 78;
        QTest::newRow("3 rows") << 3 << 210;
        QTest::newRow("10 rows") << 10 << 518;
        QTest::newRow("12 rows") << 12 << 518;
    }

    void heights()
    {
        QFETCH(int, rowCount);
        QFETCH(int, height);
        QCOMPARE(RewritePickerView::heightFor(rowCount), height);
    }

    // The expected origin centres a panel 400 wide on the usable area and raises it above the
    // middle by 8 percent of that area's height. Halves are rounded only at the end.
    void placement_data()
    {
        QTest::addColumn<QList<PanelScreen>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("height");
        QTest::addColumn<std::optional<QPoint>>("origin");
        // The second rectangle, the usable one, begins 27 lower than the first, and the vertical
        // position is worked out from it: its centre is 27 + 526.5 = 553.5.
        const PanelScreen left{{0, 0, 1920, 1080}, {0, 27, 1920, 1053}};
        // The odd width and height put the centre on a half, 1920 + 640.5 = 2560.5, which is what
        // tests the rounding.
        const PanelScreen right{{1920, 0, 1281, 1025}, {1920, 0, 1281, 1025}};
        // y 553.5 - 105 - 84.24 = 364.26 → 364.
        QTest::newRow("under the pointer") << QList<PanelScreen>{left, right} << 0 << QPoint(100, 100) << 210
                                           << std::optional<QPoint>(QPoint(760, 364));
        // x 2560.5 - 200 = 2360.5 → 2361 (away from zero); y 512.5 - 259 - 82 = 171.5 → 172.
        QTest::newRow("halves away from zero") << QList<PanelScreen>{left, right} << 0 << QPoint(2000, 5) << 518
                                               << std::optional<QPoint>(QPoint(2361, 172));
        // y 512.5 - 105 - 82 = 325.5 → 326.
        QTest::newRow("pointer off every screen: the primary")
            << QList<PanelScreen>{left, right} << 1 << QPoint(-50, -50) << 210 << std::optional<QPoint>(QPoint(2361, 326));
        // A screen above and left of the origin has negative coordinates, where rounding away from
        // zero goes down instead of up.
        const PanelScreen above{{-1001, -1001, 1001, 1001}, {-1001, -1001, 1001, 1001}};
        // x -500.5 - 200 = -700.5 → -701; y -500.5 - 39 - 80.08 = -619.58 → -620.
        QTest::newRow("negative halves away from zero") << QList<PanelScreen>{above} << 0 << QPoint(-10, -10) << 78
                                                        << std::optional<QPoint>(QPoint(-701, -620));
        // With no screen there is no position at all, not a default such as 0, 0.
        QTest::newRow("no screen") << QList<PanelScreen>{} << 0 << QPoint(0, 0) << 210 << std::optional<QPoint>();
    }

    void placement()
    {
        QFETCH(QList<PanelScreen>, screens);
        QFETCH(int, primary);
        QFETCH(QPoint, pointer);
        QFETCH(int, height);
        QFETCH(std::optional<QPoint>, origin);
        QCOMPARE(RewritePickerPanel::place(screens, primary, pointer, height), origin);
    }

    void previewIsOneLine()
    {
        // A run of mixed white space, including "\r\n" between blanks and the Unicode line
        // separator, shrinks to a single space.
        QCOMPARE(RewritePickerModel::oneLine(QStringLiteral("teh\tcat\n\nsat \r\n on\u2028it")),
                 QStringLiteral("teh cat sat on it"));
        RewritePickerModel model;
        // The view is made before the preview is set, so this also shows that its label follows a
        // later change of the model.
        RewritePickerView view(model);
        model.setPreview(QStringLiteral("one\ttwo\nthree"));
        QCOMPARE(view.previewLabel()->text(), QStringLiteral("one two three"));
    }

    // The built-in styles as the picker lists them, for the eye; the list
    // lies on the panel's own ground, and every name, number and shortcut
    // reads on its row, in either scheme.
    void rendersTheBuiltInStyles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Draws the view into an image and reads its pixels, because wrong colours would leave the
    // widgets' own state looking correct.
    void rendersTheBuiltInStyles()
    {
        QFETCH(bool, dark);
        RewritePickerPanel panel;
        panel.screens = [] { return QList<PanelScreen>{{{0, 0, 1000, 800}, {0, 0, 1000, 800}}}; };
        panel.primaryScreen = [] { return 0; };
        panel.pointer = [] { return QPoint(10, 10); };
        const QList<AIProfile>& styles = AIProfiles::defaults();
        // Ctrl+Alt+Y on the second row, so a shortcut's label shows too.
        const QMap<QString, Shortcut> shortcuts{{styles.at(1).id, Shortcut{16, Shortcut::controlKey | Shortcut::optionKey}}};
        panel.present(styles, shortcuts, QStringLiteral("Can we meet tomorrow at noon?"),
                      [](const std::optional<AIProfile>&) {});
        RewritePickerView* view = panel.view();
        // The height is capped like the panel's, so when there are more than ten styles the last
        // ones lie outside the picture.
        const QSize size(RewritePickerView::panelWidth, RewritePickerView::heightFor(int(styles.size())));
        const QImage picture = Snapshot::image(view, size, dark);
        const qreal ratio = picture.devicePixelRatio();
        // Takes view coordinates and scales them to the picture's pixels: with a ratio of 2, the
        // point (100, 8) is read at (200, 16).
        const auto at = [&](int x, int y) { return picture.pixelColor(QPoint(x, y) * ratio); };
        // Under the last row, and in the heading's empty right end.
        QCOMPARE(at(size.width() / 2, size.height() - 8), at(size.width() - 40, 8));

        // Each row shown whole, found by where the view says it is.
        QWidget* surface = view->list()->widget();
        // Rows are found in the coordinates of the scrolled content; this offset moves them to the
        // view's, in which the picture is read.
        const QPoint origin = surface->mapTo(view, QPoint(0, 0));
        QMap<int, QRect> rows;
        // Asks for the row at each pixel line and unites the one-pixel strips, so the test needs
        // no row height of its own. Lines that belong to no row give a negative number and are
        // left out.
        for (int y = 0; y < surface->height(); ++y) {
            const int row = view->rowAt(QPoint(surface->width() / 2, y));
            if (row >= 0)
                rows[row] |= QRect(origin.x(), origin.y() + y, surface->width(), 1);
        }
        // Counts the rows really examined, since the loop would also pass if rowAt found none.
        int checked = 0;
        for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
            const QRect r = *row;
            // Rows cut off at the bottom edge or scrolled out of sight have no complete pixels to
            // judge.
            if (r.bottom() >= size.height() - 4)
                continue;
            ++checked;
            // The empty stretch between the name and the number is the row's ground.
            const QColor ground = at(r.left() + r.width() * 11 / 20, r.center().y());
            // The strips for the name and for the trailing number or shortcut are fixed distances
            // from the row's edges, with the stretch used as ground lying between them.
            const QRect name(r.left() + 40, r.top(), 120, r.height());
            const QRect trailing(r.right() - 110, r.top(), 110, r.height());
            const QString where = styles.at(row.key()).name;
            // The name has to reach 4.5 against its own row's ground, while the trailing label
            // needs only 2. Using each row's ground keeps the check right for a highlighted row
            // too.
            QVERIFY2(pemzo::testing::strongestContrast(picture, name, ground) >= 4.5, qPrintable(where));
            // The first nine rows carry their number.
            if (row.key() < 9)
                QVERIFY2(pemzo::testing::strongestContrast(picture, trailing, ground) >= 2, qPrintable(where));
        }
        QVERIFY(checked >= 9);
        const auto png = Snapshot::png(panel.view(), size, dark);
        QVERIFY(png && !png->isEmpty());
        // The pictures are kept beside the test program as picker-light.png and picker-dark.png,
        // named after the data row.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/rewrite-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/picker-") + QString::fromLatin1(QTest::currentDataTag())
                   + QStringLiteral(".png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
        // Ends the presentation as a cancel, so the panel is not left waiting for a choice.
        panel.model().choose(std::nullopt);
    }

    // Sends key events to the panel itself, so the translation to Mac key codes, the model, the
    // scrolling and the completion are tested together.
    void keysReachTheModelThroughThePanel()
    {
        RewritePickerPanel panel;
        panel.screens = [] { return QList<PanelScreen>{{{0, 0, 1000, 800}, {0, 0, 1000, 800}}}; };
        panel.primaryScreen = [] { return 0; };
        panel.pointer = [] { return QPoint(10, 10); };
        std::optional<AIProfile> chosen;
        int calls = 0;
        panel.present(rows(12), {}, QStringLiteral("text"), [&](const std::optional<AIProfile>& choice) {
            ++calls;
            chosen = choice;
        });
        // Twelve rows get the capped height of ten.
        QCOMPARE(panel.size(), QSize(400, 518));
        // On the 1000 by 800 screen x is 500 - 200 = 300, and y is 400 - 259 - 64 = 77.
        QCOMPARE(panel.pos(), QPoint(300, 77));
        // The twelfth row is out of sight until it is selected.
        QVERIFY(panel.view()->list()->verticalScrollBar()->maximum() > 0);
        // The first row is selected at the start, so eleven steps lead to index 11, the last one.
        for (int i = 0; i < 11; ++i)
            QTest::keyClick(&panel, Qt::Key_Tab);
        QCOMPARE(panel.model().selected(), 11);
        // Selecting a row by key must also scroll it into view, or the user would choose a row
        // they cannot see.
        QVERIFY(panel.view()->list()->verticalScrollBar()->value() > 0);
        QTest::keyClick(&panel, Qt::Key_Return);
        QCOMPARE(calls, 1);
        // Styles compare by value, so an equal row from a new list will do.
        QCOMPARE(chosen, std::optional<AIProfile>(rows(12).at(11)));
        QVERIFY(panel.isHidden());
        // A second ending does nothing.
        panel.model().choose(std::nullopt);
        QCOMPARE(calls, 1);

        // A new presentation drops a completion still waiting, uncalled.
        int dropped = 0;
        int second = 0;
        panel.present(rows(3), {}, {}, [&](const std::optional<AIProfile>&) { ++dropped; });
        // The first presentation has not ended yet, so its completion is replaced without being
        // told. A caller cannot count on being called back if the picker is presented again.
        panel.present(rows(3), {}, {}, [&](const std::optional<AIProfile>&) { ++second; });
        // Presenting again also fits the panel to the new number of rows, down from 518 to 210.
        QCOMPARE(panel.size(), QSize(400, 210));
        QTest::keyClick(&panel, Qt::Key_Escape);
        QCOMPARE(dropped, 0);
        QCOMPARE(second, 1);
    }

    // These codes are the ones that the model's key test feeds in directly, so the two tests
    // together cover the way from a Qt key to a choice.
    void keyCodes()
    {
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Return), quint16(36));
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Enter), quint16(76));
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Tab), quint16(48));
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Down), quint16(125));
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Up), quint16(126));
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_Escape), quint16(53));
        // A digit gets 0, the same code the model test uses for plain characters, because the
        // model reads digits from the event's text.
        QCOMPARE(RewritePickerPanel::macKeyCode(Qt::Key_3), quint16(0));
    }
};

int main(int argc, char** argv)
{
    // Widgets and images need the application object, so it is created before the tests run and
    // outlives them.
    QApplication app(argc, argv);
    TestRewritePickerModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRewritePickerModel.moc"
