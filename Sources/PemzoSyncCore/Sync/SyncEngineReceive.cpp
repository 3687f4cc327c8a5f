// The engine's inbound road: catch-up by sequence number, live receive, the
// devices of the link, and the ingest of incoming clips into the history.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Clips/ImageFormat.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent>

#include <chrono>
#include <numeric>

#include <QCoroFuture>
#include <QCoroTimer>

// Brings clips from the server into the history and, where it fits, onto the pasteboard.
// runCatchUp() pages through missed clips by sequence number and hands them to receive(), which
// fills m_inbox; runDrain() passes the inbox in batches to ingest(), which decrypts, drops
// duplicates and stores through insertAll(). Progress is kept in three numbers: m_queuedSeq for
// what is queued, m_seqToCommit for what is handled, and the stored lastSeq() from which the
// server is asked again. After a wait the code checks that the engine still exists and, where the
// link matters, that m_linkGeneration hasn't changed.
Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace pemzo {

namespace {

const QString phoneName = QStringLiteral("Dodu");
const QString historyArea = QStringLiteral("history");

// The link changed while a catch-up waited for the server.
struct CatchUpAbandoned {};

// How long one stretch of a batch's ingest may hold the main thread.
constexpr qint64 ingestSliceMs = 10;

bool isTooLarge(std::exception_ptr error)
{
    // An exception_ptr can be examined only by rethrowing it. It must not be null, which holds
    // because the caller asks after a request has failed.
    try {
        std::rethrow_exception(error);
    } catch (const SyncAPI::AnswerTooLarge&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<SyncAPI::APIError> apiErrorOf(std::exception_ptr error)
{
    // Any other exception gives an empty result, so a caller that compares codes must test for a
    // value first.
    try {
        std::rethrow_exception(error);
    } catch (const SyncAPI::APIError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Names a picture that was never kept, by its sender, size and time.
QString tooLargePicture(const ClipPayload& payload)
{
    // Parts that aren't known are left out. With 800 by 600, no device and no time, the text reads
    // "A picture of 800×600 from the phone was larger than ...".
    const QString size = payload.w && payload.h ? QStringLiteral(" of %1\u00D7%2").arg(*payload.w).arg(*payload.h)
                                                : QString();
    const QString sent = payload.created > 0
        ? QStringLiteral(", sent %1,").arg(QDateTime::fromMSecsSinceEpoch(payload.created).toString(Qt::ISODate))
        : QString();
    return QStringLiteral("A picture%1 from %2%3 was larger than %4 MB and wasn't kept.")
        .arg(size, payload.device.isEmpty() ? QStringLiteral("the phone") : payload.device, sent)
        .arg(SyncAPI::maxBlobBytes / (1024 * 1024));
}

bool isOwnDevice(const Device& device, const QString& deviceName)
{
    // The name decides only when the entry has no id. A listed device with an id and the same name
    // as this machine is another device unless it is marked current.
    return device.current.value_or(false) || (!device.id && device.name == deviceName);
}

} // namespace

qint64 SyncEngine::lastSeq() const
{
    // A hand-edited value is held to the range the server's numbers keep,
    // so counting from it never overflows.
    return std::clamp(m_defaults.integer(lastSeqKey), qint64(0), maxSequence);
}

void SyncEngine::advance(qint64 seq)
{
    // Only notes the number, and never lowers it; commitAdvance() makes it last.
    m_seqToCommit = std::max(m_seqToCommit, seq);
}

QCoro::Task<bool> SyncEngine::commitAdvance()
{
    // Taken and cleared together, so numbers noted during the wait below belong to the next
    // commit.
    const qint64 reached = std::exchange(m_seqToCommit, 0);
    if (reached <= lastSeq())
        co_return true;
    if (!m_historyStore) {
        m_defaults.set(lastSeqKey, reached);
        co_return true;
    }
    // Waited for without blocking: clips arriving meanwhile form the next batch.
    saveHistory();
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    const HistoryStore* store = m_historyStore.get();
    // The stored number may move only once the clips are on disk. Moved earlier, a crash in
    // between would lose them, since the server is asked only for what comes after it.
    QFuture<bool> writing = m_historyStore->written();
    const bool written = co_await writing;
    if (!self || m_linkGeneration != generation || m_historyStore.get() != store)
        co_return true; // another link's sequence now
    if (!written) {
        qCWarning(lcSync, "clips up to %lld are not on disk; they will be fetched again", qlonglong(reached));
        co_return false;
    }
    // The stored number can rise during the wait. If this batch reached 120 and startFrom() has
    // set 500 meanwhile, 500 stays.
    m_defaults.set(lastSeqKey, std::max(reached, lastSeq()));
    co_return true;
}

std::optional<Device> SyncEngine::phone() const
{
    // A device with the expected name wins; failing that, the first one listed stands in for it.
    for (const Device& device : m_devices)
        if (device.name == phoneName)
            return device;
    if (m_devices.isEmpty())
        return std::nullopt;
    return m_devices.first();
}

// ---- Catch-up ------------------------------------------------------------------

void SyncEngine::catchUp()
{
    if (!m_api || m_tokenRejected)
        return;
    if (m_catchingUp) {
        // However many calls come during a run, they lead to one more run after it.
        m_catchUpAgain = true;
        return;
    }
    m_catchingUp = true;
    // This run takes the place of a retry that is still waiting.
    m_catchUpRetryWork.reset();
    [[maybe_unused]] auto run = runCatchUp();
}

QCoro::Task<> SyncEngine::runCatchUp()
{
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    // A plain pointer, valid for this link alone. After each wait fetch() throws if the link has
    // changed, so the pointer isn't used for the next request.
    SyncAPI* api = m_api.get();
    // These two helpers are coroutines that refer to locals of this one. They are awaited here, so
    // the locals outlive them.
    const auto fetch = [&](qint64 since, int limit) -> QCoro::Task<ClipsPage> {
        ClipsPage page = co_await api->clips(since, limit);
        if (!self || self->m_linkGeneration != generation)
            throw CatchUpAbandoned{};
        // Pages count forward by sequence: a number met twice, or going
        // back, is no page to move on from.
        for (qsizetype i = 1; i < page.clips.size(); ++i) {
            // Numbers must rise strictly: 5, 6, 6 is refused just like 5, 7, 6. The exception
            // reaches the general handler below, which schedules a retry.
            if (page.clips[i].seq <= page.clips[i - 1].seq) {
                qCWarning(lcSync, "a catch-up page repeats or reorders its sequence numbers");
                throw SyncAPI::APIError(SyncAPI::APIError::badResponse);
            }
        }
        co_return page;
    };
    // Up to the last clips below `latest`, as backfill, with "lastSeq" moved to it.
    const auto startFrom = [&](qint64 latest) -> QCoro::Task<> {
        const ClipsPage recent = co_await fetch(std::max<qint64>(latest - freshLinkClips, 0), catchUpPageSize);
        // Everything up to `latest` is settled here. The recent clips can still come in below that
        // number, because receive() doesn't compare numbers for backfill.
        m_defaults.set(lastSeqKey, std::max(lastSeq(), latest));
        // Raised as well, so a clip at or below this number isn't queued a second time as new.
        m_queuedSeq = std::max(m_queuedSeq, lastSeq());
        receive(recent.clips, Mode::backfill);
        m_defaults.set(historyBackfilledKey, true);
    };

    try {
        const qint64 stored = lastSeq();
        if (stored == 0) {
            // Zero means that nothing has been received on this link yet. One clip is enough here,
            // as the page is wanted for its `latest`.
            const ClipsPage head = co_await fetch(0, 1);
            QCoro::Task<> starting = startFrom(head.latest);
            co_await starting;
        } else {
            if (!m_defaults.boolValue(historyBackfilledKey)) {
                const ClipsPage recent
                    = co_await fetch(std::max<qint64>(stored - freshLinkClips, 0), catchUpPageSize);
                // Clips above `stored` are left to the paging below. Stored here as backfill, they
                // would then be known by id and could never reach the pasteboard.
                QList<RemoteClip> passed;
                for (const RemoteClip& clip : recent.clips)
                    if (clip.seq <= stored)
                        passed.append(clip);
                receive(passed, Mode::backfill);
                m_defaults.set(historyBackfilledKey, true);
            }
            if (m_defaults.boolValue(historyRefillKey)) {
                // A rebuilt history lost clips it had handled: those still on
                // the server within the history's reach come again, as
                // backfill, which passes over every clip still kept.
                qint64 since = std::max<qint64>(stored - historyLimit(), 0);
                // The count bounds the paging even if the server never runs short: a limit of 500
                // with pages of 200 would allow 500 / 200 + 1 = 3.
                for (int pages = historyLimit() / catchUpPageSize + 1; pages > 0 && since < stored; --pages) {
                    const ClipsPage page = co_await fetch(since, catchUpPageSize);
                    QList<RemoteClip> passed;
                    for (const RemoteClip& clip : page.clips)
                        if (clip.seq > since && clip.seq <= stored)
                            passed.append(clip);
                    receive(passed, Mode::backfill);
                    // The size is tested first, so last() isn't called on an empty page.
                    if (page.clips.size() < catchUpPageSize || page.clips.last().seq <= since)
                        break;
                    since = page.clips.last().seq;
                }
                // Removed only when the loop has ended. If a fetch throws, the setting stays and
                // the next catch-up tries the refill again.
                m_defaults.remove(historyRefillKey);
            }
            qint64 since = lastSeq();
            QSet<QString> seen; // ids of this run's pages
            std::optional<qint64> pagesLeft; // what the gap needs, from the first page
            for (;;) {
                const ClipsPage page = co_await fetch(since, catchUpPageSize);
                if (!pagesLeft) {
                    // With `latest` at 1250 and `since` at 1000 the gap is 250. If a page held 100
                    // clips, that would allow 250 / 100 + 1 = 3 pages.
                    const qint64 gap = std::max<qint64>(page.latest - since, 0);
                    if (gap > historyLimit()) {
                        // More than the history keeps: start again near the
                        // server's newest, as a new link does.
                        qCInfo(lcSync, "%lld clips behind; catching up from the newest", qlonglong(gap));
                        QCoro::Task<> starting = startFrom(page.latest);
                        co_await starting;
                        break;
                    }
                    pagesLeft = gap / catchUpPageSize + 1;
                }
                // Read before receive(), which raises m_queuedSeq to the page's highest number.
                // Read afterwards, every page would look already known and the paging would stop.
                const qint64 known = std::max(lastSeq(), m_queuedSeq);
                qint64 highest = since;
                bool anyNew = false;
                for (const RemoteClip& clip : page.clips) {
                    highest = std::max(highest, clip.seq);
                    if (clip.seq > known && !seen.contains(clip.id))
                        anyNew = true;
                    seen.insert(clip.id);
                }
                // This only queues the clips. They are ingested in later turns of the event loop,
                // while the paging goes on.
                receive(page.clips, Mode::catchUp);
                if (!self || m_linkGeneration != generation)
                    throw CatchUpAbandoned{};
                // A page that does not move forward, or whose clips are all
                // known already, ends the paging: a server that repeats
                // itself can't keep it going. Nor can one whose pages never
                // run short: the gap the first page showed bounds them.
                if (page.clips.size() < catchUpPageSize || highest <= since || !anyNew || --*pagesLeft <= 0)
                    break;
                // Moves on from the page itself, not from lastSeq(), which stays behind until the
                // queued clips are on disk.
                since = highest;
            }
        }
        // A run that got through puts the retry delay back to its starting value in seconds.
        m_catchUpBackoff = 2;
        m_lastSync = QDateTime::fromMSecsSinceEpoch(now());
        changed();
    } catch (const CatchUpAbandoned&) {
        // The new link catches up on its own.
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The engine may have gone during the wait, so this comes before any member is used.
        if (!self)
            co_return;
        // A failure on an old link says nothing about the new one and is dropped.
        if (m_linkGeneration == generation) {
            handle(failure);
            scheduleCatchUpRetry();
        }
    }
    if (!self)
        co_return;
    m_catchingUp = false;
    // Also serves a new link: if it asked for a catch-up while the old run was still waiting, its
    // request was noted and starts now.
    if (m_catchUpAgain) {
        m_catchUpAgain = false;
        catchUp();
    }
}

void SyncEngine::scheduleCatchUpRetry()
{
    if (m_tokenRejected)
        return;
    m_catchUpRetryWork.reset();
    // The delay is read before it is doubled, so repeated failures wait 2, 4, 8, 16, 32 and then
    // 60 seconds.
    const double delay = m_catchUpBackoff;
    m_catchUpBackoff = std::min(m_catchUpBackoff * 2, 60.0);
    QPointer<SyncEngine> self(this);
    // If the socket is closed when the time is up, nothing is fetched and no further retry is set
    // here.
    m_catchUpRetryWork = m_scheduler.after(delay, [self] {
        if (self && self->m_socketOpen)
            self->catchUp();
    });
}

// ---- Receive -------------------------------------------------------------------

void SyncEngine::receive(QList<RemoteClip> clips, Mode mode)
{
    const qint64 receivedAt = now();
    // The check below drops numbers at or under the last one queued. If 7 came before 5 in the
    // list, 5 would be lost without this sort.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const RemoteClip& a, const RemoteClip& b) { return a.seq < b.seq; });
    for (RemoteClip& clip : clips) {
        if (mode != Mode::backfill) {
            // Backfill skips this check, as its numbers lie at or below the stored one by design.
            // ingest() sorts out its duplicates by id and content.
            if (std::max(lastSeq(), m_queuedSeq) >= clip.seq)
                continue;
            m_queuedSeq = clip.seq;
        }
        m_inbox.append(Incoming{std::move(clip), mode, receivedAt});
    }
    if (!m_draining && !m_inbox.isEmpty()) {
        // Started on the next turn of the event loop, so that the clips that
        // arrive in this one (a burst on the socket) are stored as one batch.
        m_draining = true;
        QMetaObject::invokeMethod(this, &SyncEngine::drain, Qt::QueuedConnection);
    }
}

void SyncEngine::removeRemotely(const QString& id)
{
    completeLoad();
    const auto found = std::find_if(m_history.begin(), m_history.end(),
                                    [&](const HistoryItem& item) { return item->id == id; });
    // A clip pinned here outlives its deletion on the server.
    if (found == m_history.end() || (*found)->pinnedAt)
        return;
    // Copied first, as the erase invalidates the iterator while the clip's files and counts are
    // still to be settled.
    const HistoryItem removed = *found;
    m_history.erase(found);
    count(removed, -1);
    removePending({id});
    // The files go at once. Unlike deleteItem(), this leaves no trash entry, so there is no undo.
    if (m_historyStore) {
        if (removed.isImage())
            m_historyStore->removeImage(removed->kind.file);
        if (removed->rich)
            m_historyStore->removeRich(*removed->rich);
        m_historyStore->saveSoon(m_history);
        savePending();
    }
    changed();
}

void SyncEngine::syncNow()
{
    if (!m_link || paused())
        return;
    // Cleared so that a sync asked for by hand tries again; with the flag set, catchUp() returns
    // at once.
    m_tokenRejected = false;
    // Without a socket, connecting comes first, with the reconnect delay back at one second. The
    // steps below need an open connection and are left out.
    if (!m_socketOpen) {
        m_backoff = 1.0;
        connect();
        return;
    }
    catchUp();
    refreshDevices();
    flushUploads(true);
}

void SyncEngine::refreshDevices()
{
    if (!m_api)
        return;
    [[maybe_unused]] auto task = runDeviceRefresh();
}

QCoro::Task<> SyncEngine::runDeviceRefresh()
{
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    std::optional<QList<Device>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await m_api->devices();
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the result is used, so neither a list nor an error from an old link reaches
    // the new one's state.
    if (!self || m_linkGeneration != generation)
        co_return;
    if (listed) {
        QList<Device> kept;
        // This machine is left out, so phone() can't fall back to it when it takes the first
        // device.
        for (const Device& device : std::as_const(*listed))
            if (!isOwnDevice(device, m_deviceName))
                kept.append(device);
        m_devices = kept;
        m_presenceSupported = true;
    } else {
        const std::optional<SyncAPI::APIError> error = apiErrorOf(failure);
        // "Not found" is read as a server without a device list. Other failures leave the list and
        // the flag as they were and are only logged.
        if (error && error->code == SyncAPI::APIError::notFound)
            m_presenceSupported = false;
        else
            qCInfo(lcSync, "devices: %s", qUtf8Printable(SyncAPI::describe(failure)));
    }
    changed();
}

// ---- Ingest --------------------------------------------------------------------

void SyncEngine::drain()
{
    m_draining = true;
    [[maybe_unused]] auto task = runDrain();
}

QCoro::Task<> SyncEngine::runDrain()
{
    QPointer<SyncEngine> self(this);
    while (!m_inbox.isEmpty()) {
        // Empties the inbox in the same step. Clips that arrive during the wait form the next
        // batch, which the loop then picks up.
        QList<Incoming> batch = std::exchange(m_inbox, {});
        const bool ok = co_await ingest(std::move(batch));
        if (!self)
            co_return;
        if (!ok) {
            // Say 42 is committed, 45 is queued and the image of 43 failed. Without lowering
            // m_queuedSeq to 42, receive() would refuse 43 to 45 when they are fetched again.
            // Backfill entries stay in the inbox, because this retry doesn't bring them back.
            m_inbox.removeIf([](const Incoming& entry) { return entry.mode != Mode::backfill; });
            m_queuedSeq = lastSeq();
            scheduleCatchUpRetry();
        }
    }
    // Nothing waits between the loop's last test and this line, so no clip can arrive unseen
    // between them.
    m_draining = false;
}

bool SyncEngine::isFreshCode(qint64 created) const
{
    // The difference is in milliseconds and is turned into seconds. A clip dated ahead of this
    // clock has a negative age and passes as fresh.
    return double(now() - created) / 1000.0 < codeFreshness;
}

QCoro::Task<bool> SyncEngine::ingest(QList<Incoming> batch)
{
    // Without a link's parts or a store there is nothing to do. That isn't a failure, so no retry
    // follows.
    if (!m_api || !m_crypto || !m_historyStore)
        co_return true;
    // What is known already is read from the whole history.
    completeLoad();
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    SyncAPI* api = m_api.get();
    // The crypto is copied and the store's ownership shared, so the worker below keeps using the
    // pair this batch began with, even if the engine drops them meanwhile.
    const ClipCrypto crypto = *m_crypto;
    const std::shared_ptr<HistoryStore> store = m_historyStore;

    // The last new clip stored by the batch. One clip at most goes to the pasteboard, however many
    // arrive together.
    struct Candidate {
        HistoryItem item;
        ClipContent content;
        Incoming entry;
        std::optional<std::pair<QString, std::optional<QString>>> code;
    };
    bool anyStored = false;
    std::optional<Candidate> candidate;
    bool ok = true;

    // Stored together, one pass over the history per batch; written out
    // before every wait, so that the list is whole whenever others may read it.
    QList<HistoryItem> toStore;
    const auto store_ = [&] {
        if (!toStore.isEmpty())
            insertAll(std::exchange(toStore, {}));
    };
    // Starts with the whole history and grows with each clip stored below, so a repeat inside the
    // batch is noticed too.
    QSet<QString> knownIds;
    QSet<QString> knownFingerprints;
    for (const HistoryItem& item : std::as_const(m_history)) {
        knownIds.insert(item->id);
        knownFingerprints.insert(item->fingerprint);
    }

    // A long batch hands the main thread back now and then.
    QElapsedTimer slice;
    slice.start();
    for (const Incoming& entry : std::as_const(batch)) {
        if (slice.elapsed() >= ingestSliceMs) {
            store_();
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || m_linkGeneration != generation)
                co_return true;
            slice.restart();
        }
        const RemoteClip& clip = entry.clip;
        const bool advancing = entry.mode != Mode::backfill;
        const auto skip = [&] {
            // Marks a clip as dealt with although it isn't stored, so it isn't fetched again.
            // Backfill leaves the sequence alone.
            if (advancing)
                advance(clip.seq);
        };
        // The number may have been passed since the clip was queued, for instance when startFrom()
        // jumped to the newest.
        if (advancing && std::max(lastSeq(), m_seqToCommit) >= clip.seq)
            continue;
        // Ids decide when both sides have one; otherwise the device name has to do.
        const bool own = clip.deviceId && m_ownDeviceId ? *clip.deviceId == *m_ownDeviceId
                                                        : clip.device == m_deviceName;
        // This machine's clips are in the history already when they come back as new. Backfill
        // lets them through, so a rebuilt history regains what was sent from here.
        if (own && advancing) {
            skip();
            continue;
        }
        if (knownIds.contains(clip.id)) {
            skip();
            continue;
        }

        std::optional<ClipPayload> payload;
        try {
            payload = ClipPayload::fromJson(crypto.open(clip.iv, clip.ct, clip.id));
        } catch (const ClipCrypto::CryptoError&) {
        }
        if (!payload) {
            ++m_decryptFailures;
            qCCritical(lcSync, "can't decrypt clip %s", qUtf8Printable(clip.id));
            // One unreadable clip is just passed over; the status changes after three in a row.
            // The sequence bad, bad, good, bad leaves the counter at 1.
            if (m_decryptFailures >= 3)
                setStatus(Status::offline(!m_link || m_link->api <= 1 ? cantDecryptText : cantReadClipsText));
            skip();
            continue;
        }
        m_decryptFailures = 0;

        Prepared prepared;
        if (payload->isImage()) {
            // An image payload without its blob has nothing to fetch, so it is passed over for
            // good.
            if (!clip.blob) {
                skip();
                continue;
            }
            store_();
            std::optional<QByteArray> blob;
            // Kept so that the link is checked before the failure is judged: an error from an old
            // link is dropped.
            std::exception_ptr failure;
            try {
                blob = co_await api->getBlob(clip.id);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self || m_linkGeneration != generation)
                co_return true;
            if (!blob) {
                const std::optional<SyncAPI::APIError> error = apiErrorOf(failure);
                // Gone for good, or more than any image may be: never fetched again.
                if (error && error->code == SyncAPI::APIError::notFound) {
                    skip();
                    continue;
                }
                if (isTooLarge(failure)) {
                    qCWarning(lcSync, "the image of clip %s is larger than %lld bytes; skipped",
                              qUtf8Printable(clip.id), qlonglong(SyncAPI::maxBlobBytes));
                    ProblemLog::shared().add(historyArea, tooLargePicture(*payload));
                    skip();
                    continue;
                }
                // A backfill image that can't be fetched is let go, and the rest of the batch
                // carries on without a retry.
                if (!advancing)
                    continue;
                handle(failure);
                if (!self)
                    co_return true;
                qCInfo(lcSync, "blob %s will be retried: %s", qUtf8Printable(clip.id),
                       qUtf8Printable(SyncAPI::describe(failure)));
                ok = false;
                // The loop must stop here. The highest number handled is what counts, so going on
                // to a later clip would move the sequence past this one and it would never be
                // fetched again.
                break;
            }
            const QString id = clip.id;
            // Absent with notWritten clear: the image can never be used.
            struct PreparedImage {
                std::optional<Prepared> prepared;
                bool notWritten = false;
            };
            // Decrypting, decoding and writing run on a worker thread. The lambda holds its own
            // copies and a share of the store, and touches nothing of the engine.
            QFuture<PreparedImage> preparing
                = QtConcurrent::run([crypto, store, id, bytes = *blob]() -> PreparedImage {
                      try {
                          const QByteArray data = crypto.openBlob(bytes, id);
                          std::optional<ClipContent> content = PasteboardBridge::image(data);
                          if (!content || content->type != ClipContent::Case::image)
                              return {};
                          // Written only after the bytes have proved to be an image, so unusable
                          // data leaves no file.
                          const std::optional<QString> file = store->writeImage(data, id);
                          if (!file)
                              return {std::nullopt, true};
                          Prepared result;
                          result.file = file;
                          result.format = ImageFormat::sniff(data).rawValue();
                          result.bytes = data.size();
                          result.fingerprint = content->fingerprint();
                          result.content = std::move(*content);
                          return {std::move(result)};
                      } catch (...) {
                          // Any exception counts as an image that can't be used, which the caller
                          // passes over without a retry.
                          return {};
                      }
                  });
            PreparedImage image = co_await preparing;
            if (!self || m_linkGeneration != generation)
                co_return true;
            if (image.notWritten && advancing) {
                // The disk, not the clip: fetched again once writing works.
                qCWarning(lcSync, "the image of clip %s could not be stored; it will be fetched again",
                          qUtf8Printable(clip.id));
                historyWritten(false);
                ok = false;
                break;
            }
            // A backfill image that couldn't be written comes here too. skip() does nothing for
            // it, so it is simply left out.
            if (!image.prepared) {
                skip();
                continue;
            }
            prepared = std::move(*image.prepared);
        } else {
            if (!payload->text) {
                skip();
                continue;
            }
            prepared.content = ClipContent::makeText(*payload->text);
            prepared.fingerprint = prepared.content.fingerprint();
        }

        // An image's file is already in the store by now, so a clip refused below has to take it
        // away again.
        const auto dropFiles = [&] {
            if (prepared.file)
                store->removeImage(*prepared.file);
            if (prepared.rich)
                store->removeRich(*prepared.rich);
        };
        if (!advancing) {
            // Backfill is matched by content as well as by id. New clips aren't: the same content
            // copied again replaces the older entry in insertAll().
            if (knownFingerprints.contains(prepared.fingerprint)) {
                dropFiles();
                continue;
            }
        } else {
            const qint64 at = now();
            // The mark is renewed by repeats too. If the same content came at 0, 0.8 and 1.6 times
            // the window, the third would still be a repeat, as it is measured from the second.
            const bool repeat = m_lastRemote && m_lastRemote->fingerprint == prepared.fingerprint
                && double(at - m_lastRemote->at) / 1000.0 < repeatWindow;
            m_lastRemote = RemoteMark{prepared.fingerprint, at};
            if (repeat) {
                dropFiles();
                skip();
                continue;
            }
        }

        const HistoryItem item = makeItem(prepared, clip.id, payload->device, payload->created, std::nullopt);
        toStore.append(item);
        anyStored = true;
        knownIds.insert(item->id);
        knownFingerprints.insert(item->fingerprint);
        // Backfill ends here. It fills the history but never reaches the pasteboard, the callbacks
        // or the sequence.
        if (!advancing)
            continue;
        m_lastReceived = Activity{payload->device, item.preview(), QDateTime::fromMSecsSinceEpoch(now())};
        std::optional<std::pair<QString, std::optional<QString>>> code;
        if (payload->isCode() && payload->text)
            code = std::make_pair(*payload->text, payload->from);
        // Each new clip overwrites the one before it, so the last in the batch is left.
        candidate = Candidate{item, prepared.content, entry, code};
        advance(clip.seq);
    }

    store_();
    // Runs after the items are in the history, since the commit saves that list and waits for it.
    // It also runs when the loop stopped early, so clips handled before the failure aren't fetched
    // twice.
    if (!co_await commitAdvance())
        ok = false;
    if (!self || m_linkGeneration != generation)
        co_return true;
    // The batch's result, also when it stopped early.
    if (anyStored) {
        m_lastSync = QDateTime::fromMSecsSinceEpoch(now());
        changed();
    }
    // While paused, clips still join the history but don't touch the pasteboard.
    if (!candidate || paused())
        co_return ok;
    // A newer copy made here wins over the incoming clip.
    if (candidate->entry.mode == Mode::live && candidate->entry.receivedAt < m_lastLocalCopyAt)
        co_return ok;
    // A caught-up clip has only just been received whatever its age, so its creation time is
    // compared instead. On equal times the local copy wins.
    if (candidate->entry.mode == Mode::catchUp && candidate->item->created <= m_lastLocalCopyAt)
        co_return ok;
    // A code that is too old stays in the history, but is neither put on the pasteboard nor
    // announced.
    if (candidate->code && !isFreshCode(candidate->item->created))
        co_return ok;
    const bool concealed = candidate->code.has_value();
    // The fingerprint alone isn't enough: another program may have written since. The unchanged
    // count shows that our content is still there. The callbacks below run all the same.
    if (m_lastFingerprint == candidate->item->fingerprint && m_pasteboard.changeCount() == m_ownChangeCount) {
        // Already there from our own last write.
    } else if (m_captureSuspended > 0 || m_incomingHeld > 0) {
        // There is one place for a held clip, so a newer one replaces it.
        m_heldIncoming = HeldIncoming{candidate->content, candidate->item->fingerprint, concealed};
    } else {
        writeIncoming(HeldIncoming{candidate->content, candidate->item->fingerprint, concealed});
    }
    if (onApplied) {
        // Called through a copy, so the function lives on if the handler replaces onApplied or the
        // engine goes away during the call. The engine is checked again before onCode.
        const auto callback = onApplied;
        callback(candidate->item);
    }
    if (candidate->code && self && onCode) {
        const auto callback = onCode;
        callback(candidate->code->first, candidate->code->second);
    }
    co_return ok;
}

void SyncEngine::insertAll(QList<HistoryItem> items)
{
    // While the history loads, insert() holds each clip and shows it, so the pass below must not
    // run on a partial list.
    if (m_loading) {
        for (HistoryItem& item : items)
            insert(std::move(item));
        return;
    }
    // A single clip can use the in-place change by the index, which is cheaper than rebuilding
    // list and index.
    if (items.size() <= 1) {
        for (HistoryItem& item : items)
            insert(std::move(item));
        return;
    }
    // A later item replaces an earlier one with its id or content, as a
    // later insert() would. No two kept items share either, so an item meets
    // at most two earlier ones: looked up, not searched, so a long batch
    // costs time in proportion to its length.
    QList<HistoryItem> removed;
    QList<HistoryItem> kept;
    QList<bool> alive;
    QHash<QString, qsizetype> keptById;
    QHash<QString, qsizetype> keptByFingerprint;
    kept.reserve(items.size());
    for (HistoryItem& item : items) {
        // -1 stands for no match. Both lookups may give the same index; the second is then passed
        // over because the first has cleared its `alive` mark.
        qsizetype matches[2] = {keptById.value(item->id, -1), keptByFingerprint.value(item->fingerprint, -1)};
        if (matches[0] < matches[1])
            std::swap(matches[0], matches[1]); // the later one first, as a search from the end meets them
        for (const qsizetype i : matches) {
            if (i < 0 || !alive[i])
                continue;
            // The pin passes to the later clip, so it isn't lost when the earlier one is dropped.
            if (!item->pinnedAt)
                item.edit().pinnedAt = kept[i]->pinnedAt;
            removed.append(kept[i]);
            // Marked instead of erased, because the hashes hold positions in `kept` that an erase
            // would shift.
            alive[i] = false;
        }
        const qsizetype index = kept.size();
        // A dropped clip may stay listed under its other key. Take A (id 1, content X), B (id 2,
        // X) and C (id 1, Y): B drops A, C still finds A by id but sees it isn't alive, and B and
        // C remain.
        keptById.insert(item->id, index);
        keptByFingerprint.insert(item->fingerprint, index);
        kept.append(std::move(item));
        alive.append(true);
    }
    QList<HistoryItem> added;
    added.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (alive[i])
            added.append(std::move(kept[i]));
    QHash<QString, qsizetype> byId;
    QHash<QString, qsizetype> byFingerprint;
    for (qsizetype i = 0; i < added.size(); ++i) {
        byId.insert(added[i]->id, i);
        byFingerprint.insert(added[i]->fingerprint, i);
    }
    QList<HistoryItem> others;
    others.reserve(m_history.size());
    for (const HistoryItem& existing : std::as_const(m_history)) {
        // A clip already here is replaced if either its id or its content matches an added one;
        // the id is tried first.
        qsizetype match = byId.value(existing->id, -1);
        if (match < 0)
            match = byFingerprint.value(existing->fingerprint, -1);
        if (match < 0) {
            others.append(existing);
            continue;
        }
        // The first pinned clip among those replaced gives its pin time, as `others` is built from
        // the top of the list down.
        if (!added[match]->pinnedAt && existing->pinnedAt)
            added[match].edit().pinnedAt = existing->pinnedAt;
        removed.append(existing);
    }
    // Newest first; of equal times the one added later goes first, as insert() puts it.
    QList<qsizetype> order(added.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions rather than clips, as equal times are settled by position. Times 30, 50, 30
    // at positions 0, 1, 2 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const qint64 ta = added[a].sortTime();
        const qint64 tb = added[b].sortTime();
        return ta != tb ? ta > tb : a > b;
    });
    QList<HistoryItem> merged;
    merged.reserve(others.size() + added.size());
    qsizetype next = 0;
    for (const HistoryItem& other : std::as_const(others)) {
        // Merges two lists that both run from newest to oldest. An added clip goes before an
        // existing one of equal time: 60, 40 with 50, 40 added gives 60, 50, the new 40, the old
        // 40.
        while (next < order.size() && added[order[next]].sortTime() >= other.sortTime())
            merged.append(added[order[next++]]);
        merged.append(other);
    }
    while (next < order.size())
        merged.append(added[order[next++]]);
    m_history = std::move(merged);
    // The list was replaced as a whole, so everything is counted again, before trimmed() relies on
    // the pinned count.
    recount();
    removed.append(trimmed());

    if (m_historyStore) {
        // A clip in `added` may name the same file as one it replaced, so those names are gathered
        // first and spared below.
        QSet<QString> keptFiles;
        QSet<QString> keptRich;
        for (const HistoryItem& item : std::as_const(added)) {
            if (item.isImage())
                keptFiles.insert(item->kind.file);
            if (item->rich)
                keptRich.insert(*item->rich);
        }
        for (const HistoryItem& old : std::as_const(removed)) {
            if (old.isImage() && !keptFiles.contains(old->kind.file))
                m_historyStore->removeImage(old->kind.file);
            if (old->rich && !keptRich.contains(*old->rich))
                m_historyStore->removeRich(*old->rich);
        }
    }
    saveHistory();
}

void SyncEngine::holdIncoming()
{
    // A count rather than a flag, so several holders may overlap. Above zero, ingest() sets the
    // incoming clip aside instead of writing it.
    ++m_incomingHeld;
}

void SyncEngine::releaseIncoming()
{
    // Held at zero, as a surplus release would otherwise give -1 and the next hold would bring the
    // count only to 0, holding nothing.
    m_incomingHeld = std::max(m_incomingHeld - 1, 0);
    applyHeld();
}

} // namespace pemzo
