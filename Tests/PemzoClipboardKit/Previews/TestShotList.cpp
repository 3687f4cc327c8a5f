// The list of preview shots: every window over the sample user, and the
// --render-preview mode that writes them.

#include "PemzoClipboardKit/Previews/ShotList.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/Previews/SampleRows.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"

#include "Support/FolderSnapshot.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace pemzo;

namespace {

// Pins down the preview shots twice: in this process, where Previews::all() is compared row by row
// with the golden table, and from outside, where the program runs with --render-preview and the
// images it reports are read back. The table feeds both, since goldenNames turns it into the file
// list expected for a prefix. Between the two, smaller tests take single shots out of the list, or
// call SampleRows directly, to check the data behind the windows. Order counts in the table, the
// shot list and the printed paths alike.
struct Golden {
    // Also the base name of the written file, and the text a prefix argument is matched against,
    // so a rename changes which rows of the program test a shot falls under.
    const char* name;
    int width;
    int height; // 0: the layout's height at the width
    // Kept apart from the name because the pill shots are dark without saying so in a suffix.
    bool dark;
};

// Every shot, in the order the files are written.
constexpr Golden golden[] = {
    {"history-light", 780, 500, false},
    {"history-image-numbers-light", 780, 500, false},
    {"settings-light", 780, 620, false},
    {"settings-dictation-light", 780, 620, false},
    {"settings-styles-light", 780, 620, false},
    {"settings-clipboard-light", 780, 620, false},
    {"settings-words-light", 780, 620, false},
    {"settings-advanced-light", 780, 620, false},
    {"settings-about-light", 780, 620, false},
    {"link-light", 500, 600, false},
    {"menubar-light", 340, 0, false},
    {"history-dark", 780, 500, true},
    {"history-image-numbers-dark", 780, 500, true},
    {"settings-dark", 780, 620, true},
    {"settings-dictation-dark", 780, 620, true},
    {"settings-styles-dark", 780, 620, true},
    {"settings-clipboard-dark", 780, 620, true},
    {"settings-words-dark", 780, 620, true},
    {"settings-advanced-dark", 780, 620, true},
    {"settings-about-dark", 780, 620, true},
    {"pill-listening", 560, 150, true},
    {"pill-starting-mic", 560, 150, true},
    {"pill-noir-listening", 560, 150, true},
    {"pill-noir-inserted", 560, 150, true},
    {"pill-noir-failed", 560, 150, true},
    {"link-dark", 500, 600, true},
    {"menubar-dark", 340, 0, true},
    {"insights-light", 760, 1172, false},
    {"insights-window-light", 760, 720, false},
    {"insights-dark", 760, 1172, true},
    {"insights-window-dark", 760, 720, true},
    {"history-search-dark", 780, 500, true},
    {"history-dictation-dark", 780, 500, true},
    {"history-dictation-failed-dark", 780, 500, true},
    {"history-code-tip-light", 780, 500, false},
    {"history-link-undo-dark", 780, 500, true},
    {"history-empty-unlinked-light", 780, 500, false},
    {"link-done-dark", 500, 600, true},
    {"link-error-light", 500, 600, false},
    {"restore-offer-light", 460, 360, false},
    {"restore-offer-dark", 460, 360, true},
    {"restore-running-light", 460, 360, false},
    {"restore-running-dark", 460, 360, true},
    {"restore-done-light", 460, 360, false},
    {"restore-done-dark", 460, 360, true},
    {"transcribe-reader-dark", 760, 660, true},
    {"transcribe-running-dark", 760, 660, true},
    {"transcribe-batch-ready-dark", 860, 620, true},
    {"transcribe-batch-running-dark", 860, 620, true},
    {"transcribe-batch-done-dark", 860, 620, true},
    {"transcribe-reader-light", 760, 660, false},
    {"transcribe-running-light", 760, 660, false},
    {"transcribe-batch-ready-light", 860, 620, false},
    {"transcribe-batch-running-light", 860, 620, false},
    {"transcribe-batch-done-light", 860, 620, false},
    {"transcribe-reader-search-dark", 760, 660, true},
    {"transcribe-reader-no-times-light", 760, 660, false},
    {"transcribe-reader-short-dark", 760, 660, true},
    {"transcribe-downloading-dark", 760, 660, true},
    {"transcribe-failed-dark", 760, 660, true},
    {"transcribe-batch-separate-dark", 860, 620, true},
    {"transcribe-batch-empty-dark", 860, 620, true},
    {"word-editor-light", 460, 420, false},
    {"mode-editor-light", 600, 640, false},
    {"word-editor-dark", 460, 420, true},
    {"mode-editor-dark", 600, 640, true},
    {"menu-header-light", 300, 52, false},
    {"hud-dark", 300, 56, true},
    {"pill-listening-local-latched", 560, 150, true},
    {"pill-loading", 560, 150, true},
    {"pill-secure-input", 560, 150, true},
    {"pill-transcribing", 560, 150, true},
    {"pill-polishing", 560, 150, true},
    {"pill-inserted", 560, 150, true},
    {"pill-inserted-groq-slow", 560, 150, true},
    {"pill-copied", 560, 150, true},
    {"pill-failed", 560, 150, true},
    {"settings-ai-light", 780, 620, false},
    {"settings-ai-dark", 780, 620, true},
    {"rewrite-picker-dark", 420, 538, true},
    {"pill-rewriting", 560, 150, true},
    {"settings-dictation-mic-test-dark", 780, 620, true},
    {"settings-dictation-mic-mode-steps-dark", 780, 620, true},
    {"pill-move-closer", 560, 150, true},
    {"pill-noisy-isolation", 560, 150, true},
    {"pill-pick-isolation", 560, 150, true},
    {"pill-isolation-on", 560, 150, true},
    {"settings-voice-new-light", 780, 620, false},
    {"onboarding-welcome-light", 560, 520, false},
    {"onboarding-pair-light", 560, 520, false},
    {"onboarding-shortcuts-light", 560, 520, false},
    {"settings-account-light", 780, 620, false},
    {"onboarding-welcome-dark", 560, 520, true},
    {"onboarding-pair-dark", 560, 520, true},
    {"onboarding-shortcuts-dark", 560, 520, true},
    {"settings-account-dark", 780, 620, true},
};

// Keeps the table's order, which the program test relies on when it compares whole lists. The
// default empty prefix matches every name, so a call without arguments gives the full table.
QStringList goldenNames(const QString& prefix = {})
{
    QStringList names;
    for (const Golden& shot : golden)
        if (QString::fromLatin1(shot.name).startsWith(prefix))
            names.append(QString::fromLatin1(shot.name));
    return names;
}

// The result points into the given vector, so the vector has to stay alive and unchanged while it
// is used. An unknown name gives nullptr. The callers here dereference the result at once, so they
// may pass only names that are in the list.
const Previews::Shot* named(const std::vector<Previews::Shot>& shots, const QString& name)
{
    for (const Previews::Shot& shot : shots)
        if (shot.name == name)
            return &shot;
    return nullptr;
}

// The cast is unchecked: pass only shots whose widget is a HistoryPanel. The shot owns the widget,
// so keep the shot list in a local variable for as long as the returned data is read.
const HistoryViewData& historyData(const Previews::Shot& shot)
{
    return static_cast<const HistoryPanel&>(*shot.widget).view()->data();
}

QStringList baseNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).completeBaseName());
    return names;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it fills
