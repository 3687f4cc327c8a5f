/*
 * Checks the tray menu in two stages: the plain list of items that StatusMenu::build makes from a
 * Source, and the QMenu that StatusMenu::draw fills from that list. Most tests stop at the list,
 * where titles, keys and actions can be read without a window. The later ones draw it to check
 * what Qt adds: shortcuts, mnemonics, submenus and key presses. Small helpers make the history and
 * the Source, so a test spells out just the state it varies. Many checks go by position, so a new
 * menu entry shifts the indices they use.
 */
#include "PemzoClipboardKit/Tray/StatusMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace pemzo;

namespace {

// Device and creation time are the same for all clips made here, so any order a test sees comes
// from list position or pin time. Without pinnedAt the clip is unpinned.
HistoryItem textClip(const QString& id, const QString& text, std::optional<qint64> pinnedAt = std::nullopt)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = "Mac";
    item.edit().created = 1'750'000'000'000;
    item.edit().pinnedAt = pinnedAt;
    return item;
}

// Id, title number and list index agree: the clip at index 1 has id "1" and the title "clip 1".
// Its menu key is one higher, "2".
QList<HistoryItem> clips(int count)
{
    QList<HistoryItem> list;
    for (int i = 0; i < count; ++i)
        list.append(textClip(QString::number(i), QStringLiteral("clip %1").arg(i)));
    return list;
}

// The account flag also switches the phone word and the app name, which is why the expected titles
// change from "Quit Pemzo Clipboard" to "Quit Pemzo" along with it.
StatusMenu::Source source(const QList<HistoryItem>& history, bool linked = false, bool account = false)
{
    StatusMenu::Source s;
    s.history = history;
    s.linked = linked;
    s.hasAccount = account;
    s.phoneWord = account ? "phone" : "Dodu";
    s.appName = account ? "Pemzo" : "Pemzo Clipboard";
    return s;
}

// Separators are written as "---", so a whole menu, dividers included, can be compared as one list
// of strings.
QStringList titles(const QList<MenuItem>& items)
{
    QStringList out;
    for (const MenuItem& item : items)
        out.append(item.role == MenuItem::Role::separator ? QStringLiteral("---") : item.title);
    return out;
}

} // namespace

class TestStatusMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tenClipsShowSixWithKeys()
    {
        const auto items = StatusMenu::build(source(clips(10), true), {});
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(items.at(i).title, QStringLiteral("clip %1").arg(i));
            // Keys count from 1 while indices count from 0: clip 0 gets "1" and clip 5 gets "6".
            QCOMPARE(items.at(i).key, QString::number(i + 1));
            QCOMPARE(items.at(i).modifiers, int(MenuItem::command));
            QVERIFY(items.at(i).enabled);
        }
        // The entry right after the sixth clip is already the dictation one, which proves that
        // clips 6 to 9 are left out.
        QCOMPARE(items.at(6).title, StatusMenu::startDictationTitle);
    }

    void wholeMenuInOrder_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("account");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("personal, not linked")
            << false << false
            << QStringList{"No clips yet", "Start Dictation", "Transcribe File…", "Open Clipboard History…", "---",
                           "Link Your Dodu…", "Insights…", "Settings…", "Quit Pemzo Clipboard"};
        QTest::newRow("public, signed out")
            << false << true
            << QStringList{"No clips yet", "Start Dictation", "Transcribe File…", "Open Clipboard History…", "---",
                           "Sign In…", "Insights…", "Settings…", "Quit Pemzo"};
        QTest::newRow("linked")
            << true << true
            << QStringList{"Copy something on your computer or phone", "Start Dictation", "Transcribe File…",
                           "Open Clipboard History…", "---", "Pause Syncing", "Insights…", "Settings…", "Quit Pemzo"};
    }

    void wholeMenuInOrder()
    {
        QFETCH(bool, linked);
        QFETCH(bool, account);
        QFETCH(QStringList, expected);
        const auto items = StatusMenu::build(source({}, linked, account), {});
        QCOMPARE(titles(items), expected);
        // With an empty history the first entry is a hint, not a clip, so it can't be chosen. The
        // loop below expects the rest to be enabled, the separator at index 4 included.
        QVERIFY(!items.first().enabled);
        for (qsizetype i = 1; i < items.size(); ++i)
            QVERIFY(items.at(i).enabled);
        // Index 5 is a shared slot. Unlinked, it holds the bold link or sign-in entry with no
        // check state; linked, it holds the pause entry, not bold, whose check state is present
        // even when it is off.
        const MenuItem& linkItem = items.at(5);
        QCOMPARE(linkItem.bold, !linked);
        QCOMPARE(linkItem.checked.has_value(), linked);
        QCOMPARE(items.last().key, QStringLiteral("q"));
    }

    void pauseItemIsCheckedWhilePaused()
    {
        // The source must be linked, since the unlinked menu has the link entry in place of the
        // pause entry.
        auto s = source(clips(1), true);
        s.paused = true;
        const auto items = StatusMenu::build(s, {});
        const auto pause = std::find_if(items.begin(), items.end(),
                                        [](const MenuItem& i) { return i.title == StatusMenu::pauseSyncingTitle; });
        // QVERIFY returns from the test when it fails, so the end iterator is never dereferenced
        // below.
        QVERIFY(pause != items.end());
        QCOMPARE(pause->checked, std::optional<bool>(true));
    }

    void pinnedShowsTheTwentyPinnedLongestAgo()
    {
        QList<HistoryItem> history;
        // Pinned in reverse order of the history, two at the same moment.
        for (int i = 0; i < 25; ++i)
            history.append(textClip(QString::number(i), QStringLiteral("pin %1").arg(i), 1000 - i));
        // These two have the smallest pin time, 900 against 976 to 1000 for the others, so they
        // must come first although they stand late in the history.
        history.append(textClip("a", "tie first", 900));
        history.append(textClip("b", "tie second", 900));
        history.append(textClip("u", "not pinned"));
        const auto items = StatusMenu::build(source(history), {});
        const auto pinned = std::find_if(items.begin(), items.end(),
                                         [](const MenuItem& i) { return i.title == StatusMenu::pinnedTitle; });
        QVERIFY(pinned != items.end());
        QCOMPARE(pinned->symbol, QStringLiteral("pin"));
        // There are 27 pinned clips, so the seven pinned most recently, pin 0 to pin 6, drop out.
        QCOMPARE(pinned->submenu.size(), 20);
        QCOMPARE(pinned->submenu.at(0).title, QStringLiteral("tie first"));
        // Equal pin times must keep the order of the history, so the sort has to be stable or
        // break ties by position.
        QCOMPARE(pinned->submenu.at(1).title, QStringLiteral("tie second"));
        QCOMPARE(pinned->submenu.at(2).title, QStringLiteral("pin 24"));
        // After the two ties the numbers run downwards: index 2 is pin 24, so index 19 is pin 24 -
        // 17 = 7.
        QCOMPARE(pinned->submenu.at(19).title, QStringLiteral("pin 7"));
        for (const MenuItem& item : pinned->submenu) {
            // The digit keys belong to the clips at the top level; a pinned entry with one would
            // compete with them.
            QVERIFY(item.key.isEmpty());
            QCOMPARE(item.modifiers, 0);
        }
    }

    void noPinnedItemWithoutPins()
    {
        // Without pins the entry is left out altogether, not shown with an empty submenu.
        QVERIFY(!titles(StatusMenu::build(source(clips(3)), {})).contains(StatusMenu::pinnedTitle));
    }

    void clipTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString sixty = QString(60, 'x');
        // The ellipsis counts towards the limit: 45 characters and the mark make 46.
        QTest::newRow("60 characters cut to 46 with an ellipsis") << sixty << QString(45, 'x') + u'\u2026';
        QTest::newRow("46 characters stay whole") << QString(46, 'y') << QString(46, 'y');
        QTest::newRow("only white space reads (blank)") << " \t\n " << "(blank)";
        // The shown title is 67 characters long, well past 46, so the cut does not apply to a lone
        // link. The scheme goes and %20 becomes a space.
        QTest::newRow("a lone link: host, decoded path and query, uncut")
            << "https://example.com/some%20long/path/that/runs/past/the/limit/of/the/menu?q=1"
            << "example.com/some long/path/that/runs/past/the/limit/of/the/menu?q=1";
        QTest::newRow("a link at the root shows its host") << "https://example.com/" << "example.com";
        // Lines are trimmed, blank ones are skipped and the first three that remain are joined.
        // The fourth is dropped without an ellipsis.
        QTest::newRow("lines joined") << "  one\n\n\ttwo  \nthree\nfour" << u"one \u23CE two \u23CE three"_qs;
        // Grapheme clusters count as one: 46 flags are 92 code points.
        QTest::newRow("flags counted as characters")
            << QStringLiteral("\U0001F1EB\U0001F1F7").repeated(47) << QStringLiteral("\U0001F1EB\U0001F1F7").repeated(45) + u'\u2026';
    }

    void clipTitles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        const MenuItem item = StatusMenu::clipItem(textClip("1", text), "1", {});
        QCOMPARE(item.title, title);
    }

    void textClipToolTipIsItsFirst600Characters()
    {
        const MenuItem item = StatusMenu::clipItem(textClip("1", QString(700, 'z')), {}, {});
        // The tool tip has its own, longer limit and gets no ellipsis when cut.
        QCOMPARE(item.toolTip, QString(600, 'z'));
        // Starts as a text clip to get the common fields, then has its kind replaced as a whole.
        HistoryItem image = textClip("2", {});
        image.edit().kind = HistoryItem::Kind::makeImage("f.bin", 10, 20);
        QVERIFY(StatusMenu::clipItem(image, {}, {}).toolTip.isEmpty());
    }

    void historyKey_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("modifiers"); // -1: no key equivalent
        QTest::newRow("missing") << QVariant() << int(MenuItem::control | MenuItem::command);
        QTest::newRow("ctrl-cmd-v") << QVariant("ctrl-cmd-v") << int(MenuItem::control | MenuItem::command);
        QTest::newRow("shift-cmd-v") << QVariant("shift-cmd-v") << int(MenuItem::shift | MenuItem::command);
        QTest::newRow("opt-cmd-v") << QVariant("opt-cmd-v") << int(MenuItem::option | MenuItem::command);
        // A deliberate "off" takes the key away, whereas a missing or unknown value falls back to
        // control and command.
        QTest::newRow("off") << QVariant("off") << -1;
        QTest::newRow("not a choice") << QVariant("hyper-v") << int(MenuItem::control | MenuItem::command);
    }

    void historyKey()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, modifiers);
        auto s = source({});
        // For the "missing" row hotKey keeps its initial state, which is a different case from
        // storing an empty string.
        if (stored.isValid())
            s.hotKey = stored.toString();
        const auto items = StatusMenu::build(s, {});
        const auto history = std::find_if(items.begin(), items.end(),
                                          [](const MenuItem& i) { return i.title == StatusMenu::openHistoryTitle; });
        QVERIFY(history != items.end());
        QCOMPARE(history->key, modifiers < 0 ? QString() : QStringLiteral("v"));
        // The -1 of the "off" row turns into 0 here: no key also means no modifiers.
        QCOMPARE(history->modifiers, std::max(modifiers, 0));
    }

    void actionsReachTheirHandlers()
    {
        QStringList calls;
        StatusMenu::Handlers handlers;
        handlers.choose = [&](const HistoryItem& clip) { calls << "choose " + clip->id; };
        handlers.showLink = [&] { calls << "link"; };
        handlers.quit = [&] { calls << "quit"; };
        // Two clips put "clip 1" at index 1 and Start Dictation, which has no handler here, at
        // index 2. The source is unlinked, so the bold entry searched for below is the link one.
        const auto items = StatusMenu::build(source(clips(2)), handlers);
        items.at(1).action();
        std::find_if(items.begin(), items.end(), [](const MenuItem& i) { return i.bold; })->action();
        items.last().action();
        // An item without a handler does nothing.
        items.at(2).action();
        QCOMPARE(calls, (QStringList{"choose 1", "link", "quit"}));
    }

    void drawnMenuCarriesTheData()
    {
        QList<HistoryItem> history = clips(2);
        // Pinning a clip adds it to the submenu but does not take it out of the main list, so
        // "clip 0" is expected in both.
        history[0].edit().pinnedAt = 5;
        QMenu menu;
        StatusMenu::draw(StatusMenu::build(source(history, true), {}), menu);
        StatusMenu::draw(StatusMenu::build(source(history, true), {}), menu); // rebuilt, not added to
        const QList<QAction*> actions = menu.actions();
        // Two clips, Pinned, three dictation, transcription and history entries, a separator and
        // four entries below it make 11. A second draw that appended would give 22.
        QCOMPARE(actions.size(), 11);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("clip 0"));
        // Keys of the open menu are Ctrl's; the history hot key is the desktop's, with Super.
        QCOMPARE(actions.at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
        QCOMPARE(actions.at(2)->text(), StatusMenu::pinnedTitle);
        QVERIFY(actions.at(2)->menu());
        QCOMPARE(actions.at(2)->menu()->actions().size(), 1);
        // In the global hot key, command becomes Super (Qt's META) and control stays Ctrl. In the
        // open menu above, command became Ctrl instead.
        QCOMPARE(actions.at(5)->shortcut(), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_V));
        // Qt shows the text after a tab in the shortcut column, so the menu reads "Super" there.
        QCOMPARE(actions.at(5)->text(), StatusMenu::openHistoryTitle + QStringLiteral("\tCtrl+Super+V"));
        QVERIFY(actions.at(6)->isSeparator());
        QVERIFY(actions.at(7)->isCheckable());
        QCOMPARE(actions.at(9)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(actions.at(10)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // The search finds one submenu from each of the two draws.
        QCOMPARE(menu.findChildren<QMenu*>().size(), 1 + 1); // the old submenu goes later
    }

    // The meaning of two modifiers depends on the global flag. Global: control is Ctrl and command
    // is Super. In the open menu they swap: command is Ctrl and control is Super.
    void keyLabels_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("global");
        QTest::addColumn<QString>("label");
        QTest::newRow("a clip while the menu is open") << int(MenuItem::command) << false << "Ctrl+1";
        QTest::newRow("the history hot key") << int(MenuItem::control | MenuItem::command) << true << "Ctrl+Super+1";
        QTest::newRow("shift and option") << int(MenuItem::shift | MenuItem::option | MenuItem::command) << true
                                          << "Alt+Shift+Super+1";
        QTest::newRow("control in the open menu is Super") << int(MenuItem::control) << false << "Super+1";
    }

    void keyLabels()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, global);
        QFETCH(QString, label);
        MenuItem item;
        item.key = QStringLiteral("1");
        item.modifiers = modifiers;
        item.global = global;
        QCOMPARE(StatusMenu::keyLabel(item), label);
        // Qt's own name for the Super key must not leak into a label.
        QVERIFY(!label.contains(QStringLiteral("Meta")));
    }

    // A link's "&" is no mnemonic: the title shows as it is.
    void ampersandInATitleSurvives()
    {
        HistoryItem link;
        link.edit().id = QStringLiteral("l");
        link.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("https://example.com/?query=1&lang=en"));
        QMenu menu;
        StatusMenu::draw(StatusMenu::build(source({link}), {}), menu);
        QAction* action = menu.actions().first();
        // An unescaped "&" before "lang" would make Alt+L a mnemonic and hide the character.
        QCOMPARE(QKeySequence::mnemonic(action->text()), QKeySequence());
        // Qt derives iconText from the text with the mnemonic marks taken out, so it gives back
        // the title with its single ampersand. The slash of the root path is gone even though a
        // query follows.
        QCOMPARE(action->iconText(), QStringLiteral("example.com?query=1&lang=en"));
    }

    // The keys the menu shows work while it is open.
    void ctrlDigitChoosesAClipWhileTheMenuIsOpen()
    {
        QStringList chosen;
        StatusMenu::Handlers handlers;
        handlers.choose = [&](const HistoryItem& clip) { chosen << clip->id; };
        QMenu menu;
        StatusMenu::draw(StatusMenu::build(source(clips(3)), handlers), menu);
        // Unlike exec, popup returns at once, so the test can go on and send the key.
        menu.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // The key goes to the native window, which must be exposed first, so that it takes the
        // route of a real key press through shortcut handling. Ctrl+2 stands for index 1, hence
        // the id "1" below.
        QTest::keyClick(menu.windowHandle(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(chosen, QStringList{"1"});
        QVERIFY(!menu.isVisible());
    }
};

QTEST_MAIN(TestStatusMenu)
#include "TestStatusMenu.moc"
