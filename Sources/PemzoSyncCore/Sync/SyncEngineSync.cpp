// The engine's server side: the upload queue and the live socket.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cmath>

// Sends the engine's queued clips to the server one at a time and keeps a live socket open for
// what the server pushes back. flushUploads() starts a single runUploads() coroutine, which works
// from the front of m_pending and either removes a clip, as sent or given up, or stops and leaves
// it for a timed retry. The socket goes from connect() to socketOpened() or socketClosed(), the
// latter scheduling the next attempt with a growing delay. Both halves share m_tokenRejected,
// which halts them together, and m_linkGeneration, which coroutines compare after a wait to notice
// that the link has changed. An opened socket or a returning network also restarts the queue.
Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace pemzo {

namespace {

const QString pingText = QStringLiteral("{\"type\":\"ping\"}");
const QString problemArea = QStringLiteral("sync");

// Drawn anew for every delay, so that many machines don't retry in step.
double jitter()
{
    // The factor lies from 0.8 up to, but not including, 1.2, so a 10-second delay becomes 8 to 12
    // seconds.
    return 0.8 + QRandomGenerator::global()->generateDouble() * 0.4;
}

// A clip that can never go up as it is: dropped at once, not retried.
struct UploadDropped {
    QString reason;
};

// The link changed while a clip was on its way; the old run ends quietly.
struct UploadAbandoned {};

// Bytes of the text encoded alone as a JSON string, slashes escaped.
qint64 jsonStringSize(const QString& text)
{
    // Starts at 2 for the surrounding quotes. The text a/é gives 2 + 1 + 2 + 2 = 7: the slash
    // counts its backslash, and é takes two UTF-8 bytes.
    qint64 size = 2;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\' || u == u'/' || u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r'
            || u == u'\t')
            size += 2;
        else if (u < 0x20)
            size += 6;
        else if (u < 0x80)
            size += 1;
        else if (u < 0x800)
            size += 2;
        else if (c.isHighSurrogate())
            size += 4; // the pair's four UTF-8 bytes; the low half adds nothing
        else if (c.isLowSurrogate())
            size += 0;
        else
            size += 3;
    }
    return size;
}

// The text's first `count` grapheme clusters, and how many it has.
qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstGraphemes(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        // Only whole clusters move the position, so the cut can't split a surrogate pair or part a
        // letter from its combining marks. A text with fewer clusters than asked for comes back
        // entire.
        position = next;
    }
    return text.left(position);
}

// An exception_ptr can only be inspected by rethrowing it, so this gives the APIError inside, or
// nothing for another type. The pointer must not be null.
std::optional<SyncAPI::APIError> apiError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SyncAPI::APIError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// A 4xx answer means that sending the same clip again would fail again, except for 408, 425 and
// 429, which are about timing. So 413 removes a clip at once, while 429 or 503 counts as a failed
// attempt.
bool refusedStatus(int status)
{
    return status >= 400 && status <= 499 && status != 408 && status != 425 && status != 429;
}

// The result of the background step in upload(): sealed is the encrypted image that goes up as the
// blob, while the type and size in upload go into the clip's payload.
struct PreparedImage {
    PasteboardBridge::Upload upload;
    QByteArray sealed;
};

} // namespace

// ---- Upload queue --------------------------------------------------------------

QSet<QString> SyncEngine::pendingIDs() const
{
    QSet<QString> ids;
    for (const HistoryStore::PendingUpload& upload : m_pending)
        ids.insert(upload.id);
    return ids;
}

// Shortens a text until its JSON form fits maxUploadTextJSON. Each round scales the cluster count
// by limit over size, less 5 percent: with a limit of 1000, a text of 400 clusters and 2000 bytes
// is cut to 190. Bytes may be spread unevenly over the text, so the result is measured again.
// Every further round needs a strictly shorter text, which makes the loop end.
QString SyncEngine::fitForUpload(const QString& text)
{
    QString current = text;
    for (;;) {
        const qint64 size = jsonStringSize(current);
        if (size <= maxUploadTextJSON)
            return current;
        const qsizetype chars = graphemeCount(current);
        const auto k = std::max<qsizetype>(
            qsizetype(double(chars) * double(maxUploadTextJSON) / double(size) * 0.95), 1);
        const QString shorter = firstGraphemes(current, k);
        if (shorter.size() >= current.size())
            return current; // one cluster that is itself too long: nothing shorter to send
        current = shorter;
    }
}

