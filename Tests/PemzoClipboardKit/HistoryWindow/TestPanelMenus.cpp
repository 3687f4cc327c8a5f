/*
 * Checks the history window's two menus, first as plain data and then as real popped-up menus.
 * PanelMenus turns a clip and a few flags, or the current filter, into a list of MenuItem values,
 * and the tests read titles, keys, check marks and closures straight from that list. Calls
 * supplies handlers that write what they were asked into a log, so running the items shows which
 * handler they reach and with what arguments. The later tests pass such lists to popUp and look at
 * the QMenu, its actions and its lifetime, which is why a QApplication has to exist.
 */
#include "PemzoClipboardKit/Tray/ActionItem.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/PanelMenus.h"
#include "PemzoClipboardKit/History/HistoryFilter.h"

#include "PemzoClipboardKit/HistoryTestItems.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// One fixed value for all clips, so no result depends on the clock. Given a second time as
// textClip's last argument, it makes the clip a pinned one.
constexpr qint64 created = 1'750'000'000'000;

// Flattens a menu to strings, so that its titles, their order and its separators are all checked
// by one comparison. Separators become the same mark as sep below, and the two must stay equal.
QStringList titles(const QList<MenuItem>& items)
{
    QStringList out;
    for (const MenuItem& item : items)
        out.append(item.role == MenuItem::Role::separator ? QStringLiteral("---") : item.title);
    return out;
}

// The pointer leads into the caller's list, so it holds only while that list lives unchanged. The
// first match wins when two items share a title, and null means there was none.
const MenuItem* find(const QList<MenuItem>& items, const QString& title)
{
    for (const MenuItem& item : items) {
        if (item.role == MenuItem::Role::action && item.title == title)
            return &item;
    }
    return nullptr;
}

// Every handler notes what it was asked, in words.
struct Calls {
    // The handlers capture this object's address, so it must outlive the items built from them and
    // must not be copied or moved in between.
    QStringList log;

    PanelMenus::ActionsHandlers handlers()
    {
        PanelMenus::ActionsHandlers h;
        // The flags become suffixes and appear only when true: clip "link" with plain set and
        // copyOnly unset logs "choose link plain".
        h.choose = [this](const HistoryItem& clip, bool plain, bool copyOnly) {
            log.append(QStringLiteral("choose %1%2%3")
                           .arg(clip->id, plain ? QStringLiteral(" plain") : QString(),
                                copyOnly ? QStringLiteral(" copyOnly") : QString()));
        };
        // Send and delete are handed no clip, so their log entries can show that they ran but not
        // for which clip.
        h.send = [this] { log.append(QStringLiteral("send")); };
        h.pin = [this](const HistoryItem& clip, bool pinned) {
            log.append(QStringLiteral("pin %1 %2").arg(clip->id, pinned ? QStringLiteral("on") : QStringLiteral("off")));
        };
        h.open = [this](const QUrl& url) { log.append(QStringLiteral("open ") + url.toString()); };
        h.reveal = [this](const QString& path) { log.append(QStringLiteral("reveal ") + path); };
        h.deleteClip = [this] { log.append(QStringLiteral("delete")); };
        h.openSettings = [this] { log.append(QStringLiteral("settings")); };
        return h;
    }
};

// The defaults give the fullest menu: pasting on and a phone linked. The phone's name ends up in
// the title "Send to Your Dodu".
PanelMenus::ActionsSource source(const HistoryItem& clip, bool pastes = true, bool linked = true)
{
    PanelMenus::ActionsSource s;
    s.clip = clip;
    s.pastes = pastes;
    s.linked = linked;
    s.phoneName = QStringLiteral("Dodu");
    return s;
}

const QString sep = QStringLiteral("---");

} // namespace

// Lets a HistoryItem travel through a QVariant, which is how QTest stores its data columns. It has
// to stand outside any namespace and before the first addColumn<HistoryItem>.
Q_DECLARE_METATYPE(pemzo::HistoryItem)

