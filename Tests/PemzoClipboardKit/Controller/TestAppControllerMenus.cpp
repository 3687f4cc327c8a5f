// The history window's pop-up menus and the choice of a dictation, through
// the controller over fakes.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/FilterButton.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/PanelMenus.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/System/TerminationSignal.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "Support/FakeClock.h"

#include "PemzoClipboardKit/HistoryTestItems.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

using namespace pemzo;

namespace {

// Opens the history window's menus through a launched controller and checks what each item does to
// the clips, the filter, the clipboard and the panel. The rig replaces the outward services with
// recorders, so an opened link, a paste, typed text or a revealed file ends up in a list or
// counter. Clips come in by way of the fake clipboard and a clock moved on by one poll. Menus are
// then found as Qt's active popup, and an item is chosen by its title. A dictation takes another
// path: its text is typed after a delay and the clipboard stays untouched.
class Rig {
public:
    Rig()
    {
        AppController::Services services = fakes.tracedServices();
        services.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        // Only counted, so a test can show that no paste key was pressed.
        services.pressPaste = [this] { ++pastes; };
        services.typeText = [this](const QString& text) { typed.append(text); };
        services.reveal = [this](const QString& path) { revealed.append(path); };
        controller = std::make_unique<AppController>(std::move(services));
        controller->applicationDidFinishLaunching();
    }

    // Runs before the members are destroyed, so a menu a test left open is hidden while the
    // controller and panel still exist.
    ~Rig()
    {
        if (QMenu* menu = popup())
            menu->hide();
    }

    // The clock step lets the engine poll and see the new contents, and the wait then covers any
    // work that follows. The history must grow by exactly one, so this suits new content only,
    // such as "older" and then "newer".
    void copy(const QString& type, const QByteArray& data)
    {
        const qsizetype before = controller->engine().history().size();
        PasteboardItem item;
        item.setData(type, data);
        pasteboard.setItems({item});
        clock.advance(SyncEngine::pollInterval);
        QTRY_COMPARE(controller->engine().history().size(), before + 1);
    }

    void copyText(const QString& text) { copy(PasteboardType::string, text.toUtf8()); }

    HistoryPanel& openHistory()
    {
        controller->toggleHistory();
        HistoryPanel& panel = controller->panel();
        // QVERIFY returns without a value on failure, which this function can't do because it
        // returns a reference. The void lambda takes that return; the failure is recorded and the
        // panel is handed back all the same.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&panel)); }();
        return panel;
    }

    // A key typed where the panel's focus is, as the window system delivers it.
    static void press(HistoryPanel& panel, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The key goes to the focused widget only if that is inside this panel. Otherwise, or with
        // no focus at all, the panel itself gets it.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &panel ? focus : &panel, key, modifiers);
    }

    // Null when no popup is open, or when the open one isn't a QMenu.
    static QMenu* popup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

    static QStringList titles(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* action : menu->actions())
            out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
        return out;
    }

    // Matches the exact title and returns null if there is none, which tests also use to show that
    // an item is absent.
    static QAction* item(const QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    // As a click does: the menu goes, then the item fires.
    static void choose(QMenu* menu, const QString& title)
    {
        // Looked up before the menu is hidden, because a hidden menu is deleted soon afterwards.
        // The trigger follows at once, while the action still exists.
        QAction* action = item(menu, title);
        QVERIFY2(action, qPrintable(title));
        menu->hide();
        action->trigger();
    }

    // The steps noted since the last call, without the icon and size notes.
    QStringList takeSteps()
    {
        QStringList out;
        for (const QString& step : std::as_const(trace)) {
            if (!step.startsWith("icon ") && step != "diskSize" && step != "refreshVoice")
                out.append(step);
        }
        // Cleared on each call, so calling this and ignoring the result discards what setup has
        // noted.
        trace.clear();
        return out;
    }

    test::ControllerFakes fakes;
    // The three references are aliases into the fakes, which must therefore be declared above
    // them.
    MemoryPasteboard& pasteboard = fakes.pasteboard;
    test::FakeClock& clock = fakes.clock;
    QStringList& trace = fakes.trace;
    QList<QUrl> opened;
    int pastes = 0;
    QStringList typed;
    QStringList revealed;
    // Declared last so it is destroyed first: its services write into the lists and the counter
    // above.
    std::unique_ptr<AppController> controller;
};

} // namespace