// Starts a run unless one is active or the engine can't send now. With reset, the failure counts
// go back to zero and a waiting retry is cancelled, since a new connection or network gives each
// clip a fresh set of attempts. The reset happens even when no run can start.
void SyncEngine::flushUploads(bool reset)
{
    if (reset) {
        bool any = false;
        for (HistoryStore::PendingUpload& upload : m_pending) {
            any = any || upload.attempts != 0;
            upload.attempts = 0;
        }
        if (any)
            savePending();
        m_retryWork.reset();
    }
    // The saved queue comes back with the whole history; clips queued
    // meanwhile go after it, in order.
    if (m_loading)
        return;
    if (m_uploading || !m_api || !m_crypto || !m_historyStore || m_pending.isEmpty() || paused() || m_tokenRejected)
        return;
    // Set before the coroutine starts, so that a call made during its waits returns above and two
    // runs never send the same clip.
    m_uploading = true;
    [[maybe_unused]] auto run = runUploads();
}

QCoro::Task<> SyncEngine::runUploads()
{
    // The engine may be destroyed or relinked during any wait. The guarded pointer and the
    // generation detect that, while the copied crypto and the shared store stay usable for the
    // whole run.
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    SyncAPI* api = m_api.get();
    const ClipCrypto crypto = *m_crypto;
    const std::shared_ptr<HistoryStore> store = m_historyStore;

    while (!m_pending.isEmpty() && !paused() && !m_tokenRejected) {
        // A copy, because the queue can change while the upload is awaited. The loop takes the
        // first entry anew each time, so clips queued during the run are sent by it too.
        const HistoryStore::PendingUpload entry = m_pending.first();
        const auto found = std::find_if(m_history.cbegin(), m_history.cend(),
                                        [&](const HistoryItem& item) { return item->id == entry.id; });
        // A clip no longer in the history has no content to send, and file clips aren't uploaded,
        // so both leave the queue without an error.
        if (found == m_history.cend() || found->isFiles()) {
            removePending({entry.id});
            savePending();
            continue;
        }
        const HistoryItem item = *found;

        std::exception_ptr failure;
        try {
            co_await upload(item, entry.created, api, crypto, store);
        } catch (...) {
            failure = std::current_exception();
        }
        // This must come before any member is touched, as the engine may be gone.
        if (!self)
            co_return;
        if (m_linkGeneration != generation) {
            // The new link's queue is sent by a run of its own.
            m_uploading = false;
            // The flag has to be cleared first, or flushUploads() would take this ending run for
            // an active one and return.
            flushUploads(false);
            co_return;
        }

        if (!failure) {
            removePending({entry.id});
            savePending();
            m_lastSync = QDateTime::fromMSecsSinceEpoch(now());
            m_lastSent = Activity{m_deviceName, item.preview(), QDateTime::fromMSecsSinceEpoch(now())};
            changed();
            continue;
        }

        try {
            std::rethrow_exception(failure);
        } catch (const UploadDropped& dropped) {
            dropUpload(entry.id, dropped.reason);
            changed();
            continue;
        } catch (const UploadAbandoned&) {
            break;
        } catch (...) {
        }

        // On a refused token this also sets m_tokenRejected. The clip then stays queued with its
        // attempt count unchanged.
        handle(failure);
        if (!self)
            co_return;
        const std::optional<SyncAPI::APIError> error = apiError(failure);
        if (error && error->code == SyncAPI::APIError::unauthorized)
            break;
        // Retrying can't help here, so the clip goes and the run moves on to the next one.
        // handle() has already put the error in the problem log.
        if (error && error->code == SyncAPI::APIError::http && refusedStatus(error->status)) {
            qCCritical(lcSync, "the server refused clip %s (%d)", qUtf8Printable(entry.id), error->status);
            removePending({entry.id});
            savePending();
            changed();
            continue;
        }
        // Looked up again because the entry may have left the queue during the upload.
        const auto first = std::find_if(m_pending.begin(), m_pending.end(),
                                        [&](const HistoryStore::PendingUpload& p) { return p.id == entry.id; });
        if (first != m_pending.end()) {
            ++first->attempts;
            if (first->attempts >= maxUploadAttempts)
                dropUpload(entry.id, QStringLiteral("failed %1 times").arg(maxUploadAttempts));
            else
                savePending();
        }
        // A failure that may pass ends the run, so later clips wait behind this one and keep their
        // order. If the clip was just dropped, the delay follows the next entry's count.
        scheduleUploadRetry();
        changed();
        break;
    }
    m_uploading = false;
}

