/*
 * Sends key events to a ShortcutRecorder and checks the shortcut it ends with, its text, and
 * whether it is still recording. The field's own recording() and the shared
 * ShortcutRecording::active() are checked side by side, because they have to move together. A
 * MemoryKeyboard is the current layout for the whole run, so results don't depend on the machine's
 * keyboard.
 */
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace pemzo;

namespace {

// X11 keycodes, as the field receives them.
constexpr quint32 xSuper = 133, xLeftShift = 50, xLeftControl = 37, xK = 45, xEscape = 9, xBackspace = 22,
                  xDelete = 119;

struct Key {
    bool down;
    quint32 x11;
};

// Only the native scan code says which key it is; Qt's key and modifiers are left blank. The field
// therefore has to track held modifiers from the presses and releases themselves. sendEvent
// returns after handling, so results can be checked at once.
void send(QWidget* widget, const Key& key)
{
    QKeyEvent event(key.down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key.x11, 0, 0);
    QCoreApplication::sendEvent(widget, &event);
}

const Shortcut oldShortcut = Shortcut::rewriteDefault;

} // namespace

Q_DECLARE_METATYPE(QList<Key>)
Q_DECLARE_METATYPE(std::optional<pemzo::Shortcut>)

class TestShortcutRecorder : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    // Only a pointer to m_usLayout was handed over, so it is withdrawn while the test object still
    // exists.
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    void records_data()
    {
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<bool>("stillRecording");
        QTest::addColumn<std::optional<Shortcut>>("result");

        // X keycode 45 comes out as key 40, the numbering that Shortcut stores.
        QTest::newRow("command K") << QList<Key>{{true, xSuper}, {true, xK}} << false
                                   << std::optional<Shortcut>(Shortcut{40, Shortcut::cmdKey});
        QTest::newRow("control shift K")
            << QList<Key>{{true, xLeftControl}, {true, xLeftShift}, {true, xK}} << false
            << std::optional<Shortcut>(Shortcut{40, Shortcut::controlKey | Shortcut::shiftKey});
        // Shift alone doesn't make a shortcut, so the field keeps waiting and the old value
        // stands.
        QTest::newRow("shift K is ignored") << QList<Key>{{true, xLeftShift}, {true, xK}} << true
                                            << std::optional<Shortcut>(oldShortcut);
        QTest::newRow("a modifier let go before the key no longer counts")
            << QList<Key>{{true, xSuper}, {false, xSuper}, {true, xK}} << true << std::optional<Shortcut>(oldShortcut);
        QTest::newRow("esc keeps the old value") << QList<Key>{{true, xEscape}} << false
                                                 << std::optional<Shortcut>(oldShortcut);
        QTest::newRow("esc after an ignored key") << QList<Key>{{true, xLeftShift}, {true, xK}, {true, xEscape}}
                                                  << false << std::optional<Shortcut>(oldShortcut);
        // An empty result means no shortcut at all, unlike Esc, which leaves the old one in place.
        QTest::newRow("delete clears") << QList<Key>{{true, xBackspace}} << false << std::optional<Shortcut>();
        QTest::newRow("forward delete clears") << QList<Key>{{true, xDelete}} << false << std::optional<Shortcut>();
    }

    void records()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(bool, stillRecording);
        QFETCH(std::optional<Shortcut>, result);

        ShortcutRecorder field;
        field.setShortcut(oldShortcut);
        QCOMPARE(field.text(), QStringLiteral("Ctrl+Alt+R"));
        field.click();
        QVERIFY(field.recording());
        QVERIFY(ShortcutRecording::active());
        QCOMPARE(field.text(), ShortcutRecorder::recordingText);
        QCOMPARE(field.textColor(), DivuPalette::amberInk().resolve(&field));
        for (const Key& key : keys)
            send(&field, key);
        QCOMPARE(field.recording(), stillRecording);
        QCOMPARE(ShortcutRecording::active(), stillRecording);
        QCOMPARE(field.shortcut(), result);
        // The text is compared only once recording has ended, with noneText expected for a cleared
        // shortcut.
        if (!stillRecording)
            QCOMPARE(field.text(), result ? result->label() : ShortcutRecorder::noneText);
    }

    // The first click starts recording and the second ends it, with one changed signal each way.
    void recordingFlagFlipsOncePerRecording()
    {
        QSignalSpy changes(&ShortcutRecording::instance(), &ShortcutRecording::changed);
        ShortcutRecorder field;
        field.click();
        QCOMPARE(changes.size(), 1);
        QVERIFY(ShortcutRecording::active());
        field.click();
        QCOMPARE(changes.size(), 2);
        QVERIFY(!ShortcutRecording::active());
    }

    // Hiding has to end the recording, or the shared flag would stay on for a field nobody can
    // see.
    void goingOffScreenStops()
    {
        ShortcutRecorder field;
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.click();
        field.hide();
        QVERIFY(!field.recording());
        QVERIFY(!ShortcutRecording::active());
    }
};

QTEST_MAIN(TestShortcutRecorder)
#include "TestShortcutRecorder.moc"
