/*
 * Drives a real history panel with key, mouse, scroll and window events and checks what it shows
 * and what it asks of its model. A fake model stands behind the panel: it logs requests as strings
 * and keeps the query, the selection and the keys reported to it. Most tests call open(), which
 * fills the model, installs it and presents the panel. A test that changes the model directly must
 * call publish() before the panel can be expected to show the change. Screens and pointer are
 * replaced by functions, so placement doesn't depend on the machine.
 */
#include "PemzoClipboardKit/HistoryPanelFixture.h"

#include "PemzoClipboardKit/HistoryWindow/ClipList.h"
#include "PemzoClipboardKit/HistoryWindow/FilterButton.h"
#include "PemzoClipboardKit/HistoryWindow/PreviewPane.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::testing::FakeHistory;

class TestHistoryPanel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test slot, so no panel, clip or log
    // entry carries over.
    void init();
    void cleanup();
    void undoWithoutToastEditsTheField();
    void preeditGetsReturnAndEscape();
    void doubleClickSelectsThenChooses();
    void clipMenuActsOnTheClickedRow();
    void pagingAsTheListScrolls();
    void selectionScrollsJustIntoView();
    void thumbnailsOnlyForRowsInView();
    void deactivationHidesOnTheNextTurn();
    void reactivationWithinTheTurnKeepsIt();
    void ownDialogKeepsIt();
    void presentPlacesUnderThePointer();
    void dropsKeepMediaAndFolders();
    void searchBarFollowsTheModel();
    void previewForms();

private:
    void open(int clips);
    HistoryPanel* m_panel = nullptr;
    FakeHistory* m_model = nullptr;
};

void TestHistoryPanel::init()
{
    m_panel = new HistoryPanel;
    // These functions have to be in place before present(), which is when the panel picks its
    // position.
    m_panel->screens = [] { return QList<PanelScreen>{{{0, 0, 1600, 1000}, {0, 0, 1600, 1000}}}; };
    m_panel->primaryScreen = [] { return 0; };
    m_panel->pointer = [] { return QPoint(10, 10); };
    m_model = new FakeHistory;
}

void TestHistoryPanel::cleanup()
{
    // The model was installed on the panel, so the panel goes first and can't reach a model that
    // is already gone.
    delete m_panel;
    delete m_model;
    m_panel = nullptr;
    m_model = nullptr;
}

// Creates clips with the ids c0, c1 and so on and selects the first, or none when the count is 0.
// It waits for the window to become active because the tests that follow send keys and check focus
// and activation.
void TestHistoryPanel::open(int clips)
{
    for (int i = 0; i < clips; ++i)
        m_model->clips.append(FakeHistory::text(QStringLiteral("c%1").arg(i), QStringLiteral("clip number %1").arg(i)));
    m_model->selected = clips > 0 ? std::optional(0) : std::nullopt;
    m_model->install(m_panel);
    m_panel->present();
    QVERIFY(QTest::qWaitForWindowActive(m_panel));
}

void TestHistoryPanel::undoWithoutToastEditsTheField()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    // Only a change is demanded, not an empty field, so it doesn't matter how many typed letters
    // one undo step takes back. The query must follow the field either way.
    QVERIFY2(field->text() != "abc", qPrintable(field->text()));
    QCOMPARE(m_model->query, field->text());
    QVERIFY(!m_model->log.contains("undo"));

    // With an Undo toast the same keys undo the deletion instead.
    m_model->toast = ToastData{QStringLiteral("Deleted"), true};
    m_model->publish();
    const QString before = field->text();
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(m_model->log.contains("undo"));
    QCOMPARE(field->text(), before);
}

void TestHistoryPanel::preeditGetsReturnAndEscape()
{
    open(5);
    SearchField* field = m_panel->view()->searchField();
    QTest::keyClicks(field, "cl");
    // The preedit text "ip" is shown in the field but isn't part of its text yet, so the query
    // stays "cl" until the commit below makes it "clip".
    QInputMethodEvent compose(QStringLiteral("ip"), {});
    QApplication::sendEvent(field, &compose);
    QVERIFY(field->isComposing());
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Return);
    // The four keys are c, l, Escape and Return. The last two, at indexes 2 and 3, must be
    // reported as typed during composition, so the model can leave them alone.
    QCOMPARE(m_model->keys.size(), 4);
    QVERIFY(m_model->keys[2].composing && m_model->keys[3].composing);
    // The escape went to the input method, not to the query.
    QCOMPARE(m_model->query, QString("cl"));
    QVERIFY(m_panel->isVisible());

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ip"));
    QApplication::sendEvent(field, &commit);
    QVERIFY(!field->isComposing());
    QCOMPARE(m_model->query, QString("clip"));

    // A selection in the field is reported too.
    field->selectAll();
    // Left itself would clear the selection, so the key has to be reported with the state from
    // before the field handles it.
    QTest::keyClick(field, Qt::Key_Left);
    QVERIFY(m_model->keys.last().selection);
}

