/*
 * Checks the history and pasting settings: which entries the menus offer, what a choice asks for,
 * and how the summary and the permission row read. The usual path is to fill an AppState, build
 * the section on it, click or open a menu and compare the recorder's calls. A choice does not
 * change the state by itself; the test writes the new value and lets events run before looking
 * again. The expected numbers have English grouping, so the locale is fixed before the first test.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/HistorySection.h"
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QLocale>
#include <QMenu>
#include <QTest>

#include <limits>

using namespace pemzo;
using namespace pemzo::test;

namespace {

void settle() { QCoreApplication::processEvents(); }

QStringList labels(const QList<DivuOption>& options)
{
    QStringList list;
    for (const DivuOption& o : options)
        list << o.label;
    return list;
}

// The menu's items as the user sees them when it opens: label and check.
QStringList openMenu(DivuMenuPicker* picker)
{
    // The menu is read only after the click has opened it. The click has to return with the menu
    // open, and the menu is hidden again so that it does not stay up.
    picker->click();
    QStringList items;
    for (QAction* action : picker->menu()->actions())
        items << (action->isChecked() ? QStringLiteral("* ") : QString()) + action->text();
    picker->menu()->hide();
    return items;
}

} // namespace

class TestHistorySection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the other slots. Without it, the commas in "2,000 clips" would
    // depend on the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void limitOptions_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("a standard size")
            << qint64(2000)
            << QStringList{"500 clips", "* 2,000 clips", "10,000 clips", "50,000 clips", "Unlimited"};
        // A limit that is not one of the standard sizes gets an entry of its own, put in by size:
        // 3,000 goes between 2,000 and 10,000 and is checked.
        QTest::newRow("set outside the list")
            << qint64(3000)
            << QStringList{"500 clips", "2,000 clips", "* 3,000 clips", "10,000 clips", "50,000 clips", "Unlimited"};
        // The largest qint64 stands for no limit. It must match the Unlimited entry and not appear
        // as one more number.
        QTest::newRow("unlimited") << std::numeric_limits<qint64>::max()
                                   << QStringList{"500 clips", "2,000 clips", "10,000 clips", "50,000 clips",
                                                  "* Unlimited"};
    }

    void limitOptions()
    {
        QFETCH(qint64, current);
        QFETCH(QStringList, items);
        AppState state;
        RecordingActions recorder(state);
        state.setHistoryLimit(current);
        HistorySection section(state);
        QCOMPARE(openMenu(section.limitPicker()), items);
        // The closed picker has to show the checked entry. filter() finds the line with the mark
        // and mid(2) cuts the mark off, so "* 2,000 clips" becomes "2,000 clips".
        QCOMPARE(section.limitPicker()->current(), QString(items.filter("* ").value(0)).mid(2));
    }

    void choosingASizeAsksAndTheListFollows()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setHistoryLimit(3000);
        HistorySection section(state);
        section.limitPicker()->click();
        // With 3,000 in the list, index 3 is 10,000 clips; without it, the same index would be
        // 50,000.
        section.limitPicker()->menu()->actions().value(3)->trigger();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setHistoryLimit", {qint64(10000)}}}));
        state.setHistoryLimit(10000);
        settle();
        // Once the limit is a standard size, the extra 3,000 entry is gone and five entries
        // remain.
        QCOMPARE(labels(HistorySection::limitOptions(state.historyLimit())),
                 (QStringList{"500 clips", "2,000 clips", "10,000 clips", "50,000 clips", "Unlimited"}));
        QCOMPARE(section.limitPicker()->current(), QStringLiteral("10,000 clips"));
    }

    void hotKeyPicker()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setHotKey(HotKeyChoice::shiftCommandV);
        HistorySection section(state);
        QStringList expected;
        // Built from allCases, so the menu has to list the choices in the same order and with the
        // same labels.
        for (HotKeyChoice choice : HotKeyChoices::allCases)
            expected << (choice == HotKeyChoice::shiftCommandV ? "* " : "") + HotKeyChoices::label(choice);
        QCOMPARE(openMenu(section.hotKeyPicker()), expected);
        section.hotKeyPicker()->click();
        // Relies on off being the fourth entry of the menu; a choice added before it would shift
        // the index.
        section.hotKeyPicker()->menu()->actions().value(3)->trigger();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setHotKey", {QVariant::fromValue(HotKeyChoice::off)}}}));
    }

    void summary_data()
    {
        QTest::addColumn<qint64>("clips");
        QTest::addColumn<qint64>("pinned");
        QTest::addColumn<QString>("text");
        QTest::newRow("pinned") << qint64(1204) << qint64(3) << "1,204 clips, 3 pinned · 48.2 MB";
        QTest::newRow("none pinned") << qint64(1204) << qint64(0) << "1,204 clips · 48.2 MB";
        // Only the clip count is grouped: 5000 reads "5,000" while 1200 pinned stays "1200". With
        // no pinned clips that part is left out.
        QTest::newRow("pinned count ungrouped") << qint64(5000) << qint64(1200) << "5,000 clips, 1200 pinned · 48.2 MB";
    }

    void summary()
    {
        QFETCH(qint64, clips);
        QFETCH(qint64, pinned);
        QFETCH(QString, text);
        AppState state;
        state.setClipCount(clips);
        state.setPinnedCount(pinned);
        state.setHistoryDiskSize(QStringLiteral("48.2 MB"));
        HistorySection section(state);
        QCOMPARE(section.summaryText(), text);
    }

    void pasting()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setPasteDirectly(false);
        PastingSection section(state);
        section.resize(600, 300);
        // The checks below use isVisible(), which is true only when the parents are shown as well.
        section.show();
        QVERIFY(!section.pasteDirectly()->isOn());
        section.pasteDirectly()->click();
        QVERIFY(section.accessibility()->notAllowed()->isVisible());
        QVERIFY(!section.accessibility()->allowedLabel()->isVisible());
        QCOMPARE(section.accessibility()->allowButton()->accessibleName(), QStringLiteral("Allow Accessibility…"));
        section.accessibility()->allowButton()->click();
        // Both clicks are checked in one list, so their order counts too. Nothing was written
        // back, which is why the switch is still off on the next line.
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setPasteDirectly", {true}}, {"allowPasting", {}}}));
        QVERIFY(!section.pasteDirectly()->isOn());

        state.setAccessibilityAllowed(true);
        settle();
        QVERIFY(section.accessibility()->allowedLabel()->isVisible());
        QVERIFY(!section.accessibility()->notAllowed()->isVisible());
        QVERIFY(AccessibilityRow::infoText().contains(QStringLiteral("paste with Ctrl+V")));
        // The app's name comes from the edition, so this ending holds whichever edition is built.
        QVERIFY(AccessibilityRow::infoText().endsWith(Edition::current().appName + QStringLiteral(" use Accessibility.")));
    }
};

QTEST_MAIN(TestHistorySection)
#include "TestHistorySection.moc"
