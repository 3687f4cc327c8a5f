/*
 * Drives a history window with keys, clicks and scrolling, and checks what the model and the view
 * hold afterwards. Input goes from the view through the binding to the model, and the model's
 * changes come back as rows for the view, so the tests look at both ends. Choosing and closing
 * leave the model as actions, which init() turns into log entries. Each test calls open() first,
 * since only then do the clips and the binding exist.
 */
#include "Support/FakeClock.h"

#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/ClipList.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"

#include "PemzoClipboardKit/Design/Snapshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTest>

using namespace pemzo;

// The panel over the real history model: keys through the real window.
class TestHistoryModelBinding : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void arrowsMoveTheSelection();
    void commandDigitsChooseOnlyTheFirstNine();
    void escapeClearsQueryThenFilterThenCloses();
    void undoWithoutToastEditsTheField();
    void preeditGetsReturnAndEscape();
    void doubleClickChoosesThroughTheModel();
    void pagesOf400AsTheListScrolls();
    void searchRendersHighlights();
    void changedClipRedrawsItsRowOnly();
    void scrolledRowsStayWhenClipsArrive();

private:
    void open(int clips);
    QList<HistoryItem> clips(int count) const;
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<HistoryModel> m_model;
    std::unique_ptr<HistoryPanel> m_panel;
    std::unique_ptr<HistoryModelBinding> m_binding;
    QStringList m_log;
};

void TestHistoryModelBinding::init()
{
    m_clock = std::make_unique<test::FakeClock>();
    m_model = std::make_unique<HistoryModel>(QStringLiteral("Mac"), *m_clock, *m_clock);
    m_panel = std::make_unique<HistoryPanel>();
    // One fixed screen, so the panel's place doesn't depend on the machine running the tests.
    m_panel->screens = [] { return QList<PanelScreen>{{{0, 0, 1600, 1000}, {0, 0, 1600, 1000}}}; };
    m_log.clear();
    m_model->actions.choose = [this](const HistoryItem& item, bool plain, bool copyOnly) {
        m_log << QStringLiteral("choose %1 %2 %3").arg(item->id).arg(plain).arg(copyOnly);
    };
    // The model only asks to be closed; hiding the panel is done here, and the Escape test relies
    // on it.
    m_model->actions.close = [this] {
        m_log << QStringLiteral("close");
        m_panel->hide();
    };
}

void TestHistoryModelBinding::cleanup()
{
    // The binding refers to both the model and the panel, and the model to the clock, so each goes
    // before what it uses.
    m_binding.reset();
    m_panel.reset();
    m_model.reset();
    m_clock.reset();
}

// Newest first, a second apart, with ids that equal the place in the list: row 3 is c3. Tests rely
// on this when they name a clip.
QList<HistoryItem> TestHistoryModelBinding::clips(int count) const
{
    QList<HistoryItem> items;
    const qint64 now = m_clock->nowMillis();
    for (int i = 0; i < count; ++i) {
        HistoryItem item;
        item.edit().id = QStringLiteral("c%1").arg(i);
        item.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("clip number %1").arg(i));
        item.edit().device = QStringLiteral("Mac");
        item.edit().created = now - i * 1000;
        items.append(item);
    }
    return items;
}

// The order counts: clock time and clips go into the model before the binding is made, then
// reset() gives the opening state with the first clip selected, and only then is the panel shown.
void TestHistoryModelBinding::open(int clips)
{
    m_model->now = QDateTime::fromMSecsSinceEpoch(m_clock->nowMillis());
    m_model->setItems(this->clips(clips));
    m_binding = std::make_unique<HistoryModelBinding>(*m_model, *m_panel);
    m_model->reset();
    m_panel->present();
    QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
}

void TestHistoryModelBinding::arrowsMoveTheSelection()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    QCOMPARE(m_model->selectedID(), std::optional<QString>("c0"));
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(m_model->selectedID(), std::optional<QString>("c2"));
    QCOMPARE(m_panel->view()->data().selectedID, std::optional<QString>("c2"));
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(m_model->selectedID(), std::optional<QString>("c1"));
    QCOMPARE(field->text(), QString());
}

