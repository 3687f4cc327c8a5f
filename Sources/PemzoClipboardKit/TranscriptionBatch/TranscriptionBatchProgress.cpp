/*
 * Works out the texts and figures that describe a batch, and builds sample batches for pictures.
 * The figures are derived anew from the items' states at each call, so they need no updating when
 * an item changes. Files of unknown length are given the average of the known ones by audio(), on
 * which readyLine(), fraction() and timeLeft() rest. counted() takes cancelled files out of the
 * progress figures. preview() fills the same fields that these methods read, so a sample batch
 * goes through the same derivations.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace pemzo {

namespace {

using State = TranscriptionBatch::Item::State;
using Item = TranscriptionBatch::Item;

const QString separator = QStringLiteral(" \u00B7 ");

QList<Item*> inState(const QList<Item*>& items, State::Kind kind)
{
    QList<Item*> out;
    for (Item* item : items)
        if (item->state().kind == kind)
            out.append(item);
    return out;
}

// A failed file counts as ended too, so progress moves past it.
bool ended(const Item* item)
{
    return item->state().kind == State::done || item->state().kind == State::failed;
}

} // namespace

QString TranscriptionBatch::homeShortened(const QString& path)
{
    const QString folder = QDir::homePath();
    if (path == folder)
        return QStringLiteral("~");
    // The slash keeps a mere common beginning from matching: with the home folder "/home/me",
    // "/home/me/Talks" becomes "~/Talks" while "/home/me2" stays whole.
    if (path.startsWith(folder + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(folder.size());
    return path;
}

QList<Item*> TranscriptionBatch::waiting() const
{
    return inState(m_items, State::waiting);
}

// The first running item in batch order, or null when none runs.
Item* TranscriptionBatch::current() const
{
    const auto found =
        std::find_if(m_items.begin(), m_items.end(), [](const Item* item) { return item->state().isRunning(); });
    return found == m_items.end() ? nullptr : *found;
}

QList<Item*> TranscriptionBatch::failed() const
{
    return inState(m_items, State::failed);
}

QList<Item*> TranscriptionBatch::finished() const
{
    return inState(m_items, State::done);
}

QList<Item*> TranscriptionBatch::counted() const
{
    QList<Item*> out;
    for (Item* item : m_items)
        if (item->state().kind != State::cancelled)
            out.append(item);
    return out;
}

// The total is an estimate, with known false, as soon as one length is missing. Lengths of 60, 120
// and unknown average 90 and give a total of 270.
TranscriptionBatch::Audio TranscriptionBatch::audio(const QList<Item*>& items)
{
    double known = 0;
    int count = 0;
    for (const Item* item : items) {
        if (item->duration()) {
            known += *item->duration();
            ++count;
        }
    }
    // No length to average, which also covers an empty list; a total of 0 tells callers that there
    // is nothing to reckon with.
    if (count == 0)
        return {0, false};
    const double average = known / count;
    return {known + average * double(items.size() - count), count == items.size()};
}

bool TranscriptionBatch::canStart() const
{
    return m_stage == Stage::ready && !waiting().isEmpty() && !m_options.outputFormats().isEmpty();
}

QString TranscriptionBatch::readyLine() const
{
    QStringList parts{QString::number(m_items.size()) + (m_items.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))};
    const Audio sum = audio(m_items);
    if (sum.total > 0)
        parts << (sum.known ? QString() : QStringLiteral("about ")) + TranscriptFormat::clock(sum.total)
                     + QStringLiteral(" of audio");
    if (!m_skipped.isEmpty())
        parts << QString::number(m_skipped.size()) + QStringLiteral(" skipped");
    return parts.join(separator);
}

QString TranscriptionBatch::summary() const
{
    const QList<Item*> done = finished();
    QStringList parts{QString::number(done.size()) + QStringLiteral(" transcribed")};
    if (const qsizetype n = failed().size())
        parts << QString::number(n) + QStringLiteral(" failed");
    if (const qsizetype n = inState(m_items, State::cancelled).size())
        parts << QString::number(n) + QStringLiteral(" cancelled");
    double seconds = 0;
    for (const Item* item : done)
        seconds += item->duration().value_or(0);
    if (seconds > 0 && m_started) {
        // Until the batch has finished, the time is counted up to now.
        const qint64 end = m_finishedAt.value_or(m_clock.nowMillis());
        parts << TranscriptFormat::clock(seconds) + QStringLiteral(" of audio in ")
                     + TranscriptionJob::took(double(end - *m_started) / 1000);
    }
    return parts.join(separator);
}

double TranscriptionBatch::fraction() const
{
    const QList<Item*> items = counted();
    // Nothing is left to count when the batch is empty or wholly cancelled.
    if (items.isEmpty())
        return m_stage == Stage::finished ? 1 : 0;
    const double total = audio(items).total;
    if (total > 0) {
        double sum = 0;
        for (const Item* item : items) {
            // An ended file of unknown length gets total / count, which equals the average that
            // audio() put in for it. With 100 done, an unknown one waiting and 200 running at 50,
            // the total is 450 and the fraction 150 / 450, a third.
            if (ended(item))
                sum += item->duration().value_or(total / double(items.size()));
            else if (item->state().isRunning())
                sum += item->done();
        }
        return std::min(1.0, sum / total);
    }
    // With no length known, files count instead of seconds: one ended out of four gives 0.25, and
    // a running file adds nothing.
    return double(std::count_if(items.begin(), items.end(), ended)) / double(items.size());
}

std::optional<QString> TranscriptionBatch::timeLeft() const
{
    if (m_stage != Stage::running)
        return std::nullopt;
    const Item* running = current();
    const double done = m_audioDone + (running ? running->done() : 0);
    double spent = m_timeSpent;
    // m_timeSpent is joined by the time of the file in progress, just as its done() joins
    // m_audioDone; both sides of the rate must cover the same work.
    if (m_currentBegan)
        spent += double(m_clock.nowMillis() - *m_currentBegan) / 1000;
    const QList<Item*> items = counted();
    const double total = audio(items).total;
    // No estimate until more than 20 seconds of audio and 2 seconds of work give a rate to go by.
    // This also keeps the divisor below above zero.
    if (done <= 20 || spent <= 2 || total == 0)
        return std::nullopt;
    double remaining = 0;
    for (const Item* item : waiting())
        remaining += item->duration().value_or(total / double(items.size()));
    // A running file of unknown length adds nothing; the lower bound of 0 also covers one whose
    // done() has passed its stated length.
    if (running)
        remaining += std::max(0.0, running->duration().value_or(0) - running->done());
    if (remaining <= 0)
        return std::nullopt;
    // Time spent per second of audio, applied to the rest: 600 seconds done in 60 with 1800 to go
    // gives 60 * 1800 / 600 = 180 seconds.
    return TranscriptionJob::left(spent * remaining / done);
}

QString TranscriptionBatch::position() const
{
    const QList<Item*> items = counted();
    const qsizetype n = items.size();
    const auto running =
        std::find_if(items.begin(), items.end(), [](const Item* item) { return item->state().isRunning(); });
    // Between two files this points at the next one. After the last it would be one too many, so
    // it is capped below: with three of three ended, 4 becomes "3 of 3".
    const qsizetype i = running != items.end() ? (running - items.begin()) + 1
                                               : std::count_if(items.begin(), items.end(), ended) + 1;
    return QString::number(std::min(i, n)) + QStringLiteral(" of ") + QString::number(n);
}

QString TranscriptionBatch::outputFolderText() const
{
    return homeShortened(outputFolder());
}

void TranscriptionBatch::showInFinder() const
{
    // Files moved or deleted since they were saved are left out; if none remain, or too many to
    // select, the output folder is shown instead.
    QStringList left;
    for (const QUrl& url : m_saved)
        if (QFileInfo::exists(url.toLocalFile()))
            left << url.toLocalFile();
    if (left.isEmpty() || left.size() > mostShown)
        left = QStringList{outputFolder()};
    reveal(left);
}

} // namespace pemzo

namespace pemzo {

std::unique_ptr<TranscriptionBatch> TranscriptionBatch::preview(const QUrl& folder, const QList<PreviewFile>& files,
                                                                const QStringList& skipped, Stage stage,
                                                                const BatchOptions& options, double minutesIn,
                                                                Clock& clock)
{
    auto defaults = std::make_unique<UserDefaults>();
    auto batch = std::make_unique<TranscriptionBatch>(TranscriptionRunner::unavailable(), *defaults, clock);
    // The batch already refers to these settings. Moving the pointer leaves the object where it
    // is, so the reference holds, and the batch now keeps it alive.
    batch->m_ownDefaults = std::move(defaults);
    batch->measure = {};
    // Set while m_sources is still empty, so a new collection set off by the subfolder option has
    // no sources to go through.
    batch->setOptions(options);
    batch->m_sources = {folder};
    batch->m_folders = {standardized(folder)};
    const QString root = folder.toLocalFile();
    for (const PreviewFile& file : files) {
        const QString path = root + QLatin1Char('/') + (file.folder ? *file.folder + QLatin1Char('/') : QString()) + file.name;
        auto* item = new Item(QUrl::fromLocalFile(path), file.folder, file.state, batch.get());
        item->setDuration(file.duration);
        item->setWords(file.words);
        item->setDone(file.done);
        // A finished sample counts as wholly transcribed, whatever its done value says.
        if (file.state.kind == State::done) {
            item->setResult(OfflineTranscriber::Result{{}, {}, file.duration.value_or(0)});
            item->setDone(file.duration.value_or(0));
        }
        batch->m_items.append(item);
    }
    for (const QString& name : skipped)
        batch->m_skipped.append(new Item(QUrl::fromLocalFile(root + QLatin1Char('/') + name), std::nullopt,
                                         State::of(State::skipped, notMedia), batch.get()));
    batch->m_stage = stage;
    if (stage != Stage::ready) {
        const qint64 now = clock.nowMillis();
        batch->m_started = now - qint64(minutesIn * 60'000);
        if (stage == Stage::finished)
            batch->m_finishedAt = now;
        for (const Item* item : std::as_const(batch->m_items))
            if (item->state().kind == State::done)
                batch->m_audioDone += item->duration().value_or(0);
        // The finished files and the running one are reckoned at the same rate, 21 seconds of
        // audio per second, so timeLeft() comes out consistent. With 2100 done, 210 into the
        // current file and 420 to go, it gets 110 * 420 / 2310 = 20 seconds.
        batch->m_timeSpent = batch->m_audioDone / 21;
        if (const Item* running = batch->current())
            batch->m_currentBegan = now - qint64(running->done() / 21 * 1000);
        // A path in m_saved is enough to enable the footer's show button; showInFinder() turns to
        // the folder if no such file exists.
        if (stage == Stage::finished)
            batch->m_saved = {QUrl::fromLocalFile(batch->outputFolder() + QLatin1Char('/') + folder.fileName()
                                                  + QStringLiteral(".md"))};
    }
    return batch;
}

} // namespace pemzo