void TestHistoryPanel::doubleClickSelectsThenChooses()
{
    open(6);
    ClipList* list = m_panel->view()->clipList();
    m_model->log.clear();
    // The click goes to the canvas, not to the list, because rowRect() is used here in canvas
    // coordinates.
    QTest::mouseDClick(list->canvas(), Qt::LeftButton, {}, list->rowRect(3).center());
    // A simulated double click also contains the presses of a single click, which may log more
    // selections. So only the last two entries are compared, and the first one is checked on its
    // own.
    const QStringList tail = m_model->log.mid(m_model->log.size() - 2);
    QCOMPARE(tail, (QStringList{"select c3", "choose c3 plain=0 copyOnly=0"}));
    QCOMPARE(m_model->log.first(), QString("select c3"));
    QCOMPARE(m_panel->view()->data().selectedID, std::optional<QString>("c3"));
}

void TestHistoryPanel::clipMenuActsOnTheClickedRow()
{
    open(4);
    ClipList* list = m_panel->view()->clipList();
    // The menu is created without a parent, so the test owns it and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(list->menuFor(2, nullptr));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    QCOMPARE(titles, (QStringList{"Paste", "Paste as Plain Text", "Copy", "—", "Send to Your Pixel", "Pin", "—", "Delete"}));

    m_model->log.clear();
    // Separators count as actions: Paste is 0, the first separator 3, and Send to Your Pixel 4.
    menu->actions()[4]->trigger();
    QCOMPARE(m_model->log, (QStringList{"send c2", "flash Sent to your Pixel"}));
    menu->actions().last()->trigger();
    QVERIFY(m_model->log.contains("delete c2"));
    // Row 0 was selected when the panel opened, so this shows that the menu acted on the clicked
    // row and moved the selection there.
    QCOMPARE(m_panel->view()->data().selectedID, std::optional<QString>("c2"));

    // A dictation's send leaves the notice to the send action.
    m_model->clips[1].edit().id = QStringLiteral("dictation-9");
    m_model->publish();
    std::unique_ptr<QMenu> dictation(list->menuFor(1, nullptr));
    m_model->log.clear();
    dictation->actions()[4]->trigger();
    QCOMPARE(m_model->log, QStringList{"send dictation-9"});
}

// The list shows 400 clips at first and asks for more only when its end comes into view. With 1000
// clips the count goes 400, 800, 1000, the last page holding just the remaining 200.
void TestHistoryPanel::pagingAsTheListScrolls()
{
    open(1000);
    ClipList* list = m_panel->view()->clipList();
    QCOMPARE(m_panel->view()->data().visibleCount, 400);
    QVERIFY(!m_model->log.contains("showMore"));
    QScrollBar* bar = list->verticalScrollBar();
    // Halfway down, the end of the list is still out of view, so no further page may be asked for.
    bar->setValue(bar->maximum() / 2);
    QCOMPARE(m_panel->view()->data().visibleCount, 400);
    bar->setValue(bar->maximum());
    QCOMPARE(m_panel->view()->data().visibleCount, 800);
    bar->setValue(bar->maximum());
    QCOMPARE(m_panel->view()->data().visibleCount, 1000);
    // Later appearances of the end change nothing, and are asked about once at most.
    bar->setValue(bar->maximum() - 1);
    bar->setValue(bar->maximum());
    // Counted after the end was left and reached once more, so one last request is already
    // included. The trip to the top and back must then add none.
    const qsizetype asked = m_model->log.count("showMore");
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QCOMPARE(m_panel->view()->data().visibleCount, 1000);
    QCOMPARE(m_model->log.count("showMore"), asked);
}