void TestHistoryModelBinding::commandDigitsChooseOnlyTheFirstNine()
{
    // More than nine clips, so that Ctrl+0 would have a tenth clip, c9, to choose if it were a
    // command.
    open(12);
    SearchField* field = m_panel->view()->searchField();
    QTest::keyPress(field, Qt::Key_Control);
    QVERIFY(m_model->commandHeld);
    QVERIFY(m_panel->view()->data().commandHeld);
    for (int key = Qt::Key_1; key <= Qt::Key_9; ++key)
        QTest::keyClick(field, Qt::Key(key), Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_0, Qt::ControlModifier);
    QTest::keyRelease(field, Qt::Key_Control);
    QVERIFY(!m_model->commandHeld);
    QStringList expected;
    for (int i = 0; i < 9; ++i)
        expected << QStringLiteral("choose c%1 0 0").arg(i);
    QCOMPARE(m_log, expected);
}

void TestHistoryModelBinding::escapeClearsQueryThenFilterThenCloses()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    // Query and filter are both set, so three presses of Escape are needed: one for the text, one
    // for the filter, one to close.
    m_model->setFilter(HistoryFilter::text);
    QTest::keyClicks(field, "clip");
    QCOMPARE(m_model->query(), QString("clip"));
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(m_model->query(), QString());
    QCOMPARE(field->text(), QString());
    QCOMPARE(m_model->filter(), HistoryFilter::text);
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(m_model->filter(), HistoryFilter::all);
    QVERIFY(m_panel->isVisible());
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(m_log, QStringList{"close"});
    QVERIFY(!m_panel->isVisible());
}

void TestHistoryModelBinding::undoWithoutToastEditsTheField()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    // How much one undo takes back is up to the field, so the test asks only for some change, and
    // for the query to follow it.
    QVERIFY2(field->text() != "abc", qPrintable(field->text()));
    QCOMPARE(m_model->query(), field->text());
}

void TestHistoryModelBinding::preeditGetsReturnAndEscape()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    QTest::keyClicks(field, "cl");
    // Puts "ip" into the field as uncommitted text, so the query stays "cl". Were the model to
    // take the keys, Escape would clear the query and Return would choose a clip.
    QInputMethodEvent compose(QStringLiteral("ip"), {});
    QApplication::sendEvent(field, &compose);
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(m_model->query(), QString("cl"));
    QVERIFY(m_log.isEmpty());
    QVERIFY(m_panel->isVisible());
}

void TestHistoryModelBinding::doubleClickChoosesThroughTheModel()
{
    open(6);
    ClipList* list = m_panel->view()->clipList();
    QTest::mouseDClick(list->canvas(), Qt::LeftButton, {}, list->rowRect(3).center());
    QCOMPARE(m_model->selectedID(), std::optional<QString>("c3"));
    QCOMPARE(m_log, QStringList{"choose c3 0 0"});
}

void TestHistoryModelBinding::pagesOf400AsTheListScrolls()
{
    open(1000);
    QScrollBar* bar = m_panel->view()->clipList()->verticalScrollBar();
    QCOMPARE(m_model->visible().size(), 400);
    bar->setValue(bar->maximum() / 2);
    QCOMPARE(m_model->visible().size(), 400);
    bar->setValue(bar->maximum());
    QCOMPARE(m_model->visible().size(), 800);
    // The range has grown with the new rows, so the end is further down now; the third page is cut
    // short at the 1000 clips there are.
    bar->setValue(bar->maximum());
    QCOMPARE(m_model->visible().size(), 1000);
    // The bar reports only a change of value, so it goes to the top before coming back to the end.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QCOMPARE(m_model->visible().size(), 1000);
    QCOMPARE(m_panel->view()->data().visibleCount, 1000);
}

