#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/System/DBusSystemEvents.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcSync, "app.pemzo.mac.sync")

namespace pemzo {

const QString SyncEngine::reconnectingText = QStringLiteral("Reconnecting\u2026");
const QString SyncEngine::noInternetText = QStringLiteral("No internet connection");
const QString SyncEngine::serverUnreachableText = QStringLiteral("Can't reach the sync server");
const QString SyncEngine::tokenRejectedText = QStringLiteral("Token rejected. Enter a new link code.");
const QString SyncEngine::signedOutText = QStringLiteral("Signed out. Sign in again.");
const QString SyncEngine::cantDecryptText = QStringLiteral("Can't decrypt. Check the link code.");
const QString SyncEngine::cantReadClipsText = QStringLiteral(
    "Can't read your clips. This device may have a different key. Pair again in Settings \u203A Account.");

const QString SyncEngine::historyUnsavedText = QStringLiteral("Can't save clips to disk");
const QString SyncEngine::historyRepairedText = QStringLiteral("History damaged \u00B7 %1 kept");

const QString SyncEngine::pausedKey = QStringLiteral("paused");
const QString SyncEngine::linkFingerprintKey = QStringLiteral("linkFingerprint");
const QString SyncEngine::lastSeqKey = QStringLiteral("lastSeq");
const QString SyncEngine::historyBackfilledKey = QStringLiteral("historyBackfilled");
const QString SyncEngine::historyRefillKey = QStringLiteral("historyRefill");
const QString SyncEngine::historyLimitKey = QStringLiteral("historyLimit");

namespace {

const QString historyArea = QStringLiteral("history");

void sortNewestFirst(QList<HistoryItem>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.sortTime() > b.sortTime(); });
}

} // namespace

SyncEngine::Setup SyncEngine::Setup::forEdition(const Edition& edition, UserDefaults& defaults, Pasteboard& pasteboard,
                                                const std::function<std::optional<QByteArray>()>& localHistoryKey,
                                                Keychain& keychain)
{
    Setup setup;
    setup.defaults = &defaults;
    setup.pasteboard = &pasteboard;
    setup.historyDirectory = HistoryStore::defaultDirectory();
    setup.session = SyncAPI::defaultSession();
    setup.systemEvents = std::make_shared<DBusSystemEvents>();
    if (edition.isPublic()) {
        // The account side hands the link over; the history has its own key.
        // The account lists this computer by the name its sign-in gave.
        setup.deviceName = CloudAuth::thisDeviceName();
        setup.store = std::make_shared<MemoryLinkStore>();
        setup.localHistoryKey = localHistoryKey ? localHistoryKey() : std::nullopt;
    } else {
        setup.store = std::make_shared<LinkStore>(edition.keychainService, LinkStore::defaultAccount, keychain);
    }
    return setup;
}

SyncEngine::SyncEngine(Setup setup, QObject* parent)
    : QObject(parent),
      m_deviceName(std::move(setup.deviceName)),
      m_store(std::move(setup.store)),
      m_defaults(*setup.defaults),
      m_pasteboard(*setup.pasteboard),
      m_historyDirectory(std::move(setup.historyDirectory)),
      m_session(setup.session),
      m_frontmostApp(std::move(setup.frontmostApp)),
      m_localHistoryKey(std::move(setup.localHistoryKey)),
      m_clock(setup.clock ? *setup.clock : Clock::system()),
      m_scheduler(setup.scheduler ? *setup.scheduler : Scheduler::main()),
      m_systemEvents(std::move(setup.systemEvents))
{
    Q_ASSERT(m_store);
    // What is on the pasteboard at launch is not a new copy for the poller;
    // the startup capture looks at it once.
    m_lastChangeCount = m_pasteboard.changeCount();

    m_preparation.setMaxThreadCount(1);
    m_preparation.setThreadPriority(QThread::HighPriority);

    m_socket.onOpen = [this] { socketOpened(); };
    m_socket.onClose = [this](const QString& reason) { socketClosed(reason); };
    m_socket.onText = [this](const QString& text) { socketText(text); };
}

SyncEngine::~SyncEngine()
{
    m_pasteboard.setChangeHandler({});
    // A preparation still running finishes, and its result is dropped.
    ++m_storeGeneration;
    m_captureQueue.clear();
    m_preparation.waitForDone();
    if (m_historyStore)
        m_historyStore->setWriteObserver({});
}

// ---- Lifecycle -------------------------------------------------------------