void TestHistoryPanel::selectionScrollsJustIntoView()
{
    open(60);
    ClipList* list = m_panel->view()->clipList();
    SearchField* field = m_panel->view()->searchField();
    QScrollBar* bar = list->verticalScrollBar();
    // The test stays clear of the lower edge, where a row may be partly hidden. If last() gives 9,
    // lastInView is 8 and the loop presses Down 7 times, which takes the selection from row 0 to
    // row 7 without scrolling.
    const int lastInView = list->rowsInView().last() - 1;
    for (int i = 0; i < lastInView - 1; ++i)
        QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(bar->value(), 0);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(field, Qt::Key_Down);
    // The selection is read from the model, since the keys typed in the field move it there.
    const QRect row = list->rowRect(*m_model->selected);
    QVERIFY(bar->value() > 0);
    // Brought just inside the lower edge, not centred.
    QVERIFY(row.bottom() <= bar->value() + list->viewport()->height());
    // Scroll value plus viewport height is the lower edge in canvas coordinates. With 200 and 400
    // the row's bottom must lie between 596 and 600; a centred row would end far above that.
    QVERIFY(row.bottom() >= bar->value() + list->viewport()->height() - 4);
}

// Doesn't use open(), because the recording callback has to be set after install() and before the
// first paint.
void TestHistoryPanel::thumbnailsOnlyForRowsInView()
{
    for (int i = 0; i < 300; ++i) {
        HistoryItem image;
        image.edit().id = QStringLiteral("i%1").arg(i);
        image.edit().kind = HistoryItem::Kind::makeImage(QStringLiteral("i.png"), 10, 10);
        image.edit().device = QStringLiteral("Mac");
        m_model->clips.append(image);
    }
    m_model->install(m_panel);
    // A set, so a row painted several times counts once and the size can be compared with the
    // number of rows in view.
    QSet<QString> asked;
    m_panel->actions().thumbnail = [&](const HistoryItem& item, int pixels) {
        asked.insert(item->id);
        return pixels == ClipList::thumbnailPixels ? std::optional<QImage>() : std::nullopt;
    };
    m_panel->present();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    // repaint() paints at once instead of queueing, so the requests are recorded before the checks
    // below.
    m_panel->view()->clipList()->canvas()->repaint();
    QVERIFY(!asked.isEmpty());
    QVERIFY2(asked.size() <= m_panel->view()->clipList()->rowsInView().size(), qPrintable(QString::number(asked.size())));
}

void TestHistoryPanel::deactivationHidesOnTheNextTurn()
{
    open(3);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(!m_panel->isActiveWindow());
    // Hiding is put off to the event loop: the panel has lost activation but is still visible
    // until processEvents() runs.
    QVERIFY(m_panel->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(!m_panel->isVisible());
}

// The panel loses and regains activation before the event loop runs, so the pending hide must find
// it active again and do nothing.
void TestHistoryPanel::reactivationWithinTheTurnKeepsIt()
{
    open(3);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::setActiveWindow(m_panel);
    QCoreApplication::processEvents();
    QVERIFY(m_panel->isVisible());
}

void TestHistoryPanel::ownDialogKeepsIt()
{
    open(3);
    // The panel is the dialog's parent, which sets this case apart from the unrelated window in
    // the tests above. Activating the dialog also deactivates the panel, yet it must not hide.
    QDialog dialog(m_panel);
    dialog.setModal(true);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    QVERIFY(m_panel->isVisible());
    QVERIFY(m_panel->hasOwnModal());
}

void TestHistoryPanel::presentPlacesUnderThePointer()
{
    m_panel->screens = [] {
        return QList<PanelScreen>{{{0, 0, 1600, 1000}, {0, 0, 1600, 1000}}, {{1600, 0, 1000, 800}, {1600, 0, 1000, 800}}};
    };
    // x = 1700 lies on the second screen, which starts at 1600. Centred on the first screen by the
    // same sum, the panel would land at (410, 186), so the position shows which screen was chosen.
    m_panel->pointer = [] { return QPoint(1700, 10); };
    open(1);
    // x: 1600 + 500 − 390; y: 400 − 250 − 64.
    QCOMPARE(m_panel->pos(), QPoint(1710, 86));
    m_panel->hide();
    // With no screens there is nothing to place the panel on, and index 0 from primaryScreen names
    // no entry. The panel must keep its last position and still show.
    m_panel->screens = [] { return QList<PanelScreen>{}; };
    m_panel->present();
    QCOMPARE(m_panel->pos(), QPoint(1710, 86));
    QVERIFY(m_panel->isVisible());
}

void TestHistoryPanel::dropsKeepMediaAndFolders()
{
    open(1);
    QTemporaryDir dir;
    // Only the folder is created. The files dropped below don't exist on disk, so they have to be
    // judged by name.
    QVERIFY(QDir(dir.path()).mkdir("takes"));
    auto url = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(name)); };
    auto drop = [&](const QList<QUrl>& urls) { return m_panel->view()->dropUrls(urls); };
    // The drop is accepted as a whole, although only the folder is passed on and the PDF is left
    // out.
    QVERIFY(drop({url("takes"), url("a.pdf")}));
    QVERIFY(!m_model->log.join(';').contains("transcribe"));
    // Transcription starts after dropUrls() has returned, so the check before this one expects no
    // entry yet and this one waits for the event loop.
    QTRY_VERIFY(m_model->log.contains("transcribe takes"));
    m_model->log.clear();
    QVERIFY(drop({url("notes.txt")}));
    // Gives a deferred request the chance to run; without it the check for its absence would prove
    // nothing.
    QCoreApplication::processEvents();
    QVERIFY(!m_model->log.join(';').contains("transcribe"));
}

