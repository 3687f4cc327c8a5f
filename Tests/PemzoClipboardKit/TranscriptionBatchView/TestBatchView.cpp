/*
 * Checks the whole batch window: header, queue, output panel, footer, keys and drops. Tests about
 * behaviour use a Rig, whose batch runs on a scripted runner over empty files in a temporary
 * folder; opening the runner's gate lets a held run go on. Tests about looks, time and drops use
 * sample batches already at a stage. Adding files and changing options show at once, while runs,
 * posted events and animations need the event loop, so those are awaited with QTRY checks or short
 * waits. Batch and view share one fake clock, which moves only when a test advances it.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/ScriptedRunner.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchFooter.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchOutputPanel.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchQueueView.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchRow.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchScrollArea.h"
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using State = TranscriptionBatch::Item::State;
using Kind = State::Kind;
using Stage = BatchQueue::Stage;
using Files = QList<TranscriptionBatch::PreviewFile>;

Q_DECLARE_METATYPE(Stage)

namespace {

// A batch with a scripted runner over files of a temporary folder, in its view.
struct Rig {
    // The batch is built from the script, the defaults and the clock, and the view from the batch.
    // The order of the members sets up each before its users and takes it down after them, so it
    // mustn't be changed.
    QTemporaryDir dir;
    FakeClock clock;
    UserDefaults defaults;
    ScriptedRunner script;
    TranscriptionBatch batch{script.runner(), defaults, clock};
    std::unique_ptr<BatchView> view;
    QList<QStringList> revealed;
    int choosing = 0;

    Rig()
    {
        // The rig's files hold no bytes, so there is no length to measure and the batch gets no
        // hook for it.
        batch.measure = {};
        // Each call adds one list, so a test can check both how often something was revealed and
        // which paths were.
        batch.reveal = [this](const QStringList& paths) { revealed << paths; };
        batch.onChooseMore = [this] { ++choosing; };
        view = std::make_unique<BatchView>(batch, clock);
        view->resize(860, 620);
    }

    // Empty files in a folder; the folder's URL.
    QUrl folder(const QStringList& names, const QString& name = QStringLiteral("In"))
    {
        // The folder's name also becomes the batch's title and the name of the combined
        // transcript. Two calls with the same name would fill the same folder, so a second batch
        // of files needs a name of its own.
        const QString in = dir.filePath(name);
        QDir().mkpath(in);
        // Only the names matter: .mp3 files are queued, while .txt and .pdf files end up among the
        // skipped ones. Each file is closed when its QFile goes out of scope.
        for (const QString& name : names) {
            QFile file(in + '/' + name);
            file.open(QIODevice::WriteOnly);
        }
        return QUrl::fromLocalFile(in);
    }

    BatchFooter* footer() const { return view->footer(); }
    BatchHeader* header() const { return view->header(); }
    BatchQueueView* queue() const { return view->queue(); }
};

// The views are often tested without being on screen, so visibility is asked relative to a parent,
// as if that parent were shown.
bool shown(const QWidget* widget, const QWidget* in) { return widget->isVisibleTo(in); }

// The samples: a batch before, during and after its run.
std::unique_ptr<TranscriptionBatch> sample(Stage stage, Clock& clock)
{
    const auto at = [](Kind kind) { return State::of(kind); };
    Files files;
    if (stage == Stage::ready) {
        // One file has no length, so the list also has a line whose detail is the folder alone.
        files = {{"Kickoff call.m4a", std::nullopt, at(Kind::waiting), 1840, 0, 0},
                 {"Customer interview - Lena.mp3", "Interviews", at(Kind::waiting), 2765, 0, 0},
                 {"Customer interview - Omar.mp3", "Interviews", at(Kind::waiting), std::nullopt, 0, 0},
                 {"Retro.mov", std::nullopt, at(Kind::waiting), 3725, 0, 0}};
    } else if (stage == Stage::running) {
        // The last number is how much of the file's length is through: 600 of 600 for the done
        // files, and 252 for the third, which is 0.42 × 600. theHeaderTicksWhileShown depends on
        // these numbers, so change them together.
        files = {{"Kickoff call.m4a", std::nullopt, at(Kind::done), 600, 1204, 600},
                 {"Customer interview - Lena.mp3", "Interviews", at(Kind::done), 600, 1873, 600},
                 {"Customer interview - Omar.mp3", "Interviews", State::transcribingAt(0.42), 600, 0, 252},
                 {"Broken export.wav", std::nullopt, State::of(Kind::failed, "The file couldn't be read (no sound track)."), 0, 0, 0},
                 {"Retro.mov", std::nullopt, at(Kind::waiting), 600, 0, 0}};
    } else {
        files = {{"Kickoff call.m4a", std::nullopt, at(Kind::done), 1840, 4204, 0},
                 {"Customer interview - Lena.mp3", "Interviews", at(Kind::done), 760, 1873, 0},
                 {"Broken export.wav", std::nullopt, State::of(Kind::failed, "The file couldn't be read (no sound track)."), std::nullopt, 0, 0},
                 {"Retro.mov", std::nullopt, at(Kind::cancelled), 3725, 0, 0}};
    }
    return TranscriptionBatch::preview(QUrl::fromLocalFile("/home/ann/Projects/Northwind"), files,
                                       {"notes.txt", "agenda.pdf"}, stage, BatchOptions{}, 4, clock);
}

} // namespace

class TestBatchView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Without files the queue gives way to the invitation to drop some. The start button is there
    // but disabled, while choosing and adding files stay possible.
    void anEmptyBatch()
    {
        Rig rig;
        QCOMPARE(rig.header()->titleText()->text(), "Transcribe files");
        QCOMPARE(rig.header()->subtitleText()->text(), "Nothing queued yet");
        QCOMPARE(rig.header()->tile()->symbol(), "folder");
        QVERIFY(!shown(rig.header()->bar(), rig.view.get()));
        DivuEmptyState* empty = rig.queue()->emptyState();
        QVERIFY(shown(empty, rig.view.get()));
        QVERIFY(!shown(rig.queue()->scroll(), rig.view.get()));
        QCOMPARE(empty->titleText()->text(), "Drop audio or video here");
        QCOMPARE(empty->messageText()->text(),
                 "A folder, or several files. They're transcribed one after another on this computer.");
        rig.queue()->chooseButton()->click();
        QCOMPARE(rig.choosing, 1);
        QCOMPARE(rig.footer()->startButton()->text(), "Transcribe");
        QVERIFY(!rig.footer()->startButton()->isEnabled());
        QVERIFY(shown(rig.footer()->addButton(), rig.view.get()));
    }

    // Skipped files alone give the batch its title and remove the empty state, yet they don't
    // count as queued.
    void onlySkippedFiles()
    {
        Rig rig;
        rig.batch.add({rig.folder({"notes.txt", "agenda.pdf"})});
        QCOMPARE(rig.header()->titleText()->text(), "In");
        QCOMPARE(rig.header()->subtitleText()->text(), "Nothing queued yet");
        BatchQueueView* queue = rig.queue();
        QVERIFY(!shown(queue->emptyState(), rig.view.get()));
        QVERIFY(!shown(queue->queueBlock(), rig.view.get()));
        QVERIFY(shown(queue->skippedBlock(), rig.view.get()));
        QCOMPARE(BatchSkippedToggle::text(queue->skippedToggle()->count()), "Skipped \u00B7 2");

        // Closed when made; a click opens it, turning the chevron down, and a second closes it.
        QVERIFY(!shown(queue->skippedCard(), rig.view.get()));
        queue->skippedToggle()->click();
        QVERIFY(queue->showsSkipped());
        QVERIFY(shown(queue->skippedCard(), rig.view.get()));
        QCOMPARE(queue->skippedRows().size(), 2);
        // The card opens and closes at once, and only the chevron is animated. The card is
        // therefore checked directly, while the chevron's end positions, 1 and 0, have to be
        // waited for.
        QVERIFY(DivuMotion::running(queue->skippedToggle(), "turn"));
        QTRY_COMPARE(queue->skippedToggle()->turn(), 1.0);
        queue->skippedToggle()->click();
        QVERIFY(!shown(queue->skippedCard(), rig.view.get()));
        QTRY_COMPARE(queue->skippedToggle()->turn(), 0.0);
    }

    void theNoteWrapsWhole()
    {
        Rig rig;
        // This names the path where the batch will want its output folder, but creates nothing
        // yet. The plain file is made after the batch has its files and before the start, so the
        // folder can't be created and the batch leaves a note.
        QFile blocker(rig.dir.filePath("Transcripts"));
        rig.batch.add({rig.folder({"a.mp3"})});
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        rig.batch.start();
        // The note is optional, so it's checked before it is read below.
        QVERIFY(rig.batch.note());
        DivuText* note = rig.queue()->noteText();
        QVERIFY(shown(rig.queue()->note(), rig.view.get()));
        QCOMPARE(note->text(), *rig.batch.note());
        QVERIFY(note->linesAt(200).size() > 1);
        // Compares the text without its spaces, so it doesn't matter where the lines break. A word
        // lost or cut off with an ellipsis would still make the two differ.
        QCOMPARE(note->linesAt(200).join(' ').simplified().remove(' '), note->text().remove(' '));
    }

    // With nothing waiting the label has no number, and one file takes the singular.
    void startLabels_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << 0 << "Transcribe";
        QTest::newRow("one") << 1 << "Transcribe 1 File";
        QTest::newRow("three") << 3 << "Transcribe 3 Files";
        QTest::newRow("twelve") << 12 << "Transcribe 12 Files";
    }

    void startLabels()
    {
        QFETCH(int, waiting);
        QFETCH(QString, label);
        QCOMPARE(BatchFooter::startLabel(waiting), label);
    }

    void theStartButtonFollowsTheQueue()
    {
        Rig rig;
        rig.batch.add({rig.folder({"a.mp3", "b.mp3", "c.mp3"})});
        QCOMPARE(rig.footer()->startButton()->text(), "Transcribe 3 Files");
        QVERIFY(rig.footer()->startButton()->isEnabled());
        // The rows are fetched anew on each pass, because each click takes the first one away. The
        // label must count down through 2 and 1 and end without a number.
        for (int left = 2; left >= 0; --left) {
            rig.queue()->rows().first()->removeButton()->click();
            QCOMPARE(rig.footer()->startButton()->text(), BatchFooter::startLabel(left));
        }
        QVERIFY(!rig.footer()->startButton()->isEnabled());

        // Files wait, but no format is chosen.
        rig.batch.add({rig.folder({"d.mp3"}, "More")});
        QVERIFY(rig.footer()->startButton()->isEnabled());
        // The options are changed in a copy and handed back as a whole, which is how the view
        // learns of the change.
        BatchOptions none = rig.batch.options();
        none.layout = BatchOptions::Layout::separate;
        none.formats.clear();
        rig.batch.setOptions(none);
        // The missing format disables the button but leaves its label alone, which goes on
        // counting the waiting files.
        QCOMPARE(rig.footer()->startButton()->text(), "Transcribe 1 File");
        QVERIFY(!rig.footer()->startButton()->isEnabled());
    }

    // Return starts, Escape cancels, Return shows what was saved.
    void theKeys()
    {
        Rig rig;
        rig.batch.add({rig.folder({"a.mp3", "b.mp3"})});
        // What the runner hands back for a file once its gate opens.
        rig.script.output = {{"hello there", {{0, 2, "hello there"}}, 2}, "Tiny", 1};
        rig.view->show();
        // Qt fires a window's shortcuts only while the window is active, so the keys have to wait
        // for that.
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
        QCOMPARE(rig.batch.stage(), Stage::running);
        // The stage changes with the key press, but the runner is called later from the event
        // loop. The first run then waits at the gate, which gives the test time to look at the
        // window.
        QTRY_COMPARE(rig.script.runs, 1);
        QCOMPARE(rig.header()->tile()->symbol(), "waveform");
        QVERIFY(shown(rig.header()->bar(), rig.view.get()));
        QVERIFY(shown(rig.footer()->cancelButton(), rig.view.get()));
        QVERIFY(rig.header()->subtitleText()->text().startsWith("Transcribing file 1 of 2"));
        // A second Return changes nothing while it runs.
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
        QCOMPARE(rig.script.runs, 1);

        // Lets the first file finish. The test relies on the second run being held until the gate
        // is opened again, so that Escape reaches it halfway.
        rig.script.gate.open();
        QTRY_COMPARE(rig.script.runs, 2);
        // The first 24 characters are exactly "Transcribing file 2 of 2". Whatever follows them in
        // the subtitle isn't compared.
        QCOMPARE(rig.header()->subtitleText()->text().left(24), "Transcribing file 2 of 2");
        QTest::keyClick(rig.view.get(), Qt::Key_Escape);
        // The runner has to end with this exception for the file to count as cancelled. It's set
        // before the gate opens, as the waiting run would otherwise end normally.
        rig.script.error = std::make_exception_ptr(OfflineTranscriber::Cancelled());
        rig.script.gate.open();
        QTRY_COMPARE(rig.batch.stage(), Stage::finished);
        QCOMPARE(rig.batch.items()[1]->state(), State::of(Kind::cancelled));
        QCOMPARE(rig.header()->tile()->symbol(), "checkmark");
        QVERIFY(rig.header()->subtitleText()->text().startsWith("Done \u00B7 1 transcribed \u00B7 1 cancelled"));
        QVERIFY(shown(rig.footer()->moreButton(), rig.view.get()));
        QCOMPARE(rig.footer()->showButton()->text(), "Show in Files");
        QVERIFY(rig.footer()->showButton()->isEnabled());
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
        // The default layout puts all transcripts into one Markdown file named after the source
        // folder. It's there because the first file was done before the cancel.
        QCOMPARE(rig.revealed, (QList<QStringList>{{rig.dir.filePath("Transcripts/In.md")}}));

        // "Transcribe More…" empties the batch before the chooser.
        rig.footer()->moreButton()->click();
        QCOMPARE(rig.choosing, 1);
        QVERIFY(rig.batch.items().isEmpty());
        QCOMPARE(rig.batch.stage(), Stage::ready);
    }

    // Cancelling during the first file leaves nothing to reveal, so the button is disabled.
    void nothingSavedShowsNothing()
    {
        Rig rig;
        rig.batch.add({rig.folder({"a.mp3"})});
        rig.batch.start();
        QTRY_COMPARE(rig.script.runs, 1);
        rig.batch.cancel();
        rig.script.error = std::make_exception_ptr(OfflineTranscriber::Cancelled());
        rig.script.gate.open();
        QTRY_COMPARE(rig.batch.stage(), Stage::finished);
        QVERIFY(!rig.footer()->showButton()->isEnabled());
        // Calls the action directly, past the disabled button. The action has to check for itself
        // that something was saved.
        rig.footer()->defaultAction();
        QVERIFY(rig.revealed.isEmpty());
    }

    void theHeaderTicksWhileShown()
    {
        FakeClock clock;
        std::unique_ptr<TranscriptionBatch> batch = sample(Stage::running, clock);
        BatchView view(*batch, clock);
        // The header must not take a timer from the clock before the view is shown.
        QVERIFY(!view.header()->isTicking());
        view.show();
        QVERIFY(view.header()->isTicking());
        const QString before = view.header()->subtitleText()->text();
        // The clock hasn't moved yet, so there is no elapsed time to estimate from.
        QCOMPARE(before, "Transcribing file 3 of 5 \u00B7 less than a minute left");
        clock.advance(600);
        // The sample has 600 + 600 + 252 = 1452 of 2400 seconds of audio through, which leaves
        // 948. If 1452 took 600 seconds, 948 take about 392, or 6.5 minutes, which agrees with the
        // 7 shown.
        QCOMPARE(view.header()->subtitleText()->text(), "Transcribing file 3 of 5 \u00B7 about 7 min left");
        view.hide();
        QVERIFY(!view.header()->isTicking());
        // Hiding has to give the timer back. A timer left pending would go on calling a header
        // that nobody sees.
        QCOMPARE(clock.pendingCount(), 0);
    }

    // A drop is treated by stage. On a finished batch it starts afresh, even if it brings no
    // usable file; on a running one new files join the end; and a drop without files leaves a
    // ready or running batch as it was.
    void drops_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<QStringList>("after");
        const QStringList old{"Kickoff call.m4a", "Customer interview - Lena.mp3", "Broken export.wav", "Retro.mov"};
        QTest::newRow("a finished batch is cleared first") << Stage::finished << true << QStringList{"new.mp3"};
        QTest::newRow("during a run the files go below")
            << Stage::running << true
            << QStringList{"Kickoff call.m4a", "Customer interview - Lena.mp3", "Customer interview - Omar.mp3",
                           "Broken export.wav", "Retro.mov", "new.mp3"};
        QTest::newRow("nothing on a finished batch empties it") << Stage::finished << false << QStringList{};
        QTest::newRow("nothing on a running batch") << Stage::running << false
                                                    << QStringList{"Kickoff call.m4a", "Customer interview - Lena.mp3",
                                                                   "Customer interview - Omar.mp3", "Broken export.wav",
                                                                   "Retro.mov"};
        QTest::newRow("nothing on a ready batch")
            << Stage::ready << false
            << QStringList{"Kickoff call.m4a", "Customer interview - Lena.mp3", "Customer interview - Omar.mp3",
                           "Retro.mov"};
    }

    void drops()
    {
        QFETCH(Stage, stage);
        QFETCH(bool, withFiles);
        QFETCH(QStringList, after);
        QTemporaryDir dir;
        QFile file(dir.filePath("new.mp3"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FakeClock clock;
        std::unique_ptr<TranscriptionBatch> batch = sample(stage, clock);
        batch->measure = {};
        BatchView view(*batch, clock);
        view.resize(860, 620);

        // Both drag events hold only a pointer to this data, so it must live until the posted drop
        // has been delivered.
        QMimeData mime;
        if (withFiles)
            mime.setUrls({QUrl::fromLocalFile(file.fileName())});
        else
            // A drag of links that aren't files.
            mime.setUrls({QUrl("https://example.com/talk.mp3")});
        auto* enter = new QDragEnterEvent(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&view, enter);
        delete enter;
        // The highlight comes with any URLs in the drag, links to the web included. Whether they
        // are files is sorted out at the drop.
        QVERIFY(view.isDropping());
        QVERIFY(shown(view.highlight(), &view));
        QCOMPARE(view.highlight()->geometry(), view.rect().adjusted(6, 6, -6, -6));
        // Posting hands the event over to Qt, which deletes it after delivery, so it has to come
        // from the heap. It arrives only when the event loop runs below.
        QCoreApplication::postEvent(&view, new QDropEvent(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {}));
        const auto names = [&] {
            QStringList out;
            for (const TranscriptionBatch::Item* item : batch->items())
                out << item->url.fileName();
            return out;
        };
        if (after.isEmpty())
            QTRY_VERIFY(batch->items().isEmpty());
        else
            QTRY_COMPARE(names(), after);
        // In the rows where nothing should change, the check above passes before the drop has even
        // arrived. This wait lets it be delivered, and the second comparison catches a late
        // change.
        QTest::qWait(20);
        QCOMPARE(names(), after);
        QVERIFY(!view.isDropping());
        QVERIFY(!shown(view.highlight(), &view));
        if (stage == Stage::finished) {
            QCOMPARE(batch->stage(), Stage::ready);
            // A single dropped file gives the batch the name of the folder it lies in, here the
            // temporary one.
            QCOMPARE(view.header()->titleText()->text(), withFiles ? QFileInfo(dir.path()).fileName() : "Transcribe files");
            QCOMPARE(shown(view.queue()->emptyState(), &view), !withFiles);
        } else {
            QCOMPARE(batch->stage(), stage);
        }
    }

    void aDragThatLeavesTakesTheHighlight()
    {
        FakeClock clock;
        std::unique_ptr<TranscriptionBatch> batch = sample(Stage::ready, clock);
        BatchView view(*batch, clock);
        QMimeData mime;
        // The file needn't exist, because entering looks only at what the drag carries.
        mime.setUrls({QUrl::fromLocalFile("/tmp/x.mp3")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &enter);
        QVERIFY(view.isDropping());
        QDragLeaveEvent leave;
        QApplication::sendEvent(&view, &leave);
        QVERIFY(!view.isDropping());
        // Text alone is no file drag.
        QMimeData text;
        text.setText("hello");
        QDragEnterEvent textEnter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &textEnter);
        QVERIFY(!view.isDropping());
    }

    // A file for each, its chips shown: the right column's cards end inside
    // the column's visible area, at the window's minimum size and wider.
    void theOutputCardsFitTheWindow_data()
    {
        // The smallest size is the hardest case, as the column has the least room there; the
        // others catch cards that fail to follow a change of width.
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize(700, 460);
        QTest::newRow("first size") << QSize(860, 620);
        QTest::newRow("wide") << QSize(1400, 900);
    }
    void theOutputCardsFitTheWindow()
    {
        QFETCH(QSize, size);
        FakeClock clock;
        BatchOptions options;
        // The formats are set from the start, but the layout is still the combined one, so the
        // chips stay hidden until the layout changes below.
        options.formats = {TranscriptExport::Format::markdown, TranscriptExport::Format::srt};
        const std::unique_ptr<TranscriptionBatch> batch = TranscriptionBatch::preview(
            QUrl::fromLocalFile("/home/ann/Projects/Northwind"),
            {{"Kickoff call.m4a", std::nullopt, State::of(Kind::waiting), 1840, 0, 0}}, {}, Stage::ready, options, 4,
            clock);
        BatchView view(*batch, clock);
        view.resize(860, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Chosen once the window shows, then the window sized, as the user
        // does; the chips' lines settle the rows' heights over a few passes.
        options.layout = BatchOptions::Layout::separate;
        batch->setOptions(options);
        QTest::qWait(20);
        view.resize(size);
        QTest::qWait(50);
        // Qt doesn't shrink a window below its minimum size. Getting exactly the size asked for
        // shows that the contents don't demand more room.
        QCOMPARE(view.size(), size);
        const auto* scroll = view.panel()->findChild<BatchScrollArea*>();
        QVERIFY(scroll);
        const QWidget* viewport = scroll->viewport();
        // The cards lie deep inside the scroll area, so the column and each box are brought into
        // the view's coordinates before they are compared.
        const QRect visible(viewport->mapTo(&view, QPoint()), viewport->size());
        QVERIFY(visible.right() < view.width());
        QList<QWidget*> boxes;
        for (QWidget* section : view.panel()->findChildren<DivuSettingsSection*>())
            boxes << section;
        for (QWidget* chip : view.panel()->findChildren<DivuChip*>())
            boxes << chip;
        // Without this the loop below would pass if no sections or chips were found.
        QVERIFY(boxes.size() >= 7);

        for (const QWidget* box : std::as_const(boxes)) {
            if (!box->isVisibleTo(&view))
                continue;
            const QRect at(box->mapTo(&view, QPoint()), box->size());
            // A chip also stands whole inside its card, its lines as tall as they need.
            if (qobject_cast<const DivuChip*>(box)) {
                const QWidget* card = box->parentWidget();
                // The chip may sit several layouts deep, so the parents are climbed until a card
                // turns up. If there is none the pointer ends as null, and the check after the
                // loop fails.
                while (card && !qobject_cast<const DivuSettingsCard*>(card))
                    card = card->parentWidget();
                QVERIFY(card);
                const QRect inCard(card->mapTo(&view, QPoint()), card->size());
                // Here the height counts as well: a chip whose wrapped lines stick out below its
                // card fails.
                QVERIFY2(inCard.contains(at), qPrintable(qobject_cast<const DivuChip*>(box)->accessibleName()));
            }
            // Only the left and right edges are compared, since the column scrolls and a card may
            // well lie below the visible part. Both right edges are the last pixel inside, so
            // equal values still fit.
            QVERIFY2(at.right() <= visible.right() && at.left() >= visible.left(),
                     qPrintable(QStringLiteral("%1 at %2..%3, the column %4..%5")
                                    .arg(QString::fromLatin1(box->metaObject()->className()))
                                    .arg(at.left())
                                    .arg(at.right())
                                    .arg(visible.left())
                                    .arg(visible.right())));
        }
    }

    void renders_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<bool>("dark");
        // The row's name also becomes the name of the picture, so it must be unique and fit for a
        // file name, such as "ready-dark".
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            QTest::addRow("ready-%s", scheme) << Stage::ready << dark;
            QTest::addRow("running-%s", scheme) << Stage::running << dark;
            QTest::addRow("finished-%s", scheme) << Stage::finished << dark;
        }
    }

    // Fails only if a picture can't be made or its file can't be opened; how it looks isn't
    // compared with anything. The pictures go into a folder beside the test program, and a new run
    // overwrites those of the last.
    void renders()
    {
        QFETCH(Stage, stage);
        QFETCH(bool, dark);
        FakeClock clock;
        std::unique_ptr<TranscriptionBatch> batch = sample(stage, clock);
        BatchView view(*batch, clock);
        // The skipped files are folded away at first, so they are opened to be in the picture.
        view.queue()->toggleSkipped();
        const auto png = Snapshot::png(&view, QSize(860, 620), dark);
        QVERIFY(png && !png->isEmpty());
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/batch-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }
};

QTEST_MAIN(TestBatchView)
#include "TestBatchView.moc"