void SyncEngine::start()
{
    if (m_localHistoryKey) {
        try {
            openStore(ClipCrypto(*m_localHistoryKey));
            loadHistory();
        } catch (const ClipCrypto::CryptoError&) {
            qCWarning(lcSync) << "the local history key is not usable; running without a history";
        }
    }
    if (const std::optional<LinkCode> kept = m_store->load())
        configure(*kept);
    startPolling();
    observeSystem();
    captureStartupPasteboard();
    // The poll stays as the fallback; where the system tells of each change,
    // a copy is read at once, before the next one can replace it.
    m_pasteboard.setChangeHandler([this] { pasteboardChanged(); });
    if (!m_link)
        setStatus(Status::notLinked());
    else if (paused())
        setStatus(Status::paused());
    else
        connect();
    flushUploads(false);
}

void SyncEngine::stop()
{
    m_pasteboard.setChangeHandler({});
    stopPolling();
    m_observation.reset();
    m_reconnectWork.reset();
    m_retryWork.reset();
    m_catchUpRetryWork.reset();
    stopPing();
    closeSocket();
    // A copy made just before quitting is still being prepared: let it land.
    if (!drainCaptures(stopCaptureWait))
        qCWarning(lcSync) << "a copy still being prepared at stop is lost";
    completeLoad();
    finishDeletes();
    if (m_historyStore)
        m_historyStore->flush();
}

QCoro::Task<> SyncEngine::settle()
{
    QPointer<SyncEngine> self(this);
    while (self && !(self->captureIdle() && self->inboxIdle()))
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

void SyncEngine::setStatus(const Status& status)
{
    if (status == m_status)
        return;
    m_status = status;
    changed();
}

void SyncEngine::changed()
{
    if (onChange) {
        const auto callback = onChange;
        callback();
    }
}

void SyncEngine::observeSystem()
{
    if (!m_systemEvents || m_observation)
        return;
    SystemEvents::Handlers handlers;
    handlers.systemWoke = [this] { woke(); };
    handlers.screensWoke = [this] {
        startPolling();
        probe();
    };
    handlers.screensSlept = [this] { stopPolling(); };
    handlers.sessionResigned = [this] { stopPolling(); };
    handlers.sessionActivated = [this] { startPolling(); };
    handlers.networkChanged = [this](bool available) { networkChanged(available); };
    m_observation = m_systemEvents->observe(std::move(handlers));
}

void SyncEngine::openStore(const ClipCrypto& crypto)
{
    m_historyStore = std::make_shared<HistoryStore>(m_historyDirectory, crypto);
    m_historyUnsaved = false;
    m_historyNotice.reset();
    // Cleared before the engine lets the store go, so it never outlives us.
    const HistoryStore* store = m_historyStore.get();
    m_historyStore->setWriteObserver([this, store](bool committed) {
        QMetaObject::invokeMethod(
            this,
            [this, store, committed] {
                if (m_historyStore.get() == store)
                    historyWritten(committed);
            },
            Qt::QueuedConnection);
    });
}

void SyncEngine::historyWritten(bool committed)
{
    if (committed == !m_historyUnsaved)
        return;
    m_historyUnsaved = !committed;
    if (!committed) {
        // Kept in memory and in the store's next write; said once per run of failures.
        qCCritical(lcSync) << "the clip history could not be written to disk";
        ProblemLog::shared().add(historyArea,
                                 QStringLiteral("Clips could not be saved to disk; the next change tries again."));
    } else {
        qCInfo(lcSync) << "the clip history is written to disk again";
    }
    changed();
}

std::optional<QString> SyncEngine::historyProblem() const
{
    if (m_historyUnsaved)
        return historyUnsavedText;
    return m_historyNotice;
}

void SyncEngine::dismissHistoryNotice()
{
    if (!m_historyNotice)
        return;
    m_historyNotice.reset();
    changed();
}

void SyncEngine::loadHistory()
{
    completeLoad();
    auto loaded = std::make_shared<LoadedHistory>();
    QPointer<SyncEngine> self(this);
    std::optional<QList<HistoryItem>> first = m_historyStore->loadInStages([loaded, self](QList<HistoryItem> items) {
        // Sorted here, on the store's queue, not on the main thread.
        sortNewestFirst(items);
        {
            const QMutexLocker locker(&loaded->lock);
            loaded->items = std::move(items);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loaded] {
                if (self && self->m_loading && self->m_loading->loaded == loaded)
                    self->completeLoad();
            },
            Qt::QueuedConnection);
    });
    if (!first) {
        // An older store, or one this small: the whole list is in already.
        QList<HistoryItem> items;
        {
            const QMutexLocker locker(&loaded->lock);
            items = std::move(loaded->items).value_or(QList<HistoryItem>{});
            loaded->items.reset();
        }
        adoptLoaded(std::move(items));
        return;
    }
    sortNewestFirst(*first);
    m_history = std::move(*first);
    recount();
    m_loading = LoadingHistory{std::move(loaded), {}, {}, false};
}

