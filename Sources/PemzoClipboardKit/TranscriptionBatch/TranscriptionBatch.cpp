/*
 * Runs a queue of media files through a transcription runner one at a time and hands each
 * transcript to a writer. Added sources are expanded into waiting and skipped items; start makes
 * the folder and the writer, then runQueue repeatedly takes the first waiting item and runOne
 * carries it through its states. The coroutines of a run hold the batch and its items by QPointer,
 * since either may be deleted while a task is suspended. Cancelling uses one flag per file and
 * m_stopping for the whole run. Finished goes back to ready by reset or by adding files.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "PemzoClipboardKit/Transcription/RecordingDate.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptWriter.h"
#include "PemzoPlatform/Desktop/FileManager.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"
#include "PemzoVoice/Transcription/AsyncWork.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

using State = TranscriptionBatchItem::State;

// The file reader's length of the audio.
QCoro::Task<std::optional<double>> readerDuration(QUrl url)
{
    try {
        QCoro::Task<std::shared_ptr<AudioFileReader>> opening = AudioFileReader::open(url, [] { return false; });
        const std::shared_ptr<AudioFileReader> reader = co_await std::move(opening);
        co_return reader->duration();
    } catch (...) {
        // Any error becomes "no length", as the task that measures is detached and has no caller
        // to catch it.
        co_return std::nullopt;
    }
}

// The error's own sentence.
QString reasonOf(std::exception_ptr error)
{
    // Tried in order: the job's own wording, then the exception's what(), then a fixed sentence
    // for anything not derived from std::exception.
    if (const std::optional<QString> described = TranscriptionJob::describe(error))
        return *described;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("It couldn't be transcribed.");
}

} // namespace

// Item

TranscriptionBatchItem::TranscriptionBatchItem(QUrl url, std::optional<QString> folder, State state, QObject* parent)
    : QObject(parent), url(std::move(url)), folder(std::move(folder)), m_state(std::move(state))
{
}

void TranscriptionBatchItem::setState(const State& state)
{
    // An equal value ends here, as in the other setters that compare, so their signals mean a real
    // change.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void TranscriptionBatchItem::setDuration(std::optional<double> seconds)
{
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit durationChanged();
}

void TranscriptionBatchItem::setDone(double seconds)
{
    if (m_done == seconds)
        return;
    m_done = seconds;
    emit doneChanged();
}

void TranscriptionBatchItem::setResult(std::optional<OfflineTranscriber::Result> result)
{
    // The result isn't compared with the old one, so the signal goes out on each call.
    m_result = std::move(result);
    emit resultChanged();
}

void TranscriptionBatchItem::setWords(qint64 words)
{
    if (m_words == words)
        return;
    m_words = words;
    emit wordsChanged();
}

void TranscriptionBatchItem::setOutputs(QList<QUrl> outputs)
{
    if (m_outputs == outputs)
        return;
    m_outputs = std::move(outputs);
    emit outputsChanged();
}

BatchQueue::Finished TranscriptionBatchItem::finished() const
{
    // The values fill BatchQueue::Finished by position, so their order must follow the order of
    // its fields.
    return {url, date, took, model, m_result, paragraphs};
}

// The batch

TranscriptionBatch::TranscriptionBatch(TranscriptionRunner runner, UserDefaults& defaults, Clock& clock,
                                       QObject* parent)
    : QObject(parent), m_runner(std::move(runner)), m_defaults(defaults), m_clock(clock),
      m_options(BatchOptions::load(defaults))
{
    reveal = [](const QStringList& paths) { FileManager::reveal(paths); };
    measure = readerDuration;
}

TranscriptionBatch::~TranscriptionBatch()
{
    // A run still going sees the flags and ends; its tasks find the batch gone.
    m_stopping = true;
    if (m_currentCancel)
        m_currentCancel->turnOn();
}

double TranscriptionBatch::nowSeconds() const
{
    return double(m_clock.nowMillis()) / 1000;
}

void TranscriptionBatch::setStage(Stage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

void TranscriptionBatch::setNote(std::optional<QString> note)
{
    if (m_note == note)
        return;
    m_note = std::move(note);
    emit noteChanged();
}

void TranscriptionBatch::setSaved(QList<QUrl> saved)
{
    if (m_saved == saved)
        return;
    m_saved = std::move(saved);
    emit savedChanged();
}

void TranscriptionBatch::setOptions(const BatchOptions& options)
{
    if (m_options == options)
        return;
    const bool subfoldersChanged = m_options.subfolders != options.subfolders;
    m_options = options;
    // Stored before the signal, so a listener that loads the options gets the new ones. A writer
    // already at work has its own copy and keeps the options its run started with.
    m_options.save(m_defaults);
    emit optionsChanged();
    if (subfoldersChanged)
        recollect();
}

void TranscriptionBatch::add(const QList<QUrl>& urls)
{
    // Paths are compared in standardized form, and each accepted one joins the set, so a file
    // listed twice in one call is added once.
    QSet<QString> known;
    for (const QUrl& source : m_sources)
        known.insert(standardized(source));
    QList<QUrl> fresh;
    for (const QUrl& url : urls) {
        const QString path = standardized(url);
        if (known.contains(path))
            continue;
        known.insert(path);
        fresh.append(url);
    }
    if (fresh.isEmpty())
        return;
    m_sources << fresh;
    for (const QUrl& url : fresh)
        if (QFileInfo(url.toLocalFile()).isDir())
            m_folders.insert(standardized(url));
    // Only the new sources are walked. A run that isn't stopping picks up the new items by itself,
    // since runQueue looks through m_items again after each file.
    append(collect(fresh, m_options.subfolders));
    if (m_stage == Stage::finished)
        setStage(Stage::ready);
}

void TranscriptionBatch::append(const Collected& collected)
{
    // A path already in either list is not added again, which lets recollect call this with files
    // that are still listed.
    QSet<QString> present;
    for (const Item* item : std::as_const(m_items))
        present.insert(standardized(item->url));
    for (const Item* item : std::as_const(m_skipped))
        present.insert(standardized(item->url));

    bool itemsGrew = false;
    for (const Collected::File& file : collected.files) {
        const QString path = standardized(file.url);
        // m_removed keeps a file that was taken out from coming back when its folder is walked
        // again.
        if (present.contains(path) || m_removed.contains(path))
            continue;
        present.insert(path);
        auto* item = new Item(file.url, file.folder, State::of(State::waiting), this);
        m_items.append(item);
        itemsGrew = true;
        // Linux has no cloud-only files: every file that is there is here.
        if (QFileInfo::exists(file.url.toLocalFile()) && measure)
            [[maybe_unused]] auto detached = measureDuration(measure, QPointer<Item>(item));
    }
    bool skippedGrew = false;
    for (const Collected::Skip& skip : collected.skipped) {
        const QString path = standardized(skip.url);
        if (present.contains(path))
            continue;
        present.insert(path);
        m_skipped.append(new Item(skip.url, skip.folder, State::of(State::skipped, skip.reason), this));
        skippedGrew = true;
    }
    if (itemsGrew)
        emit itemsChanged();
    if (skippedGrew)
        emit skippedChanged();
}

void TranscriptionBatch::recollect()
{
    // Outside the ready stage nothing is rebuilt, so a run doesn't lose its waiting items to a
    // changed option. Items in any other state, left from an earlier run, are kept, and append
    // passes over their paths.
    if (m_stage != Stage::ready)
        return;
    const Collected collected = collect(m_sources, m_options.subfolders);
    QList<Item*> kept;
    for (Item* item : std::as_const(m_items)) {
        if (item->state().kind == State::waiting)
            item->deleteLater();
        else
            kept.append(item);
    }
    m_items = kept;
    for (Item* item : std::as_const(m_skipped))
        item->deleteLater();
    m_skipped.clear();
    // The lists no longer hold the old items when the signals go out, and deleteLater keeps the
    // objects alive until control is back in the event loop.
    emit itemsChanged();
    emit skippedChanged();
    append(collected);
}

QCoro::Task<> TranscriptionBatch::measureDuration(Measure measure, QPointer<Item> item)
{
    // Read before the first suspension, while the item still exists; afterwards only the QPointer
    // can tell.
    const QUrl url = item->url;
    QCoro::Task<std::optional<double>> measuring = measure(url);
    const std::optional<double> seconds = co_await std::move(measuring);
    // A length that is already set wins: the transcription may have reported its own while this
    // was measuring. Zero, negative and non-finite lengths are dropped.
    if (item && seconds && std::isfinite(*seconds) && *seconds > 0 && !item->duration())
        item->setDuration(seconds);
}

void TranscriptionBatch::remove(Item* item)
{
    if (!item)
        return;
    // A running item isn't taken out of the list. Its flag goes on, runOne marks it cancelled when
    // the runner ends, and the queue moves on to the next file because m_stopping stays off.
    if (item->state().isRunning()) {
        if (m_currentCancel)
            m_currentCancel->turnOn();
        return;
    }
    m_removed.insert(standardized(item->url));
    const bool inItems = m_items.removeAll(item) > 0;
    const bool inSkipped = m_skipped.removeAll(item) > 0;
    if (inItems)
        emit itemsChanged();
    if (inSkipped)
        emit skippedChanged();
    if (inItems || inSkipped)
        item->deleteLater();
}

QString TranscriptionBatch::outputFolder() const
{
    return m_options.folder ? QDir::cleanPath(*m_options.folder) : defaultFolder(m_sources).toLocalFile();
}

void TranscriptionBatch::start()
{
    if (!canStart())
        return;
    const QString folder = outputFolder();
    // On failure only the note changes; no writer is made and the stage stays as it was. For
    // /srv/talks/Transcripts the note names Transcripts and its parent, /srv/talks.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        const QFileInfo info(folder);
        setNote(QStringLiteral("Couldn't make ") + info.fileName() + QStringLiteral(" in ")
                + homeShortened(info.absolutePath()) + QStringLiteral(". Choose another folder."));
        return;
    }
    setNote(std::nullopt);
    // Folder, options and title are fixed here for the whole run, so files added while it goes on
    // are written to the same place.
    m_writer = std::make_unique<TranscriptWriter>(folder, m_options, title(m_sources, m_folders));
    setStage(Stage::running);
    m_started = m_clock.nowMillis();
    emit startedChanged();
    m_finishedAt.reset();
    emit finishedAtChanged();
    // A cancelled run leaves this on, and runQueue would then end before its first file. A QCoro
    // task starts running as soon as it is called, so all of the run's state has to be set before
    // the last line.
    m_stopping = false;
    m_audioDone = 0;
    m_timeSpent = 0;
    [[maybe_unused]] auto detached = runQueue(QPointer<TranscriptionBatch>(this));
}

QCoro::Task<> TranscriptionBatch::runQueue(QPointer<TranscriptionBatch> self)
{
    // The search begins at the front each time, because items may have been added, removed or
    // cancelled during the last file. The loop condition also checks that the batch outlived the
    // wait.
    while (self && !self->m_stopping) {
        Item* next = nullptr;
        for (Item* item : std::as_const(self->m_items)) {
            if (item->state().kind == State::waiting) {
                next = item;
                break;
            }
        }
        if (!next)
            break;
        QCoro::Task<> running = runOne(self, QPointer<Item>(next));
        co_await std::move(running);
    }
    if (!self)
        co_return;
    // Reached after a cancel as well as after the last file, so both end in the finished stage.
    self->m_currentCancel.reset();
    self->setStage(Stage::finished);
    self->m_finishedAt = self->m_clock.nowMillis();
    emit self->finishedAtChanged();
    self->setSaved(self->m_writer ? self->m_writer->written() : QList<QUrl>{});
}

QCoro::Task<> TranscriptionBatch::runOne(QPointer<TranscriptionBatch> self, QPointer<Item> item)
{
    // A new flag for each file, so cancelling one doesn't touch the next. The callbacks share
    // ownership of it and can still ask it after the batch is gone.
    auto flag = std::make_shared<TranscriptionJob::Cancel>();
    self->m_currentCancel = flag;
    // Leaving the waiting state at once keeps runQueue from choosing this item again and makes
    // remove use the flag.
    item->setState(State::of(State::opening));
    item->setDone(0);
    const qint64 began = self->m_clock.nowMillis();
    self->m_currentBegan.reset();
    const QUrl url = item->url;

    TranscriptionRunner::Events events;
    events.step = [self, item, flag](const FileTranscriber::Step& step) {
        // Steps that come after a cancel or after the item has ended are ignored, so they can't
        // put it back into a running state.
        if (!self || !item || !item->state().isRunning() || flag->isOn())
            return;
        using Kind = FileTranscriber::Step::Kind;
        switch (step.kind) {
        case Kind::downloading:
            item->setState(State::of(State::downloading, step.from));
            break;
        case Kind::opening:
            item->setState(State::of(State::opening));
            break;
        case Kind::loadingModel:
            item->setState(State::of(State::loading));
            break;
        case Kind::transcribing:
            if (step.duration > 0)
                item->setDuration(step.duration);
            // Set by the first transcribing step only, so the time for downloading and loading
            // stays out of m_timeSpent.
            if (!self->m_currentBegan)
                self->m_currentBegan = self->m_clock.nowMillis();
            item->setState(State::transcribingAt(0));
            break;
        }
    };
    events.progress = [item](double seconds) {
        // Progress is posted to the application's thread, where the item may be touched. The call
        // arrives later, so it checks again that the item exists and is still running.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [item, seconds] {
                if (!item || !item->state().isRunning())
                    return;
                item->setDone(seconds);
                // 30 seconds done of 120 give 0.25; the cap holds the share at 1 when the runner
                // gets past the known length.
                if (item->state().kind == State::transcribing && item->duration() && *item->duration() > 0)
                    item->setState(State::transcribingAt(std::min(1.0, seconds / *item->duration())));
            },
            Qt::QueuedConnection);
    };
    events.cancelled = [flag] { return flag->isOn(); };

    std::optional<TranscriptionRunner::Output> output;
    std::exception_ptr error;
    try {
        QCoro::Task<TranscriptionRunner::Output> running = self->m_runner.run(url, std::move(events));
        output = co_await std::move(running);
    } catch (...) {
        // Kept for later, so that the check for a deleted batch or item comes first whatever the
        // outcome was.
        error = std::current_exception();
    }
    // Either may have been deleted during the wait, so this check follows each co_await here
    // before the pointers are used.
    if (!self || !item)
        co_return;

    if (error) {
        // An error that arrives with the flag on counts as cancelled whatever its type, and so
        // does a Cancelled thrown with the flag off. Neither is reported to the writer as a
        // failure.
        bool cancelled = flag->isOn();
        try {
            std::rethrow_exception(error);
        } catch (const OfflineTranscriber::Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
        if (cancelled) {
            item->setState(State::of(State::cancelled));
            co_return;
        }
        const QString reason = reasonOf(error);
        item->setState(State::of(State::failed, reason));
        // The item already shows its reason, so an error while rewriting the combined document is
        // dropped. The writer has noted the failure by then and includes it in its next rewrite.
        if (self->m_writer) {
            try {
                self->m_writer->addFailure(url.fileName(), reason);
            } catch (...) {
            }
        }
        co_return;
    }
    // The runner may finish although the flag went on; its transcript is then dropped and nothing
    // is written.
    if (flag->isOn()) {
        item->setState(State::of(State::cancelled));
        co_return;
    }

    const double now = double(self->m_clock.nowMillis());
    // took covers the whole file, m_timeSpent only the part from the first transcribing step.
    // Begun at 10000 ms, transcribing from 40000 and ended at 100000, a file took 90 seconds and
    // adds 60. Without such a step both count from the beginning.
    item->took = (now - double(began)) / 1000;
    item->model = output->model;
    item->setResult(output->result);
    // The length from the result replaces the measured one, and the same number as done makes the
    // two agree.
    item->setDuration(output->result.seconds);
    item->setDone(output->result.seconds);
    self->m_audioDone += output->result.seconds;
    self->m_timeSpent += (now - double(self->m_currentBegan.value_or(began))) / 1000;
    self->m_currentBegan.reset();

    // The layout work captures its own copy of the segments, so it doesn't depend on this
    // coroutine's output.
    const QList<OfflineTranscriber::Segment> segments = output->result.segments;
    QCoro::Task<QList<TranscriptParagraph>> layout = AsyncWork::unlessCancelled<QList<TranscriptParagraph>>(
        {}, [segments] { return TranscriptLayout::paragraphs(segments, true); });
    const QList<TranscriptParagraph> paragraphs = co_await std::move(layout);
    if (!self || !item)
        co_return;
    item->paragraphs = paragraphs;
    item->setWords(TranscriptLayout::wordCount(paragraphs));

    QCoro::Task<std::optional<QDateTime>> dating = RecordingDate::of(url);
    const std::optional<QDateTime> date = co_await std::move(dating);
    if (!self || !item)
        co_return;
    item->date = date;

    if (self->m_writer) {
        try {
            const TranscriptExport::Details details{url.fileName(), output->result.seconds, date};
            // The outputs are set before the state, so a listener to the done state finds them. If
            // writing throws, the item fails with the reason, but its result and paragraphs stay
            // on it.
            item->setOutputs(self->m_writer->add(url.fileName(), output->result, paragraphs, details, output->model));
            item->setState(State::of(State::done));
        } catch (...) {
            item->setState(State::of(State::failed, notSaved + reasonOf(std::current_exception())));
        }
    } else {
        item->setOutputs({});
        item->setState(State::of(State::done));
    }
    // The early returns above can skip this: a cancelled or failed file adds nothing to the
    // written list.
    self->setSaved(self->m_writer ? self->m_writer->written() : QList<QUrl>{});
}

void TranscriptionBatch::cancel()
{
    if (m_stage != Stage::running)
        return;
    // The stage stays running until runQueue sees this and ends. The running item is marked
    // cancelled by runOne, the waiting ones below, so that a later run doesn't pick them up.
    m_stopping = true;
    if (m_currentCancel)
        m_currentCancel->turnOn();
    for (Item* item : std::as_const(m_items))
        if (item->state().kind == State::waiting)
            item->setState(State::of(State::cancelled));
}

void TranscriptionBatch::reset()
{
    if (m_stage != Stage::finished)
        return;
    for (Item* item : std::as_const(m_items))
        item->deleteLater();
    for (Item* item : std::as_const(m_skipped))
        item->deleteLater();
    m_items.clear();
    m_skipped.clear();
    m_sources.clear();
    m_folders.clear();
    // Forgotten with the sources, so a file removed earlier can be added again. The options are
    // kept.
    m_removed.clear();
    emit itemsChanged();
    emit skippedChanged();
    setSaved({});
    setNote(std::nullopt);
    setStage(Stage::ready);
}

void TranscriptionBatch::changeFolder()
{
    const std::optional<QUrl> chosen = chooseFolder(QUrl::fromLocalFile(outputFolder()));
    if (!chosen)
        return;
    // A changed copy goes through setOptions, which stores it and sends the signal; editing
    // m_options directly would do neither.
    BatchOptions changed = m_options;
    changed.folder = chosen->toLocalFile();
    setOptions(changed);
}

void TranscriptionBatch::useDefaultFolder()
{
    BatchOptions changed = m_options;
    changed.folder.reset();
    setOptions(changed);
}

std::optional<QUrl> TranscriptionBatch::askForFolder(const QUrl& from)
{
    // Opens in the parent of the given folder, as the folder itself may not exist before the first
    // run: /srv/talks/Transcripts opens /srv/talks.
    QFileDialog dialog(nullptr, QString(), QFileInfo(from.toLocalFile()).absolutePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save Here"));
    dialog.setWindowTitle(QStringLiteral("Choose where the transcripts go"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}

} // namespace pemzo
