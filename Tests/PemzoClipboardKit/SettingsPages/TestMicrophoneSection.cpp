/*
 * Drives the microphone section through its whole range: device name, test row, live levels, Voice
 * Isolation rows and the written steps for turning it on. The tests set values on an AppState, let
 * pending events run, then read the widgets; button presses are checked as names in a
 * RecordingActions, and the test itself sets the state that a real action would lead to. Whether
 * levels are present decides between the test row and the live block, and the mode together with
 * the choosing flag decides what the isolation rows show. Two tests also draw pictures, one of
 * them measuring the verdict's contrast in the pixels.
 */
#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"
#include "PemzoClipboardKit/SettingsPages/MicModeSteps.h"
#include "PemzoClipboardKit/SettingsPages/MicrophoneSection.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Capture/MicMode.h"

#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Called after a change to the state of a section that already exists, so queued updates reach the
// widgets before they are read.
void settle() { QCoreApplication::processEvents(); }

// The level rests at the floor and the window count is fixed, so floor, peak and clipped alone
// tell the readings apart. The verdict text is left to InputLevels.
InputLevels finished(float floor, float peak, int clipped)
{
    InputLevels levels;
    levels.windows = 40;
    levels.level = floor;
    levels.floor = floor;
    levels.peak = peak;
    levels.clipped = clipped;
    return levels;
}

// Every text and button of the block shows whole: a line as wide as it asks,
// a wrapping text as tall as its lines at its width.
QStringList clippedIn(QWidget* block)
{
    // An empty list means everything fits. Otherwise there is one entry for each text or button
    // that doesn't, so a single failure names them together.
    QStringList clipped;
    for (QWidget* w : block->findChildren<QWidget*>()) {
        // Hidden widgets are passed over, since their size says nothing about what a person sees.
        // Other kinds of widget, such as the meter, aren't measured.
        if (!w->isVisibleTo(block) || !(qobject_cast<DivuText*>(w) || qobject_cast<DivuButton*>(w)))
            continue;
        const QSize hint = w->sizeHint();
        // A wrapping text is judged on height alone: if it needs 40 pixels at its present width,
        // 40 passes and 39 fails, whatever width its hint asks for. The others must meet their
        // hint both ways.
        const bool fits = w->hasHeightForWidth() ? w->height() >= w->heightForWidth(w->width())
                                                 : w->width() >= hint.width() && w->height() >= hint.height();
        if (!fits) {
            const auto* text = qobject_cast<DivuText*>(w);
            // The second size is the plain size hint, also for a wrapping text, which was judged
            // on its height for width instead.
            clipped.append(QStringLiteral("%1 %2x%3 < %4x%5")
                               .arg(text ? text->text() : qobject_cast<DivuButton*>(w)->text())
                               .arg(w->width()).arg(w->height()).arg(hint.width()).arg(hint.height()));
        }
    }
    return clipped;
}

} // namespace

