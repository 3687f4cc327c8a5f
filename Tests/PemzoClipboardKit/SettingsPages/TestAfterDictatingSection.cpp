/*
 * Takes the section for what happens after dictating through one round of choices, with a recorder
 * standing behind the state. A choice only calls an action; the section changes when the state is
 * written and events have run. The send row is hidden while the clipboard is to be restored and
 * returns for the other choice tried.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/AfterDictatingSection.h"

#include <QMenu>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

class TestAfterDictatingSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theSwitchLeavesForRestoreAndComesBack()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setSendDictations(true);
        AfterDictatingSection section(state);
        section.resize(600, 200);
        section.show();
        // The menu has to open without blocking, since the lines below read it and close it.
        section.picker()->click();
        QStringList labels;
        for (QAction* action : section.picker()->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"Paste it, and keep it on the clipboard",
                                      "Don't paste: only copy it to the clipboard",
                                      "Paste it, then put back what was on the clipboard"}));
        section.picker()->menu()->actions().value(2)->trigger();
        // trigger() runs the action without closing the menu, so the test closes it.
        section.picker()->menu()->hide();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{
                                      {"setAfterDictating", {QVariant::fromValue(AfterDictating::pasteAndRestore)}}}));
        // Shown until the choice is written back.
        QVERIFY(section.sendRow()->isVisible());

        state.setAfterDictating(AfterDictating::pasteAndRestore);
        QCoreApplication::processEvents();
        QVERIFY(!section.sendRow()->isVisible());
        state.setAfterDictating(AfterDictating::copyOnly);
        QCoreApplication::processEvents();
        QVERIFY(section.sendRow()->isVisible());
        // Hiding the row must not lose its value, set at the start.
        QVERIFY(section.send()->isOn());
        section.send()->click();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setSendDictations", {false}}}));
        // The field was never written, so the switch still shows on.
        QVERIFY(section.send()->isOn());
    }
};

QTEST_MAIN(TestAfterDictatingSection)
#include "TestAfterDictatingSection.moc"