// the rows for the slot of the same name without the suffix, which then runs once per row, so the
// two must be renamed together.
class TestShotList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Compares the lists by position, so a shot added, removed or moved in Previews::all() needs
    // the same change in the golden table.
    void theListIsTheGoldenOne()
    {
        const std::vector<Previews::Shot> shots = Previews::all();
        // Has to come before the loop: QCOMPARE leaves the test on a mismatch, so golden[i] below
        // can't run past the end of the table.
        QCOMPARE(qsizetype(shots.size()), qsizetype(std::size(golden)));
        QSet<QString> seen;
        for (size_t i = 0; i < shots.size(); ++i) {
            const Previews::Shot& shot = shots[i];
            const Golden& expected = golden[i];
            QCOMPARE(shot.name, QString::fromLatin1(expected.name));
            QCOMPARE(shot.dark, expected.dark);
            QCOMPARE(shot.size.width(), expected.width);
            // Only the two menubar rows have height 0, and both are 340 wide, which is why the
            // fitting height is asked for at 340.
            if (expected.height > 0)
                QCOMPARE(shot.size.height(), expected.height);
            else
                QCOMPARE(shot.size.height(), Previews::fittingHeight(*shot.widget, 340));
            QVERIFY(shot.widget);
            // The name already equals the golden one here, so a repeat means the table itself
            // lists a name twice. Two such shots would share one base name.
            QVERIFY2(!seen.contains(shot.name), qPrintable(shot.name));
            seen.insert(shot.name);
            // Pill shots must be dark and need no suffix. For the others the suffix has to agree
            // with the flag: a dark shot named link-light would fail here.
            if (shot.name.startsWith(QStringLiteral("pill-")))
                QVERIFY(shot.dark);
            else
                QVERIFY2(shot.name.endsWith(shot.dark ? QStringLiteral("-dark") : QStringLiteral("-light")),
                         qPrintable(shot.name));
        }
        // The tray window holds its status, dictation control, six rows and footer.
        QVERIFY(named(shots, QStringLiteral("menubar-light"))->size.height() > 300);
    }

    // An empty selected means the selection isn't checked. An empty query or toast is a real
    // expectation: no search text, no toast. Names must exist in the shot list, as the test looks
    // them up without a check.
    void historyShotsShowTheirChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("commandHeld");
        QTest::newRow("image with numbers") << "history-image-numbers-dark" << "image" << "" << "" << true;
        QTest::newRow("search") << "history-search-dark" << "" << "mtg deck" << "" << false;
        QTest::newRow("failed dictation") << "history-dictation-failed-dark" << "dictation-b" << "" << "" << false;
        QTest::newRow("undo") << "history-link-undo-dark" << "link" << "" << SampleRows::deletedToast << false;
    }

    // Looks at the data inside the finished widget rather than at pixels, so it shows that a
    // shot's special state reached its view.
    void historyShotsShowTheirChange()
    {
        QFETCH(QString, name);
        QFETCH(QString, selected);
        QFETCH(QString, query);
        QFETCH(QString, toast);
        QFETCH(bool, commandHeld);
        const std::vector<Previews::Shot> shots = Previews::all();
        const HistoryViewData& data = historyData(*named(shots, name));
        // Rows that leave selected empty say nothing about the selection, so it is skipped rather
        // than compared with an empty id.
        if (!selected.isEmpty())
            QCOMPARE(data.selectedID, std::optional(selected));
        QCOMPARE(data.query, query);
        QCOMPARE(data.commandHeld, commandHeld);
        // A missing toast is turned into a null QString, which compares equal to the empty text of
        // the row. One line thus covers both a wrong toast and an unexpected one.
        QCOMPARE(data.toast ? data.toast->text : QString(), toast);
        if (data.toast)
            QVERIFY(data.toast->undo);
        // Other shots keep the sample's own state.
        QVERIFY(!historyData(*named(shots, QStringLiteral("history-dark"))).commandHeld);
        QCOMPARE(historyData(*named(shots, QStringLiteral("history-dark"))).query, QString());
    }

    // The two rows differ in the failed flag passed to the model and in the text expected on the
    // second dictation, which for a failure is the reason with "Failed: " in front.
    void dictationRows_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("secondClip");
        QTest::newRow("both typed") << false << "Run the tests again and send me the failures.";
        QTest::newRow("second failed")
            << true
            << "Failed: The voice model couldn't be loaded: the voice model is damaged (encoder.int8.onnx): it's being "
               "repaired";
    }

    void dictationRows()
    {
        QFETCH(bool, failed);
        QFETCH(QString, secondClip);
        // Taken once and handed to the model, so the age checked below is exact and doesn't depend
        // on how long the test takes.
        const QDateTime now = QDateTime::currentDateTime();
        const std::unique_ptr<HistoryModel> model = SampleRows::dictationModel(now, failed);
        QCOMPARE(model->dictations().size(), 2);
        const HistoryItem& first = model->dictations().at(0);
        const HistoryItem& second = model->dictations().at(1);
        QCOMPARE(first->id, QStringLiteral("dictation-a"));
        QCOMPARE(second->id, QStringLiteral("dictation-b"));
        QCOMPARE(second->kind.text, secondClip);
        // 2'400'000 ms is 40 minutes before the moment passed in.
        QCOMPARE(second->created, now.toMSecsSinceEpoch() - 2'400'000);
        QCOMPARE(second->device, QStringLiteral("Mac"));
        QCOMPARE(second->app, std::optional(QStringLiteral("com.apple.Terminal")));
        QVERIFY(second->fingerprint.isEmpty());
        const DictationRecord a = model->dictationRecords().value(QStringLiteral("dictation-a"));
        QCOMPARE(a.polishedBy, std::optional(QStringLiteral("Groq · openai/gpt-oss-120b")));
        // Failure is held in the dictation record, looked up by the item's id, while the clip only
        // carries the text. Both have to change with the flag.
        QCOMPARE(model->dictationRecords().value(QStringLiteral("dictation-b")).failed(), failed);
        QCOMPARE(model->filter(), HistoryFilter::dictations);
        // The selection follows the outcome: the failed dictation is selected when there is one,
        // otherwise the first. The history-dictation-failed-dark row above expects the same id.
        QCOMPARE(model->selectedID(), std::optional(failed ? QStringLiteral("dictation-b") : QStringLiteral("dictation-a")));
        QCOMPARE(model->dictationActions.choices(),
                 (QStringList{QStringLiteral("Your voice v3 (in use)"), QStringLiteral("Original model")}));
        // The clips of the sample stay beside the dictations.
        QCOMPARE(model->items().size(), 11);
    }

    // Checks the length and three single values of the generated wave, so a change to either
    // frequency, the scale or the offset shows up.
    void peaks()
    {
        const QByteArray peaks = SampleRows::peaks();
        QCOMPARE(peaks.size(), 160);
        // sin(0.05 i) × sin(0.31 i) × 100 + 120, cut to a whole byte, worked out apart.
        QCOMPARE(quint8(peaks.at(0)), 120);
        // For i = 5 the sines are about 0.247 and 1.000, giving 24.7 + 120 = 144.7, cut to 144.
        // The cast to quint8 matters, because a signed char would read that byte as -112.
        QCOMPARE(quint8(peaks.at(5)), 144);
        // The last sample, where the product is negative: about -82.4 + 120 = 37.6, cut to 37.
        QCOMPARE(quint8(peaks.at(159)), 37);
    }

    // Drives the real form with a damaged code and a replaced link action, and expects the form to
    // keep the code, show the error and stay unfinished.
    void linkErrorCode()
    {
        MemoryPasteboard pasteboard;
        LinkForm form(pasteboard);
        std::unique_ptr<AppState> state = Previews::sampleState(false);
        // Set before submit, which is handed the state holding this action.
        state->actions().link = &SampleRows::linkError;
        form.setCode(SampleRows::damagedLinkCode());
        form.submit(*state);
        // The prefix pemzo1: takes 7 of the 23 characters, leaving 16 for the contents.
        QCOMPARE(form.code().size(), 23);
        QVERIFY(form.code().startsWith(QStringLiteral("pemzo1:")));
        QCOMPARE(form.error(), std::optional(QStringLiteral("The link code is damaged (unreadable contents).")));
        QVERIFY(!form.done());
    }

    // Measures a known signal, so the expected levels can be worked out from its amplitudes
    // instead of copied from a run.
    void testSignalMeter()
    {
        const InputLevels levels = SampleRows::testSignalLevels();
        QCOMPARE(levels.windows, 120);
        QCOMPARE(levels.clipped, 0);
        // Loud windows: a sine of 0.06, whose RMS is 0.06 / √2; quiet ones 0.008 / √2.
        QVERIFY2(std::abs(levels.peak - 20 * std::log10(0.06f)) < 0.2, qPrintable(QString::number(levels.peak)));
        // The tolerance is in decibels: 0.06 / √2 is about 0.0424, or -27.4 dB, which lies 3 dB
        // under the peak of -24.4 dB.
        QVERIFY2(std::abs(levels.level - 20 * std::log10(0.06f / std::sqrt(2.0f))) < 0.3,
                 qPrintable(QString::number(levels.level)));
        // 0.008 / √2 is about 0.0057, or -44.9 dB. That is far below the loud level, so a floor
        // that took in loud windows would miss the 0.3 dB tolerance.
        QVERIFY2(std::abs(levels.floor - 20 * std::log10(0.008f / std::sqrt(2.0f))) < 0.3,
                 qPrintable(QString::number(levels.floor)));
    }

    // Ties the mode shown in the editor to the built-in list: it has to equal the first custom
    // mode there, so reordering the custom ones changes what is expected.
    void editedMode()
    {
        const DictationMode mode = SampleRows::editedMode();
        const QList<DictationMode>& builtIn = DictationMode::builtIn();
        const auto firstCustom = std::find_if(builtIn.cbegin(), builtIn.cend(), [](const DictationMode& m) {
            return m.kind == DictationMode::Kind::custom;
        });
        // Guards the dereference below, since find_if returns the end iterator when no custom mode
        // is left.
        QVERIFY(firstCustom != builtIn.cend());
        QCOMPARE(mode, *firstCustom);
    }

    // A picker made over a model that already holds a selection shows it.
    void rewritePickerShowsTheSelection()
    {
        const std::vector<Previews::Shot> shots = Previews::all();
        QStringList texts;
        // Walks the whole widget tree, because findChildren is recursive, so the test doesn't
        // depend on where in the picker the text sits. A failure prints the collected texts.
        for (const DivuText* text : named(shots, QStringLiteral("rewrite-picker-dark"))->widget->findChildren<DivuText*>())
            texts.append(text->text());
        QVERIFY2(texts.contains(QStringLiteral("hey can u send me the report by friday, thx")), qPrintable(texts.join(u'|')));
    }

    // Passes its own time in, which lets the creation date be compared exactly.
    void backupManifest()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const MacBackup::Manifest manifest = SampleRows::manifest(now);
        // 86'400'000 ms is 24 hours, so the sample backup is one day old.
        QCOMPARE(manifest.created, now.toMSecsSinceEpoch() - 86'400'000);
        QCOMPARE(manifest.parts.size(), 2);
        QCOMPARE(manifest.parts.at(0).size + manifest.parts.at(1).size, 49'555'088);
        QCOMPARE(manifest.stats.clips, 12480);
        QVERIFY(manifest.device->contains(SampleRows::personName));
        // A manifest the backup reader takes as it stands.
        QCOMPARE(MacBackup::Manifest::fromJson(manifest.toJson()), std::optional(manifest));
    }

    // The header is worked out from an AppState, so the status, the tone, the linked flag and the
    // phone line are checked as one set that must fit together.
    void menuHeaderFollowsTheState()
    {
        const std::unique_ptr<AppState> state = Previews::sampleState(true);
        const DivuMenuHeaderState header = SampleRows::menuHeaderState(*state);
        QCOMPARE(header.statusText, QStringLiteral("Connected"));
        QCOMPARE(header.tone, DivuTone::good);
        QVERIFY(header.linked);
        QCOMPARE(header.phoneLine, std::optional(QStringLiteral("Dodu · active 2 min ago")));
    }

    // An empty expected list stands for a run that should fail. The test takes both the printed
    // paths and the exit status from it.
    void theModeWritesEveryShot_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pills") << "pill-" << false << goldenNames(QStringLiteral("pill-"));
        QTest::newRow("a prefix, not a name") << "history" << false << goldenNames(QStringLiteral("history"));
        QTest::newRow("no shot of that name") << "nothing-" << false << QStringList{};
        // The prefix matches the shot hud-dark, so the empty result comes from the folder and not
        // from a name that finds nothing.
        QTest::newRow("a folder that is a file") << "hud-" << true << QStringList{};
        // With an empty prefix the argument is left out altogether, which covers the form of the
        // command that has only a folder.
        QTest::newRow("every shot") << "" << false << goldenNames();
    }

    // The program itself, over a made-up owner whose data and settings it leaves alone.
    void theModeWritesEveryShot()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, unwritable);
        QFETCH(QStringList, expected);
        // Skips rather than fails, so the tests can be run without building the program first.
        if (!QFile::exists(test::programPath()))
            QSKIP("the program is not built beside the tests");
        test::OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // Made before the snapshot, so the data folder is already there and its creation can't
        // count as a change.
        QDir().mkpath(owner.dataFolder());
        // The settings folder lies beside the home folder, not in it: for a home of /x/home this
        // gives /x/config.
        const QString config = QFileInfo(owner.home()).dir().filePath(QStringLiteral("config"));
        // Both snapshots have to be taken before the program starts, as they are what the folders
        // are compared with at the end.
        const test::FolderSnapshot data(owner.dataFolder());
        const test::FolderSnapshot settings(config);
        QTemporaryDir out;
        // Only the parent exists at this point. In the ordinary rows nothing here creates the
        // shots folder, so writing into it also shows that the program makes it.
        QString folder = out.filePath(QStringLiteral("shots"));
        // Puts a plain file where the folder should go. It is closed at the end of the block,
        // before the program starts.
        if (unwritable) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment environment = owner.environment();
        // Leaves the child without the variable that names an X display, so the mode has to work
        // without one.
        environment.remove(QStringLiteral("DISPLAY"));
        QStringList arguments{QStringLiteral("--render-preview"), folder};
        if (!prefix.isEmpty())
            arguments.append(prefix);

        const test::ProgramRun run = test::ProgramRun::of(arguments, environment);

        // Checked first because the later lines mean little if the run itself went wrong, and its
        // text says more than a differing list.
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(baseNames(run.lines), expected);
        // Status 1 goes with no written shot, whether the prefix matched nothing or the folder
        // couldn't be used. One shot or more gives 0.
        QCOMPARE(run.status, expected.isEmpty() ? 1 : 0);
        for (const QString& path : run.lines) {
            // Shots must lie directly in the folder given, with no subfolders, and be reported
            // under the same path.
            QCOMPARE(QFileInfo(path).dir().path(), folder);
            // Decodes the file as PNG instead of trusting its name: a null image means it is
            // absent, cut short or in another format.
            QVERIFY2(!QImage(path, "PNG").isNull(), qPrintable(path));
        }
        QCOMPARE(data.changesIn(test::FolderSnapshot(owner.dataFolder())), QStringList());
        QCOMPARE(settings.changesIn(test::FolderSnapshot(config)), QStringList());
    }
};

// Supplies main with the Qt application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestShotList)
#include "TestShotList.moc"