class TestPanelMenus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actionsMenuItems_data()
    {
        QTest::addColumn<HistoryItem>("clip");
        QTest::addColumn<bool>("pastes");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QStringList>("expected");
        // The ending shared by all the rows. It is added to each expected list, so the rows spell
        // out just the part that varies.
        const QStringList tail{sep, "Delete", sep, "Settings\u2026"};
        QTest::newRow("text, pasting, linked")
            << textClip("t", "hello", created) << true << true
            << (QStringList{"Paste", "Paste as Plain Text", "Copy", sep, "Send to Your Dodu", "Pin"} + tail);
        // With pasting off the leading pair changes from Paste to Copy, and the separate Copy is
        // dropped because it would repeat the first item.
        QTest::newRow("pasting off: the first item copies and no second Copy")
            << textClip("t", "hello", created) << false << true
            << (QStringList{"Copy", "Copy as Plain Text", sep, "Send to Your Dodu", "Pin"} + tail);
        QTest::newRow("image: no plain text")
            << imageClip("i", 4, 4, created) << true << true
            << (QStringList{"Paste", "Copy", sep, "Send to Your Dodu", "Pin"} + tail);
        // The phone is linked in this row, so Send is missing because of the kind of clip and not
        // because of the link.
        QTest::newRow("files: no send, shown in the file manager")
            << filesClip("f", {"/tmp/a.txt", "/tmp/b.txt"}, created) << true << true
            << (QStringList{"Paste", "Copy", sep, "Pin", "Show in Files"} + tail);
        QTest::newRow("files without paths: nothing to show")
            << filesClip("f", {}, created) << true << true << (QStringList{"Paste", "Copy", sep, "Pin"} + tail);
        QTest::newRow("not linked: no send")
            << textClip("t", "hello", created) << true << false
            << (QStringList{"Paste", "Paste as Plain Text", "Copy", sep, "Pin"} + tail);
        QTest::newRow("pinned")
            << textClip("t", "hello", created, thisMac, created) << true << true
            << (QStringList{"Paste", "Paste as Plain Text", "Copy", sep, "Send to Your Dodu", "Unpin"} + tail);
        QTest::newRow("one lone link opens")
            << textClip("l", "https://example.com/a", created) << true << true
            << (QStringList{"Paste", "Paste as Plain Text", "Copy", sep, "Send to Your Dodu", "Pin",
                            "Open in Browser"}
                + tail);
        QTest::newRow("a link inside text does not")
            << textClip("l", "see https://example.com/a", created) << true << true
            << (QStringList{"Paste", "Paste as Plain Text", "Copy", sep, "Send to Your Dodu", "Pin"} + tail);
    }

    void actionsMenuItems()
    {
        QFETCH(HistoryItem, clip);
        QFETCH(bool, pastes);
        QFETCH(bool, linked);
        QFETCH(QStringList, expected);
        Calls calls;
        const QList<MenuItem> items = PanelMenus::actionsMenu(source(clip, pastes, linked), calls.handlers());
        QCOMPARE(titles(items), expected);
        for (const MenuItem& item : items) {
            QVERIFY(item.enabled);
            QVERIFY(item.symbol.isEmpty());
            // checked is an optional bool, so this asks that no check state is set at all. An item
            // set to false would fail here, since it would still be drawn as checkable.
            QVERIFY(!item.checked);
        }
    }

    void actionsMenuKeys_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("paste") << "Paste" << QKeySequence(Qt::CTRL | Qt::Key_Return);
        QTest::newRow("plain") << "Paste as Plain Text" << QKeySequence(Qt::ALT | Qt::Key_Return);
        QTest::newRow("copy") << "Copy" << QKeySequence(Qt::CTRL | Qt::Key_C);
        QTest::newRow("send") << "Send to Your Dodu" << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("pin") << "Pin" << QKeySequence(Qt::CTRL | Qt::Key_P);
        QTest::newRow("open") << "Open in Browser" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("delete") << "Delete" << QKeySequence(Qt::CTRL | Qt::Key_Backspace);
        QTest::newRow("settings") << "Settings\u2026" << QKeySequence(Qt::CTRL | Qt::Key_Comma);
        // The empty sequence stands for an item that has no shortcut.
        QTest::newRow("show in files") << "Show in Files" << QKeySequence();
    }

    void actionsMenuKeys()
    {
        QFETCH(QString, title);
        QFETCH(QKeySequence, key);
        // Neither clip alone offers all the titles: a link has no "Show in Files" and files have
        // no "Open in Browser". Since find takes the first match, shared titles such as "Copy" are
        // checked on the link's menu.
        QList<MenuItem> items = PanelMenus::actionsMenu(source(textClip("l", "https://example.com", created)), {});
        items += PanelMenus::actionsMenu(source(filesClip("f", {"/tmp/a"}, created)), {});
        const MenuItem* item = find(items, title);
        // Ends the test here when the title is missing, before the pointer is followed below.
        QVERIFY(item);
        // The window's own keys read Ctrl as command; the menu shows the same.
        QCOMPARE(StatusMenu::keySequence(*item, StatusMenu::CommandKey::control), key);
    }

    void actionsRunOnTheCapturedClip()
    {
        Calls calls;
        // The source, its clip and the handlers struct are temporaries that are gone before the
        // loop below runs, so the items have to carry what they need themselves.
        QList<MenuItem> items = PanelMenus::actionsMenu(source(textClip("link", "https://example.com/a", created)),
                                                        calls.handlers());
        items += PanelMenus::actionsMenu(source(filesClip("files", {"/tmp/one", "/tmp/two"}, created, thisMac)),
                                         calls.handlers());
        items += PanelMenus::actionsMenu(source(textClip("pinned", "x", created, thisMac, created)), calls.handlers());
        for (const MenuItem& item : items) {
            if (item.role == MenuItem::Role::action)
                item.action();
        }
        // The log follows menu order, with 8 entries for the link, 6 for the files and 7 for the
        // pinned text. The flag given to pin is the state wanted, not the present one: the
        // unpinned link logs "on" and the pinned text "off". Of the two file paths, the first is
        // the one revealed.
        QCOMPARE(calls.log, (QStringList{
                                "choose link", "choose link plain", "choose link copyOnly", "send", "pin link on",
                                "open https://example.com/a", "delete", "settings",
                                "choose files", "choose files copyOnly", "pin files on", "reveal /tmp/one", "delete",
                                "settings",
                                "choose pinned", "choose pinned plain", "choose pinned copyOnly", "send",
                                "pin pinned off", "delete", "settings",
                            }));
    }

    // There is nothing to compare: the test passes when every action returns normally although no
    // handler was set.
    void actionsWithoutHandlersDoNothing()
    {
        for (const MenuItem& item : PanelMenus::actionsMenu(source(textClip("t", "x", created)), {})) {
            if (item.role == MenuItem::Role::action)
                item.action();
        }
    }

    void filterMenuItems()
    {
        // The second argument is the symbol for the phone's filter, and it turns up seventh in the
        // symbols compared below.
        const QList<MenuItem> items = PanelMenus::filterMenu(HistoryFilter::all, "smartphone", {});
        QCOMPARE(titles(items), (QStringList{"All clips", "Pinned", sep, "Text", "Links", "Images", "Files", sep,
                                             "From your Dodu", "From this computer", "Dictations"}));
        QStringList symbols;
        for (const MenuItem& item : items) {
            if (item.role == MenuItem::Role::separator)
                continue;
            symbols.append(item.symbol);
            QVERIFY(item.key.isEmpty());
            QCOMPARE(item.modifiers, 0);
        }
        QCOMPARE(symbols, (QStringList{"square.stack", "pin", "text.alignleft", "link", "photo", "doc", "smartphone",
                                       "laptopcomputer", "waveform"}));
    }

    void filterMenuChecksTheCurrentFilterAlone()
    {
        for (const HistoryFilter current : HistoryFilters::allCases()) {
            // Left unset until an item runs. An item that failed to report its filter would leave
            // the previous one here, and the order compared at the end would then show a repeat.
            std::optional<HistoryFilter> chosen;
            const QList<MenuItem> items =
                PanelMenus::filterMenu(current, "iphone", [&](HistoryFilter filter) { chosen = filter; });
            int checked = 0;
            for (const MenuItem& item : items) {
                if (item.role == MenuItem::Role::separator)
                    continue;
                // Unlike the actions menu, every filter carries a check state, even when it is
                // off. This must be known before the optional is read on the next line.
                QVERIFY(item.checked.has_value());
                if (*item.checked) {
                    ++checked;
                    QCOMPARE(item.title, HistoryFilters::title(current));
                }
            }
            // Together with the title check above, this proves that the current filter is checked
            // and no other is.
            QCOMPARE(checked, 1);
            // Each item chooses its own filter.
            QList<HistoryFilter> order;
            for (const MenuItem& item : items) {
                if (item.role == MenuItem::Role::separator)
                    continue;
                item.action();
                order.append(*chosen);
            }
            // With separators left out, the menu must list the filters in the very order of
            // allCases.
            QCOMPARE(order, HistoryFilters::allCases());
        }
    }

    void places()
    {
        // The expected points are the view's 780 by 500 size less fixed offsets: (550, 460) for
        // the actions and (590, 50) for the filters. Changing the view's size breaks these sums.
        QCOMPARE(PanelMenus::actionsPlace(HistoryView::size), QPoint(780 - 230, 500 - 40));
        QCOMPARE(PanelMenus::filtersPlace(HistoryView::size), QPoint(780 - 190, 50));
    }

    void poppedUpMenuCarriesTheItemsAndGoesWhenClosed()
    {
        QWidget view;
        // The view is set away from the screen's origin so that local and global points differ.
        // With the view at (20, 30), the local point (10, 20) becomes (30, 50) on the screen.
        view.setGeometry(20, 30, 400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        HistoryFilter chosen = HistoryFilter::all;
        const QList<MenuItem> items =
            PanelMenus::filterMenu(HistoryFilter::pinned, "smartphone", [&](HistoryFilter f) { chosen = f; });
        // popUp returns while the menu is still open, so the test can go on to inspect it. The
        // QPointer turns null when the menu is destroyed, which the last check waits for.
        QPointer<QMenu> menu = PanelMenus::popUp(items, view, QPoint(10, 20));
        QVERIFY(menu);
        QCOMPARE(menu->parentWidget(), &view);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), view.mapToGlobal(QPoint(10, 20)));
        const QList<QAction*> actions = menu->actions();
        // One action per item in the same order, so the indices below can be read off the filter
        // menu: 0 is "All clips", 1 "Pinned", 5 "Images", and 2 and 7 are separators.
        QCOMPARE(actions.size(), items.size());
        QVERIFY(actions.at(2)->isSeparator());
        QVERIFY(actions.at(7)->isSeparator());
        QVERIFY(qobject_cast<ActionItem*>(actions.at(0)));
        QVERIFY(actions.at(1)->isCheckable() && actions.at(1)->isChecked());
        QVERIFY(actions.at(0)->isCheckable() && !actions.at(0)->isChecked());
        // Drawn from the design system's glyphs, every filter has its image.
        for (QAction* action : actions)
            QVERIFY(action->isSeparator() || !action->icon().isNull());

        // As a click does: the menu hides first, then the item fires.
        menu->hide();
        // The actions must outlive the hiding. If the menu were destroyed as soon as it hid, this
        // pointer would dangle and the click would be lost, so its removal has to wait for the
        // event loop.
        actions.at(5)->trigger();
        QCOMPARE(chosen, HistoryFilter::images);
        // Runs the event loop until the menu is gone, and fails if that doesn't happen within
        // QTest's time limit.
        QTRY_VERIFY(!menu);
    }

    void drawnShortcutsFollowTheCommandKey()
    {
        const QList<MenuItem> items = PanelMenus::actionsMenu(source(textClip("t", "x", created)), {});
        QWidget view;
        view.resize(400, 300);
        view.show();
        QPointer<QMenu> menu = PanelMenus::popUp(items, view, QPoint(0, 0));
        // The first item of a text clip's menu is "Paste", so its Ctrl+Return must reach the real
        // action too.
        QCOMPARE(menu->actions().at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
        // Items of the actions menu have no symbol, and so they get no icon.
        QVERIFY(menu->actions().at(0)->icon().isNull());
        menu->hide();
        QTRY_VERIFY(!menu);
    }

    void actionItemRunsItsClosure()
    {
        int runs = 0;
        ActionItem item(QStringLiteral("Run"), [&] { ++runs; }, QKeySequence(Qt::CTRL | Qt::Key_R));
        QCOMPARE(item.text(), QStringLiteral("Run"));
        QCOMPARE(item.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        item.trigger();
        // trigger goes through QAction and fire is called directly. Each must run the closure
        // exactly once, which makes two.
        item.fire();
        QCOMPARE(runs, 2);
        // An item without a closure can still be triggered: nothing happens and the count stays at
        // 2.
        item.run = nullptr;
        item.trigger();
        QCOMPARE(runs, 2);
    }
};

int main(int argc, char* argv[])
{
    // Widgets need the application object first. Being declared before the test object, it is also
    // destroyed after it. The number of failures from qExec becomes the exit code.
    QApplication app(argc, argv);
    TestPanelMenus test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPanelMenus.moc"
