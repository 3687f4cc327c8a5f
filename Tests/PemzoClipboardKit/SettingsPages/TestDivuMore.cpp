/*
 * Checks a foldable group whose content is governed by two flags: the user's own choice and a hold
 * set from outside. The content shows when either is set; the hold also disables the header, and
 * it leaves the user's choice untouched. The tests change the flags through clicks, toggle() and
 * setForceOpen(), then read the header and the content's visibility at once.
 */
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"

#include <QAccessible>
#include <QTest>

using namespace pemzo;

class TestDivuMore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without motion the header's turn is at its end value, 0.0 or 1.0, right after a click, and
    // header() compares it without waiting.
    void initTestCase() { DivuMotion::setReduceMotion(true); }

    void header_data()
    {
        QTest::addColumn<bool>("forceOpen");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("name");
        QTest::newRow("folded") << false << false << "More shortcuts" << false << true << "More shortcuts";
        QTest::newRow("opened by the user")
            << false << true << "Fewer options" << true << true << "Fewer options: More shortcuts";
        // While held, the header keeps the title even if the user had opened the group, as "Fewer
        // options" would offer a fold that can't happen.
        QTest::newRow("held open") << true << false << "More shortcuts" << true << false << "More shortcuts";
        QTest::newRow("held open, opened too") << true << true << "More shortcuts" << true << false << "More shortcuts";
    }

    void header()
    {
        QFETCH(bool, forceOpen);
        QFETCH(bool, open);
        QFETCH(QString, text);
        QFETCH(bool, down);
        QFETCH(bool, enabled);
        QFETCH(QString, name);
        auto* content = new QWidget;
        DivuMore group(QStringLiteral("More shortcuts"), false, content);
        // The click must come before the hold, since a held header is disabled and would ignore
        // it.
        if (open)
            group.header()->click();
        group.setForceOpen(forceOpen);
        QCOMPARE(group.header()->text(), text);
        QCOMPARE(group.header()->turn(), down ? 1.0 : 0.0);
        QCOMPARE(group.header()->isEnabled(), enabled);
        QCOMPARE(QAccessible::queryAccessibleInterface(group.header())->text(QAccessible::Name), name);
        QCOMPARE(content->isVisibleTo(&group), down);
    }

    void clicksDoNothingWhileHeldOpen()
    {
        DivuMore group(QStringLiteral("Where styles run"), true, new QWidget);
        group.header()->click();
        QVERIFY(!group.isOpen());
        QVERIFY(group.contentShown());
    }

    void theUsersChoiceOutlastsTheHold()
    {
        DivuMore opened(QStringLiteral("More"), false, new QWidget);
        opened.toggle();
        opened.setForceOpen(true);
        opened.setForceOpen(false);
        QVERIFY(opened.content()->isVisibleTo(&opened));
        QCOMPARE(opened.headerText(), DivuMore::fewerOptions);

        // Built held and never opened by the user, so it must fold once the hold ends.
        DivuMore folded(QStringLiteral("More"), true, new QWidget);
        folded.setForceOpen(false);
        QVERIFY(!folded.content()->isVisibleTo(&folded));
        QCOMPARE(folded.headerText(), QStringLiteral("More"));
    }

    void headerTogglesWithAClick()
    {
        DivuMore group(QStringLiteral("More"), false, new QWidget);
        group.show();
        // Visibility is read with isVisible() below, so the window has to be really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        QTest::mouseClick(group.header(), Qt::LeftButton);
        QVERIFY(group.isOpen());
        QTest::mouseClick(group.header(), Qt::LeftButton);
        QVERIFY(!group.isOpen());
        QVERIFY(!group.content()->isVisible());
    }
};

QTEST_MAIN(TestDivuMore)
#include "TestDivuMore.moc"