void SyncEngine::completeLoad()
{
    if (!m_loading)
        return;
    if (m_historyStore)
        m_historyStore->flush();
    LoadingHistory loading = std::move(*m_loading);
    m_loading.reset();
    QList<HistoryItem> items;
    {
        const QMutexLocker locker(&loading.loaded->lock);
        items = std::move(loading.loaded->items).value_or(QList<HistoryItem>{});
        loading.loaded->items.reset();
    }
    // The whole list wins over the first screen; what was recorded meanwhile
    // goes in as it would have then, and is written.
    adoptLoaded(std::move(items));
    if (!loading.held.isEmpty())
        insertAll(std::move(loading.held));
    for (const std::function<void()>& work : loading.afterwards)
        work();
    if (loading.pendingHeld)
        savePending();
    flushUploads(false);
    changed();
}

void SyncEngine::whenLoaded(std::function<void()> work)
{
    if (m_loading)
        m_loading->afterwards.push_back(std::move(work));
    else
        work();
}

void SyncEngine::adoptLoaded(QList<HistoryItem> items)
{
    // Sorted by the load's callback.
    m_history = std::move(items);
    recount();
    if (m_historyStore == nullptr)
        return;
    if (const std::optional<HistoryStore::Salvage> salvage = m_historyStore->takeSalvage()) {
        const QString message = salvage->saved
            ? QStringLiteral("The clip history was damaged: %1 rows still read and are kept in a new file; "
                             "the damaged file is kept as %2.")
                  .arg(salvage->rows)
                  .arg(QFileInfo(salvage->keptAs).fileName())
            : QStringLiteral("The clip history is damaged: %1 rows still read, but no new file could be made; "
                             "the next start tries again.")
                  .arg(salvage->rows);
        qCCritical(lcSync) << "the clip history was damaged";
        ProblemLog::shared().add(historyArea, message);
        // The clips that didn't read were handled already: the next
        // catch-up asks the server for them again.
        m_defaults.set(historyRefillKey, true);
        m_historyNotice = historyRepairedText.arg(m_history.size());
    }
}

void SyncEngine::updateLastLocalCopyAt()
{
    qint64 latest = 0;
    for (const HistoryItem& item : std::as_const(m_history)) {
        if (item->device == m_deviceName)
            latest = std::max(latest, item->created);
        latest = std::max(latest, item->usedAt.value_or(0));
    }
    m_lastLocalCopyAt = latest;
}

qint64 SyncEngine::now() const
{
    return m_clock.nowMillis();
}

// ---- The link and the pause switch ----------------------------------------

void SyncEngine::configure(const LinkCode& link)
{
    m_link = link;
    m_api = std::make_unique<SyncAPI>(link, m_deviceName, m_session);
    ++m_linkGeneration;
    m_seqToCommit = 0;
    // Clips of the old link would not open under the new key.
    m_inbox.clear();
    try {
        m_crypto = ClipCrypto(link.key);
    } catch (const ClipCrypto::CryptoError&) {
        m_crypto.reset();
    }
    m_tokenRejected = false;
    const QString fp = fingerprint(link);
    const bool sameLink = m_defaults.string(linkFingerprintKey) == fp;

    const auto resetSequenceState = [&] {
        m_defaults.set(linkFingerprintKey, fp);
        m_defaults.set(historyBackfilledKey, false);
        m_defaults.remove(historyRefillKey);
        m_defaults.set(lastSeqKey, 0);
    };
    // The saved uploads of clips in the history. Once a load has ended, the
    // uploads queued while it ran follow them.
    const auto adoptSavedPending = [this] {
        const bool loading = m_loading.has_value();
        whenLoaded([this, loading] {
            QSet<QString> ids;
            for (const HistoryItem& item : std::as_const(m_history))
                ids.insert(item->id);
            QList<HistoryStore::PendingUpload> kept;
            QSet<QString> keptIds;
            if (m_historyStore) {
                for (const HistoryStore::PendingUpload& upload : m_historyStore->loadPending()) {
                    if (ids.contains(upload.id)) {
                        kept.append(upload);
                        keptIds.insert(upload.id);
                    }
                }
            }
            if (loading) {
                for (const HistoryStore::PendingUpload& upload : std::as_const(m_pending))
                    if (!keptIds.contains(upload.id))
                        kept.append(upload);
            }
            m_pending = kept;
        });
    };

    if (m_localHistoryKey) {
        if (!sameLink) {
            resetSequenceState();
            m_pending.clear();
            savePending();
        } else {
            adoptSavedPending();
        }
    } else {
        // The history is sealed with the link key. A store under the same key
        // stays open; any other is flushed and closed before the new one
        // opens, so two stores never write one folder.
        const bool keepStore = m_historyStore && m_crypto && m_historyStore->crypto().key() == m_crypto->key();
        if (!keepStore) {
            releaseStore();
            if (m_crypto)
                openStore(*m_crypto);
        }
        if (!sameLink) {
            resetSequenceState();
            // Copies being prepared belong to the history that is wiped now.
            dropCaptures();
            m_history.clear();
            recount();
            m_pending.clear();
            if (m_historyStore)
                m_historyStore->wipe();
        } else {
            // A store kept open already holds this list, and reloading it
            // would sweep the side files of a copy still being prepared.
            if (!keepStore) {
                if (m_historyStore)
                    loadHistory();
                else
                    m_history.clear();
                recount();
            }
            adoptSavedPending();
        }
    }

    m_queuedSeq = m_defaults.integer(lastSeqKey);
    whenLoaded([this] { updateLastLocalCopyAt(); });
    if (!m_localHistoryKey)
        changed();
}

