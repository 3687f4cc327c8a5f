/*
 * Exercises DictateControl, a dictation button with a chip beside it that opens the menu of
 * styles, over a real AppState. The Control helper counts or lists what the control asks for,
 * while the tests change the state and watch texts, colours and menu entries follow. Requests go
 * out through the state's action table and the look comes back only from the state, so a choice in
 * the menu shows nothing until the state changes. Checks after a live change mostly poll, because
 * the control catches up through the event loop.
 */
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/MenuBar/ChipMenuStyle.h"
#include "PemzoClipboardKit/MenuBar/DictateControl.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// Mac key codes of K and L.
const Hotkey keyK = Hotkey::combo(40, {});
const Hotkey keyL = Hotkey::combo(37, {});

DictationMode mode(const QString& id, const QString& name, const QString& icon)
{
    DictationMode m;
    m.id = id;
    m.name = name;
    m.icon = icon;
    return m;
}

// Of the menu's actions only the styles are checkable, which sets them apart from the dividers and
// the "Styles…" entry.
QList<QAction*> modeEntries(const QMenu* menu)
{
    QList<QAction*> out;
    for (QAction* action : menu->actions()) {
        if (action->isCheckable())
            out.append(action);
    }
    return out;
}

// Returns the first exact match, or null when there is none.
QAction* entryNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Collects all checked ids and not just the first, so a menu with two check marks fails the
// comparison.
QStringList checkedIDs(const QMenu* menu)
{
    QStringList out;
    for (QAction* action : modeEntries(menu)) {
        if (action->isChecked())
            out.append(action->data().toString());
    }
    return out;
}

struct Control {
    Control()
    {
        // The lambdas hold this, so a Control has to stay where it was built; the tests keep it as
        // a local variable.
        state.actions().toggleDictation = [this] { ++toggles; };
        state.actions().selectMode = [this](const QString& id) { selected.append(id); };
        state.actions().openSettingsPage = [this](SettingsPage page) { pages.append(page); };
    }

    // Kept apart from the constructor so that a test can set up the state before the control first
    // reads it. A second call would destroy the earlier control and leave its reference dangling.
    DictateControl& make()
    {
        control = std::make_unique<DictateControl>(state);
        control->resize(320, DictateControl::controlHeight);
        return *control;
    }

    // Declared before the control, so it is still alive while the control is destroyed.
    AppState state;
    int toggles = 0;
    QStringList selected;
    QList<SettingsPage> pages;
    std::unique_ptr<DictateControl> control;
};

} // namespace

