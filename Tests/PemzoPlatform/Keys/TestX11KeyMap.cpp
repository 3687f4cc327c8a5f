/*
 * Checks the fixed table between Mac key codes and X11 keycodes in both directions. One test walks
 * the whole table, one pins the left and right modifiers to known numbers, and one asks for codes
 * that have no partner.
 */
#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QSet>
#include <QTest>

using namespace pemzo;

class TestX11KeyMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tableIsOneToOne()
    {
        QSet<quint32> keycodes;
        for (const quint16 mac : X11KeyMap::macKeyCodes()) {
            const auto x11 = X11KeyMap::x11Keycode(mac);
            QVERIFY(x11);
            // Two Mac keys sharing a keycode would make the way back ambiguous; the message names
            // the second of them.
            QVERIFY2(!keycodes.contains(*x11), qPrintable(QString::number(mac)));
            keycodes.insert(*x11);
            QCOMPARE(X11KeyMap::macKeyCode(*x11), std::optional<quint16>(mac));
        }
    }

    void modifierSides_data()
    {
        // The Mac's modifier codes against the evdev keycodes of each side.
        QTest::addColumn<int>("mac");
        QTest::addColumn<int>("x11");
        // An X keycode here is the evdev code plus 8: left control is 29 in evdev, so 37.
        QTest::newRow("left control") << 59 << 37;
        QTest::newRow("right control") << 62 << 105;
        QTest::newRow("left option is left alt") << 58 << 64;
        QTest::newRow("right option is right alt") << 61 << 108;
        QTest::newRow("left shift") << 56 << 50;
        QTest::newRow("right shift") << 60 << 62;
        QTest::newRow("left command is left super") << 55 << 133;
        QTest::newRow("right command is right super") << 54 << 134;
    }
    void modifierSides()
    {
        QFETCH(int, mac);
        QFETCH(int, x11);
        QCOMPARE(X11KeyMap::x11Keycode(quint16(mac)), std::optional<quint32>(quint32(x11)));
    }

    void keysWithoutCounterpart()
    {
        // fn never reaches software; 52 is no key on a Mac keyboard.
        QCOMPARE(X11KeyMap::x11Keycode(63), std::nullopt);
        QCOMPARE(X11KeyMap::x11Keycode(52), std::nullopt);
        // No match has to be an empty optional, since 0 is itself a Mac key code, that of the A
        // key.
        QCOMPARE(X11KeyMap::macKeyCode(255), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestX11KeyMap)
#include "TestX11KeyMap.moc"
