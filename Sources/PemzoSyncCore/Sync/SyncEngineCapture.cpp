// Polling the pasteboard and recording what the user copies.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Clips/ImageFormat.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QScopedValueRollback>
#include <QUuid>

#include <algorithm>

// Turns pasteboard changes into history items and, when syncing, queued uploads. A poll compares
// change counts, takes a capture of new content and queues a job, whose slow half (content, image
// and rich files, fingerprint) runs on a thread pool. The result then returns to the engine's
// thread, where record() decides whether to keep it. Jobs run one at a time, so clips land in the
// order they were copied, and a store generation number keeps results for an old history out of a
// new one. Suspension and the remembered change counts stop the application from capturing its own
// writes.
Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace pemzo {

// Runs on the pool thread, so it works only on its arguments and the store it is given. An image
// that can't be written yields nothing, and the clip is then not recorded.
std::optional<SyncEngine::Prepared> SyncEngine::prepare(const ClipContent& content, const std::optional<RichText>& rich,
                                                        const QString& id, HistoryStore& store)
{
    Prepared prepared{content, {}, {}, {}, {}, {}};
    if (content.type == ClipContent::Case::image) {
        const std::optional<QString> file = store.writeImage(content.data, id);
        if (!file)
            return std::nullopt;
        prepared.file = file;
        prepared.format = ImageFormat::sniff(content.data).rawValue();
        prepared.bytes = content.data.size();
    } else if (content.type == ClipContent::Case::text && rich && !rich->isEmpty()) {
        // A rich form that can't be written only loses the formatting.
        prepared.rich = store.writeRich(*rich, id);
    }
    prepared.fingerprint = content.fingerprint();
    return prepared;
}

namespace {

// Text that fails to parse simply isn't a link; any other exception passes through to the caller.
std::optional<LinkCode> parsedLink(const PasteboardBridge::Capture& capture)
{
    const std::optional<QString> text = capture.linkCodeText();
    if (!text)
        return std::nullopt;
    try {
        return LinkCode::parse(*text);
    } catch (const LinkCode::ParseError&) {
        return std::nullopt;
    }
}

} // namespace

// ---- Polling ---------------------------------------------------------------

void SyncEngine::startPolling()
{
    // The timer doubles as the "polling is on" flag that pasteboardChanged() checks, so a second
    // start changes nothing.
    if (m_pollTimer)
        return;
    m_pollTimer = m_scheduler.every(pollInterval, pollTolerance, [this] { pollPasteboard(); });
    // Picks up a change at once instead of after the first interval.
    pollPasteboard();
}

void SyncEngine::stopPolling()
{
    m_pollTimer.reset();
}

void SyncEngine::pasteboardChanged()
{
    // Asleep or in another session the change waits for polling to resume.
    if (!m_pollTimer)
        return;
    // Told while a poll reads the pasteboard: read again once it is done.
    if (m_polling) {
        m_changedWhilePolling = true;
        return;
    }
    do {
        // Cleared before each read, so a notice arriving during that read triggers another round.
        m_changedWhilePolling = false;
        pollPasteboard();
    } while (m_changedWhilePolling);
}

void SyncEngine::pollPasteboard()
{
    if (m_captureSuspended > 0)
        return;
    // Restores the flag on each of the early returns below; left set, it would make
    // pasteboardChanged() postpone its reads for good.
    const QScopedValueRollback<bool> polling(m_polling, true);
    // The idle path: one read of the change count and nothing else.
    const qint64 count = m_pasteboard.changeCount();
    if (count == m_lastChangeCount)
        return;
    // Marked as seen before the content is read, so content that is refused or can't be captured
    // isn't tried again on each poll.
    m_lastChangeCount = count;
    if (count == m_ownChangeCount)
        return;

    const std::optional<PasteboardBridge::Capture> capture = PasteboardBridge::capture(m_pasteboard);
    if (!capture)
        return;
    // The user's new copy wins over an incoming clip waiting to be applied.
    m_heldIncoming.reset();
    if (const std::optional<LinkCode> link = parsedLink(*capture)) {
        // The key of the link must never enter the history.
        if (onLinkCodeCopied) {
            // Called through a copy, so the handler may replace or clear onLinkCodeCopied while it
            // is running.
            const auto callback = onLinkCodeCopied;
            callback(*link);
        }
        return;
    }
    if (!recording())
        return;
    // Taken when the copy is noticed, not when its preparation ends, so a slow image keeps its
    // proper time.
    const qint64 created = now();
    m_lastLocalCopyAt = created;
    std::optional<QString> app = capture->source;
    if (!app && m_frontmostApp)
        app = m_frontmostApp();
    app = sourceApp(app);
    if (!m_historyStore)
        return;
    enqueueCapture(*capture, created, app, true, false);
}

// Takes what is already on the pasteboard at startup. Marking the count as seen first keeps the
// next poll from capturing the same content as a fresh copy. A link code found here is skipped
// without calling the handler.
void SyncEngine::captureStartupPasteboard()
{
    m_lastChangeCount = m_pasteboard.changeCount();
    if (!recording())
        return;
    const std::optional<PasteboardBridge::Capture> capture = PasteboardBridge::capture(m_pasteboard);
    if (!capture || parsedLink(*capture))
        return;
    const qint64 created = now();
    const std::optional<QString> app = sourceApp(capture->source);
    if (!m_historyStore)
        return;
    // On a first start there is nothing to catch up with: record, don't send.
    enqueueCapture(*capture, created, app, !m_history.isEmpty(), true);
}

// Copies made in the application itself are recorded without a source app.
std::optional<QString> SyncEngine::sourceApp(const std::optional<QString>& bundleId) const
{
    if (!bundleId)
        return std::nullopt;
    static const QStringList own = {QStringLiteral("app.pemzo.mac"), QStringLiteral("app.pemzo.desktop")};
    if (own.contains(*bundleId) || BundleInfo::main().identifier() == *bundleId)
        return std::nullopt;
    return bundleId;
}

QString SyncEngine::newClipId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// ---- The capture chain -----------------------------------------------------

void SyncEngine::enqueueCapture(const PasteboardBridge::Capture& capture, qint64 created,
                                const std::optional<QString>& app, bool upload, bool onlyIfNew)
{
    // The id is fixed before preparation because the files are written under it and the history
    // item must carry the same one.
    const QString id = newClipId();
    auto job = std::make_shared<CaptureJob>();
    job->prepare = [capture, id](HistoryStore& store) -> std::optional<Prepared> {
        const std::optional<ClipContent> content = PasteboardBridge::content(capture);
        if (!content)
            return std::nullopt;
        return prepare(*content, capture.rich, id, store);
    };
    job->finish = [this, id, created, app, upload, onlyIfNew](const Prepared& prepared) {
        record(prepared, id, created, app, upload, onlyIfNew, false);
    };
    chain(std::move(job));
}

void SyncEngine::chain(std::shared_ptr<CaptureJob> job)
{
    // The job is bound to the store and generation current at queueing time. Should the store
    // change later, its files can still be removed from the store they were written to.
    job->generation = m_storeGeneration;
    job->store = m_historyStore;
    m_captureQueue.push_back(std::move(job));
    startNextCapture();
}

void SyncEngine::startNextCapture()
{
    // Only one job is in flight at a time, which is what keeps the history in copy order.
    if (m_captureInFlight || m_captureQueue.empty())
        return;
    std::shared_ptr<CaptureJob> job = m_captureQueue.front();
    m_captureQueue.pop_front();
    m_captureInFlight = job;
    SyncEngine* engine = this; // the pool is waited for before the engine goes
    m_preparation.start([engine, job] {
        try {
            job->result = job->prepare(*job->store);
        } catch (const std::exception& error) {
            // The result stays empty, so nothing is recorded, but completion is still posted below
            // and the queue moves on.
            qCWarning(lcSync) << "a copy could not be prepared:" << error.what();
        }
        // Queued so that completion runs on the engine's thread, where the history and the queue
        // are used without locks.
        QMetaObject::invokeMethod(engine, [engine, job] { engine->completeCapture(job); }, Qt::QueuedConnection);
    });
}

// Reached by the queued call or directly from drainCaptures() and dropCaptures(), whichever comes
// first; the completed flag turns the later call into a no-op. The pointer is taken by value
// because m_captureInFlight, often the argument, is reset inside.
void SyncEngine::completeCapture(std::shared_ptr<CaptureJob> job)
{
    if (job->completed)
        return;
    job->completed = true;
    if (m_captureInFlight == job)
        m_captureInFlight.reset();
    if (job->result) {
        // A job queued at generation 3 and finished after dropCaptures() has moved to 4 is not
        // recorded.
        if (job->generation == m_storeGeneration) {
            job->finish(*job->result);
        } else {
            // Prepared for a history that is gone: its files go too.
            if (job->result->file)
                job->store->removeImage(*job->result->file);
            if (job->result->rich)
                job->store->removeRich(*job->result->rich);
        }
    }
    startNextCapture();
}

// Blocks until the queue is empty or the time is up, and returns false in the latter case. The
// budget covers all jobs together: with 1.5 seconds, a first job taking 1000 ms leaves 500 ms for
// the rest.
bool SyncEngine::drainCaptures(double seconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 budget = qint64(seconds * 1000);
    while (!captureIdle()) {
        startNextCapture();
        const qint64 left = budget - elapsed.elapsed();
        if (left <= 0 || !m_preparation.waitForDone(int(left)))
            return false;
        // The worker is done, but its queued call can't run while this thread blocks here, so the
        // job is completed by hand.
        if (m_captureInFlight)
            completeCapture(m_captureInFlight);
    }
    return true;
}

void SyncEngine::dropCaptures()
{
    // Must come before completeCapture() below, or the job in flight would still count as current
    // and be recorded.
    ++m_storeGeneration;
    // Not started yet: nothing of theirs is on disk.
    m_captureQueue.clear();
    if (!m_captureInFlight)
        return;
    // The one being prepared writes into the old store's folder; wait for it
    // so its files can be removed before another store takes the folder.
    if (m_preparation.waitForDone(10'000))
        completeCapture(m_captureInFlight);
    else
        qCWarning(lcSync) << "a copy being prepared did not finish in time";
}

// ---- Recording -------------------------------------------------------------

HistoryItem SyncEngine::makeItem(const Prepared& prepared, const QString& id, const QString& device, qint64 created,
                                 const std::optional<QString>& app)
{
    HistoryItem::Fields item;
    item.id = id;
    const ClipContent& content = prepared.content;
    switch (content.type) {
    case ClipContent::Case::text:
        item.kind = HistoryItem::Kind::makeText(content.text);
        break;
    case ClipContent::Case::image:
        // The fallback name is used only when no image file was written for the clip.
        item.kind = HistoryItem::Kind::makeImage(prepared.file.value_or(id + QStringLiteral(".bin")), content.width,
                                                 content.height);
        break;
    case ClipContent::Case::files: {
        QStringList paths;
        for (const QUrl& url : content.files)
            paths.append(url.toLocalFile());
        item.kind = HistoryItem::Kind::makeFiles(paths);
        break;
    }
    }
    item.device = device;
    item.created = created;
    item.fingerprint = prepared.fingerprint;
    item.app = app;
    item.format = prepared.format;
    item.rich = prepared.rich;
    item.bytes = prepared.bytes;
    return HistoryItem(std::move(item));
}

// Decides on the engine's thread whether a prepared clip enters the history. With force set,
// neither the recording state nor a repeat holds it back.
void SyncEngine::record(const Prepared& prepared, const QString& id, qint64 created, const std::optional<QString>& app,
                        bool upload, bool onlyIfNew, bool force)
{
    if (onlyIfNew && !force && m_loading) {
        // Whether it is new is known from the whole history only.
        m_loading->afterwards.push_back([this, prepared, id, created, app, upload, onlyIfNew, force] {
            record(prepared, id, created, app, upload, onlyIfNew, force);
        });
        return;
    }
    const QString& fp = prepared.fingerprint;
    // Normally only the latest fingerprint counts: copying A, A records one item, while A, B, A
    // records three. With onlyIfNew the whole history is searched, so an A found at startup is
    // dropped even if B came after it.
    const bool repeat = m_lastFingerprint == fp
        || (onlyIfNew && std::any_of(m_history.cbegin(), m_history.cend(),
                                     [&](const HistoryItem& item) { return item->fingerprint == fp; }));
    if (!force && (!recording() || repeat)) {
        if (m_historyStore) {
            // Preparation has already written these files, and with no item pointing to them they
            // would be left behind.
            if (prepared.file)
                m_historyStore->removeImage(*prepared.file);
            if (prepared.rich)
                m_historyStore->removeRich(*prepared.rich);
        }
        m_lastFingerprint = fp;
        return;
    }
    m_lastFingerprint = fp;
    // A startup clip may be recorded late, after the history has loaded, so the maximum keeps it
    // from moving the time back behind a newer copy.
    if (onlyIfNew)
        m_lastLocalCopyAt = std::max(m_lastLocalCopyAt, created);
    insert(makeItem(prepared, id, m_deviceName, created, app));
    if (upload && prepared.content.isSyncable() && syncing())
        queueUpload(id, created);
    changed();
}

void SyncEngine::queueUpload(const QString& id, qint64 created)
{
    m_pending.append({id, created, 0});
    // When the list is over its limit the oldest uploads give way, and the one just added stays.
    while (m_pending.size() > maxPendingUploads)
        m_pending.removeFirst();
    savePending();
    flushUploads(false);
}

// ---- Suspension around the application's own writes ------------------------

void SyncEngine::suspendCapture()
{
    // Suspensions nest; only the outermost one notes the starting count and forgets the earlier
    // own write.
    if (m_captureSuspended == 0) {
        m_countAtSuspend = m_pasteboard.changeCount();
        m_ownWriteCount.reset();
    }
    ++m_captureSuspended;
}

// Call right after the application's own write and before resumeCapture(), which otherwise takes
// the new count for another app's copy.
void SyncEngine::wroteWhileSuspended()
{
    m_ownWriteCount = m_pasteboard.changeCount();
}

void SyncEngine::resumeCapture()
{
    m_captureSuspended = std::max(m_captureSuspended - 1, 0);
    if (m_captureSuspended > 0)
        return;
    const qint64 count = m_pasteboard.changeCount();
    // Suspended at count 10 with an own write noted at 11, a resume at 11 marks it as seen. If the
    // count is 12, someone else wrote last, and m_lastChangeCount is left alone so that the next
    // poll notices.
    if (count != m_countAtSuspend && (!m_ownWriteCount || *m_ownWriteCount != count)) {
        // Another app wrote meanwhile: the next poll captures it.
        m_heldIncoming.reset();
        return;
    }
    m_lastChangeCount = count;
    applyHeld();
}

void SyncEngine::applyHeld()
{
    if (m_captureSuspended != 0 || m_incomingHeld != 0 || !m_heldIncoming)
        return;
    // Copied out before the reset, which destroys the held value; clearing it first also means it
    // is applied only once.
    const HeldIncoming held = *m_heldIncoming;
    m_heldIncoming.reset();
    writeIncoming(held);
}

void SyncEngine::writeIncoming(const HeldIncoming& clip)
{
    const qint64 count = PasteboardBridge::write(clip.content, std::nullopt, false, clip.concealed, false, m_pasteboard);
    // Both counts are set so that polling passes over this write, and the fingerprint makes a copy
    // of the same content right afterwards count as a repeat.
    m_ownChangeCount = count;
    m_lastChangeCount = count;
    m_lastFingerprint = clip.fingerprint;
}

} // namespace pemzo