bool SyncEngine::setLink(const LinkCode& link)
{
    if (!m_store->save(link)) {
        qCWarning(lcSync) << "the link store did not keep the new link";
        return false;
    }
    closeSocket();
    stopPing();
    // Deletes in their undo window complete with the old link.
    finishDeletes();
    configure(link);
    m_decryptFailures = 0;
    m_devices.clear();
    if (paused())
        setStatus(Status::paused());
    else
        connect();
    return true;
}

bool SyncEngine::isCurrentLink(const LinkCode& link) const
{
    return m_link && m_link->url == link.url && m_link->token == link.token && m_link->key == link.key
        && m_link->api == link.api;
}

bool SyncEngine::unlink()
{
    // First, so that a link the store keeps is not shown as gone while the
    // next start adopts it again.
    if (!m_store->remove()) {
        qCWarning(lcSync) << "the link store could not forget the link";
        return false;
    }
    completeLoad();
    closeSocket();
    stopPing();
    m_reconnectWork.reset();
    m_retryWork.reset();
    m_catchUpRetryWork.reset();
    // Deletes in their undo window are dropped, not completed.
    for (const TrashEntry& entry : std::as_const(m_trash))
        entry.work->cancel();
    m_trash.clear();

    if (m_localHistoryKey) {
        if (m_historyStore)
            m_historyStore->savePending({});
    } else {
        dropCaptures();
        if (m_historyStore) {
            m_historyStore->wipe();
            m_historyStore->flush();
            m_historyStore->setWriteObserver({});
        }
        m_historyStore.reset();
        m_historyUnsaved = false;
        m_historyNotice.reset();
        m_history.clear();
        recount();
    }
    m_link.reset();
    m_api.reset();
    ++m_linkGeneration;
    m_seqToCommit = 0;
    // Clips of the old link would not open under the new key.
    m_inbox.clear();
    m_crypto.reset();
    m_defaults.remove(linkFingerprintKey);
    m_defaults.remove(historyBackfilledKey);
    m_defaults.remove(historyRefillKey);
    m_defaults.set(lastSeqKey, 0);
    m_pending.clear();
    m_devices.clear();
    setStatus(Status::notLinked());
    changed();
    return true;
}

void SyncEngine::setPaused(bool paused)
{
    m_defaults.set(pausedKey, paused);
    if (!paused) {
        // Whatever was copied during the pause is not captured now.
        m_lastChangeCount = m_pasteboard.changeCount();
        if (!m_link)
            setStatus(Status::notLinked());
        else
            connect();
    } else {
        closeSocket();
        stopPing();
        m_reconnectWork.reset();
        setStatus(m_link ? Status::paused() : Status::notLinked());
    }
    changed();
}

bool SyncEngine::paused() const
{
    return m_defaults.boolValue(pausedKey);
}

QString SyncEngine::fingerprint(const LinkCode& link)
{
    const QString middle = link.api < 2 ? link.token : QStringLiteral("v") + QString::number(link.api);
    const QString text = link.url.toString(QUrl::FullyEncoded) + QLatin1Char('|') + middle + QLatin1Char('|')
        + Base64URL::encode(link.key);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool SyncEngine::recording() const
{
    if (m_localHistoryKey)
        return true;
    return m_link && !paused();
}

bool SyncEngine::syncing() const
{
    return m_link && !paused();
}

void SyncEngine::closeSocket()
{
    m_socket.close();
    m_socketOpen = false;
}

void SyncEngine::releaseStore()
{
    completeLoad();
    dropCaptures();
    if (!m_historyStore)
        return;
    m_historyStore->flush();
    m_historyStore->setWriteObserver({});
    if (m_historyStore.use_count() > 1)
        qCWarning(lcSync) << "a copy is still being prepared for the history store being closed";
    m_historyStore.reset();
}

} // namespace pemzo