// Lets a clip be a column in the test data table. It has to stand at global scope and ahead of the
// first use of that column type.
Q_DECLARE_METATYPE(pemzo::HistoryItem)

class TestAppControllerMenus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menusNeedTheShownPanel()
    {
        Rig rig;
        rig.copyText("a clip");
        // A clip is selected, so the missing panel is the only thing that can keep the actions
        // menu away.
        QVERIFY(rig.controller->model().selected());
        // Never made: the menus don't make it.
        rig.controller->showActionsMenu();
        rig.controller->showFilterMenu();
        QVERIFY(!Rig::popup());
        QVERIFY(!rig.controller->hasPanel());
        // Made, then hidden.
        rig.openHistory().hide();
        rig.controller->showActionsMenu();
        rig.controller->showFilterMenu();
        QVERIFY(!Rig::popup());
    }

    void actionsMenuNeedsASelection()
    {
        Rig rig;
        rig.openHistory();
        QVERIFY(!rig.controller->model().selected());
        rig.controller->showActionsMenu();
        QVERIFY(!Rig::popup());
        // The filters don't depend on a clip.
        rig.controller->showFilterMenu();
        QVERIFY(Rig::popup());
    }

    void actionsMenuActsOnTheClipSelectedWhenItOpened()
    {
        Rig rig;
        rig.copyText("older");
        rig.copyText("newer");
        HistoryPanel& panel = rig.openHistory();
        HistoryModel& model = rig.controller->model();
        // The newest clip is selected when the panel opens.
        QCOMPARE((*model.selected())->kind.text, QStringLiteral("newer"));

        rig.controller->showActionsMenu();
        // A QPointer turns null by itself when the menu is deleted, which is how the end of the
        // menu is awaited further down.
        QPointer<QMenu> menu = Rig::popup();
        QVERIFY(menu);
        QCOMPARE(menu->parentWidget(), panel.view());
        // Not linked: nothing to send.
        QCOMPARE(Rig::titles(menu), (QStringList{"Paste", "Paste as Plain Text", "Copy", "---", "Pin", "---",
                                                 "Delete", "---", "Settings\u2026"}));
        QCOMPARE(Rig::item(menu, "Paste")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));

        // The selection moves while the menu is open; the menu's clip stays.
        model.move(1);
        QCOMPARE((*model.selected())->kind.text, QStringLiteral("older"));
        Rig::choose(menu, "Pin");
        const QList<HistoryItem>& history = rig.controller->engine().history();
        // Found by its text, not its place, since the test makes no assumption about where a
        // pinned clip sits in the list.
        const auto newer = std::find_if(history.begin(), history.end(),
                                        [](const HistoryItem& c) { return c->kind.text == "newer"; });
        QVERIFY(newer->isPinned());
        // Exactly one pinned clip shows that "older", selected by now, was left alone.
        QCOMPARE(std::count_if(history.begin(), history.end(), [](const HistoryItem& c) { return c.isPinned(); }), 1);
        QTRY_VERIFY(!menu);

        // The second menu is the selected clip's own; with pasting off it copies.
        rig.controller->state().actions().setPasteDirectly(false);
        rig.controller->showActionsMenu();
        menu = Rig::popup();
        QCOMPARE(Rig::titles(menu).first(), QStringLiteral("Copy"));
        // With pasting off, the first item already copies, so the separate Copy item must not
        // appear as a second one.
        QCOMPARE(Rig::titles(menu).count("Copy"), 1);
        rig.takeSteps();
        Rig::choose(menu, "Copy");
        // The text is "older", the clip selected when this second menu opened.
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("older"));
        QVERIFY(!panel.isVisible());
        QCOMPARE(rig.takeSteps(), QStringList{"notice doc.on.clipboard: Copied. Press Ctrl+V to paste."});
    }

    void pinnedClipsUnpinThroughTheMenu()
    {
        Rig rig;
        rig.copyText("kept");
        // Pinned directly in the engine, so the menu opens on a clip that is already pinned.
        rig.controller->engine().setPinned(rig.controller->engine().history().first(), true);
        rig.openHistory();
        rig.controller->showActionsMenu();
        QMenu* menu = Rig::popup();
        QVERIFY(menu);
        QVERIFY(Rig::item(menu, "Unpin"));
        QVERIFY(!Rig::item(menu, "Pin"));
        Rig::choose(menu, "Unpin");
        QVERIFY(!rig.controller->engine().history().first().isPinned());
    }

    void filesAreShownInTheFileManager()
    {
        Rig rig;
        QTemporaryDir folder;
        const QString first = folder.filePath("first file.txt");
        const QString second = folder.filePath("second.txt");
        for (const QString& path : {first, second}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        PasteboardItem one;
        // Encoding matters for the first name, whose space becomes %20 in the URL.
        one.setData(PasteboardType::fileURL, QUrl::fromLocalFile(first).toEncoded());
        PasteboardItem two;
        two.setData(PasteboardType::fileURL, QUrl::fromLocalFile(second).toEncoded());
        // Two items are set together, which the copy helper can't do. They come in as one clip
        // holding both files.
        rig.pasteboard.setItems({one, two});
        rig.clock.advance(SyncEngine::pollInterval);
        QTRY_COMPARE(rig.controller->engine().history().size(), 1);
        QVERIFY(rig.controller->engine().history().first().isFiles());

        rig.openHistory();
        rig.controller->showActionsMenu();
        QMenu* menu = Rig::popup();
        QVERIFY(menu);
        QVERIFY(!Rig::item(menu, "Paste as Plain Text"));
        Rig::choose(menu, "Show in Files");
        // Only the first file of the clip is revealed, even though it holds two.
        QCOMPARE(rig.revealed, QStringList{first});
    }

    void menuItemsReachTheModelsCommands()
    {
        Rig rig;
        rig.copyText("https://example.com/page");
        rig.copyText("gone soon");
        HistoryPanel& panel = rig.openHistory();
        rig.controller->showActionsMenu();
        Rig::choose(Rig::popup(), "Delete");
        // With "gone soon" deleted the link is the only clip left, so the next menu acts on it.
        QCOMPARE(rig.controller->engine().history().size(), 1);
        QVERIFY(rig.controller->model().toast()->undo);

        rig.controller->showActionsMenu();
        Rig::choose(Rig::popup(), "Open in Browser");
        QCOMPARE(rig.opened, QList<QUrl>{QUrl("https://example.com/page")});
        QVERIFY(!panel.isVisible());

        // Opening the link hid the panel, and the menu needs a shown one, so it is opened again.
        rig.openHistory();
        rig.controller->showActionsMenu();
        rig.takeSteps();
        Rig::choose(Rig::popup(), "Settings\u2026");
        QVERIFY(!panel.isVisible());
        // Checked with contains, because closing the panel and opening the settings may note other
        // steps too.
        QVERIFY(rig.takeSteps().contains("showSettings"));
    }

    void filterMenuSetsTheFilter()
    {
        Rig rig;
        rig.copyText("a clip");
        HistoryPanel& panel = rig.openHistory();
        rig.controller->showFilterMenu();
        QPointer<QMenu> menu = Rig::popup();
        QVERIFY(menu);
        QCOMPARE(menu->parentWidget(), panel.view());
        QCOMPARE(Rig::titles(menu), (QStringList{"All clips", "Pinned", "---", "Text", "Links", "Images", "Files",
                                                 "---", "From your phone", "From this computer", "Dictations"}));
        // Collects the ticked titles in menu order. Comparing the whole list shows that exactly
        // one filter is ticked.
        const auto checked = [](const QMenu* m) {
            QStringList out;
            for (const QAction* action : m->actions()) {
                if (action->isChecked())
                    out.append(action->text());
            }
            return out;
        };
        QCOMPARE(checked(menu), QStringList{"All clips"});
        Rig::choose(menu, "Images");
        QCOMPARE(rig.controller->model().filter(), HistoryFilter::images);
        QCOMPARE(panel.view()->data().filterTitle, QStringLiteral("Images"));
        // Unlike a chosen clip command such as Copy, a filter leaves the panel open.
        QVERIFY(panel.isVisible());
        QTRY_VERIFY(!menu);

        rig.controller->showFilterMenu();
        QCOMPARE(checked(Rig::popup()), QStringList{"Images"});
    }

    void thePanelOpensTheMenus()
    {
        Rig rig;
        rig.copyText("a clip");
        HistoryPanel& panel = rig.openHistory();
        // Calls the button's callback directly, which tests its link to the controller without
        // depending on where the button is drawn.
        panel.view()->filterButton()->onClick();
        QMenu* filters = Rig::popup();
        QVERIFY(filters);
        QCOMPARE(Rig::titles(filters).first(), QStringLiteral("All clips"));
        // The first menu has to be gone before the key press, or the popup found next could still
        // be the filter menu.
        filters->hide();
        QTRY_VERIFY(!Rig::popup());

        // Ctrl+K, the window's key for the clip's commands.
        Rig::press(panel, Qt::Key_K, Qt::ControlModifier);
        QMenu* actions = Rig::popup();
        QVERIFY(actions);
        QCOMPARE(Rig::titles(actions).first(), QStringLiteral("Paste"));
    }

    void choosingADictation_data()
    {
        QTest::addColumn<HistoryItem>("entry");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("text: typed again")
            << test::dictationItem("1", "said aloud", 1'750'000'000'000) << QStringList{"said aloud"}
            << QStringList{"typeAgain"};
        HistoryItem image = test::dictationItem("2", QString(), 1'750'000'000'000);
        // The row starts as a text dictation and becomes an image whose file is never written, so
        // choosing it ends in the notice that it can't be read.
        image.edit().kind = HistoryItem::Kind::makeImage("gone.png", 4, 4);
        QTest::newRow("not text: the clipboard path")
            << image << QStringList{}
            << QStringList{"notice exclamationmark.triangle: That clip can't be read any more"};
    }

    void choosingADictation()
    {
        QFETCH(HistoryItem, entry);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, steps);
        Rig rig;
        rig.copyText("on the clipboard");
        HistoryPanel& panel = rig.openHistory();
        // Taken after the clip was copied, so the comparison at the end covers only what choosing
        // the dictation does.
        const qint64 changes = rig.pasteboard.changeCount();
        rig.takeSteps();

        rig.controller->choose(entry, false, false);
        if (!typed.isEmpty())
            QVERIFY(!panel.isVisible());
        // Typed once the focus is back where it was, not before.
        rig.clock.advance(AppController::retypeDelay - 0.01);
        QVERIFY(rig.typed.isEmpty());
        rig.clock.advance(0.02);
        QCOMPARE(rig.typed, typed);
        // A further second gives a late paste or notice time to show up before the steps are
        // compared.
        rig.clock.advance(1);
        QCOMPARE(rig.takeSteps(), steps);
        QCOMPARE(rig.pastes, 0);
        QCOMPARE(rig.pasteboard.changeCount(), changes);
        // The dictation hasn't become a clip: the history still holds only the text copied at the
        // start.
        QCOMPARE(rig.controller->engine().history().size(), 1);
    }

    void returnOnADictationRowTypesIt()
    {
        Rig rig;
        HistoryPanel& panel = rig.openHistory();
        // Put straight into the model, with no clips in the history, so the dictation is the row
        // that Return acts on.
        rig.controller->model().setDictations({test::dictationItem("7", "from the list", 1'750'000'000'000)});
        QCOMPARE((*rig.controller->model().selected())->id, QStringLiteral("dictation-7"));
        Rig::press(panel, Qt::Key_Return);
        QVERIFY(!panel.isVisible());
        rig.clock.advance(AppController::retypeDelay + 0.001);
        QCOMPARE(rig.typed, QStringList{"from the list"});
        // Zero changes since the fake clipboard was made: the text went out by typing alone.
        QCOMPARE(rig.pasteboard.changeCount(), 0);
    }
};

// Written out instead of using QTEST_MAIN so the termination signal can be blocked first. Threads
// inherit the signal mask of the thread that starts them, so blocking it after QApplication exists
// could miss threads already running.
int main(int argc, char* argv[])
{
    TerminationSignal::blockInProcess();
    QApplication app(argc, argv);
    TestAppControllerMenus test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestAppControllerMenus.moc"