// The second constructor argument decides about the Voice Isolation rows. Passing true builds them
// even where MicMode::offered() is false, so they can be tested there; one test leaves the
// argument out to check the default.
class TestMicrophoneSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void input_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("shown");
        // An empty device name has a text of its own; a real name is shown as it is.
        QTest::newRow("none") << "" << "No microphone";
        QTest::newRow("a device") << "USB Microphone" << "USB Microphone";
    }

    void input()
    {
        QFETCH(QString, device);
        QFETCH(QString, shown);
        AppState state;
        state.setMicDevice(device);
        MicrophoneSection section(state, false);
        QCOMPARE(section.inputText(), shown);
    }

    // A test that couldn't run gives its verdict on its row, in red.
    void aVerdictWithoutATestSitsOnTheRow()
    {
        AppState state;
        state.setMicDevice(QString());
        MicrophoneSection section(state, false);
        QVERIFY(!section.testRow()->hintText()->isVisibleTo(&section));
        // A verdict is set but no levels are, so the test row stays and carries the text itself
        // instead of giving way to the live block.
        state.setMicTestVerdict(QStringLiteral("No microphone"));
        settle();
        QVERIFY(section.testRow()->isVisibleTo(&section));
        QVERIFY(section.testRow()->hintText()->isVisibleTo(&section));
        QCOMPARE(section.testRow()->hintText()->text(), QStringLiteral("No microphone"));
        QCOMPARE(section.testRow()->hintText()->color(), DivuPalette::hot());
        // No verdict is an empty optional, and clearing it must hide the hint again, not leave an
        // old result on the row.
        state.setMicTestVerdict(std::nullopt);
        settle();
        QVERIFY(!section.testRow()->hintText()->isVisibleTo(&section));
    }

    // The swap hangs on the levels in the state, not on the clicks: the buttons just record a
    // call, and the test then sets or clears the levels itself.
    void theTestRowGivesWayToTheLiveBlock()
    {
        AppState state;
        RecordingActions recorder(state);
        MicrophoneSection section(state, false);
        section.resize(640, 400);
        // The checks here use isVisible(), which is true only once the section itself is shown.
        section.show();
        QVERIFY(section.testRow()->isVisible());
        QVERIFY(!section.liveBlock()->isVisible());
        section.testButton()->click();
        QCOMPARE(recorder.names(), QStringList{"testMicrophone"});

        // The first pass brings the live block up, the second changes its levels while it is up. A
        // clipped count of 0 gives a muted verdict, 1 a hot one.
        for (const int clipped : {0, 1}) {
            const InputLevels levels = heard(clipped);
            state.setMicLevels(levels);
            settle();
            QVERIFY(!section.testRow()->isVisible());
            QVERIFY(section.liveBlock()->isVisible());
            QCOMPARE(section.meter()->levels(), levels);
            QCOMPARE(section.verdict()->text(), levels.verdict());
            QCOMPARE(section.verdict()->color(), clipped ? DivuPalette::hot() : DivuPalette::muted());
        }
        section.stopButton()->click();
        // names() doesn't empty the recorder, so the earlier testMicrophone call is still in the
        // list.
        QCOMPARE(recorder.names(), (QStringList{"testMicrophone", "stopMicTest"}));
        state.setMicLevels(std::nullopt);
        settle();
        QVERIFY(section.testRow()->isVisible());
        QVERIFY(!section.liveBlock()->isVisible());
    }

    // The running test in the settings window as it opens, at the verdicts'
    // longest texts: nothing is squashed or cut, and the verdict reads on
    // its card in either scheme.
    void theLiveBlockShowsItsLongestTexts_data()
    {
        QTest::addColumn<InputLevels>("levels");
        QTest::addColumn<bool>("dark");
        // Four readings in two schemes give eight rows. addRow() fills in its text as printf does,
        // and the finished tag, such as "too loud, dark", later becomes part of a picture's name.
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            QTest::addRow("good at the widest numbers, %s", scheme) << finished(-140, -1, 0) << dark;
            QTest::addRow("very quiet, %s", scheme) << finished(-80, -45, 0) << dark;
            QTest::addRow("too loud, %s", scheme) << finished(-30, 0, 3) << dark;
            QTest::addRow("noisy, %s", scheme) << finished(-20, -3, 0) << dark;
        }
    }

    void theLiveBlockShowsItsLongestTexts()
    {
        QFETCH(InputLevels, levels);
        QFETCH(bool, dark);
        AppState state;
        state.setMicDevice(QStringLiteral("Built-in Audio Analog Stereo"));
        state.setMicLevels(levels);
        // The page is chosen before the view is built, because the search below expects a
        // MicrophoneSection in it.
        state.setSettingsPage(SettingsPage::dictation);
        // The picture taken right after this is dropped. It has the view drawn at its full size
        // before the widths and heights below are measured.
        SettingsView view(state);
        (void)Snapshot::image(&view, SettingsView::size, dark);
        auto* section = view.findChild<MicrophoneSection*>();
        QVERIFY(section);
        QWidget* block = section->liveBlock();
        QVERIFY(block->isVisibleTo(&view));
        QCOMPARE(section->verdict()->text(), levels.verdict());
        const QStringList clipped = clippedIn(block);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

        // Climbs from the block through its parents and stops at the nearest scroll area, the one
        // that can bring the block into view.
        QScrollArea* scroll = nullptr;
        for (QWidget* w = block; w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea*>(w);
        QVERIFY(scroll);
        // Scrolling has to come before the second picture and before the verdict's place is worked
        // out, as both depend on where the block then lies.
        scroll->ensureWidgetVisible(block, 0, 0);
        const QImage picture = Snapshot::image(&view, SettingsView::size, dark);
        const QColor card = DivuPalette::surface().resolve(pemzo::testing::schemeOf(dark));
        // The picture has the view's origin, so the verdict's rectangle is mapped from its own
        // coordinates into the view's.
        const QRect verdict(section->verdict()->mapTo(&view, QPoint(0, 0)), section->verdict()->size());
        // The contrast is taken from the drawn pixels against the card's colour in the current
        // scheme, and must reach 3. On failure the measured number is printed.
        QVERIFY2(pemzo::testing::strongestContrast(picture, verdict, card) >= 3,
                 qPrintable(QString::number(pemzo::testing::strongestContrast(picture, verdict, card))));
        // "too loud, dark" is stored as microphone-test-too-loud-dark. The comma with its space is
        // replaced first; with the spaces first, the result would be "too-loud,-dark" and keep its
        // comma.
        QVERIFY(pemzo::testing::keepPicture(picture, QStringLiteral("settings-renders"),
                                            QStringLiteral("microphone-test-") + QString::fromLatin1(QTest::currentDataTag())
                                                .replace(QLatin1String(", "), QLatin1String("-"))
                                                .replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    // The hint shows while isolation is off and nobody is choosing; the steps take its place while
    // choosing. Once the mode is Voice Isolation both are gone, even if the choosing flag is still
    // set, which the last row covers.
    void voiceIsolationRow_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("choosing");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("steps");
        QTest::newRow("wide spectrum") << "Wide Spectrum" << false << "Turn On…" << "Turn On Voice Isolation…" << true
                                       << false;
        QTest::newRow("standard, choosing") << "Standard" << true << "Show It Again" << "Show the Mic Mode panel again"
                                            << false << true;
        QTest::newRow("on") << "Voice Isolation" << false << "Change…" << "Change Mic Mode…" << false << false;
        QTest::newRow("on, still choosing")
            << "Voice Isolation" << true << "Change…" << "Change Mic Mode…" << false << false;
    }

    void voiceIsolationRow()
    {
        QFETCH(QString, mode);
        QFETCH(bool, choosing);
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(bool, hint);
        QFETCH(bool, steps);
        AppState state;
        RecordingActions recorder(state);
        state.setMicMode(mode);
        state.setChoosingMicMode(choosing);
        MicrophoneSection section(state, true);
        section.resize(640, 900);
        section.show();
        settle();
        // The flag alone forces the part open, so it is open in the last row too, where isolation
        // is already on.
        QCOMPARE(section.noisyRooms()->forceOpen(), choosing);
        const bool on = mode == MicrophoneSection::voiceIsolation;
        // isHidden() looks at the widget's own flag. A row that is out of sight because a parent
        // is closed doesn't count as hidden, which isVisible() would not tell apart.
        QCOMPARE(!section.isolationOnRow()->isHidden(), on);
        QCOMPARE(!section.isolationOffRow()->isHidden(), !on);
        DivuButton* shown = on ? section.changeButton() : section.turnOnButton();
        QCOMPARE(shown->text(), button);
        QCOMPARE(shown->accessibleName(), name);
        if (!on) {
            QCOMPARE(!section.isolationOffRow()->hintText()->isHidden(), hint);
            // The text is compared also in the choosing row, where the hint is hidden, so it must
            // be kept up to date there as well.
            QCOMPARE(section.isolationOffRow()->hintText()->text(),
                     "Now " + mode + ". Turn On… opens the desktop's Mic Mode panel at the top right of your screen.");
            QCOMPARE(section.isolationOffRow()->infoButton() != nullptr, true);
        }
        QCOMPARE(!section.steps()->isHidden(), steps);
        shown->click();
        // Turn On, Show It Again and Change all lead to the same action.
        QCOMPARE(recorder.names(), QStringList{"chooseMicMode"});
    }

    void withoutAMicModeOnlyTheSwitches()
    {
        // The section below takes its default for the second argument, so the checks make sense
        // only where Mic Mode isn't offered.
        QVERIFY(!MicMode::offered());
        AppState state;
        RecordingActions recorder(state);
        // Choosing is switched on to show that even this brings up no rows or steps here.
        state.setChoosingMicMode(true);
        MicrophoneSection section(state);
        QVERIFY(!section.isolationOnRow());
        QVERIFY(!section.isolationOffRow());
        QVERIFY(!section.steps());
        QVERIFY(!section.findChild<MicModeSteps*>());
        section.voiceProcessing()->click();
        section.reduceNoise()->click();
        // The state is read after the clicks, so the expected values are right only because a
        // recorded call leaves the state as it was. Each switch must ask for the opposite of what
        // the state holds.
        QCOMPARE(recorder.take(),
                 (QList<RecordedCall>{{"setVoiceProcessing", {!state.voiceProcessing()}},
                                      {"setReduceNoise", {!state.reduceNoise()}}}));
    }

    void steps_data()
    {
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("second");
        QTest::newRow("no other app")
            << QStringList{} << "Click Voice Isolation in that panel. This page says On as soon as the desktop has it.";
        const QString zoom = QStringLiteral(
            "It must say Pemzo: Zoom is using a microphone too, and a pick made for Zoom stays with Zoom. Then click "
            "Voice Isolation. This page says On as soon as the desktop has it.");
        QTest::newRow("one") << QStringList{"Zoom"} << zoom;
        // With two other apps the text is the same as with Zoom alone; Slack isn't mentioned.
        QTest::newRow("two: only the first") << QStringList{"Zoom", "Slack"} << zoom;
    }

    void steps()
    {
        QFETCH(QStringList, others);
        QFETCH(QString, second);
        const QStringList texts = MicModeSteps::steps(QStringLiteral("Pemzo"), others);
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[1], second);
        QVERIFY(texts[0].endsWith(QStringLiteral("a small panel called Mic Mode, with Pemzo in it.")));
        MicModeSteps view(others);
        // The widget takes its app name from the current edition, while the checks above pass a
        // name in. Both must go through the same steps() text.
        QCOMPARE(view.shownSteps(), MicModeSteps::steps(Edition::current().appName, others));
        QCOMPARE(view.accessibleName(), QStringLiteral("How to turn on Voice Isolation"));
    }

    void rendersWhileChoosing()
    {
        AppState state;
        state.setMicDevice(QStringLiteral("USB Microphone"));
        state.setChoosingMicMode(true);
        state.setMicModeOthers({QStringLiteral("Zoom")});
        state.setMicLevels(heard(1));
        MicrophoneSection section(state, true);
        section.resize(560, 100);
        // The section starts at a makeshift height of 100. The picture uses the height its
        // contents need at a width of 560, so wrapped lines aren't cut off.
        const int height = section.hasHeightForWidth() ? section.heightForWidth(560) : section.sizeHint().height();
        const auto png = Snapshot::png(&section, QSize(560, height), false);
        // The result is tested for being there before it is read. Nothing compares the image with
        // an earlier one; it is written out to be looked at.
        QVERIFY(png && !png->isEmpty());
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/settings-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/microphone-choosing-mic-mode-light.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }

    void infoNamesTheAppTwice()
    {
        const QString info = MicModeSteps::infoFor(QStringLiteral("Zed"));
        // A name that isn't the product's own shows that both places are filled from the argument
        // and none is fixed in the text.
        QCOMPARE(info.count(QStringLiteral("Zed")), 2);
        QVERIFY(info.contains(QStringLiteral("with Zed in it")));
        QVERIFY(info.contains(QStringLiteral("the panel says Zed.")));
        QCOMPARE(MicModeSteps::info(), MicModeSteps::infoFor(Edition::current().appName));
    }
};

QTEST_MAIN(TestMicrophoneSection)
#include "TestMicrophoneSection.moc"
