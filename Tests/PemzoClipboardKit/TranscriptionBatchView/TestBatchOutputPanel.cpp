/*
 * Drives the panel that edits a batch's output options and checks that widgets and options agree.
 * Each test builds a rig with one file in a preview batch at a chosen stage, puts a panel on that
 * batch, clicks its controls and reads the outcome from the batch's options or the texts on the
 * panel. The panel is never shown on screen, so visibility is asked relative to it. Where the
 * panel would reach the desktop, to pick or reveal a folder, the test sets a callback on the batch
 * first.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchOutputPanel.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "Support/FakeClock.h"

#include <QAction>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::test::FakeClock;
using State = TranscriptionBatch::Item::State;
using Stage = BatchQueue::Stage;
using Format = TranscriptExport::Format;
using Layout = BatchOptions::Layout;

// QTest keeps the columns of a data table in QVariants, so the enum has to be a known metatype
// before footnotes_data can use it.
Q_DECLARE_METATYPE(Stage)

namespace {

// The members are destroyed in reverse order: the panel goes first, then the batch it was built
// on, then the clock and the folder. Keep that order when adding members.
struct Panel {
    QTemporaryDir home;
    FakeClock clock;
    std::unique_ptr<TranscriptionBatch> batch;
    std::unique_ptr<BatchOutputPanel> panel;

    explicit Panel(Stage stage, BatchOptions options = {})
    {
        const QString talks = home.filePath("Talks");
        // The source folder is made inside the temporary one, so the default output, a
        // "Transcripts" folder beside it, also falls inside the temporary folder.
        QDir().mkpath(talks);
        batch = TranscriptionBatch::preview(QUrl::fromLocalFile(talks),
                                            {{"a.m4a", std::nullopt, State::of(State::waiting), 60, 0, 0}}, {}, stage,
                                            options, 1, clock);
        panel = std::make_unique<BatchOutputPanel>(*batch);
        panel->resize(BatchOutputPanel::panelWidth, 600);
    }

    // isVisible() would be false for everything here because the panel has no window on screen.
    // isVisibleTo() tells whether the widget would show if the panel did.
    bool shown(QWidget* widget) const { return widget->isVisibleTo(panel.get()); }
};

BatchOptions separate(QList<Format> formats)
{
    BatchOptions options;
    options.layout = Layout::separate;
    options.formats = std::move(formats);
    return options;
}

} // namespace

class TestBatchOutputPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The batch starts with the combined layout, where the chips are hidden, and with Markdown as
    // its one format.
    void chipsOnlyForSeparateFiles()
    {
        Panel combined(Stage::ready, BatchOptions{});
        QVERIFY(!combined.shown(combined.panel->chipsRow()));
        combined.panel->layoutChoice()->choose(1);
        QCOMPARE(combined.batch->options().layout, Layout::separate);
        QVERIFY(combined.shown(combined.panel->chipsRow()));
        QVERIFY(combined.panel->chips()->chip(Format::markdown)->isOn());
        QVERIFY(!combined.panel->chips()->chip(Format::srt)->isOn());
        QCOMPARE(combined.panel->chips()->chip(Format::vtt)->label(), "Web subtitles (.vtt)");
        QCOMPARE(combined.panel->chips()->chip(Format::text)->label(), "Plain text (.txt)");
        // Back to one file: the chips go, the formats stay for next time.
        combined.panel->chips()->chip(Format::srt)->click();
        combined.panel->layoutChoice()->choose(0);
        QVERIFY(!combined.shown(combined.panel->chipsRow()));
        // Going back to one file leaves the formats alone, including the subtitles switched on a
        // moment ago, so another change to separate files finds the same chips on.
        QCOMPARE(combined.batch->options().formats, (QList<Format>{Format::markdown, Format::srt}));
    }

    // There are two orders to keep apart. The options store the order of the clicks, here text and
    // then Markdown, while outputFormats() gives Markdown first whatever was clicked first.
    void theOrderTheChipsWereSwitchedOnIsStored()
    {
        Panel rig(Stage::ready, separate({}));
        FormatChips* chips = rig.panel->chips();
        chips->chip(Format::text)->click();
        chips->chip(Format::markdown)->click();
        QCOMPARE(rig.batch->options().formats, (QList<Format>{Format::text, Format::markdown}));
        QCOMPARE(rig.batch->options().outputFormats(), (QList<Format>{Format::markdown, Format::text}));
        // Switching off takes out each copy of the format, so [srt, text, srt] becomes [text].
        QCOMPARE(FormatChips::switched({Format::srt, Format::text, Format::srt}, Format::srt, false),
                 (QList<Format>{Format::text}));
        // Switching on a format that is already in the list moves it to the end instead of adding
        // it twice: [srt, text] becomes [text, srt].
        QCOMPARE(FormatChips::switched({Format::srt, Format::text}, Format::srt, true),
                 (QList<Format>{Format::text, Format::srt}));
    }

    // The last chip may be switched off. The panel then warns, and the batch refuses to start
    // until a format is chosen.
    void everyChipOffCantStart()
    {
        Panel rig(Stage::ready, separate({Format::markdown}));
        QVERIFY(rig.batch->canStart());
        QVERIFY(!rig.shown(rig.panel->chips()->warning()));
        rig.panel->chips()->chip(Format::markdown)->click();
        QVERIFY(rig.batch->options().formats.isEmpty());
        QVERIFY(rig.shown(rig.panel->chips()->warning()));
        QCOMPARE(rig.panel->chips()->warning()->text(), "Choose at least one");
        QVERIFY(!rig.batch->canStart());
    }

    // An unset folder means "beside the source". The row still names the real place, and the
    // action that returns to it is disabled because it's already in force.
    void theFolderRow()
    {
        Panel rig(Stage::ready);
        const QString beside = rig.home.filePath("Transcripts");
        QCOMPARE(rig.panel->folderNameText()->text(), "Transcripts");
        QCOMPARE(rig.panel->folderRow()->toolTip(), beside);
        QVERIFY(!rig.panel->nextToFilesAction()->isEnabled());
        QVERIFY(rig.shown(rig.panel->changeButton()));
        QVERIFY(!rig.shown(rig.panel->showButton()));

        // A chosen folder under home: "~" for home, the head cut when long.
        const QString chosen = QDir::homePath() + "/Documents/Work/Clients/Northwind/Quarterly reviews/Out";
        // Takes the place of the folder dialog and answers at once, so the option can be read
        // right after the trigger.
        rig.batch->chooseFolder = [&](const QUrl&) { return std::optional<QUrl>(QUrl::fromLocalFile(chosen)); };
        rig.panel->chooseFolderAction()->trigger();
        QCOMPARE(rig.batch->options().folder, std::optional<QString>(chosen));
        QCOMPARE(rig.panel->folderNameText()->text(), "Out");
        QCOMPARE(rig.panel->folderParentText()->text(), "~/Documents/Work/Clients/Northwind/Quarterly reviews");
        QCOMPARE(rig.panel->folderRow()->toolTip(), chosen);
        // At 120 pixels the parent path loses its beginning, not its end, since the folders
        // nearest the chosen one tell the most.
        const QString cut = rig.panel->folderParentText()->linesAt(120).first();
        QVERIFY2(cut.startsWith(QChar(0x2026)) && cut.endsWith("reviews"), qPrintable(cut));

        QVERIFY(rig.panel->nextToFilesAction()->isEnabled());
        rig.panel->nextToFilesAction()->trigger();
        // The option is cleared, not filled with the path beside the files, so the default goes on
        // following the source folder.
        QCOMPARE(rig.batch->options().folder, std::nullopt);
        QCOMPARE(rig.panel->folderRow()->toolTip(), beside);
        QVERIFY(!rig.panel->nextToFilesAction()->isEnabled());
    }

    // During a run the options are locked, and the button that changes the folder gives way to one
    // that reveals it.
    void whileRunning()
    {
        Panel rig(Stage::running, separate({Format::markdown}));
        QVERIFY(!rig.panel->saveAsSection()->isEnabled());
        QVERIFY(!rig.panel->optionsSection()->isEnabled());
        // A click on the disabled switch changes nothing.
        rig.panel->timesSwitch()->click();
        // The timestamps are on by default, so finding them still on proves that the click was
        // ignored.
        QVERIFY(rig.batch->options().timestamps);
        QVERIFY(!rig.shown(rig.panel->changeButton()));
        QVERIFY(rig.shown(rig.panel->showButton()));
        QCOMPARE(rig.panel->showButton()->text(), "Show");
        QCOMPARE(rig.panel->showButton()->toolTip(), "Show in Files");
        QStringList revealed;
        rig.batch->reveal = [&](const QStringList& paths) { revealed = paths; };
        rig.panel->showButton()->click();
        // What is revealed is the output folder itself, not the files in it.
        QCOMPARE(revealed, QStringList{rig.home.filePath("Transcripts")});
        QCOMPARE(rig.panel->footnoteText()->text(), "Saving as each file finishes.");
    }

    // Both switches start on, so one click each must leave both options off.
    void theSwitchesWriteTheOptions()
    {
        Panel rig(Stage::ready);
        rig.panel->timesSwitch()->click();
        rig.panel->subfoldersSwitch()->click();
        QVERIFY(!rig.batch->options().timestamps);
        QVERIFY(!rig.batch->options().subfolders);
    }

    // The count matters only once the batch has finished: a running batch with 2 saved files gives
    // the same text as any other. After the run, 1 takes the singular and 0 gets a sentence of its
    // own.
    void footnotes_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("text");
        QTest::newRow("ready") << Stage::ready << 0
                               << "Each transcript is saved as soon as it's done. Nothing is replaced: a name that's "
                                  "taken gets a number.";
        QTest::newRow("running") << Stage::running << 2 << "Saving as each file finishes.";
        QTest::newRow("one") << Stage::finished << 1 << "Saved 1 file.";
        QTest::newRow("six") << Stage::finished << 6 << "Saved 6 files.";
        QTest::newRow("none") << Stage::finished << 0 << "Nothing was saved.";
    }

    void footnotes()
    {
        QFETCH(Stage, stage);
        QFETCH(int, saved);
        QFETCH(QString, text);
        QCOMPARE(BatchOutputPanel::footnote(stage, saved), text);
    }

    // Ties the static footnote() to the panel, which has to take the stage and the count from the
    // batch by itself.
    void aFinishedBatchCountsItsFiles()
    {
        Panel rig(Stage::finished);
        QCOMPARE(rig.panel->footnoteText()->text(), "Saved 1 file.");
    }
};

QTEST_MAIN(TestBatchOutputPanel)
#include "TestBatchOutputPanel.moc"
