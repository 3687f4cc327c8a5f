/*
 * Drives the hotkey field with made-up key events and a clock that the test moves by hand. A click
 * starts recording; key presses and releases build one chord or two, and a lone modifier chord
 * waits 0.6 seconds for a second one before it is taken. Most tests go through the HotkeyRecorder
 * widget with X11 keycodes, while the fn tests feed the HotkeyRecording underneath with key codes
 * and flags. The last ones check the application-wide flag that says some field is recording,
 * which has to come down however the recording ends.
 */
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

using M = ModifierKey;

// X11 keycodes, as the field receives them.
constexpr quint32 xRightAlt = 108, xLeftAlt = 64, xLeftControl = 37, xLeftShift = 50, xSpace = 65, xEscape = 9,
                  xBackspace = 22, xDelete = 119, xF5 = 71, xA = 38;

// A scheduler driven by the test: work runs when the test moves time past it.
class ManualSchedule {
public:
    // Gives a function that files work under its due time and returns another that cancels it. The
    // function keeps a pointer to this object, so the tests declare the schedule before the field,
    // which makes the field go first.
    HotkeyRecording::Schedule schedule()
    {
        return [this](double seconds, std::function<void()> work) -> std::function<void()> {
            auto item = std::make_shared<Item>(Item{m_now + seconds, std::move(work)});
            m_items.append(item);
            // The returned function shares ownership of the item, so calling it late, after the
            // work ran, is harmless.
            return [item] { item->cancelled = true; };
        };
    }
    // Time moves in one jump, and due work runs in the order it was filed, not by due time.
    void advance(double seconds)
    {
        m_now += seconds;
        // Works on a copy of the list because work may file new items, and appending during the
        // loop would upset it. Those new items wait for the next advance.
        const auto items = m_items;
        for (const auto& item : items)
            if (!item->cancelled && !item->ran && item->at <= m_now + 1e-9) {
                // Set before the call, so an item runs once even if its work moves the time again.
                item->ran = true;
                item->work();
            }
    }

private:
    struct Item {
        double at;
        std::function<void()> work;
        bool cancelled = false;
        bool ran = false;
    };
    double m_now = 0;
    QList<std::shared_ptr<Item>> m_items;
};

struct Key {
    bool down;
    quint32 x11;
    // Seconds the test lets pass after this key. 0.6 or more ends the wait for a second chord,
    // less leaves it open.
    double waitAfter = 0;
    bool repeat = false;
};

void send(QWidget* widget, const Key& key)
{
    // Qt's key is unknown and the modifiers are empty, so the native scan code is all the field
    // has to go by, and it must keep track of held modifiers itself.
    QKeyEvent event(key.down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key.x11, 0, 0,
                    QString(), key.repeat);
    // Delivered at once and straight to the widget, so the field needs neither focus nor a visible
    // window.
    QCoreApplication::sendEvent(widget, &event);
}

// Without a key this is a chord of modifiers alone.
KeyChord chord(ModifierSet modifiers, std::optional<quint16> key = std::nullopt)
{
    return KeyChord{modifiers, key};
}

// The value each field in the table starts with, so a cancelled recording can be told from one
// that cleared the field.
const Hotkey oldKey = Hotkey::combo(96, {}); // F5

} // namespace

Q_DECLARE_METATYPE(QList<Key>)
Q_DECLARE_METATYPE(std::optional<pemzo::Hotkey>)

