/*
 * Checks the path from a key press to its effect on the history panel, in two halves. First a key,
 * its text and its modifiers are turned into a PanelKey, or into nothing when the press is no
 * command. Then HistoryModel::handle carries out a PanelKey and returns whether it consumed it.
 * The model acts through callbacks that makeModel replaces with ones appending a line to m_calls,
 * so a test compares that list, the selection and the toast. Toasts expire on the fake clock,
 * which moves just when a test advances it.
 */
#include "PemzoClipboardKit/History/HistoryModel.h"

#include "PemzoClipboardKit/HistoryTestItems.h"
#include "Support/FakeClock.h"

#include <QKeyEvent>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using K = PanelKeyInput::Key;
using T = PanelKey::Type;

// Separate bits, so that a row can combine modifiers with | and input can test each by itself.
enum Mod { none = 0, shift = 1, control = 2, option = 4, command = 8 };

PanelKeyInput input(K key, const QString& text = {}, int mods = none)
{
    PanelKeyInput in;
    in.key = key;
    in.text = text;
    in.shift = mods & shift;
    in.control = mods & control;
    in.option = mods & option;
    in.command = mods & command;
    return in;
}

// Turns a command into a short text that a data row can state, such as "enter(1,0)" or "number3";
// "none" means the press is no command.
QString describe(const std::optional<PanelKey>& key)
{
    if (!key)
        return QStringLiteral("none");
    // Indexed by the integer value of PanelKey::Type, so the names must stand in the order of its
    // enumerators; one added in the middle would shift the names after it.
    static const QStringList names{"enter", "number", "up", "down", "pageUp", "pageDown", "top", "bottom", "escape",
                                   "nextFilter", "previousFilter", "pin", "send", "delete", "undo", "copy", "open",
                                   "actions", "settings"};
    QString name = names[int(key->type)];
    // The two flags print as 0 or 1, plain first: "enter(0,1)" pastes nothing plain but is copy
    // only.
    if (key->type == T::enter)
        name += QStringLiteral("(%1,%2)").arg(key->plain).arg(key->copyOnly);
    if (key->type == T::number)
        name += QString::number(key->number);
    return name;
}

} // namespace

class TestHistoryCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<HistoryModel> m_model;
    QStringList m_calls;
    bool m_undoResult = true;

    // Gives a test a new clock and model and clears what the last one recorded. The callbacks are
    // in place before the items are set, so nothing the model calls can go unrecorded.
    void makeModel(const QList<HistoryItem>& items)
    {
        m_clock = std::make_unique<FakeClock>();
        // One fake clock fills both clock parameters, so advancing it moves the time and the
        // pending timers together.
        m_model = std::make_unique<HistoryModel>(thisMac, *m_clock, *m_clock);
        m_calls.clear();
        m_undoResult = true;
        HistoryModel::Actions& a = m_model->actions;
        a.choose = [this](const HistoryItem& item, bool plain, bool copyOnly) {
            m_calls.append(QStringLiteral("choose %1 %2 %3").arg(item->id).arg(plain).arg(copyOnly));
        };
        a.send = [this](const HistoryItem& item) { m_calls.append("send " + item->id); };
        a.deleteClip = [this](const HistoryItem& item) { m_calls.append("delete " + item->id); };
        // The result matters to handle: false makes it report the key as not consumed and leave
        // the message up.
        a.undo = [this] {
            m_calls.append("undo");
            return m_undoResult;
        };
        a.pin = [this](const HistoryItem& item, bool pin) {
            m_calls.append(QStringLiteral("pin %1 %2").arg(item->id).arg(pin));
        };
        a.open = [this](const QUrl& url) { m_calls.append("open " + url.toString()); };
        a.close = [this] { m_calls.append("close"); };
        a.showActions = [this] { m_calls.append("actions"); };
        a.openSettings = [this] { m_calls.append("settings"); };
        // Dictation text is copied through its own set of actions, which lets a test tell it from
        // a "choose".
        m_model->dictationActions.copy = [this](const QString& text) { m_calls.append("copy text " + text); };
        m_model->setItems(items);
    }

    // Newest first, with falling times; "a" alone is a link, which the open and filter tests rely
    // on.
    QList<HistoryItem> threeClips() const
    {
        return {textClip("a", "https://example.com/x", 300), textClip("b", "second", 200), textClip("c", "third", 100)};
    }

