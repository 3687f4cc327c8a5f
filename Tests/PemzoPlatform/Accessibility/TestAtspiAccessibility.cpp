/*
 * Checks AtspiAccessibility without an accessibility bus. One half feeds a table of texts and code
 * point counts to the static offset conversion. The other builds the object on a connection that
 * never opened and asks it about a made-up element, so neither half depends on the desktop it runs
 * on.
 */
#include "PemzoPlatform/Accessibility/AtspiAccessibility.h"

#include <QDBusConnection>
#include <QTest>

using namespace pemzo;

class TestAtspiAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Toolkits other than Qt count offsets in code points; the text code counts UTF-16 units.
    void utf16Offsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("codePoints");
        QTest::addColumn<qint64>("units");
        QTest::newRow("plain") << "abcdef" << qint64(4) << qint64(4);
        // The three code points are a, b and the emoji, which takes a surrogate pair: 1 + 1 + 2 =
        // 4 units.
        QTest::newRow("after an emoji") << "ab😀cd" << qint64(3) << qint64(4);
        QTest::newRow("two emoji") << "😀😀x" << qint64(3) << qint64(5);
        QTest::newRow("accent stays one unit") << "é😀" << qint64(1) << qint64(1);
        QTest::newRow("past the end is the whole text") << "a😀" << qint64(9) << qint64(3);
        QTest::newRow("zero") << "😀" << qint64(0) << qint64(0);
        // The unit after the high surrogate is a plain letter, so it must not be swallowed as the
        // second half of a pair.
        QTest::newRow("lone high surrogate counts one") << QString(QChar(0xD83D)) + "a" << qint64(1) << qint64(1);
    }
    void utf16Offsets()
    {
        QFETCH(QString, text);
        QFETCH(qint64, codePoints);
        QFETCH(qint64, units);
        QCOMPARE(AtspiAccessibility::utf16Offset(text, codePoints), units);
    }

    // Without a session bus every read is absent and nothing blocks.
    void withoutABusEverythingIsAbsent()
    {
        const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/pemzo-bus"),
                                                                   QStringLiteral("pemzo-no-bus"));
        QVERIFY(!none.isConnected());
        AtspiAccessibility ax(none);
        QVERIFY(!ax.isAvailable());
        const AccessibleElement element{QStringLiteral(":1.1"), QStringLiteral("/org/a11y/atspi/accessible/1")};
        QVERIFY(!ax.focusedElement(42));
        QVERIFY(!ax.role(element));
        QVERIFY(!ax.selectedRange(element));
        QVERIFY(!ax.text(element, {0, 3}));
        QVERIFY(!ax.focus(element));
        // The one answer that is true here: an element that can't be asked counts as hidden.
        QVERIFY(ax.isHidden(element));
        QDBusConnection::disconnectFromBus(QStringLiteral("pemzo-no-bus"));
    }
};

QTEST_GUILESS_MAIN(TestAtspiAccessibility)
#include "TestAtspiAccessibility.moc"