class TestHotkeyRecording : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // A fixed layout, so the key labels compared below do not depend on the machine's keyboard. It
    // is taken out again in cleanupTestCase, while the layout object still exists.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    void records_data()
    {
        QTest::addColumn<bool>("allowEscape");
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<std::optional<Hotkey>>("result");
        QTest::addColumn<QString>("liveSeen");

        QTest::newRow("right option alone after the wait")
            << false << QList<Key>{{true, xRightAlt}, {false, xRightAlt, 0.6}} << true
            << std::optional<Hotkey>(Hotkey::modifier(M::rightOption)) << "Right Alt";
        // The second Ctrl comes 0.3 seconds after the first was let go, inside the 0.6 second
        // wait, so it begins a second chord. Space then completes that chord at once.
        QTest::newRow("control tapped, then control and space")
            << false << QList<Key>{{true, xLeftControl}, {false, xLeftControl, 0.3}, {true, xLeftControl}, {true, xSpace}}
            << true << std::optional<Hotkey>(Hotkey{chord({M::leftControl}), chord({M::leftControl}, 49)})
            << "Left Ctrl";
        // A modifier chord collects what was pressed until the last key is up. Letting go of Alt
        // first doesn't shrink it to Shift alone.
        QTest::newRow("option held, shift added, both let go")
            << false
            << QList<Key>{{true, xLeftAlt}, {true, xLeftShift}, {false, xLeftAlt}, {false, xLeftShift, 0.6}} << true
            << std::optional<Hotkey>(Hotkey{chord({M::leftOption, M::leftShift}), std::nullopt})
            << "Left Alt + Left Shift";
        // A chord with an ordinary key ends the recording on the press, with no wait for a second
        // one. An empty last column means the live text is not checked.
        QTest::newRow("option and space at once") << false << QList<Key>{{true, xLeftAlt}, {true, xSpace}} << true
                                                  << std::optional<Hotkey>(Hotkey::combo(49, {M::leftOption})) << "";
        // The second chord ends the recording on its release: there is no wait after the last key,
        // because no third chord can follow.
        QTest::newRow("the same modifier twice")
            << false
            << QList<Key>{{true, xRightAlt}, {false, xRightAlt, 0.2}, {true, xRightAlt}, {false, xRightAlt}} << true
            << std::optional<Hotkey>(Hotkey{chord({M::rightOption}), chord({M::rightOption})}) << "Right Alt";
        QTest::newRow("esc allowed is a key") << true << QList<Key>{{true, xEscape}} << true
                                              << std::optional<Hotkey>(Hotkey::combo(53, {})) << "";
        QTest::newRow("esc not allowed cancels") << false << QList<Key>{{true, xEscape}} << false
                                                 << std::optional<Hotkey>(oldKey) << "";
        // Delete pressed first, with nothing held, empties the field. That counts as an edit whose
        // result is no hotkey, unlike Esc, which leaves the old one and reports nothing.
        QTest::newRow("delete first clears") << false << QList<Key>{{true, xBackspace}} << true
                                             << std::optional<Hotkey>() << "";
        QTest::newRow("forward delete first clears") << false << QList<Key>{{true, xDelete}} << true
                                                     << std::optional<Hotkey>() << "";
        // Once a first chord exists, Delete no longer clears and is recorded as an ordinary key,
        // 51.
        QTest::newRow("delete after a first chord is a second chord")
            << false << QList<Key>{{true, xRightAlt}, {false, xRightAlt, 0.1}, {true, xBackspace}} << true
            << std::optional<Hotkey>(Hotkey{chord({M::rightOption}), chord({}, 51)}) << "Right Alt";
        QTest::newRow("delete with a modifier held is a key")
            << false << QList<Key>{{true, xLeftShift}, {true, xBackspace}} << true
            << std::optional<Hotkey>(Hotkey::combo(51, {M::leftShift})) << "Left Shift";
        // The repeated A is ignored and recording goes on until F5. That equals the old hotkey,
        // yet the edit is still reported once.
        QTest::newRow("repeats are dropped")
            << false << QList<Key>{{true, xA, 0, true}, {true, xF5}} << true
            << std::optional<Hotkey>(Hotkey::combo(96, {})) << "";
    }

    void records()
    {
        QFETCH(bool, allowEscape);
        QFETCH(QList<Key>, keys);
        QFETCH(bool, edited);
        QFETCH(std::optional<Hotkey>, result);
        QFETCH(QString, liveSeen);

        ManualSchedule time;
        HotkeyRecorder field(nullptr, time.schedule());
        field.setAllowEscape(allowEscape);
        field.setHotkey(oldKey);
        QSignalSpy edits(&field, &HotkeyRecorder::hotkeyEdited);
        QStringList lives;
        // The live text is gone when recording ends, so each change is collected for the check at
        // the end.
        connect(&field.recording(), &HotkeyRecording::liveChanged, this,
                [&] { lives << field.recording().live(); });

        field.click();
        QVERIFY(field.recording().recording());
        QCOMPARE(field.text(), HotkeyRecorder::pressKeysText);
        QCOMPARE(field.toolTip(), HotkeyRecorder::recordingHelp);
        for (const Key& key : keys) {
            send(&field, key);
            time.advance(key.waitAfter);
        }
        QVERIFY(!field.recording().recording());
        QCOMPARE(edits.size(), edited ? 1 : 0);
        QCOMPARE(field.hotkey(), result);
        QCOMPARE(field.text(), result ? result->label() : HotkeyRecorder::noneText);
        QCOMPARE(field.toolTip(), HotkeyRecorder::idleHelp);
        if (!liveSeen.isEmpty())
            QVERIFY2(lives.contains(liveSeen), qPrintable(lives.join(QLatin1Char('|'))));
        QVERIFY(!ShortcutRecording::active());
    }

    void loneModifierWaitsForASecondChord()
    {
        ManualSchedule time;
        HotkeyRecorder field(nullptr, time.schedule());
        field.click();
        send(&field, {true, xRightAlt});
        send(&field, {false, xRightAlt});
        // The two steps stand on either side of the limit: at 0.59 seconds the field still waits,
        // at 0.61 it has taken the lone modifier.
        time.advance(0.59);
        QVERIFY(field.recording().recording());
        QCOMPARE(field.text(), QStringLiteral("Right Alt"));
        time.advance(0.02);
        QVERIFY(!field.recording().recording());
        QCOMPARE(field.hotkey(), std::optional<Hotkey>(Hotkey::modifier(M::rightOption)));
    }

    void eventLoopTimerEndsTheWait()
    {
        // No schedule is passed, so this is the one test in which the field's own timer ends the
        // wait. The 3 seconds are just an upper limit for slow machines.
        HotkeyRecorder field;
        field.click();
        send(&field, {true, xRightAlt});
        send(&field, {false, xRightAlt});
        QVERIFY(field.recording().recording());
        QTRY_VERIFY_WITH_TIMEOUT(!field.recording().recording(), 3000);
        QCOMPARE(field.hotkey(), std::optional<Hotkey>(Hotkey::modifier(M::rightOption)));
    }

    void secondChordShowsBoth()
    {
        ManualSchedule time;
        HotkeyRecorder field(nullptr, time.schedule());
        field.click();
        send(&field, {true, xLeftControl});
        send(&field, {false, xLeftControl});
        send(&field, {true, xLeftAlt});
        QCOMPARE(field.text(), QStringLiteral("Left Ctrl → Left Alt"));
        // The first chord's wait was cancelled by the second chord starting.
        time.advance(1);
        // Left Alt is still down, so the second chord is unfinished and a whole second changes
        // nothing.
        QVERIFY(field.recording().recording());
    }

    void fnIsRefusedAndRecordingGoesOn()
    {
        ManualSchedule time;
        HotkeyRecording recording(time.schedule());
        // The outer optional tells whether the callback has run, the inner one what it gave. A
        // single optional could not tell "not finished" from "finished with no hotkey".
        std::optional<std::optional<Hotkey>> result;
        recording.start(false, [&](const std::optional<Hotkey>& hotkey) { result = hotkey; });
        // Key 63 going down with its flag set; the call with 0 further down lets it go.
        recording.flags(63, 0x800000);
        QCOMPARE(recording.live(), QStringLiteral("fn"));
        recording.flags(63, 0);
        QCOMPARE(recording.live(), HotkeyRecording::fnRefusedText);
        // Well past 0.6 seconds: a refused fn starts no wait, so time passing does not end the
        // recording.
        time.advance(1);
        QVERIFY(recording.recording());
        recording.flags(63, 0x800000);
        recording.key(49); // fn + Space
        QCOMPARE(recording.live(), HotkeyRecording::fnRefusedText);
        recording.flags(63, 0);
        QVERIFY(recording.recording());
        QVERIFY(!result);
        // A key without fn is then taken.
        recording.key(96);
        QCOMPARE(result, std::optional<std::optional<Hotkey>>(Hotkey::combo(96, {})));
    }

    void fnAsSecondChordKeepsTheFirst()
    {
        ManualSchedule time;
        HotkeyRecording recording(time.schedule());
        std::optional<std::optional<Hotkey>> result;
        recording.start(false, [&](const std::optional<Hotkey>& hotkey) { result = hotkey; });
        recording.flags(61, 0x80040);
        recording.flags(61, 0);
        recording.flags(63, 0x800000);
        recording.flags(63, 0);
        // fn is not taken as the second chord, and it doesn't throw away the first chord or end
        // the recording early either. The first is then taken when its wait is over.
        QVERIFY(!result);
        time.advance(0.6);
        QCOMPARE(result, std::optional<std::optional<Hotkey>>(Hotkey::modifier(M::rightOption)));
    }

    void clickingAgainStopsWithoutChange()
    {
        ManualSchedule time;
        HotkeyRecorder field(nullptr, time.schedule());
        field.setHotkey(oldKey);
        QSignalSpy edits(&field, &HotkeyRecorder::hotkeyEdited);
        field.click();
        send(&field, {true, xRightAlt});
        // The second click comes while right Alt is still down. The half-made chord is dropped,
        // and the second that passes below must not bring it back through a leftover timer.
        field.click();
        QVERIFY(!field.recording().recording());
        time.advance(1);
        QCOMPARE(edits.size(), 0);
        QCOMPARE(field.hotkey(), std::optional<Hotkey>(oldKey));
        QCOMPARE(field.text(), QStringLiteral("F5"));
    }

    void keysOutsideRecordingAreLeftAlone()
    {
        HotkeyRecorder field;
        field.setHotkey(oldKey);
        // A field that was not clicked must not take keys as a hotkey, or typing would overwrite
        // the setting.
        send(&field, {true, xSpace});
        QCOMPARE(field.hotkey(), std::optional<Hotkey>(oldKey));
    }

    void recordingFlagCountsFields()
    {
        QSignalSpy changes(&ShortcutRecording::instance(), &ShortcutRecording::changed);
        HotkeyRecorder first, second;
        first.click();
        QVERIFY(ShortcutRecording::active());
        QCOMPARE(changes.size(), 1);
        second.click();
        // The flag counts recordings, and changed is sent when the count leaves zero or returns to
        // it. Two fields that overlap therefore give two signals in all, not four.
        first.click(); // one field stops while the other records
        QVERIFY(ShortcutRecording::active());
        QCOMPARE(changes.size(), 1);
        second.click();
        QVERIFY(!ShortcutRecording::active());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(QString::fromLatin1(ShortcutRecording::changedName), QStringLiteral("app.pemzo.mac.shortcutRecording"));
    }

    void startingAgainKeepsOneRaise()
    {
        HotkeyRecording recording;
        recording.start(false, {});
        // Starting twice must raise the count once. If it rose twice, the single stop below would
        // leave the flag up with nobody recording.
        recording.start(false, {});
        QVERIFY(ShortcutRecording::active());
        recording.stop();
        QVERIFY(!ShortcutRecording::active());
    }

    void destroyedWhileRecordingDropsTheFlag()
    {
        {
            // The inner scope destroys the field in the middle of a recording, with no click or
            // key to end it, so its destruction has to lower the flag.
            HotkeyRecorder field;
            field.click();
            QVERIFY(ShortcutRecording::active());
        }
        QVERIFY(!ShortcutRecording::active());
    }

    void goingOffScreenStops()
    {
        HotkeyRecorder field;
        field.show();
        // The field has to be really on screen first, since hiding a widget that was never shown
        // would not tell it anything.
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.click();
        QVERIFY(field.recording().recording());
        field.hide();
        QVERIFY(!field.recording().recording());
        QVERIFY(!ShortcutRecording::active());
    }
};

// The fields are widgets and need a QApplication, which QTEST_MAIN creates in a build with Qt
// Widgets.
QTEST_MAIN(TestHotkeyRecording)
#include "TestHotkeyRecording.moc"