void TestHistoryModelBinding::searchRendersHighlights()
{
    open(30);
    // Number 2 and numbers 20 to 29 hold these words, 11 of the 30 clips.
    QTest::keyClicks(m_panel->view()->searchField(), "number 2");
    const HistoryViewData data = m_panel->view()->data();
    QVERIFY(data.visibleCount > 0);
    const ClipRowData& first = data.sections.first().rows.first();
    QVERIFY2(!first.highlights.isEmpty(), qPrintable(first.title));
    for (const bool dark : {false, true}) {
        const auto png = Snapshot::png(m_panel->view(), HistoryView::size, dark);
        QVERIFY(png);
        // The pictures are written next to the test program for a person to look at; they aren't
        // compared with anything.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/history-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + (dark ? QStringLiteral("/model-search-dark.png") : QStringLiteral("/model-search-light.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }
}

// A clip changed in place is the one row made and drawn again; the
// selection stays.
void TestHistoryModelBinding::changedClipRedrawsItsRowOnly()
{
    open(40);
    ClipList* list = m_panel->view()->clipList();
    m_model->setSelectedID(QStringLiteral("c5"));
    QList<HistoryItem> items = m_model->items();
    const int made = m_binding->rowsMade();
    items[3].edit().kind = HistoryItem::Kind::makeText(QStringLiteral("changed words"));
    m_model->setItems(items);
    QCOMPARE(m_binding->rowsMade(), made + 1);
    QCOMPARE(m_model->selectedID(), std::optional<QString>("c5"));
    QCOMPARE(list->lastRepaint().boundingRect().top(), list->rowRect(3).top() - 2);
    QCOMPARE(list->lastRepaint().boundingRect().bottom(), list->rowRect(3).bottom() + 2);
    QCOMPARE(list->data().sections.first().rows[3].title, QString("changed words"));

    // A search text makes every row again, with its highlights.
    QTest::keyClicks(m_panel->view()->searchField(), "clip");
    // Clip 3 no longer holds "clip", so 39 of the 40 rows match. The check is for at least that
    // many, because each typed letter can make rows again.
    QVERIFY(m_binding->rowsMade() >= made + 1 + 39);
}

// Scrolled down the list, the rows in view stay put when clips arrive on top
// and when one above them is deleted; the selection stays.
void TestHistoryModelBinding::scrolledRowsStayWhenClipsArrive()
{
    open(300);
    ClipList* list = m_panel->view()->clipList();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int firstInView = list->rowsInView().at(2);
    const QString id = list->data().sections.first().rows[firstInView].item->id;
    // Where the row stands in the window: its top in the list minus the scroll position. When a
    // row comes in above, both must grow by the same amount.
    const int onScreen = list->rowRect(firstInView).top() - bar->value();
    m_model->setSelectedID(id);

    // Finds the clip by id among the rows in view, since its index shifts, and compares its place
    // with the noted one. The result is also false when the clip has left the view.
    const auto stays = [&] {
        for (const int i : list->rowsInView()) {
            const ClipRowData* row = nullptr;
            int seen = 0;
            for (const ClipSectionData& section : list->data().sections) {
                // Row numbers run on across sections: with sections of 3 and 10 rows, i = 5 is row
                // 5 - 3 = 2 of the second.
                if (i < seen + section.rows.size()) {
                    row = &section.rows[i - seen];
                    break;
                }
                seen += int(section.rows.size());
            }
            if (row && row->item->id == id)
                return list->rowRect(i).top() - bar->value() == onScreen;
        }
        return false;
    };
    QList<HistoryItem> items = m_model->items();
    HistoryItem fresh = items.first();
    fresh.edit().id = QStringLiteral("fresh");
    fresh.edit().created += 1000;
    items.prepend(fresh);
    m_model->setItems(items);
    QVERIFY(!m_model->lastChange().rebuilt);
    QVERIFY(stays());
    // Index 10 lies above the view, which starts about halfway down 300 clips.
    items.remove(10);
    m_model->setItems(items);
    QVERIFY(stays());
    QCOMPARE(m_model->selectedID(), std::optional<QString>(id));
}

QTEST_MAIN(TestHistoryModelBinding)
#include "TestHistoryModelBinding.moc"