// Sends one clip and returns normally only when nothing is left to do for it. UploadDropped means
// it can't be sent as it is, UploadAbandoned that the link changed or the engine went away, and
// other exceptions come from the server calls for runUploads() to sort out.
QCoro::Task<> SyncEngine::upload(HistoryItem item, qint64 created, SyncAPI* api, ClipCrypto crypto,
                                 std::shared_ptr<HistoryStore> store)
{
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    const QString device = m_deviceName;
    // Seals the payload under the clip's id and hands it to the server. A sealing failure becomes
    // UploadDropped, so it isn't retried.
    const auto post = [&](const ClipPayload& payload, bool blob) -> QCoro::Task<qint64> {
        ClipCrypto::Wire wire;
        try {
            wire = crypto.seal(payload.toJson(), item->id);
        } catch (const ClipCrypto::CryptoError& error) {
            throw UploadDropped{QStringLiteral("sealing failed: %1").arg(QString::fromUtf8(error.what()))};
        }
        ClipUpload body;
        body.id = item->id;
        body.iv = wire.iv;
        body.ct = wire.ct;
        body.blob = blob;
        body.device = device;
        body.created = created;
        return api->postClip(std::move(body));
    };

    switch (item->kind.type) {
    case HistoryItem::Kind::Case::files:
        co_return;
    case HistoryItem::Kind::Case::text: {
        const ClipPayload payload = ClipPayload::textClip(fitForUpload(item->kind.text), device, created);
        co_await post(payload, false);
        co_return;
    }
    case HistoryItem::Kind::Case::image:
        break;
    }

    const QString file = item->kind.file;
    const QString id = item->id;
    const int width = item->kind.width;
    const int height = item->kind.height;
    // Reading, converting and encrypting the image run on a pool thread. The lambda captures only
    // values and no engine pointer, because the engine may disappear meanwhile. Exceptions inside
    // it end up as an empty result, which drops the clip without a retry.
    QFuture<std::optional<PreparedImage>> preparing
        = QtConcurrent::run([store, crypto, file, id, width, height]() -> std::optional<PreparedImage> {
              try {
                  const std::optional<QByteArray> data = store->imageData(file);
                  if (!data)
                      return std::nullopt;
                  std::optional<PasteboardBridge::Upload> prepared = PasteboardBridge::upload(*data, width, height);
                  if (!prepared)
                      return std::nullopt;
                  QByteArray sealed = crypto.sealBlob(prepared->data, id);
                  return PreparedImage{std::move(*prepared), std::move(sealed)};
              } catch (...) {
                  return std::nullopt;
              }
          });
    const std::optional<PreparedImage> image = co_await preparing;
    if (!self || m_linkGeneration != generation)
        throw UploadAbandoned{};
    if (!image)
        throw UploadDropped{QStringLiteral("its image can't be read or prepared")};
    // The image goes up before the clip that refers to it, so a failure here leaves no clip posted
    // without its blob. If the later post fails, the next attempt repeats both steps with the same
    // id.
    co_await api->putBlob(id, image->sealed);
    if (!self || m_linkGeneration != generation)
        throw UploadAbandoned{};
    const ClipPayload payload = ClipPayload::imageClip(image->upload.mime, image->upload.width, image->upload.height,
                                                       device, created);
    co_await post(payload, true);
}

// Gives up on a clip for good and records why. It doesn't call changed(); both paths in
// runUploads() do that afterwards.
void SyncEngine::dropUpload(const QString& id, const QString& why)
{
    qCCritical(lcSync, "clip %s is not sent: %s", qUtf8Printable(id), qUtf8Printable(why));
    ProblemLog::shared().add(problemArea, QStringLiteral("A clip could not be sent: %1").arg(why));
    removePending({id});
    savePending();
}

void SyncEngine::scheduleUploadRetry()
{
    m_retryWork.reset();
    const int attempts = m_pending.isEmpty() ? 1 : m_pending.first().attempts;
    // The wait doubles with each failure: after three it is 8 seconds, or 6.4 to 9.6 with jitter.
    // The cap applies before the jitter, so the longest wait is just under 72 seconds.
    const double delay = std::min(std::pow(2.0, attempts), 60.0) * jitter();
    QPointer<SyncEngine> self(this);
    m_retryWork = m_scheduler.after(delay, [self] {
        if (self)
            self->flushUploads(false);
    });
}

// ---- Errors ----------------------------------------------------------------------

void SyncEngine::handle(std::exception_ptr error)
{
    const std::optional<SyncAPI::APIError> api = apiError(error);
    if (api && api->code == SyncAPI::APIError::unauthorized) {
        // Set before the socket is closed, so that a socketClosed() call from here on finds
        // idleLink() true and neither replaces the status nor schedules a reconnect.
        m_tokenRejected = true;
        setStatus(Status::offline(!m_link || m_link->api < 2 ? tokenRejectedText : signedOutText));
        closeSocket();
        stopPing();
        m_reconnectWork.reset();
        return;
    }
    const QString text = SyncAPI::describe(error);
    qCCritical(lcSync, "sync error: %s", qUtf8Printable(text));
    ProblemLog::shared().add(problemArea, text);
}

