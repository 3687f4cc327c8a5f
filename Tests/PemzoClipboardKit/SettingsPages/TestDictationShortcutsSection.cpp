/*
 * Checks the settings section that shows and records the dictation shortcuts. Most tests put
 * bindings, taken shortcuts or key-watching flags into an AppState and read the hints and notes
 * the section derives from them; settle() must run between a change and the look at a section that
 * already exists. Recording goes the other way: a key press in a field becomes a call that
 * RecordingActions notes down, while the bindings in the state stay as they were. The keyboard
 * layout is process-wide and is replaced for the whole run.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/SettingsPages/DictationShortcutsSection.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QKeyEvent>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using M = ModifierKey;
using A = DictationAction;

constexpr quint32 xEscape = 9;

void settle() { QCoreApplication::processEvents(); }

// Sends press and release straight to the widget, so it needs neither focus nor a shown window.
// Qt's own key is unknown and there is no text, which leaves the native scan code to tell keys
// apart.
void press(QWidget* widget, quint32 x11)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, x11, 0, 0);
        QCoreApplication::sendEvent(widget, &event);
    }
}

const Hotkey optionSpace = Hotkey::combo(49, {M::leftOption});
const Hotkey controlK = Hotkey::combo(40, {M::leftControl});

// Gives every action the same chord. The map is keyed by action, so equal hotkeys don't displace
// one another, and none of them raises the accessibility note: a test can replace one binding and
// know that a note comes from it.
DictationBindings chordsOnly()
{
    DictationBindings bindings;
    for (A action : DictationActions::allCases)
        bindings.insert(action, controlK);
    return bindings;
}

} // namespace


class TestDictationShortcutsSection : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // The layout is a member so that it outlives the tests that use it; cleanupTestCase clears the
    // pointer before the object goes.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    void groups()
    {
        QCOMPARE(DictationShortcutsSection::mainGroup(), (QList<A>{A::hold, A::toggle, A::cancel, A::switchMode}));
        QCOMPARE(DictationShortcutsSection::moreGroup(), (QList<A>{A::stop, A::stopRaw, A::reinsert}));
        AppState state;
        DictationShortcutsSection section(state);
        QCOMPARE(section.more()->title(), QStringLiteral("More shortcuts"));
        for (A action : DictationShortcutsSection::moreGroup())
            QCOMPARE(section.row(action)->parentWidget(), section.more()->content());
        QCOMPARE(section.row(A::hold)->labelText()->text(), QStringLiteral("Hold to talk"));
        QCOMPARE(section.recorder(A::hold)->hotkey(), std::optional(state.dictationBindings().value(A::hold)));
        // Stop has no default binding, so its recorder starts empty.
        QCOMPARE(section.recorder(A::stop)->hotkey(), std::optional<Hotkey>());
    }

    void clashes_data()
    {
        QTest::addColumn<QSet<A>>("taken");
        QTest::addColumn<bool>("forcedOpen");
        QTest::newRow("nothing taken") << QSet<A>{} << false;
        for (A action : DictationActions::allCases) {
            // A hint in a folded group would go unseen, so a taken shortcut from there forces
            // "More shortcuts" open; one from the main group does not.
            const bool more = DictationShortcutsSection::moreGroup().contains(action);
            QTest::addRow("%s taken", qPrintable(DictationActions::rawValue(action))) << QSet<A>{action} << more;
        }
    }

    void clashes()
    {
        QFETCH(QSet<A>, taken);
        QFETCH(bool, forcedOpen);
        AppState state;
        DictationBindings bindings = state.dictationBindings();
        // Stop gains a binding and reinsert loses its own, so both forms of the hint come up: the
        // shortcut's label for a bound action, "it" for an unbound one.
        bindings.insert(A::stop, optionSpace);
        bindings.remove(A::reinsert);
        state.setDictationBindings(bindings);
        DictationShortcutsSection section(state);
        state.setTakenShortcuts(taken);
        settle();
        QCOMPARE(section.more()->forceOpen(), forcedOpen);
        for (A action : DictationActions::allCases) {
            std::optional<QString> expected;
            if (taken.contains(action))
                expected = QStringLiteral("Another app already uses ")
                    + (bindings.contains(action) ? bindings.value(action).label() : QStringLiteral("it"))
                    + QStringLiteral(": pick another.");
            QCOMPARE(section.hint(action), expected);
        }
        // The colour is expected in each data row, even where hold isn't taken and has no hint.
        QCOMPARE(section.row(A::hold)->hintText()->color(), DivuPalette::hot());
    }

    // Right Alt that the layout makes AltGr is left to the apps; its row says so.
    void aLevelShiftIsNamedBesideItsShortcut()
    {
        AppState state;
        DictationShortcutsSection section(state);
        state.setLevelShiftShortcuts({A::hold});
        settle();
        QCOMPARE(section.hint(A::hold),
                 std::optional<QString>("On this keyboard layout Right Alt is AltGr and types characters, so the app "
                                        "you're in sees it too."));
        // Muted, where a clash is hot. Toggle's row, which is not in the set, must stay without a
        // hint.
        QCOMPARE(section.row(A::hold)->hintText()->color(), DivuPalette::muted());
        QCOMPARE(section.hint(A::toggle), std::optional<QString>());
        state.setLevelShiftShortcuts({});
        settle();
        QCOMPARE(section.hint(A::hold), std::optional<QString>());
    }

    void needsEventTap_data()
    {
        QTest::addColumn<Hotkey>("key");
        QTest::addColumn<bool>("needs");
        // Three kinds need the tap here: a second chord, modifiers without a key, and fn with a
        // key. A key alone doesn't, nor does a key with an ordinary modifier.
        QTest::newRow("second chord") << Hotkey{KeyChord{{M::leftControl}, std::nullopt}, KeyChord{{M::leftControl}, std::nullopt}}
                                      << true;
        QTest::newRow("modifier only") << Hotkey::modifier(M::rightOption) << true;
        QTest::newRow("fn and a key") << Hotkey::combo(49, {M::fn}) << true;
        QTest::newRow("plain chord") << optionSpace << false;
        QTest::newRow("key alone") << Hotkey::combo(96, {}) << false;
    }

    void needsEventTap()
    {
        QFETCH(Hotkey, key);
        QFETCH(bool, needs);
        QCOMPARE(DictationShortcutsSection::needsEventTap(key), needs);
        // The note depends on two things, and of the four combinations only a needing key with
        // unwatched keys may give one.
        for (const bool watched : {false, true}) {
            DictationBindings bindings = chordsOnly();
            bindings.insert(A::hold, key);
            AppState state;
            state.setDictationBindings(bindings);
            state.setKeysWatched(watched);
            DictationShortcutsSection section(state);
            QCOMPARE(section.accessibilityNote().has_value(), needs && !watched);
        }
    }

    void notes()
    {
        AppState state;
        state.setKeysWatched(false);
        DictationShortcutsSection section(state);
        // The defaults hold Right Alt alone.
        QCOMPARE(section.accessibilityNote(), std::optional(DictationShortcutsSection::accessibilityNoteText));
        QCOMPARE(section.secureNote(), std::optional<QString>());

        state.setSecureInputApp(QStringLiteral("KeePassXC"));
        settle();
        QCOMPARE(section.secureNote(),
                 std::optional<QString>("Secure input is on in KeePassXC: keys on their own can't be seen until it's "
                                        "off. Shortcuts with a key (like Ctrl+Alt+Space) still work."));
        QVERIFY(section.accessibilityNote());

        // Plain chords take away the accessibility note, but the secure one stays: it follows the
        // app that holds secure input, not the bindings.
        state.setDictationBindings(chordsOnly());
        settle();
        QCOMPARE(section.accessibilityNote(), std::optional<QString>());
        QVERIFY(section.secureNote());
    }

    void escapeRecordsOnlyInTheCancelRow_data()
    {
        QTest::addColumn<A>("action");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("cancel") << A::cancel << true;
        QTest::newRow("hold") << A::hold << false;
        QTest::newRow("stop") << A::stop << false;
    }

    void escapeRecordsOnlyInTheCancelRow()
    {
        QFETCH(A, action);
        QFETCH(bool, recorded);
        AppState state;
        RecordingActions recorder(state);
        DictationShortcutsSection section(state);
        HotkeyRecorder* field = section.recorder(action);
        const std::optional<Hotkey> before = field->hotkey();
        field->click();
        QVERIFY(field->recording().recording());
        // Escape ends the recording in every row tried. In the cancel row it is also the recorded
        // key; in the others it only backs out, and no call is made.
        press(field, xEscape);
        QVERIFY(!field->recording().recording());
        if (recorded) {
            const QList<RecordedCall> calls = recorder.take();
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0].name, QStringLiteral("setDictationShortcut"));
            QCOMPARE(calls[0].arguments.value(0).value<A>(), action);
            // Scan code 9 from press() must come out as key 53 without modifiers: the recorder
            // translates native codes into the numbering Hotkey uses.
            QCOMPARE(calls[0].arguments.value(1).value<std::optional<Hotkey>>(), std::optional(Hotkey::combo(53, {})));
        } else {
            QVERIFY(recorder.calls().isEmpty());
        }
        // Nothing was written back: the row shows the field again.
        settle();
        QCOMPARE(field->hotkey(), before);
    }
};

QTEST_MAIN(TestDictationShortcutsSection)
#include "TestDictationShortcutsSection.moc"