private slots:
    void keyMapping_data()
    {
        QTest::addColumn<PanelKeyInput>("in");
        QTest::addColumn<bool>("fieldSelection");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<QString>("command");
        QTest::newRow("return") << input(K::returnKey) << false << false << "enter(0,0)";
        // Return and keypad Enter give the same command; Option sets the plain flag and Shift the
        // copy-only flag.
        QTest::newRow("option return is plain") << input(K::returnKey, {}, option) << false << false << "enter(1,0)";
        QTest::newRow("shift keypad enter copies") << input(K::keypadEnter, {}, shift) << false << false << "enter(0,1)";
        QTest::newRow("tab") << input(K::tab) << false << false << "nextFilter";
        QTest::newRow("shift tab") << input(K::tab, {}, shift) << false << false << "previousFilter";
        QTest::newRow("command delete") << input(K::deleteKey, {}, command) << false << false << "delete";
        // Without Command the key is no panel command, so it stays free for editing the search
        // text.
        QTest::newRow("delete alone") << input(K::deleteKey) << false << false << "none";
        // Escape is recognised whatever modifiers are held, here Command and Shift together.
        QTest::newRow("escape") << input(K::escape, {}, command | shift) << false << false << "escape";
        QTest::newRow("page up") << input(K::pageUp) << false << false << "pageUp";
        QTest::newRow("page down") << input(K::pageDown) << false << false << "pageDown";
        QTest::newRow("up") << input(K::up) << false << false << "up";
        QTest::newRow("command up") << input(K::up, {}, command) << false << false << "top";
        QTest::newRow("down") << input(K::down) << false << false << "down";
        QTest::newRow("command down") << input(K::down, {}, command) << false << false << "bottom";
        QTest::newRow("control p") << input(K::other, "p", control) << false << false << "up";
        QTest::newRow("control n") << input(K::other, "n", control) << false << false << "down";
        QTest::newRow("control x") << input(K::other, "x", control) << false << false << "none";
        // Control-P and Control-N count just with Control by itself; adding Command yields neither
        // "up" nor "pin".
        QTest::newRow("control command p") << input(K::other, "p", control | command) << false << false << "none";
        QTest::newRow("plain letter") << input(K::other, "p") << false << false << "none";
        QTest::newRow("command 3") << input(K::other, "3", command) << false << false << "number3";
        // Digits name rows counted from 1, so 0 has no row to stand for.
        QTest::newRow("command 0") << input(K::other, "0", command) << false << false << "none";
        QTest::newRow("shifted digit") << input(K::other, "#", command | shift) << false << false << "none";
        // Option held along with Command does not stop the pin command, whereas Shift does stop
        // undo below.
        QTest::newRow("command p") << input(K::other, "p", command | option) << false << false << "pin";
        QTest::newRow("command s") << input(K::other, "s", command) << false << false << "send";
        QTest::newRow("command z") << input(K::other, "z", command) << false << false << "undo";
        // Shift turns the shortcut into something other than undo, usually redo, so it must not
        // run undo.
        QTest::newRow("command shift z") << input(K::other, "z", command | shift) << false << false << "none";
        QTest::newRow("command c") << input(K::other, "c", command) << false << false << "copy";
        // With text selected in the search field, Command-C belongs to the field and not to the
        // selected clip.
        QTest::newRow("command c, field selection") << input(K::other, "c", command) << true << false << "none";
        QTest::newRow("command o") << input(K::other, "o", command) << false << false << "open";
        QTest::newRow("command k") << input(K::other, "k", command) << false << false << "actions";
        QTest::newRow("command comma") << input(K::other, ",", command) << false << false << "settings";
        QTest::newRow("command w") << input(K::other, "w", command) << false << false << "escape";
        QTest::newRow("command q") << input(K::other, "q", command) << false << false << "none";
        // During input method composition Return and Escape confirm or cancel the composed text,
        // so neither may reach the panel.
        QTest::newRow("composing return") << input(K::returnKey) << false << true << "none";
        QTest::newRow("composing escape") << input(K::escape) << false << true << "none";
    }
    void keyMapping()
    {
        QFETCH(PanelKeyInput, in);
        QFETCH(bool, fieldSelection);
        QFETCH(bool, composing);
        QFETCH(QString, command);
        QCOMPARE(describe(PanelKey::from(in, fieldSelection, composing)), command);
    }

    // Shows how Qt's modifiers are read: Ctrl as command, Meta as control and Alt as option. The
    // modifiers travel as plain integers in the table and are cast back when the event is built.
    void qtKeyEvents_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("command");
        QTest::newRow("Ctrl is command") << int(Qt::Key_P) << int(Qt::ControlModifier) << "pin";
        QTest::newRow("Meta is control") << int(Qt::Key_P) << int(Qt::MetaModifier) << "up";
        QTest::newRow("Alt is option") << int(Qt::Key_Return) << int(Qt::AltModifier) << "enter(1,0)";
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, and not as Key_Tab with Shift.
        QTest::newRow("Backtab is Shift-Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "previousFilter";
        QTest::newRow("Backspace is Delete") << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "delete";
        QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << "none";
        // With Shift held Qt may deliver the shifted symbol's key code, which must not be taken
        // for the digit 1.
        QTest::newRow("Ctrl+Shift+1 gives !") << int(Qt::Key_Exclam) << int(Qt::ControlModifier | Qt::ShiftModifier) << "none";
        QTest::newRow("Ctrl+2") << int(Qt::Key_2) << int(Qt::ControlModifier) << "number2";
        QTest::newRow("Ctrl+comma") << int(Qt::Key_Comma) << int(Qt::ControlModifier) << "settings";
        // Key_Enter arrives with KeypadModifier set; that modifier must not be read as one of the
        // four the commands know.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "enter(0,0)";
    }
    void qtKeyEvents()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, command);
        // No text is given to the event, so letters, digits and the comma have to be recognised
        // from the key code.
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(describe(PanelKey::from(PanelKeyInput::fromEvent(event), false, false)), command);
    }

    // What each command does with "b" selected out of three clips, and whether it is consumed.
    void commands_data()
    {
        QTest::addColumn<PanelKey>("key");
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("calls");
        // An empty string stands for no selection, as the test reads a missing ID as one.
        QTest::addColumn<QString>("selection");
        QTest::newRow("up") << PanelKey::make(T::up) << true << true << "" << "a";
        QTest::newRow("down") << PanelKey::make(T::down) << true << true << "" << "c";
        // A page is longer than this list, so the move from "b" stops at the end row and does not
        // wrap.
        QTest::newRow("page up stops at the top") << PanelKey::make(T::pageUp) << true << true << "" << "a";
        QTest::newRow("page down stops at the end") << PanelKey::make(T::pageDown) << true << true << "" << "c";
        QTest::newRow("top") << PanelKey::make(T::top) << true << true << "" << "a";
        QTest::newRow("bottom") << PanelKey::make(T::bottom) << true << true << "" << "c";
        QTest::newRow("escape closes") << PanelKey::make(T::escape) << true << true << "close" << "b";
        // The 1 is the wanted state, pinned, because "b" is not pinned yet; pinTogglesOff covers
        // the opposite.
        QTest::newRow("pin") << PanelKey::make(T::pin) << true << true << "pin b 1" << "b";
        // The key is still consumed with nothing selected, though no action runs; copy below
        // differs in this.
        QTest::newRow("pin without selection") << PanelKey::make(T::pin) << false << true << "" << "";
        QTest::newRow("send") << PanelKey::make(T::send) << true << true << "send b" << "b";
        // The selection moves to the row below at once, although the callback here just records
        // the call and the clip stays in the list.
        QTest::newRow("delete") << PanelKey::make(T::deleteClip) << true << true << "delete b" << "c";
        // With no message offering Undo the key is handed back unconsumed and the undo action is
        // not called.
        QTest::newRow("undo without a message") << PanelKey::make(T::undo) << true << false << "" << "b";
        // Copying a clip is a choice with copyOnly set, the same call that Shift-Return leads to.
        QTest::newRow("copy") << PanelKey::make(T::copy) << true << true << "choose b 0 1" << "b";
        QTest::newRow("copy without selection") << PanelKey::make(T::copy) << false << false << "" << "";
        QTest::newRow("open without a link") << PanelKey::make(T::open) << true << true << "" << "b";
        QTest::newRow("actions") << PanelKey::make(T::actions) << true << true << "actions" << "b";
        QTest::newRow("settings") << PanelKey::make(T::settings) << true << true << "settings" << "b";
        // Chooses the third row directly; the selection stays on "b".
        QTest::newRow("number 3") << PanelKey::numbered(3) << true << true << "choose c 0 0" << "b";
        // A number with no row behind it is swallowed without choosing anything.
        QTest::newRow("number beyond the list") << PanelKey::numbered(5) << true << true << "" << "b";
        QTest::newRow("enter") << PanelKey::enter(true, false) << true << true << "choose b 1 0" << "b";
        QTest::newRow("enter without selection") << PanelKey::enter(false, false) << false << true << "" << "";
    }
    void commands()
    {
        QFETCH(PanelKey, key);
        QFETCH(bool, withSelection);
        QFETCH(bool, consumed);
        QFETCH(QString, calls);
        QFETCH(QString, selection);
        makeModel(threeClips());
        // Set outright in both cases, since setItems has already selected a row by itself.
        m_model->setSelectedID(withSelection ? std::optional<QString>("b") : std::nullopt);
        QCOMPARE(m_model->handle(key), consumed);
        QCOMPARE(m_calls.join(u';'), calls);
        QCOMPARE(m_model->selectedID().value_or(QString()), selection);
    }

    // Relies on the first clip, "a", being selected as soon as the items are set.
    void openCallsTheLink()
    {
        makeModel(threeClips());
        QVERIFY(m_model->handle(PanelKey::make(T::open)));
        QCOMPARE(m_calls, QStringList{"open https://example.com/x"});
    }

    // With nothing selected a move counts from just outside the list. Page down takes eight rows
    // from the top and lands on index 7, page up eight from the bottom, 20 - 8 = 12; a shorter
    // list stops the move at its far end, index 4 or 0 of five.
    void moveWithoutSelection_data()
    {
        QTest::addColumn<PanelKey>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("selection");
        QTest::newRow("down selects the first") << PanelKey::make(T::down) << 20 << "c0";
        QTest::newRow("up selects the last") << PanelKey::make(T::up) << 20 << "c19";
        QTest::newRow("page down selects the eighth") << PanelKey::make(T::pageDown) << 20 << "c7";
        QTest::newRow("page down with fewer") << PanelKey::make(T::pageDown) << 5 << "c4";
        QTest::newRow("page up selects the eighth from the end") << PanelKey::make(T::pageUp) << 20 << "c12";
        QTest::newRow("page up with fewer") << PanelKey::make(T::pageUp) << 5 << "c0";
    }
    void moveWithoutSelection()
    {
        QFETCH(PanelKey, key);
        QFETCH(int, count);
        QFETCH(QString, selection);
        makeModel(numberedClips(count, 1'000'000));
        // Takes away the selection that setItems made, which would otherwise be the starting point
        // of the move.
        m_model->setSelectedID(std::nullopt);
        QVERIFY(m_model->handle(key));
        QCOMPARE(m_model->selectedID(), selection);
    }

    void movingPastTheBuiltRowsBuildsMore()
    {
        makeModel(numberedClips(1000, 10'000'000));
        // The last row of the first page of 400, so one step down needs a row that is not built
        // yet.
        m_model->setSelectedID(QStringLiteral("c399"));
        QVERIFY(m_model->handle(PanelKey::make(T::down)));
        // Going to row 400 adds a whole page, 400 + 400, and not a single row.
        QCOMPARE(m_model->visible().size(), 800);
        QCOMPARE(m_model->selectedID(), QString("c400"));
        QVERIFY(m_model->handle(PanelKey::make(T::bottom)));
        QCOMPARE(m_model->visible().size(), 1000);
        QCOMPARE(m_model->selectedID(), QString("c999"));
        QVERIFY(m_model->handle(PanelKey::make(T::top)));
        QCOMPARE(m_model->selectedID(), QString("c0"));
    }

    // Each press undoes one thing, the query before the filter, and closes the panel when neither
    // is set. The links filter has to survive the first press, and no close may be called before
    // the third.
    void escapeClearsSearchThenFilterThenCloses()
    {
        makeModel(threeClips());
        m_model->setFilter(HistoryFilter::links);
        m_model->setQuery("example");
        QVERIFY(m_model->handle(PanelKey::make(T::escape)));
        QCOMPARE(m_model->query(), QString());
        QCOMPARE(m_model->filter(), HistoryFilter::links);
        QVERIFY(m_model->handle(PanelKey::make(T::escape)));
        QCOMPARE(m_model->filter(), HistoryFilter::all);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(m_model->handle(PanelKey::make(T::escape)));
        QCOMPARE(m_calls, QStringList{"close"});
    }

    // Dictations is the last filter and all the first, so a step past either end comes out at the
    // other; a further step back from dictations reaches mac.
    void filterStepsWrap()
    {
        makeModel(threeClips());
        m_model->setFilter(HistoryFilter::dictations);
        QVERIFY(m_model->handle(PanelKey::make(T::nextFilter)));
        QCOMPARE(m_model->filter(), HistoryFilter::all);
        QVERIFY(m_model->handle(PanelKey::make(T::previousFilter)));
        QCOMPARE(m_model->filter(), HistoryFilter::dictations);
        QVERIFY(m_model->handle(PanelKey::make(T::previousFilter)));
        QCOMPARE(m_model->filter(), HistoryFilter::mac);
    }

    void pinTogglesOff()
    {
        // The last argument is the time it was pinned, so the command has to ask for unpinning,
        // shown by the 0.
        makeModel({textClip("p", "pinned", 5, thisMac, 4)});
        m_model->setSelectedID(QStringLiteral("p"));
        QVERIFY(m_model->handle(PanelKey::make(T::pin)));
        QCOMPARE(m_calls, QStringList{"pin p 0"});
    }

    void deleteSelectsNeighbour_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("selection");
        QTest::newRow("middle selects the one below") << QStringList{"a", "b", "c"} << "b" << "c";
        QTest::newRow("last selects the one above") << QStringList{"a", "b", "c"} << "c" << "b";
        QTest::newRow("only clip leaves no selection") << QStringList{"a"} << "a" << "";
    }
    // The model picks the new selection when it handles the key, without waiting for the clip to
    // leave the list. It prefers the row below, then the one above, and ends with none if the
    // deleted clip was alone.
    void deleteSelectsNeighbour()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, deleted);
        QFETCH(QString, selection);
        QList<HistoryItem> items;
        // The size is read before the clip is added, so the times run 100, 99, 98 and the list is
        // newest first.
        for (const QString& id : ids)
            items.append(textClip(id, "text " + id, 100 - items.size()));
        makeModel(items);
        m_model->setSelectedID(deleted);
        QVERIFY(m_model->handle(PanelKey::make(T::deleteClip)));
        QCOMPARE(m_calls, QStringList{"delete " + deleted});
        QCOMPARE(m_model->selectedID().value_or(QString()), selection);
        QCOMPARE(m_model->toast(), (HistoryModel::Toast{"Deleted “text " + deleted + "”", true}));
    }

    void deletedMessageCutsTitle()
    {
        makeModel({textClip("long", QString(40, u'w'), 1)});
        QVERIFY(m_model->handle(PanelKey::make(T::deleteClip)));
        // A title of 40 characters is cut to its first 27 and an ellipsis, 28 in all.
        QCOMPARE(m_model->toast()->text, "Deleted “" + QString(27, u'w') + "…”");
    }

    void toastTimings_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<double>("seconds");
        QTest::newRow("with Undo") << true << 6.0;
        QTest::newRow("without Undo") << false << 2.5;
    }
    // A message with Undo stays 6 s and one without 2.5 s. It must still show 0.01 s before its
    // time and be gone once that time is reached.
    void toastTimings()
    {
        QFETCH(bool, undo);
        QFETCH(double, seconds);
        makeModel({});
        m_model->flash("Hello", undo);
        m_clock->advance(seconds - 0.01);
        QCOMPARE(m_model->toast(), (HistoryModel::Toast{"Hello", undo}));
        m_clock->advance(0.01);
        QCOMPARE(m_model->toast(), std::nullopt);
    }

    // The second message gets its full 2.5 s, counted from when it appears at 3 s: it still shows
    // at 5.4 s and is gone at 5.5 s.
    void secondMessageReplacesFirst()
    {
        makeModel({});
        m_model->flash("First", true);
        m_clock->advance(3);
        m_model->flash("Second", false);
        QCOMPARE(m_model->toast()->text, QString("Second"));
        m_clock->advance(2.4);
        QCOMPARE(m_model->toast()->text, QString("Second"));
        m_clock->advance(0.1);
        QCOMPARE(m_model->toast(), std::nullopt);
        // The first message would have ended at 6 s; no timer may be left over from it to clear a
        // later message early.
        QCOMPARE(m_clock->pendingCount(), 0);
    }

    // Undo runs just while a message offers it, and the message goes away just when the action
    // succeeds.
    void undo()
    {
        makeModel(threeClips());
        m_model->flash("Sent", false);
        QVERIFY(!m_model->handle(PanelKey::make(T::undo)));
        QVERIFY(m_calls.isEmpty());

        m_model->flash("Deleted", true);
        // A failed undo leaves the key unconsumed and the message standing, so that it can be
        // tried again.
        m_undoResult = false;
        QVERIFY(!m_model->handle(PanelKey::make(T::undo)));
        QCOMPARE(m_model->toast()->text, QString("Deleted"));

        m_undoResult = true;
        QVERIFY(m_model->handle(PanelKey::make(T::undo)));
        QCOMPARE(m_model->toast(), std::nullopt);
        QCOMPARE(m_clock->pendingCount(), 0);
    }

    // Sending an image and a text each has its own message. A dictation is sent without one from
    // the model, while files and clips on an unlinked model consume the key but are not sent.
    void sendMessages()
    {
        makeModel({imageClip("img", 4, 4, 30), filesClip("f", {"/a"}, 20), textClip("t", "x", 10)});
        m_model->setDictations({dictationItem("d", "words", 5)});
        const QString phone = m_model->phoneName();

        m_model->setSelectedID(QStringLiteral("img"));
        QVERIFY(m_model->handle(PanelKey::make(T::send)));
        QCOMPARE(m_model->toast()->text, "Image sent to your " + phone);
        m_model->setSelectedID(QStringLiteral("t"));
        QVERIFY(m_model->handle(PanelKey::make(T::send)));
        QCOMPARE(m_model->toast(), (HistoryModel::Toast{"Sent to your " + phone, false}));

        // Lets the last message run out, so that an empty toast afterwards means no new one was
        // shown.
        m_clock->advance(10);
        m_model->setSelectedID(QStringLiteral("dictation-d"));
        QVERIFY(m_model->handle(PanelKey::make(T::send)));
        QCOMPARE(m_model->toast(), std::nullopt); // the send action's own notice stands
        m_model->setSelectedID(QStringLiteral("f"));
        QVERIFY(m_model->handle(PanelKey::make(T::send)));
        // From here on no phone is linked; the key is still consumed, but "t" is not sent a second
        // time.
        m_model->linked = false;
        m_model->setSelectedID(QStringLiteral("t"));
        QVERIFY(m_model->handle(PanelKey::make(T::send)));
        QCOMPARE(m_model->toast(), std::nullopt);
        QCOMPARE(m_calls, (QStringList{"send img", "send t", "send dictation-d"}));
    }

    // The clip engine's undo can't bring a dictation back: no Undo is offered.
    void deletingDictationOffersNoUndo()
    {
        makeModel({});
        m_model->setDictations({dictationItem("d", "spoken words", 5)});
        m_model->setSelectedID(QStringLiteral("dictation-d"));
        QVERIFY(m_model->handle(PanelKey::make(T::deleteClip)));
        QCOMPARE(m_model->toast(), (HistoryModel::Toast{"Deleted “spoken words”", false}));
        // Without an Undo offer the key is refused before the undo action is reached, so the
        // delete stays the sole call.
        QVERIFY(!m_model->handle(PanelKey::make(T::undo)));
        QCOMPARE(m_calls, QStringList{"delete dictation-d"});
    }

    // Copying a dictation copies its text; choosing would type it into the front app.
    void copyingDictationCopiesText_data()
    {
        QTest::addColumn<PanelKey>("key");
        QTest::newRow("command c") << PanelKey::make(T::copy);
        QTest::newRow("shift return") << PanelKey::enter(false, true);
    }
    void copyingDictationCopiesText()
    {
        QFETCH(PanelKey, key);
        makeModel({});
        m_model->setDictations({dictationItem("d", "spoken words", 5)});
        m_model->setSelectedID(QStringLiteral("dictation-d"));
        QVERIFY(m_model->handle(key));
        QCOMPARE(m_calls, QStringList{"copy text spoken words"});
    }

    // Reset brings the panel back to its opening state: no query, the all filter, the Command key
    // not held, a fresh time and a selected row.
    void reset()
    {
        makeModel({textClip("pin", "p", 50, thisMac, 1), textClip("a", "a", 40), textClip("b", "b", 30)});
        m_model->setQuery("b");
        m_model->setFilter(HistoryFilter::text);
        m_model->commandHeld = true;
        // Moves the clock on, so that now equals it afterwards just if reset reads the time again.
        m_clock->advance(100);
        const int tick = m_model->focusTick;
        m_model->reset();
        QCOMPARE(m_model->query(), QString());
        QCOMPARE(m_model->filter(), HistoryFilter::all);
        QVERIFY(!m_model->commandHeld);
        // Browsing starts on the first clip that is not pinned, so "pin" is passed over although
        // it stands on top.
        QCOMPARE(m_model->selectedID(), QString("a"));
        // A counter and not a flag, so that each reset is a change to anyone watching it.
        QCOMPARE(m_model->focusTick, tick + 1);
        QCOMPARE(m_model->now.toMSecsSinceEpoch(), m_clock->nowMillis());
    }
};

QTEST_GUILESS_MAIN(TestHistoryCommands)
#include "TestHistoryCommands.moc"
