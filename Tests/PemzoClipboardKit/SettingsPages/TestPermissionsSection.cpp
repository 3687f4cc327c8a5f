/*
 * Tests when the microphone and accessibility permissions are offered in the settings. One pair of
 * slots builds the real section over an AppState with a given microphone answer, clicks its button
 * if one shows, and compares the recorded actions. The other pair builds no widgets and asks the
 * page table whether the dictation page lists the section. Each _data slot fills the rows that Qt
 * Test feeds to the slot of the same name.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"
#include "PemzoClipboardKit/SettingsPages/PermissionsSection.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;


class TestPermissionsSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void microphoneStates_data()
    {
        // Three answers fit in the optional: empty is not asked, false is denied, true is allowed.
        // The rows spell out the full type because Qt Test wants each value to have exactly its
        // column's type.
        QTest::addColumn<std::optional<bool>>("allowed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("action");
        QTest::newRow("never asked") << std::optional<bool>() << "not asked" << "requestMicrophone";
        // Nothing to open on the desktop: no button, the hint says where.
        QTest::newRow("denied") << std::optional<bool>(false) << "denied" << "";
        QTest::newRow("allowed") << std::optional<bool>(true) << "allowed" << "";
    }

    void microphoneStates()
    {
        QFETCH(std::optional<bool>, allowed);
        QFETCH(QString, shown);
        QFETCH(QString, action);
        AppState state;
        RecordingActions recorder(state);
        state.setMicAllowed(allowed);
        PermissionsSection section(state);
        section.resize(600, 200);
        // isVisible() is false for a widget in a window that isn't shown, so the checks below need
        // this call.
        section.show();
        QCOMPARE(section.notAskedValue()->isVisible(), shown == "not asked");
        QCOMPARE(section.deniedValue()->isVisible(), shown == "denied");
        QCOMPARE(section.allowedLabel()->isVisible(), shown == "allowed");
        QCOMPARE(section.allowButton()->accessibleName(), QStringLiteral("Allow the Microphone…"));
        QCOMPARE(section.allowButton()->kind(), DivuButton::Kind::primary);
        // Only the never asked row expects an action. If the button were hidden there, names()
        // would stay empty and the comparison below would fail.
        if (section.allowButton()->isVisible())
            section.allowButton()->click();
        QCOMPARE(recorder.names(), action.isEmpty() ? QStringList{} : QStringList{action});
        QCOMPARE(section.microphoneRow()->hintText()->isVisible(), shown == "denied");
        QCOMPARE(section.microphoneRow()->hintText()->text(), PermissionsSection::deniedHint());
        for (const DivuButton* button : section.microphoneRow()->findChildren<DivuButton*>())
            QVERIFY2(!button->isVisible() || button == section.allowButton(), qPrintable(button->text()));
        QVERIFY(section.accessibility()->isVisible());
    }

    void goneOnlyWhenBothAreAllowed_data()
    {
        QTest::addColumn<std::optional<bool>>("mic");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("shown");
        QTest::newRow("both") << std::optional<bool>(true) << true << false;
        QTest::newRow("no accessibility") << std::optional<bool>(true) << false << true;
        QTest::newRow("mic denied") << std::optional<bool>(false) << true << true;
        QTest::newRow("mic never asked") << std::optional<bool>() << true << true;
    }

    void goneOnlyWhenBothAreAllowed()
    {
        QFETCH(std::optional<bool>, mic);
        QFETCH(bool, accessibility);
        QFETCH(bool, shown);
        SettingsPageFacts facts;
        facts.micAllowed = mic;
        facts.accessibilityAllowed = accessibility;
        const auto sections = SettingsPageTable::sections(SettingsPage::dictation, facts);
        QCOMPARE(sections.contains(SettingsSection::permissions), shown);
        // Permissions is the one section that comes and goes here: five sections with it, four
        // without.
        QCOMPARE(sections.size(), shown ? 5 : 4);
    }
};

QTEST_MAIN(TestPermissionsSection)
#include "TestPermissionsSection.moc"