void TestHistoryPanel::searchBarFollowsTheModel()
{
    open(3);
    HistoryView* view = m_panel->view();
    QCOMPARE(view->searchField()->placeholderText(), QString("Search your clipboard"));
    QCOMPARE(view->filterButton()->title(), QString("All clips"));
    QVERIFY(!view->filterButton()->isActive());
    QVERIFY(!view->clearButton()->isVisible());
    QTest::keyClick(view->searchField(), Qt::Key_C);
    QVERIFY(view->clearButton()->isVisible());
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    QCOMPARE(m_model->query, QString());
    QVERIFY(!view->clearButton()->isVisible());

    m_model->filter = QStringLiteral("dictations");
    m_model->publish();
    QCOMPARE(view->searchField()->placeholderText(), QString("Search your dictations"));
    QVERIFY(view->filterButton()->isActive());
    // No sample clip is a dictation, so the empty state takes the place of both list and preview.
    // The pointer is checked first because the view may have no empty state.
    QVERIFY(view->emptyState() && view->emptyState()->isVisible());
    QVERIFY(!view->clipList()->isVisible() && !view->preview()->isVisible());

    // Every opening puts the caret back in the field.
    m_model->filter = QStringLiteral("all");
    view->filterButton()->setFocus();
    // Focus is requested by a changed counter, so a new request can be told from the one before it
    // without resetting anything.
    ++m_model->focusTick;
    m_model->publish();
    QCOMPARE(QApplication::focusWidget(), view->searchField());

    // The tip shows only over a non-empty list.
    m_model->showPastingTip = true;
    m_model->publish();
    QVERIFY(view->pastingTip());
    // No clip contains "zzz", so the list runs empty while showPastingTip is still true. The empty
    // list alone must remove the tip.
    m_model->query = QStringLiteral("zzz");
    m_model->publish();
    QVERIFY(!view->pastingTip());
}

// The panel is installed but never presented: the preview picks its form from published data and
// needs no visible window.
void TestHistoryPanel::previewForms()
{
    m_model->clips = {FakeHistory::text("short", "hello"), FakeHistory::text("dict-rec", "x"),
                      FakeHistory::text("link", "https://example.com/page")};
    // The id decides here, not the text "x", which would otherwise be shown as short text.
    m_model->clips[1].edit().id = QStringLiteral("dictation-1rec");
    HistoryItem files;
    files.edit().id = QStringLiteral("files");
    files.edit().kind = HistoryItem::Kind::makeFiles({"/home/a/x.mp3", "/home/a/y.txt"});
    m_model->clips.append(files);
    m_model->install(m_panel);
    PreviewPane* pane = m_panel->view()->preview();
    using F = PreviewPane::Form;
    const QList<std::pair<int, F>> expected{{0, F::shortText}, {1, F::dictation}, {2, F::link}, {3, F::files}};
    for (const auto& [index, form] : expected) {
        m_model->selected = index;
        m_model->publish();
        QCOMPARE(pane->form(), form);
        // The dictation form is the one form in this table without the details section.
        QCOMPARE(pane->hasDetails(), form != F::dictation);
    }
    // The loop ended on the files clip, so its two paths are the rows counted here. Adding a case
    // after it in the table would break this check.
    QCOMPARE(pane->fileRowCount(), 2);
    m_model->selected.reset();
    m_model->publish();
    QCOMPARE(pane->form(), F::nothing);
}

QTEST_MAIN(TestHistoryPanel)
#include "TestHistoryPanel.moc"