// ---- The live connection -------------------------------------------------------

bool SyncEngine::idleLink() const
{
    // True when no connection is wanted, in which case the socket and network handlers leave the
    // status and timers alone.
    return !m_link || paused() || m_tokenRejected;
}

void SyncEngine::connect()
{
    if (!m_api || !m_link || paused() || m_tokenRejected)
        return;
    // Cancels a waiting reconnect, so that it can't start a second attempt on top of this one.
    m_reconnectWork.reset();
    stopPing();
    setStatus(Status::connecting());
    // Monotonic milliseconds, unaffected by changes to the wall clock. networkChanged() uses them
    // to tell a stuck attempt from a recent one.
    m_connectStartedAt = qint64(m_clock.monotonicSeconds() * 1000);
    m_socketOpen = false;
    // Links below api 2 can build the request at once; the others must first wait for a token.
    if (m_link->api < 2) {
        m_socket.connect(m_api->webSocketRequest());
        return;
    }
    [[maybe_unused]] auto task = connectWithFreshToken();
}

QCoro::Task<> SyncEngine::connectWithFreshToken()
{
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    std::optional<QNetworkRequest> request;
    std::exception_ptr failure;
    try {
        request = co_await m_api->freshWebSocketRequest();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the link changed during the wait, the request belongs to the old one and must not open a
    // socket for the new one.
    if (!self || m_linkGeneration != generation || !m_api)
        co_return;
    if (request) {
        m_socket.connect(*request);
        co_return;
    }
    // Only a sign-out or a refused token stops the connection; being
    // offline or a slow token service is a failed attempt like any other.
    const std::optional<SyncAPI::APIError> error = apiError(failure);
    if (error && error->code == SyncAPI::APIError::unauthorized)
        handle(failure);
    else
        socketClosed(QStringLiteral("no account token: %1").arg(SyncAPI::describe(failure)));
}

// m_socketOpen must be true before pings start, since ping() does nothing without it. The delay
// returns to 1 second, missed clips are fetched, and queued uploads get a fresh set of attempts.
void SyncEngine::socketOpened()
{
    m_socketOpen = true;
    setStatus(Status::connected());
    m_backoff = 1;
    startPing();
    catchUp();
    flushUploads(true);
    refreshDevices();
}

void SyncEngine::socketClosed(const QString& reason)
{
    // Read before it is cleared: only an attempt that never opened calls for a diagnosis, as
    // losing a working connection says little about the token or the server.
    const bool wasOpen = m_socketOpen;
    m_socketOpen = false;
    stopPing();
    if (idleLink())
        return;
    qCInfo(lcSync, "socket closed: %s", qUtf8Printable(reason));
    setStatus(Status::offline(m_networkAvailable ? reconnectingText : noInternetText));
    if (!wasOpen)
        diagnose();
    scheduleReconnect();
}

void SyncEngine::scheduleReconnect()
{
    m_reconnectWork.reset();
    const double delay = m_backoff * jitter();
    // The base delays run 1, 2, 4, 8, 16, 32 and then 60 seconds, until a success, a wake-up or a
    // returning network sets the base back to 1.
    m_backoff = std::min(m_backoff * 2, 60.0);
    QPointer<SyncEngine> self(this);
    m_reconnectWork = m_scheduler.after(delay, [self] {
        if (self)
            self->connect();
    });
}

void SyncEngine::diagnose()
{
    if (!m_api || !m_networkAvailable)
        return;
    [[maybe_unused]] auto task = runDiagnosis(lastSeq());
}

// Asks for a single clip over plain HTTP to learn why the socket didn't open; the page itself is
// discarded. A refused token stops the connection through handle(), other failures only change the
// offline text, and success leaves the status as it is.
QCoro::Task<> SyncEngine::runDiagnosis(qint64 since)
{
    QPointer<SyncEngine> self(this);
    const quint64 generation = m_linkGeneration;
    std::exception_ptr failure;
    try {
        [[maybe_unused]] const ClipsPage page = co_await m_api->clips(since, 1);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure || m_linkGeneration != generation)
        co_return;
    const std::optional<SyncAPI::APIError> error = apiError(failure);
    if (error && error->code == SyncAPI::APIError::unauthorized) {
        handle(failure);
        co_return;
    }
    // A new attempt may have started while the request was running, and its status must not be
    // overwritten.
    if (m_status.type == Status::Case::offline && !m_tokenRejected)
        setStatus(Status::offline(serverUnreachableText));
}

void SyncEngine::socketText(const QString& text)
{
    // Whatever text arrives proves that the connection is alive, so it counts as the pong, even if
    // it can't be parsed below.
    m_awaitingPong = false;
    m_pongDeadline.reset();

    const std::optional<SocketMessage> message = SocketMessage::fromJson(text.toUtf8());
    if (!message)
        return;
    if (message->type == QLatin1String("clip")) {
        if (!message->clip)
            return;
        const qint64 stored = lastSeq();
        if (stored >= 1) {
            // A jump in the sequence means that clips were missed. With 10 stored and 12 queued,
            // clip 13 is received directly, while 14 starts a catch-up instead of being taken
            // alone. Without a stored sequence there is nothing to compare with, so the check is
            // skipped.
            const qint64 known = std::max(stored, m_queuedSeq);
            if (message->clip->seq > known + 1) {
                catchUp();
                return;
            }
        }
        receive({*message->clip}, Mode::live);
    } else if (message->type == QLatin1String("presence")) {
        QList<Device> kept;
        // Leaves this machine out of the list: entries marked current are skipped, and so are
        // those without an id that carry this device's name. A message without a list empties it.
        for (const Device& device : message->devices.value_or(QList<Device>{}))
            if (!device.current.value_or(false) && (device.id || device.name != m_deviceName))
                kept.append(device);
        m_devices = kept;
        m_presenceSupported = true;
        changed();
    } else if (message->type == QLatin1String("delete")) {
        if (message->id)
            removeRemotely(*message->id);
    }
}

void SyncEngine::startPing()
{
    stopPing();
    QPointer<SyncEngine> self(this);
    m_pingTimer = m_scheduler.every(pingInterval, 2, [self] {
        if (self)
            self->ping(pongTimeout);
    });
}

void SyncEngine::stopPing()
{
    m_pingTimer.reset();
    m_pongDeadline.reset();
    m_awaitingPong = false;
}

void SyncEngine::ping(double timeout)
{
    // While a pong is outstanding no second ping goes out, so the running deadline isn't pushed
    // back by the timer or by probe().
    if (!m_socketOpen || m_awaitingPong)
        return;
    m_awaitingPong = true;
    m_socket.send(pingText);
    QPointer<SyncEngine> self(this);
    // Silence until the deadline counts as a dead connection: the socket is closed and
    // socketClosed() starts the usual reconnect.
    m_pongDeadline = m_scheduler.after(timeout, [self] {
        if (!self || !self->m_awaitingPong)
            return;
        self->m_socket.close();
        self->socketClosed(QStringLiteral("no pong"));
    });
}

// Losing the network doesn't close the socket; only the text of an offline status changes. When it
// is available, the action depends on the connection's state, and the upload queue is restarted in
// each case.
void SyncEngine::networkChanged(bool available)
{
    const bool before = m_networkAvailable;
    m_networkAvailable = available;
    if (idleLink())
        return;
    if (!available) {
        if (m_status.type == Status::Case::offline)
            setStatus(Status::offline(noInternetText));
        changed();
        return;
    }
    switch (m_status.type) {
    case Status::Case::connecting:
        // An attempt begun 12 seconds ago is started over, while one begun 4 seconds ago may still
        // succeed and is left alone.
        if (qint64(m_clock.monotonicSeconds() * 1000) - m_connectStartedAt > 10'000)
            connect();
        break;
    case Status::Case::connected:
        // If the network was there all along, a ping tests whether the socket survived the change.
        // After an outage the socket is replaced without asking.
        if (before)
            probe();
        else
            connect();
        break;
    case Status::Case::offline:
        m_backoff = 1;
        connect();
        break;
    case Status::Case::notLinked:
    case Status::Case::paused:
        break;
    }
    flushUploads(true);
}

void SyncEngine::woke()
{
    if (idleLink())
        return;
    m_backoff = 1;
    m_reconnectWork.reset();
    QPointer<SyncEngine> self(this);
    // Reconnects even if the socket still counts as open, since it may have died during sleep. The
    // short wait replaces any longer one that was pending.
    m_reconnectWork = m_scheduler.after(1.5, [self] {
        if (self)
            self->connect();
    });
}

// Tests an open connection with a ping under probeTimeout, or connects at once when offline. An
// attempt already under way is left to finish.
void SyncEngine::probe()
{
    if (idleLink())
        return;
    if (m_socketOpen) {
        ping(probeTimeout);
    } else if (m_status.type == Status::Case::offline) {
        m_backoff = 1;
        connect();
    }
}

} // namespace pemzo
