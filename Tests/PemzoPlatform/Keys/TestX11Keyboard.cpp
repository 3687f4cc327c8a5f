/*
 * Checks how X11Keyboard turns keysyms and Mac key codes into text, and how it reports the keys
 * held down. The keysym test needs no server; the other two open the display and skip without one.
 * Key presses come from a second connection through the XTest extension.
 */
#include "PemzoPlatform/Keys/X11KeyMap.h"
#include "PemzoPlatform/Keys/X11Keyboard.h"
#include "Support/XvfbSession.h"

#include <QCoreApplication>
#include <QTest>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;

namespace {
// Checked in the tests that need a display rather than in an initTestCase(), so keysymTexts() runs
// even without Xvfb.
QString g_skipReason;
}

class TestX11Keyboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keysymTexts_data()
    {
        QTest::addColumn<qulonglong>("keysym");
        QTest::addColumn<QString>("text");
        QTest::newRow("latin letter") << qulonglong(0x61) << "a";
        QTest::newRow("latin-1 letter") << qulonglong(0xe9) << "é";
        // Keysyms of this kind are 0x1000000 plus the Unicode code point, here U+0439. The Latin
        // ones above are the code point itself.
        QTest::newRow("unicode keysym") << qulonglong(0x1000439) << "й";
        QTest::newRow("keypad digit") << qulonglong(0xffb7) << "7";
        QTest::newRow("keypad sign") << qulonglong(0xffab) << "+";
        QTest::newRow("a function keysym types nothing") << qulonglong(0xff0d) << "";
    }
    void keysymTexts()
    {
        QFETCH(qulonglong, keysym);
        QFETCH(QString, text);
        QCOMPARE(X11Keyboard::textOfKeysym(keysym), text);
    }

    // Xvfb's keymap is the US layout.
    void usLayoutTexts_data()
    {
        QTest::addColumn<int>("mac");
        QTest::addColumn<QString>("text");
        QTest::newRow("A") << 0 << "a";
        QTest::newRow("R") << 15 << "r";
        QTest::newRow("V") << 9 << "v";
        QTest::newRow("minus") << 27 << "-";
        QTest::newRow("grave") << 50 << "`";
        QTest::newRow("left bracket") << 33 << "[";
        QTest::newRow("keypad 1") << 83 << "1";
        QTest::newRow("return types nothing here") << 36 << "";
        // Code 63 has no X keycode in X11KeyMap, so the answer is an empty text rather than a
        // failure.
        QTest::newRow("no X key") << 63 << "";
    }
    void usLayoutTexts()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        QFETCH(int, mac);
        QFETCH(QString, text);
        X11Keyboard keyboard;
        QVERIFY(keyboard.isConnected());
        QCOMPARE(keyboard.keyText(quint16(mac)), text);
    }

    void pressedKeysFollowTheKeyboard()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        X11Keyboard keyboard;
        // Separate from the keyboard's own connection, so the press has to be learnt from the
        // server.
        Display* typist = XOpenDisplay(nullptr);
        QVERIFY(typist);
        // Keycode 108 is right alt, which X11KeyMap gives as the Mac's right option, 61. That is
        // why the two numbers differ below.
        XTestFakeKeyEvent(typist, 108, True, 0);
        // Sends the buffered request and waits until the server has handled it; otherwise the
        // press could sit unsent in Xlib's queue.
        XSync(typist, False);
        QTRY_VERIFY(keyboard.pressedKeys().contains(61));
        XTestFakeKeyEvent(typist, 108, False, 0);
        XSync(typist, False);
        QTRY_VERIFY(!keyboard.pressedKeys().contains(61));
        XCloseDisplay(typist);
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestX11Keyboard>(argc, argv, g_skipReason);
}

#include "TestX11Keyboard.moc"