class TestDictateControl : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // Key names in hints depend on the keyboard layout, so the tests install their own, under
    // which the two key codes read as K and L. The pointer is cleared again at the end, before the
    // member goes away.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }
    // Runs after each test, even a failed one. Otherwise the reduced motion set by
    // followsTheStateLive would stay on for switchingLooksIsAnimated, which needs a running
    // animation.
    void cleanup() { DivuMotion::setReduceMotion(false); }

    void dictateButton_data()
    {
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<bool>("voiceReady");
        QTest::addColumn<QString>("bindings");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("enabled");
        using Hint = std::optional<QString>;
        // The bindings text is searched for "hold" and "toggle", so "hold+toggle" sets both keys.
        // A hold key is shown as "hold K", a toggle key as plain "L".
        QTest::newRow("idle, hold key wins over toggle") << false << true << "hold+toggle" << "Dictate"
                                                         << Hint("hold K") << "Start dictating (hold K)" << true;
        QTest::newRow("idle, toggle key only")
            << false << true << "toggle" << "Dictate" << Hint("L") << "Start dictating (L)" << true;
        QTest::newRow("idle, no key") << false << true << "none" << "Dictate" << Hint() << "Start dictating" << true;
        // A voice that is not ready disables the button but leaves hint and tooltip as they are.
        QTest::newRow("idle, voice not ready")
            << false << false << "hold+toggle" << "Dictate" << Hint("hold K") << "Start dictating (hold K)" << false;
        QTest::newRow("dictating, no hint") << true << true << "hold+toggle" << "Finish Dictation" << Hint()
                                            << "Finish and insert" << true;
        // A running dictation has to be finishable even when the voice is no longer ready.
        QTest::newRow("dictating, voice not ready: still enabled")
            << true << false << "none" << "Finish Dictation" << Hint() << "Finish and insert" << true;
    }

    void dictateButton()
    {
        QFETCH(bool, dictating);
        QFETCH(bool, voiceReady);
        QFETCH(QString, bindings);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, hint);
        QFETCH(QString, tooltip);
        QFETCH(bool, enabled);
        Control c;
        // The stop key is bound in all rows and must not turn up as a hint, which the "idle, no
        // key" row shows.
        DictationBindings keys{{DictationAction::stop, keyK}};
        if (bindings.contains("hold"))
            keys.insert(DictationAction::hold, keyK);
        if (bindings.contains("toggle"))
            keys.insert(DictationAction::toggle, keyL);
        c.state.setDictationBindings(keys);
        c.state.setDictating(dictating);
        c.state.setVoiceReady(voiceReady);
        DictateControl& control = c.make();
        QAbstractButton* button = control.dictateButton();
        QCOMPARE(button->text(), title);
        QCOMPARE(control.keyHint(), hint);
        QCOMPARE(button->toolTip(), tooltip);
        QCOMPARE(button->isEnabled(), enabled);
        // A click on a disabled button is ignored, so the count stays 0 there.
        button->click();
        QCOMPARE(c.toggles, enabled ? 1 : 0);
    }

    void followsTheStateLive()
    {
        // Set before the state changes, so the looks jump to their end values and can be compared
        // without waiting for an animation.
        DivuMotion::setReduceMotion(true);
        Control c;
        c.state.setVoiceReady(false);
        c.state.setDictationBindings({{DictationAction::hold, keyK}});
        DictateControl& control = c.make();
        QVERIFY(!control.dictateButton()->isEnabled());
        QCOMPARE_COLOR(control.fillColor(), DivuPalette::control().resolve(&control));

        c.state.setDictating(true);
        // Polled because the control follows the state through the event loop; once the title has
        // changed, the rest is compared directly.
        QTRY_COMPARE(control.dictateButton()->text(), DictateControl::finishTitle);
        QVERIFY(control.dictateButton()->isEnabled());
        QCOMPARE(control.keyHint(), std::nullopt);
        // Reduced motion: the recording look at once.
        QCOMPARE(control.recording(), 1.0);
        QCOMPARE_COLOR(control.fillColor(), DivuPalette::amber().resolve(&control));
        QCOMPARE(control.ringColor().alpha(), 0);
        QCOMPARE(control.shadowRadius(), 8.0);
        QCOMPARE(control.shadowOffset(), 1.0);

        c.state.setDictating(false);
        QTRY_COMPARE(control.dictateButton()->text(), DictateControl::dictateTitle);
        QCOMPARE(control.keyHint(), std::optional<QString>("hold K"));
        // The voice was not ready from the start, so the button goes back to disabled as soon as
        // the dictation ends.
        QVERIFY(!control.dictateButton()->isEnabled());
        QCOMPARE(control.recording(), 0.0);
        QCOMPARE(control.ringColor(), DivuPalette::controlEdge().resolve(&control));
        QCOMPARE(control.shadowRadius(), 0.5);
    }

    void switchingLooksIsAnimated()
    {
        Control c;
        DictateControl& control = c.make();
        c.state.setDictating(true);
        // Both steps are polled: first that an animation has begun, then that it ends exactly at
        // 1.0, where the fill is the full amber.
        QTRY_VERIFY(DivuMotion::running(&control, "recording"));
        QTRY_COMPARE(control.recording(), 1.0);
        QCOMPARE_COLOR(control.fillColor(), DivuPalette::amber().resolve(&control));
    }

    void modeChip_data()
    {
        QTest::addColumn<QList<DictationMode>>("modes");
        QTest::addColumn<QString>("selectedID");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("checked");
        const QList<DictationMode> builtIn = DictationMode::builtIn();
        QTest::newRow("a built-in mode") << builtIn << DictationMode::email().id << DictationMode::email().icon
                                         << DictationMode::email().name << QStringList{DictationMode::email().id};
        // An id that no mode has falls back to the name and symbol of Plain, but no entry is
        // checked, since none was chosen.
        QTest::newRow("an id no mode has") << builtIn << "gone" << "text.alignleft" << "Plain" << QStringList();
        QTest::newRow("no modes at all") << QList<DictationMode>() << "plain" << "text.alignleft" << "Plain"
                                         << QStringList();
        // Both modes match the id, yet only the first gives the chip its name and symbol and gets
        // the check mark; "twin" is therefore expected once and not twice.
        QTest::newRow("the first mode with the id")
            << QList<DictationMode>{mode("twin", "First", "envelope"), mode("twin", "Second", "sparkles")} << "twin"
            << "envelope" << "First" << QStringList{"twin"};
    }

    void modeChip()
    {
        QFETCH(QList<DictationMode>, modes);
        QFETCH(QString, selectedID);
        QFETCH(QString, symbol);
        QFETCH(QString, name);
        QFETCH(QStringList, checked);
        Control c;
        c.state.setModes(modes);
        c.state.setSelectedModeID(selectedID);
        DictateControl& control = c.make();
        QCOMPARE(control.modeSymbol(), symbol);
        QCOMPARE(control.modeName(), name);
        ChipMenuStyle* chip = control.modeChip();
        QCOMPARE(chip->toolTip(), "Dictation writes in " + name);
        // The chip shows itself to assistive tools as "Style" with the mode's name as its value,
        // so the choice can be read without opening the menu.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chip);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Style"));
        QCOMPARE(accessible->text(QAccessible::Value), name);

        // One entry per mode, in order, then a divider and "Styles…".
        QStringList names;
        for (const DictationMode& m : modes)
            names.append(m.name);
        QStringList entries;
        for (QAction* action : modeEntries(control.modeMenu()))
            entries.append(action->text());
        QCOMPARE(entries, names);
        QCOMPARE(checkedIDs(control.modeMenu()), checked);
        const QList<QAction*> all = control.modeMenu()->actions();
        // The heading is a separator that carries text, so it cannot be chosen and modeEntries()
        // leaves it out.
        QVERIFY(all.first()->isSeparator());
        QCOMPARE(all.first()->text(), QStringLiteral("Style"));
        QCOMPARE(all.last()->text(), DictateControl::stylesTitle);
        QVERIFY(all.at(all.size() - 2)->isSeparator());
    }

    void choosingAModeWaitsForTheState()
    {
        Control c;
        c.state.setSelectedModeID(DictationMode::plain().id);
        DictateControl& control = c.make();
        QAction* email = entryNamed(control.modeMenu(), DictationMode::email().name);
        QVERIFY(email);
        email->trigger();
        QCOMPARE(c.selected, QStringList{DictationMode::email().id});
        // Gives an early change the chance to show, so that the checks below would catch it.
        QCoreApplication::processEvents();
        // Nothing changes here until the controller updates the state.
        QCOMPARE(control.modeName(), DictationMode::plain().name);
        // Triggering a checkable action flips its own check mark, so the control has to bring the
        // marks back in line with the state.
        QCOMPARE(checkedIDs(control.modeMenu()), QStringList{DictationMode::plain().id});

        c.state.setSelectedModeID(DictationMode::email().id);
        QTRY_COMPARE(control.modeName(), DictationMode::email().name);
        QCOMPARE(control.modeSymbol(), DictationMode::email().icon);
        QCOMPARE(checkedIDs(control.modeMenu()), QStringList{DictationMode::email().id});
    }

    void chipFollowsTheModes()
    {
        Control c;
        // The id is set before a mode with it exists, so the chip first reads Plain. When the
        // modes arrive it finds its match, without the id being set again.
        c.state.setSelectedModeID("mine");
        DictateControl& control = c.make();
        QCOMPARE(control.modeName(), DictateControl::plainName);
        c.state.setModes({mode("mine", "Mine", "envelope")});
        QTRY_COMPARE(control.modeName(), QStringLiteral("Mine"));
        QCOMPARE(modeEntries(control.modeMenu()).size(), 1);
        QCOMPARE(checkedIDs(control.modeMenu()), QStringList{"mine"});
    }

    void stylesOpensTheStylesPage()
    {
        Control c;
        DictateControl& control = c.make();
        entryNamed(control.modeMenu(), DictateControl::stylesTitle)->trigger();
        QCOMPARE(c.pages, QList<SettingsPage>{SettingsPage::styles});
        // The entry sits in the same menu as the modes but must not be taken for a choice of one.
        QVERIFY(c.selected.isEmpty());
    }

    void chipWorksWhileTheButtonIsDisabled()
    {
        Control c;
        c.state.setVoiceReady(false);
        DictateControl& control = c.make();
        control.show();
        QVERIFY(!control.dictateButton()->isEnabled());
        QVERIFY(control.modeChip()->isEnabled());
        control.modeChip()->click();
        // The menu may appear a little after the click, so this polls for it.
        QTRY_VERIFY(control.modeMenu()->isVisible());
        // An open popup takes the mouse and keyboard input, so it is closed before the test ends.
        control.modeMenu()->hide();
    }

    void pressedChipWinsOverHover()
    {
        Control c;
        DictateControl& control = c.make();
        control.show();
        ChipMenuStyle* chip = control.modeChip();
        QCOMPARE(chip->fillColor().alpha(), 0);
        // The pointer stays over the chip during the press below, so hover and pressed hold
        // together and the fill shows which one wins.
        hoverOn(chip);
        QCOMPARE(chip->fillColor(), DivuPalette::raised().resolve(chip));
        const QPoint centre = chip->rect().center();
        QTest::mousePress(chip, Qt::LeftButton, {}, centre);
        QCOMPARE(chip->fillColor(), DivuPalette::selection().resolve(chip));
        // Letting go over the chip completes a click, which opens the menu; it is hidden before
        // the hover is taken away.
        QTest::mouseRelease(chip, Qt::LeftButton, {}, centre);
        QTRY_VERIFY(control.modeMenu()->isVisible());
        control.modeMenu()->hide();
        hoverOff(chip);
        QCOMPARE(chip->fillColor().alpha(), 0);
    }
};

int main(int argc, char** argv)
{
    // Widgets need the application object to exist first. qExec returns 0 when no test failed,
    // which becomes the exit code.
    QApplication app(argc, argv);
    TestDictateControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDictateControl.moc"
