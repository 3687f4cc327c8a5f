/*
 * Sends chosen or dropped files to windows: a single file gets a reader window of its own, while
 * several files or a folder go to the one batch window. Each reader window owns its job and is
 * listed in m_windows under the job's id until it closes. The batch and its window are held apart,
 * in m_batch and m_batchWindow, so the window can take a new batch once the old one is retired.
 * Jobs, batches and views are made through the factories set in the constructor. Callbacks handed
 * to jobs and batches hold a QPointer to this object and do nothing once it is gone.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"

#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>

namespace pemzo {

namespace {

// "Audio and video (*.mp3 *.m4a …)", then every file.
QStringList mediaFilters()
{
    // Built on the first call and kept. Types can share a pattern, so each pattern is added only
    // once.
    static const QStringList filters = [] {
        const QMimeDatabase mimes;
        QStringList patterns;
        for (const QString& name : AudioFileReader::fileTypes.names()) {
            for (const QString& pattern : mimes.mimeTypeForName(name).globPatterns()) {
                if (!patterns.contains(pattern))
                    patterns.append(pattern);
            }
        }
        return QStringList{QStringLiteral("Audio and video (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
                           QStringLiteral("All files (*)")};
    }();
    return filters;
}

// Qt's own file dialog, taking folders as well as files: a folder chosen
// in the list is handed over, not opened.
class MediaDialog final : public QFileDialog {
public:
    explicit MediaDialog(QWidget* parent) : QFileDialog(parent)
    {
        // Comes first because the rest relies on Qt's own widgets: a native dialog has no item
        // views or button box to find.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
        setNameFilters(mediaFilters());
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (!view->selectionModel())
                continue;
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
                // The dialog's own rule leaves the button off for folders.
                if (!chosenFolders().isEmpty())
                    if (auto* box = findChild<QDialogButtonBox*>())
                        for (QAbstractButton* button : box->buttons())
                            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                                button->setEnabled(true);
            });
        }
    }

    QList<QUrl> chosen() const { return m_chosen; }

    // With no folder selected, QFileDialog's own rules apply, and it may return without closing,
    // hence the check of result(). With a folder, its accept is bypassed, since that would open
    // the folder; QDialog::accept just closes the dialog.
    void accept() override
    {
        const QStringList folders = chosenFolders();
        if (folders.isEmpty()) {
            QFileDialog::accept();
            if (result() == QDialog::Accepted)
                m_chosen = selectedUrls();
            return;
        }
        // The selected rows, folders and files alike.
        m_chosen.clear();
        for (const QString& path : selectedRows())
            m_chosen.append(QUrl::fromLocalFile(path));
        QDialog::accept();
    }

    // QFileDialog::accept gets here while m_chosen is still empty, so the selected files are taken
    // now. A choice with folders has already filled m_chosen and is left alone.
    void done(int result) override
    {
        if (result == QDialog::Accepted && m_chosen.isEmpty())
            m_chosen = selectedUrls();
        QFileDialog::done(result);
    }

private:
    // Gathers paths from the visible views only, so the rows must be read while the dialog is
    // still open; accept stores them before it closes. A path selected in more than one view is
    // listed once.
    QStringList selectedRows() const
    {
        QStringList paths;
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || !view->selectionModel())
                continue;
            for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
                const QString path = row.data(QFileSystemModel::FilePathRole).toString();
                if (!path.isEmpty() && !paths.contains(path))
                    paths.append(path);
            }
        }
        return paths;
    }

    QStringList chosenFolders() const
    {
        QStringList folders;
        for (const QString& path : selectedRows())
            if (QFileInfo(path).isDir())
                folders.append(path);
        return folders;
    }

    QList<QUrl> m_chosen;
};

} // namespace

TranscriptionWindows::TranscriptionWindows(UserDefaults& defaults, Pasteboard& pasteboard, Clock& clock,
                                           Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_scheduler(scheduler)
{
    // The factories capture the defaults, pasteboard, clock and scheduler by reference, so these
    // must stay alive as long as a factory can be called.
    makeJob = [&defaults, &pasteboard, &clock](const QUrl& url) {
        return std::make_unique<TranscriptionJob>(url, defaults, pasteboard, clock);
    };
    makeBatch = [&defaults, &clock](TranscriptionRunner runner) -> std::unique_ptr<BatchQueue> {
        return std::make_unique<TranscriptionBatch>(std::move(runner), defaults, clock);
    };
    makeBatchView = [this, &scheduler](BatchQueue& queue) -> QWidget* {
        auto* batch = dynamic_cast<TranscriptionBatch*>(&queue);
        // Another kind of BatchQueue has no view here, and the window is then given null content.
        if (!batch)
            return nullptr;
        // The title follows the files, which the view's drops may change.
        const auto retitle = [this, batch] {
            // A retired batch can live on until its view is gone and may still signal; the
            // comparison keeps it from renaming its successor's window.
            if (m_batchWindow && m_batch.get() == batch)
                m_batchWindow->setWindowTitle(batchTitle(*batch));
        };
        connect(batch, &TranscriptionBatch::itemsChanged, this, retitle);
        connect(batch, &TranscriptionBatch::skippedChanged, this, retitle);
        return new BatchView(*batch, scheduler);
    };
}

TranscriptionWindows::~TranscriptionWindows()
{
    // Their runs stop: nothing is left to show them.
    const QList<TranscribeWindow*> windows = m_windows.values();
    // The windows are copied and the map emptied first, so nothing that happens while a window is
    // deleted can disturb the loop.
    m_windows.clear();
    for (TranscribeWindow* window : windows) {
        if (TranscriptionJob* running = job(window))
            running->cancel();
        delete window;
    }
    if (m_batch)
        m_batch->cancel();
    // m_batch is a member and is destroyed after this body, so the batch outlives the window and
    // the view that reads it.
    delete m_batchWindow;
}

void TranscriptionWindows::retireBatch()
{
    if (!m_batch)
        return;
    // The batch's view may read it until the view is gone.
    std::shared_ptr<BatchQueue> old(std::move(m_batch));
    if (QWidget* view = m_batchWindow ? m_batchWindow->content() : nullptr) {
        // The empty lambda exists for its capture: the connection holds a share of the batch and
        // lets go of it when the view is destroyed. With no view, the batch ends with this method.
        connect(view, &QObject::destroyed, [old] {});
        m_batchWindow->setContent(nullptr);
    }
}

QString TranscriptionWindows::batchTitle(const BatchQueue& queue)
{
    // An emptied batch names no files: the window reads as its header does.
    if (const auto* batch = dynamic_cast<const TranscriptionBatch*>(&queue);
        batch && batch->items().isEmpty() && batch->skipped().isEmpty())
        return BatchHeader::emptyTitle;
    return batchTitlePrefix + BatchQueue::title(queue.sources(), queue.folders());
}

bool TranscriptionWindows::isFolder(const QUrl& url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

QList<QUrl> TranscriptionWindows::taken(const QList<QUrl>& urls)
{
    return HistoryViewRules::transcribable(urls);
}

// Relies on show making the job a direct child of its window. Null for a null window or one that
// holds no job.
TranscriptionJob* TranscriptionWindows::job(TranscribeWindow* window) const
{
    return window ? window->findChild<TranscriptionJob*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The count is taken after filtering: if taken keeps one of two files, that file opens in a
// reader. A single folder still goes to the batch.
void TranscriptionWindows::open(const QList<QUrl>& urls)
{
    // 1.
    const QList<QUrl> kept = taken(urls);
    if (kept.isEmpty())
        return;
    // 2.
    if (kept.size() == 1 && !isFolder(kept.first())) {
        open(kept.first());
        return;
    }
    // 3.
    openBatch(kept);
}

void TranscriptionWindows::open(const QUrl& url)
{
    std::unique_ptr<TranscriptionJob> made = makeJob(url);
    if (!made)
        return;
    // The plain pointer is kept because show moves the job into its window. Starting comes last,
    // so the view is already connected when the job begins to signal.
    TranscriptionJob* started = made.get();
    show(std::move(made), QFileInfo(url.path()).fileName());
    started->start();
}

TranscribeWindow* TranscriptionWindows::show(std::unique_ptr<TranscriptionJob> job, const QString& title)
{
    // 1.
    QPointer<TranscriptionWindows> self(this);
    job->onDrop = [self](const QList<QUrl>& urls) {
        if (self)
            self->open(urls);
    };
    // 2. The job before the view, so the view goes first.
    auto* window = new TranscribeWindow(TranscribeWindow::readerSize, TranscribeWindow::readerMinimum);
    window->setWindowTitle(title);
    TranscriptionJob* owned = job.release();
    // From here the window owns the job and deletes it with itself.
    owned->setParent(window);
    window->setContent(new TranscriptionView(*owned, QString(), m_clock, m_scheduler));
    // 3.
    window->keepFrame(m_defaults, frameName);
    // From the newest reader still open, so each new one shows beside the last.
    TranscribeWindow* newest = nullptr;
    // A closed window leaves m_windows at once but is deleted later, so a live pointer isn't
    // enough: the newest must still be in the map. Otherwise the map's last entry serves, and with
    // no reader open the new window is centred.
    if (!m_windows.isEmpty())
        newest = m_windows.values().contains(m_newestReader.data()) ? m_newestReader.data() : m_windows.last();
    if (!newest)
        window->centre();
    else
        window->cascade(*newest, cascadeFrom);
    // Set only after the cascade, which needs the previous reader.
    m_newestReader = window;
    // 4.
    const QUuid id = owned->id();
    // Cancels the run, forgets the window and deletes it later, since the window is still emitting
    // this signal. The id is copied beforehand to serve as the map's key.
    connect(window, &TranscribeWindow::closing, this, [self, window, owned, id] {
        owned->cancel();
        if (self)
            self->m_windows.remove(id);
        window->deleteLater();
    });
    // 5.
    m_windows.insert(id, window);
    window->present();
    return window;
}

void TranscriptionWindows::choose()
{
    const QList<QUrl> chosen = chooseFiles({transcribeButton, chooseMessage, nullptr});
    if (!chosen.isEmpty())
        open(chosen);
}

void TranscriptionWindows::openBatch(const QList<QUrl>& urls)
{
    if (!makeBatch)
        return;
    // 1.
    if (m_batch && m_batch->stage() != BatchQueue::Stage::finished && m_batchWindow) {
        m_batch->add(urls);
        m_batchWindow->present();
        return;
    }
    // 2.
    std::optional<TranscriptionRunner> runner = makeRunner ? makeRunner() : std::nullopt;
    std::unique_ptr<BatchQueue> made = makeBatch(runner ? *std::move(runner) : TranscriptionRunner::unavailable());
    QPointer<TranscriptionWindows> self(this);
    made->onOpen = [self](const BatchQueue::Finished& finished) {
        if (self)
            self->openFinished(finished);
    };
    made->onChooseMore = [self] {
        if (self)
            self->chooseForBatch();
    };
    made->add(urls);
    // The old batch must be retired before the assignment, which would otherwise destroy it while
    // its view still reads it.
    retireBatch();
    m_batch = std::move(made);
    // 3.
    if (!m_batchWindow) {
        m_batchWindow = new TranscribeWindow(TranscribeWindow::batchSize, TranscribeWindow::batchMinimum);
        m_batchWindow->centre();
        // Connected once, when the window is made. The handler retires the batch but doesn't
        // delete the window, so while m_batchWindow stays set the next batch reuses it.
        connect(m_batchWindow, &TranscribeWindow::closing, this, [this] {
            if (m_batch)
                m_batch->cancel();
            retireBatch();
        });
    }
    // 4.
    m_batchWindow->setWindowTitle(batchTitle(*m_batch));
    // 5.
    m_batchWindow->setContent(makeBatchView ? makeBatchView(*m_batch) : nullptr);
    // 6.
    m_batchWindow->present();
}

void TranscriptionWindows::chooseForBatch()
{
    if (!m_batchWindow)
        return;
    const QList<QUrl> chosen = chooseFiles({addButton, QString(), m_batchWindow});
    // The dialog runs an event loop of its own, so the batch may have been retired by the time it
    // returns; m_batch is checked again.
    if (!chosen.isEmpty() && m_batch)
        m_batch->add(chosen);
}

// Opens a reader on a finished item without running it again: the job is given the stored date and
// result and is never started. An item without a result opens nothing.
void TranscriptionWindows::openFinished(const BatchQueue::Finished& finished)
{
    if (!finished.result)
        return;
    std::unique_ptr<TranscriptionJob> made = makeJob(finished.url);
    if (!made)
        return;
    made->setDate(finished.date);
    // Done before show, so the view is built from a job that already has its result. An empty
    // paragraph list is passed as nullopt, meaning none were given.
    made->finish(*finished.result, finished.took, finished.model,
                 finished.paragraphs.isEmpty() ? std::nullopt
                                               : std::optional<QList<TranscriptParagraph>>(finished.paragraphs));
    show(std::move(made), QFileInfo(finished.url.path()).fileName());
}

QList<QUrl> TranscriptionWindows::chooser(const ChooseRequest& request)
{
    MediaDialog dialog(request.parent);
    dialog.setLabelText(QFileDialog::Accept, request.confirm);
    dialog.setWindowTitle(request.confirm);
    if (!request.message.isEmpty()) {
        // The message goes in a new row under the dialog's own grid, across all its columns. If
        // the layout isn't a grid, the message is left out.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* message = new QLabel(request.message, &dialog);
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    // Blocks only the parent's window. Without a parent, exec makes the dialog modal to the whole
    // application.
    if (request.parent)
        dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen();
}

} // namespace pemzo
