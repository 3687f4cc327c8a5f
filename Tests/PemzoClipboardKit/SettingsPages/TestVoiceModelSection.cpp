// Your voice model: the info by edition, the rows that come and go with the
// state, the switches that show only what the state holds, and the unload
// delay picker.

#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/VoiceModelSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QMenu>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Delivers the events already queued, once. The tests call it between changing the state and
// looking at the widgets, so that an update posted to the event loop has been applied by then.
// State set before the section is built needs no such call, since the section reads it while being
// built.
void settle() { QCoreApplication::processEvents(); }

// The edition is one setting for the whole process, so it has to be in place before the state and
// the section are built; the override stays until the next call replaces it.
void useEdition(bool publicEdition)
{
    Edition::setCurrentForTesting(publicEdition ? Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests"))
                                                : Edition::personal());
}

} // namespace

// Each widget test builds an AppState, puts a section over it, then changes the state or clicks a
// control and reads the widgets back. Where clicks matter, a RecordingActions stands between the
// two and logs what the section asks for, so a request and its effect on the state can be checked
// apart. Visibility is asked with isVisibleTo(&section), because most tests never show the section
// and isVisible() would then be false for every child.
class TestVoiceModelSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so the public row of
    // infoByEdition() cannot leak its edition into what follows.
    void init() { useEdition(false); }
    // Runs once, after the last test, and takes the override away altogether instead of leaving
    // the personal edition in force.
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void infoByEdition_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::newRow("personal") << false;
        QTest::newRow("public") << true;
    }

    void infoByEdition()
    {
        QFETCH(bool, publicEdition);
        useEdition(publicEdition);
        AppState state;
        VoiceModelSection section(state);
        QCOMPARE(section.titleText()->text(), QStringLiteral("Your voice model"));
        const QString info = section.infoButton()->text();
        // Ties the button to infoFor() first; the checks below then pin the wording itself, so a
        // change made in infoFor() alone still shows up as a failure.
        QCOMPARE(info, VoiceModelSection::infoFor(publicEdition, Edition::phone()));
        if (publicEdition) {
            QVERIFY(info.startsWith(QStringLiteral("Pemzo Speech: NVIDIA's Parakeet TDT 0.6B v2 (CC-BY-4.0)")));
            QVERIFY(info.endsWith(QStringLiteral("Everything you say is decoded on this computer.")));
            // The public text must not mention the phone at all, whereas the personal text is
            // built around its name.
            QVERIFY(!info.contains(Edition::phone()));
        } else {
            QCOMPARE(info, QStringLiteral("The version tuned to your voice, the same one your ") + Edition::phone()
                               + QStringLiteral(" uses. Voice training is finished, so it stays as it is."));
        }
    }

    void problemNote()
    {
        AppState state;
        VoiceModelSection section(state);
        // With no problem in the state the whole line is hidden, not just emptied. The end of the
        // test checks that clearing the problem returns to this.
        QVERIFY(!section.noteLine()->isVisibleTo(&section));
        state.setVoiceProblem(QStringLiteral("The voice model couldn't load: out of memory."));
        settle();
        QVERIFY(section.noteLine()->isVisibleTo(&section));
        QCOMPARE(section.noteText()->text(), QStringLiteral("The voice model couldn't load: out of memory."));
        QCOMPARE(section.noteText()->color().light, DivuPalette::hot().light);
        state.setVoiceProblem(std::nullopt);
        settle();
        QVERIFY(!section.noteLine()->isVisibleTo(&section));
    }

    void statusRow()
    {
        AppState state;
        RecordingActions recorder(state);
        // Everything is set before the section exists, so this part checks what the constructor
        // reads; the later parts check how a living section follows changes.
        state.setVoiceModel(QStringLiteral("Your voice, version 3"));
        state.setVoiceGain(QStringLiteral("+12%"));
        state.setVoiceDetail(QStringLiteral("Loads when you dictate"));
        state.setVoiceHasVersion(true);
        VoiceModelSection section(state);
        // rowState() works out the expected row from the same state, so this shows that the row
        // was given that result. The texts below check the values themselves.
        QCOMPARE(section.modelRow()->state(), VoiceModelSection::rowState(state));
        QCOMPARE(section.modelRow()->modelText()->text(), QStringLiteral("Your voice, version 3"));
        QCOMPARE(section.modelRow()->gainText()->text(), QStringLiteral("+12%"));
        section.modelRow()->checkButton()->click();
        QCOMPARE(recorder.names(), QStringList{"checkVoice"});

        // Drops the logged "checkVoice", so that the next comparison sees only what the download
        // button asks for.
        recorder.clear();
        // With neither a trained version nor a ready model the row offers a download in place of
        // the check.
        state.setVoiceHasVersion(false);
        state.setVoiceReady(false);
        settle();
        QVERIFY(section.modelRow()->downloadButton()->isVisibleTo(&section));
        section.modelRow()->downloadButton()->click();
        QCOMPARE(recorder.names(), QStringList{"downloadVoice"});

        // A download's status follows the state.
        state.setVoiceStatus(QStringLiteral("Downloading… 40%"));
        state.setVoiceProgress(0.4);
        settle();
        QCOMPARE(section.modelRow()->state(), VoiceModelSection::rowState(state));
        QVERIFY(section.modelRow()->progressBar()->isVisibleTo(&section));
    }

    void originalModelSwitch_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("carried out") << true;
        QTest::newRow("refused") << false;
    }

    void originalModelSwitch()
    {
        // Both rows make the same click and expect the same logged call; they differ only in
        // whether the state changes in answer, and so in where the switch ends up.
        QFETCH(bool, accepted);
        AppState state;
        RecordingActions recorder(state);
        VoiceModelSection section(state);
        // A fresh state has no trained version, so there is nothing to choose between and the row
        // stays away until one is reported.
        QVERIFY(!section.useOriginalRow()->isVisibleTo(&section));
        state.setVoiceHasVersion(true);
        settle();
        QVERIFY(section.useOriginalRow()->isVisibleTo(&section));
        QCOMPARE(section.useOriginalRow()->labelText()->text(), QStringLiteral("Use the original model"));
        QCOMPARE(section.useOriginalRow()->infoButton()->text(),
                 QStringLiteral("NVIDIA's Parakeet as it came, instead of the version trained on your voice. Both "
                                "stay on this computer."));
        QVERIFY(!section.useOriginalRow()->hintText()->isVisibleTo(&section));
        // Plays the part of the controller. When accepted is true, the first argument of the
        // logged call is written back to the state; otherwise the state is left alone, which is
        // how a refusal looks to the section.
        recorder.setAnswer([&state, accepted](const RecordedCall& call) {
            if (accepted && call.name == QLatin1String("setUseOriginal"))
                state.setVoiceUseOriginal(call.arguments.value(0).toBool());
        });
        section.useOriginalSwitch()->click();
        settle();
        // The switch starts off, so one click asks for true, and asks exactly once.
        QCOMPARE(recorder.calls(), (QList<RecordedCall>{{"setUseOriginal", {true}}}));
        // The switch shows what the state holds, not what was asked.
        QCOMPARE(section.useOriginalSwitch()->isOn(), accepted);

        // Losing the trained version takes the row away again, even in the accepted case, where
        // the state still says the original is in use.
        state.setVoiceHasVersion(false);
        settle();
        QVERIFY(!section.useOriginalRow()->isVisibleTo(&section));
    }

    // The original that couldn't come, while a trained version is in use:
    // its reason on its own row, in red, even before the trainer's status is in.
    void theOriginalsProblemSitsOnItsRow()
    {
        AppState state;
        VoiceModelSection section(state);
        // setVoiceHasVersion() is deliberately not called: the model is ready and named, but no
        // version is reported yet. The row must therefore appear because of the problem alone.
        state.setVoiceReady(true);
        state.setVoiceModel(QStringLiteral("Your voice v3"));
        state.setOriginalProblem(QStringLiteral("No connection. Tries again later."));
        settle();
        QVERIFY(section.useOriginalRow()->isVisibleTo(&section));
        QVERIFY(section.useOriginalRow()->hintText()->isVisibleTo(&section));
        QCOMPARE(section.useOriginalRow()->hintText()->text(), QStringLiteral("No connection. Tries again later."));
        QCOMPARE(section.useOriginalRow()->hintText()->color(), DivuPalette::hot());
        // The reason is told in one place only; the model's own row must not open its status block
        // for it.
        QVERIFY(!section.modelRow()->statusBlock()->isVisibleTo(&section));
        state.setOriginalProblem(std::nullopt);
        settle();
        // Without the problem, and with no version reported, nothing is left to hold the row open.
        QVERIFY(!section.useOriginalRow()->isVisibleTo(&section));
    }

    void keepLoaded()
    {
        AppState state;
        // No answer is set on this recorder, so a click is logged and the state stays as it was.
        // That is the refusal checked below.
        RecordingActions recorder(state);
        VoiceModelSection section(state);
        QVERIFY(!section.keepLoadedSwitch()->isOn());
        QVERIFY(section.unloadRow()->isVisibleTo(&section));
        section.keepLoadedSwitch()->click();
        // The request carries the wished value, true, although the switch itself must still read
        // off afterwards.
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setKeepModelReady", {true}}}));
        // Refused: nothing changes.
        QVERIFY(!section.keepLoadedSwitch()->isOn());
        QVERIFY(section.unloadRow()->isVisibleTo(&section));

        // Kept loaded: there is nothing to unload.
        state.setKeepModelReady(true);
        settle();
        QVERIFY(section.keepLoadedSwitch()->isOn());
        QVERIFY(!section.unloadRow()->isVisibleTo(&section));
        state.setKeepModelReady(false);
        settle();
        QVERIFY(section.unloadRow()->isVisibleTo(&section));
    }

    void delayLabels_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("1") << qint64(1) << "1 minute unused";
        QTest::newRow("5") << qint64(5) << "5 minutes unused";
        QTest::newRow("15") << qint64(15) << "15 minutes unused";
        QTest::newRow("60") << qint64(60) << "60 minutes unused";
    }

    // Only 1 takes the singular, and 60 stays in minutes instead of turning into an hour.
    void delayLabels()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, label);
        QCOMPARE(VoiceModelSection::delayLabel(minutes), label);
    }

    void unloadPicker_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the default") << qint64(5) << "5 minutes unused";
        QTest::newRow("an hour") << qint64(60) << "60 minutes unused";
        // A stored delay need not be one of the four on offer. It is then shown as an empty
        // choice, not rounded to the nearest one.
        QTest::newRow("7 minutes, none of the list") << qint64(7) << "";
    }

    void unloadPicker()
    {
        QFETCH(qint64, current);
        QFETCH(QString, shown);
        AppState state;
        RecordingActions recorder(state);
        // Set before the section is built, so the picker has to take its first choice from the
        // state.
        state.setUnloadAfterMinutes(current);
        VoiceModelSection section(state);
        QCOMPARE(section.unloadRow()->labelText()->text(), QStringLiteral("Unload it after"));
        QVERIFY(!section.unloadRow()->infoButton());
        QCOMPARE(section.unloadPicker()->title(), QStringLiteral("Unload it after"));
        QCOMPARE(section.unloadPicker()->current(), shown);
        // The menu is a popup opened by a real click, so unlike in the other tests the section is
        // given a size and shown first.
        section.resize(600, 400);
        section.show();
        section.unloadPicker()->click();
        QMenu* menu = section.unloadPicker()->menu();
        QStringList items;
        QStringList checked;
        // Gathers the labels in menu order along with the ticked ones, so a second tick by mistake
        // would be seen too.
        for (QAction* action : menu->actions()) {
            items << action->text();
            if (action->isChecked())
                checked << action->text();
        }
        QCOMPARE(items, (QStringList{"1 minute unused", "5 minutes unused", "15 minutes unused", "60 minutes unused"}));
        // For 5 minutes exactly "5 minutes unused" is ticked; for 7 minutes the expected list is
        // empty, so no entry may be ticked.
        QCOMPARE(checked, shown.isEmpty() ? QStringList{} : QStringList{shown});
        // Index 2 is the third entry, "15 minutes unused", so the call logged below must carry the
        // number 15 and not the label. It differs from every current value in the data.
        menu->actions().at(2)->trigger();
        // Triggering an action from code does not close its menu, so the popup is closed by hand
        // before the section goes away.
        menu->hide();
        QCOMPARE(recorder.calls(), (QList<RecordedCall>{{"setUnloadAfterMinutes", {qint64(15)}}}));
    }
};

QTEST_MAIN(TestVoiceModelSection)
#include "TestVoiceModelSection.moc"
