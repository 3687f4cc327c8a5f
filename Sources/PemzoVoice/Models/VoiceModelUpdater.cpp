/*
 * Checks the trainer's status, installs the voice model it names, and works out which folder
 * dictation should load. The work runs in static coroutines that share one State object, so a
 * running task outlives the updater. Each task takes a running flag first and gives it back
 * through finish, which also chooses the active folder again. Progress and results go into a
 * Snapshot changed under a mutex, and a copy is handed to the callback after unlocking. After a
 * wait, a task tests the gone flag before it reaches the store, defaults or clock again, since it
 * holds these by reference.
 */
#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Voice/VoiceKey.h"
#include "PemzoSyncCore/Voice/VoiceLabels.h"
#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace pemzo {

namespace {

// A missing or unreadable file gives the same empty array as an empty one, so callers leave it to
// the JSON parser to turn that into no record.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Atomically and owner-only; a failure is logged and otherwise ignored, as
// the snapshot holds the value anyway.
void writePrivateFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure at
    // any step leaves the old file whole. Permissions are narrowed before the first byte is
    // written, so the content never sits in a file others may read.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && file.write(bytes) == bytes.size() && file.commit())
        return;
    file.cancelWriting();
    qCWarning(voiceLog) << "models: can't write" << path << file.errorString();
}

// Picks out the network errors that mean the server couldn't be reached or the connection dropped.
// Describe gives these one common sentence, while other transport errors keep their own message.
bool isNoConnection(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Everything a running task needs, held by shared_ptr in the updater and in each coroutine's
// frame. The mutex guards the running flag, snapshot, callback and stock problem; gone is atomic
// because it is read without the mutex.
struct VoiceModelUpdater::State {
    State(VoiceModelStore& store, UserDefaults& defaults, Clock& clock, Scheduler& scheduler)
        : store(store), defaults(defaults), clock(clock), downloader(std::make_unique<Downloader>(scheduler))
    {
    }

    VoiceModelStore& store;
    UserDefaults& defaults;
    Clock& clock;
    // Owned here because the store gets only a raw pointer to it: a fill that is still running
    // holds the State and so keeps the downloader alive.
    std::unique_ptr<Downloader> downloader;
    // The updater, with the store, the defaults and the clock, is gone: a
    // task still running stops at its next step instead of reaching them.
    std::atomic<bool> gone = false;

    mutable QMutex lock;
    // Set by begin and cleared only by finish. While the updater lives, each way out of a task
    // that took it must reach finish, directly or through fail, or later checks and fills would
    // return at once.
    bool running = false;
    Snapshot snapshot;
    OnChange onChange;
    // The reason of the last stock fill that failed, already in the problem log.
    QString stockProblem;

    // Changes the snapshot under the lock, then tells the callback outside it.
    template<typename Change>
    void change(Change&& apply)
    {
        Snapshot copy;
        OnChange tell;
        {
            QMutexLocker locked(&lock);
            // Runs with the mutex held, and QMutex isn't recursive: the function passed in must
            // not call copy, setPhase or change.
            apply(snapshot);
            copy = snapshot;
            tell = onChange;
        }
        // The mutex is free by now, so the callback may call snapshot or setOnChange without a
        // deadlock.
        if (tell)
            tell(copy);
    }

    void setPhase(const Phase& phase)
    {
        change([&](Snapshot& s) { s.phase = phase; });
    }

    Snapshot copy() const
    {
        QMutexLocker locked(&lock);
        return snapshot;
    }

    // Takes the running flag; false when a check or stock fill holds it.
    bool begin()
    {
        // Test and set happen under one lock, so of two callers arriving together just one gets
        // true.
        QMutexLocker locked(&lock);
        if (running)
            return false;
        running = true;
        return true;
    }

    // Must not run once the updater is gone, because refreshActive reads the store. Tasks that
    // find gone set therefore return with the flag still taken.
    void finish()
    {
        // The active folder is settled before the flag drops, so the next task can't start while
        // the choice is still being made.
        refreshActive();
        QMutexLocker locked(&lock);
        running = false;
    }

    // A failed stock fill goes to the problem log, once while its reason stays the same.
    void noteStock(std::exception_ptr failure)
    {
        const QString text = failure ? describe(failure) : QString();
        change([&](Snapshot& s) {
            s.stockFailure = failure ? std::optional<QString>(text) : std::nullopt;
        });
        {
            QMutexLocker locked(&lock);
            // The exchange stores the new reason and compares the former one in a single step. Two
            // failures with reason A log once; A, then success, then A logs twice, because success
            // passes a null pointer and stores an empty text.
            if (std::exchange(stockProblem, text) == text)
                return;
        }
        if (failure) {
            qCWarning(voiceLog).noquote() << "models: the stock model can't be brought in:" << text;
            ProblemLog::shared().add(QStringLiteral("voice model"),
                                     QStringLiteral("the voice model can't be brought in: ") + text);
        }
    }

    // Ends a task: it publishes the reason and then gives the flag back, so the caller only has to
    // return. Call it no more than once per begin, and not after finish.
    void fail(std::exception_ptr error)
    {
        const QString text = describe(error);
        qCInfo(voiceLog) << "models: the check failed:" << text;
        setPhase(Phase::failed(text));
        finish();
    }

    // Recomputes the active key and folder from what is on disk, the saved status and the user's
    // choice. It runs at construction, after a change of that choice and at the end of each task.
    // The installed keys and the stock's readiness are read before the lock is taken.
    void refreshActive()
    {
        const QStringList keys = store.installedKeys();
        const bool ready = store.stockReady();
        change([&](Snapshot& s) {
            s.originalReady = ready;
            if (ready)
                s.stockFailure.reset();
            std::optional<QString> currentKey;
            if (s.status) {
                if (const auto current = s.status->currentModel())
                    currentKey = current->uploaded->key;
            }
            const auto greatest = [&]() -> std::optional<QString> {
                if (keys.isEmpty())
                    return std::nullopt;
                // Plain string order decides here, so "b2" wins over "a9", and "9" over "10".
                return *std::max_element(keys.cbegin(), keys.cend());
            };
            std::optional<QString> chosen;
            // The original was asked for: with the stock ready no key is chosen and its folder is
            // used. Without it, an installed version stands in, so that dictation still has
            // something to load.
            if (s.useOriginal) {
                if (!ready)
                    chosen = greatest();
            } else if (currentKey && keys.contains(*currentKey)) {
                // The trainer's current version wins only if it is installed. Until then the
                // choice falls to the first installed version in the status's own order, then to
                // the greatest key, so an older model stays in use while a new one downloads.
                chosen = currentKey;
            } else {
                if (s.status) {
                    for (const TrainerStatus::ModelReport& report : s.status->models) {
                        if (report.uploaded && keys.contains(report.uploaded->key)) {
                            chosen = report.uploaded->key;
                            break;
                        }
                    }
                }
                if (!chosen)
                    chosen = greatest();
            }
            // A folder without a key means the stock model; neither means nothing can be loaded
            // yet.
            s.activeKey = chosen;
            if (chosen)
                s.activeDir = store.versionDir(*chosen);
            else if (ready)
                s.activeDir = store.stockDir();
            else
                s.activeDir = std::nullopt;
        });
    }

    // The callback holds the State weakly, so a store that keeps it doesn't prolong the State's
    // life. It changes only the snapshot, which belongs to the State, and so needs no test of
    // gone.
    VoiceModelStore::Progress stockProgress()
    {
        return [weak = std::weak_ptr<State>(shared())](qint64 done, qint64 total) {
            if (const auto state = weak.lock())
                state->setPhase(Phase::downloadingOriginal(done, total));
        };
    }

    std::shared_ptr<State> shared();
    // Set by the updater's constructor right after the State is made; shared returns null before
    // that. A strong pointer here would make the State own itself and never be freed.
    std::weak_ptr<State> self;
};

std::shared_ptr<VoiceModelUpdater::State> VoiceModelUpdater::State::shared() { return self.lock(); }

// Snapshot

std::optional<TrainerStatus::ModelReport> VoiceModelUpdater::Snapshot::activeVersion() const
{
    // Absent in two cases: the stock model is active, or the saved status no longer lists the
    // installed key.
    if (!activeKey || !status)
        return std::nullopt;
    for (const TrainerStatus::ModelReport& report : status->models) {
        if (report.uploaded && report.uploaded->key == *activeKey)
            return report;
    }
    return std::nullopt;
}

QString VoiceModelUpdater::Snapshot::activeLabel(const Edition& edition) const
{
    // No key gives the edition's label for the stock model. A key the status doesn't know gets the
    // general wording, as there is no version number to look a name up by.
    if (!activeKey)
        return SpeechBase::label(edition);
    const auto version = activeVersion();
    if (!version)
        return QStringLiteral("Your voice");
    return names.label(version->version);
}

bool VoiceModelUpdater::Snapshot::stockFailed() const
{
    // Matches by text: noteStock and the failed phase both take their sentence from describe, so a
    // stock failure yields equal strings in both places.
    return phase.kind == Phase::Kind::failed && stockFailure && phase.message == *stockFailure;
}

std::optional<QString> VoiceModelUpdater::Snapshot::gainText() const
{
    const auto version = activeVersion();
    const std::optional<double> gain = version ? version->gainOverOriginal() : std::nullopt;
    // Zero or negative gain shows nothing. A gain of 0.125 becomes 12.5 and is shown as 13%.
    if (!gain || *gain <= 0)
        return std::nullopt;
    // lround rounds halves away from zero.
    return QString::number(std::lround(*gain * 100)) + QStringLiteral("% fewer mistakes than the original");
}

// VoiceModelUpdater

QString VoiceModelUpdater::UnreadableRecord::description() const
{
    return record == QLatin1String("manifest") ? QStringLiteral("This version's manifest couldn't be read.")
                                               : QStringLiteral("The trainer's status couldn't be read.");
}

VoiceModelUpdater::VoiceModelUpdater(VoiceModelStore& store, UserDefaults& defaults, Clock& clock,
                                     Scheduler& scheduler)
    : m_state(std::make_shared<State>(store, defaults, clock, scheduler))
{
    // Has to come before any stock fill, whose progress callback is built from this pointer.
    m_state->self = m_state;
    const QDir root(store.root());
    // What was saved by the last run is usable offline, before any check. The time of the last
    // check isn't saved, so due answers true after each start.
    m_state->snapshot.status = TrainerStatus::fromJson(readFile(root.filePath(statusFile)));
    m_state->snapshot.names = VoiceModelNames::fromJson(readFile(root.filePath(namesFile))).value_or(VoiceModelNames{});
    m_state->snapshot.useOriginal = defaults.boolValue(useOriginalKey);
    m_state->refreshActive();
}

VoiceModelUpdater::~VoiceModelUpdater()
{
    // Set before the callback is cleared, so a task that resumes from here on stops instead of
    // touching the references.
    m_state->gone = true;
    QMutexLocker locked(&m_state->lock);
    m_state->onChange = {};
}

VoiceModelUpdater::Snapshot VoiceModelUpdater::snapshot() const { return m_state->copy(); }

// Doesn't report the present state; a caller that needs it reads snapshot as well.
void VoiceModelUpdater::setOnChange(OnChange onChange)
{
    QMutexLocker locked(&m_state->lock);
    m_state->onChange = std::move(onChange);
}

qint64 VoiceModelUpdater::maxPieceBytes(qint64 fileSize)
{
    // The seal adds a nonce and a tag; a little more room costs nothing.
    constexpr qint64 sealing = 4096;
    // The size is clamped before the cast because uLong has 32 bits on some platforms, and a
    // negative or huge size would wrap. With zlib's usual formula 1,000,000 bytes give 1,000,318,
    // and with the sealing room 1,004,414, if the cap is no lower.
    const qint64 deflated = qint64(compressBound(uLong(std::clamp<qint64>(fileSize, 0, SyncAPI::maxModelObjectBytes))));
    return std::clamp<qint64>(deflated + sealing, sealing, SyncAPI::maxModelObjectBytes);
}

// True while the trainer is training or when nothing was checked yet. Otherwise it goes by age:
// 1,739,000 ms after the last check is too early, 1,740,000 ms is due.
bool VoiceModelUpdater::due(const Snapshot& snapshot, qint64 nowMillis)
{
    if (snapshot.status && snapshot.status->training())
        return true;
    if (!snapshot.lastChecked)
        return true;
    return double(nowMillis - *snapshot.lastChecked) / 1000.0 >= dueAfter;
}

QString VoiceModelUpdater::describe(std::exception_ptr error)
{
    // Rethrowing is the way to get at the type inside an exception_ptr. The pointer must not be
    // null, and the specific types have to stay above std::exception, which would otherwise catch
    // those derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const SyncAPI::TransportError& e) {
        return isNoConnection(e.error) ? noConnectionText : e.message;
    } catch (const SyncAPI::APIError& e) {
        return e.code == SyncAPI::APIError::notFound ? notSentText : e.description();
    } catch (const ClipCrypto::CryptoError&) {
        return notSealedText;
    } catch (const VoiceModelStore::ModelError& e) {
        return e.description();
    } catch (const UnreadableRecord& e) {
        return e.description();
    } catch (const Downloader::BadServerResponse& e) {
        return e.description();
    } catch (const FileError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

// Tells the callback twice: first with the new choice and the former folder, then with the folder
// chosen again.
void VoiceModelUpdater::setUseOriginal(bool useOriginal)
{
    m_state->defaults.set(useOriginalKey, useOriginal);
    m_state->change([&](Snapshot& s) { s.useOriginal = useOriginal; });
    m_state->refreshActive();
}

QCoro::Task<> VoiceModelUpdater::ensureStock(bool allowDownload) { return runEnsureStock(m_state, allowDownload); }

// Static, with the State passed by value: the coroutine's frame owns its share, so destroying the
// updater during a download leaves no dangling this.
QCoro::Task<> VoiceModelUpdater::runEnsureStock(std::shared_ptr<State> state, bool allowDownload)
{
    if (!state->begin())
        co_return;
    VoiceModelStore& store = state->store;
    if (!store.stockReady() && allowDownload) {
        std::exception_ptr failure;
        // A fill that can't start never shows as a download.
        if (const std::optional<QString> name = store.unverifiablePart()) {
            failure = std::make_exception_ptr(
                VoiceModelStore::ModelError(VoiceModelStore::ModelError::unverifiable, *name));
        } else {
            state->setPhase(Phase::downloadingOriginal(0, store.stockBytes()));
            try {
                auto fill = store.ensureStock(std::nullopt, state->downloader.get(), state->stockProgress());
                co_await fill;
            } catch (...) {
                failure = std::current_exception();
            }
            if (state->gone)
                co_return;
        }
        // The stock failure is recorded before the phase turns to failed, so stockFailed is
        // already right in the snapshot that announces the failure.
        state->noteStock(failure);
        state->setPhase(failure ? Phase::failed(describe(failure)) : Phase::idle());
    }
    // Counts as a check even when the fill failed or wasn't allowed, so due holds the next try
    // back by the usual time.
    const qint64 now = state->clock.nowMillis();
    state->change([&](Snapshot& s) { s.lastChecked = now; });
    state->finish();
}

QCoro::Task<> VoiceModelUpdater::check(std::shared_ptr<SyncAPI> api, LinkCode link, std::optional<QString> seed,
                                       bool force, bool allowDownload)
{
    return runCheck(m_state, std::move(api), std::move(link), std::move(seed), force, allowDownload);
}

QCoro::Task<> VoiceModelUpdater::runCheck(std::shared_ptr<State> state, std::shared_ptr<SyncAPI> api, LinkCode link,
                                          std::optional<QString> seed, bool force, bool allowDownload)
{
    if (!state->begin())
        co_return;
    VoiceModelStore& store = state->store;
    const QDir root(store.root());
    state->setPhase(Phase::checking());

    // A forced check sends no ETag, so the server has nothing to answer 304 to and returns the
    // whole status.
    const std::optional<QString> etag = force ? std::nullopt : state->defaults.string(etagKey);
    std::optional<SyncAPI::TrainerStatus> answer;
    try {
        auto call = api->trainerStatus(etag);
        answer = co_await call;
    } catch (...) {
        // lastChecked stays, so a check that was due stays due.
        if (!state->gone)
            state->fail(std::current_exception());
        co_return;
    }
    if (state->gone)
        co_return;

    // Absent on 304: the saved status still holds.
    if (answer) {
        std::optional<TrainerStatus> status;
        try {
            status = TrainerStatus::fromJson(
                VoiceKey::open(answer->body, QLatin1String(VoiceLabels::trainerStatus), link));
            if (!status)
                throw UnreadableRecord(QStringLiteral("status"));
        } catch (...) {
            // The ETag isn't saved, so the next check gets the body again.
            state->fail(std::current_exception());
            co_return;
        }
        // The status is written before its ETag. If the process stops between the two, the old
        // ETag stays and the body is sent again. An answer without an ETag removes the saved one,
        // which belonged to an earlier body.
        writePrivateFile(root.filePath(statusFile), status->toJson());
        if (answer->etag)
            state->defaults.set(etagKey, *answer->etag);
        else
            state->defaults.remove(etagKey);
        state->change([&](Snapshot& s) { s.status = status; });
    }

    // The names are a nicety: any failure leaves them as they were.
    std::optional<QByteArray> namesBlob;
    try {
        auto call = api->optionalBlob(QLatin1String(VoiceLabels::modelNamesBlob));
        namesBlob = co_await call;
    } catch (const std::exception&) {
    }
    if (state->gone)
        co_return;
    if (namesBlob) {
        std::optional<VoiceModelNames> names;
        try {
            names = VoiceModelNames::fromJson(VoiceKey::open(*namesBlob, QLatin1String(VoiceLabels::modelNames), link));
        } catch (const ClipCrypto::CryptoError&) {
        }
        if (names) {
            writePrivateFile(root.filePath(namesFile), names->toJson());
            state->change([&](Snapshot& s) { s.names = *names; });
        }
    }

    // Set once the status is settled but before the install, so a failed install waits for the
    // next due check like any other.
    const qint64 now = state->clock.nowMillis();
    state->change([&](Snapshot& s) { s.lastChecked = now; });

    // From the saved status, so a failed install is tried again on the next
    // check even when the trainer answers 304.
    const std::optional<TrainerStatus> status = state->copy().status;
    const std::optional<TrainerStatus::ModelReport> current = status ? status->currentModel() : std::nullopt;
    if (current && !store.installed(current->uploaded->key)) {
        const QString key = current->uploaded->key;
        try {
            auto install = installVersion(state, api, link, *current, key, seed, allowDownload);
            co_await install;
        } catch (...) {
            if (!state->gone)
                state->fail(std::current_exception());
            co_return;
        }
        if (state->gone)
            co_return;
        // Runs before finish, so the active folder is chosen from the versions left after pruning.
        store.prune({key});
        state->setPhase(Phase::idle());
        state->finish();
        co_return;
    }

    // Reached when there is no current version or it is already installed. The null downloader
    // limits this fill to the seed folder, and a failure is only logged: the check still ends
    // idle.
    if (!store.stockReady() && seed) {
        try {
            auto fill = store.ensureStock(seed, nullptr);
            co_await fill;
        } catch (...) {
            qCInfo(voiceLog) << "models: the stock model didn't come from the seed folder:"
                             << describe(std::current_exception());
        }
        if (state->gone)
            co_return;
    }
    state->setPhase(Phase::idle());
    state->finish();
}

// Errors are thrown to runCheck, which fails the phase and gives the flag back. It also returns
// normally when the updater is gone, so the caller has to test gone before treating the version as
// installed.
QCoro::Task<> VoiceModelUpdater::installVersion(std::shared_ptr<State> state, std::shared_ptr<SyncAPI> api,
                                                LinkCode link, TrainerStatus::ModelReport report, QString key,
                                                std::optional<QString> seed, bool allowDownload)
{
    VoiceModelStore& store = state->store;
    // A version is built on top of the stock files.
    if (!store.stockReady()) {
        try {
            if (const std::optional<QString> name = store.unverifiablePart())
                throw VoiceModelStore::ModelError(VoiceModelStore::ModelError::unverifiable, *name);
            state->setPhase(Phase::downloadingOriginal(0, store.stockBytes()));
            auto fill =
                store.ensureStock(seed, allowDownload ? state->downloader.get() : nullptr, state->stockProgress());
            co_await fill;
        } catch (...) {
            // Noted as a stock failure here and then thrown on, so runCheck puts the same sentence
            // into the failed phase.
            if (!state->gone)
                state->noteStock(std::current_exception());
            throw;
        }
        if (state->gone)
            co_return;
        state->noteStock(nullptr);
    }
    // Starts with the size from the trainer's report; once pieces arrive, the total comes from the
    // manifest.
    state->setPhase(Phase::installing(report.version, 0, report.uploaded->bytes));

    const QString manifestObject = QStringLiteral("manifest");
    auto fetch = api->modelObject(key, manifestObject, SyncAPI::maxModelManifestBytes);
    const QByteArray sealed = co_await fetch;
    if (state->gone)
        co_return;
    const std::optional<ModelManifest> manifest =
        ModelManifest::fromJson(VoiceKey::open(sealed, VoiceLabels::modelObject(key, manifestObject), link));
    if (!manifest)
        throw UnreadableRecord(QStringLiteral("manifest"));
    // The store installs under the manifest's key; another one would be
    // pruned at once, and fetched again at every check.
    if (manifest->key != key)
        throw VoiceModelStore::ModelError(VoiceModelStore::ModelError::badStream, key);

    // Each piece is bounded by the file it belongs to ("<file>.<n>").
    QHash<QString, qint64> pieceBounds;
    for (const ModelManifest::Entry& entry : manifest->files)
        pieceBounds.insert(entry.name, maxPieceBytes(entry.size));
    // Everything is captured by value because the store calls this later, for one piece at a time
    // by name. The byte counter sits behind a shared_ptr so that all copies of the function and
    // all pieces add to the same sum.
    VoiceModelStore::PieceSource piece = [weak = std::weak_ptr<State>(state), api, link, key,
                                          version = report.version, total = manifest->bytes,
                                          fetched = std::make_shared<qint64>(0), pieceBounds](QString name) {
        // Cuts the piece number off: "a.bin.3" looks up "a.bin". A name without a dot is looked up
        // whole, and one the manifest doesn't list falls back to the general limit.
        const qint64 bound = pieceBounds.value(name.left(name.lastIndexOf(u'.')), SyncAPI::maxModelObjectBytes);
        return fetchPiece(weak, api, link, key, version, total, fetched, std::move(name), bound);
    };
    auto install = store.install(*manifest, VoiceModelStore::needed, std::move(piece));
    (void)co_await install;
}

// Parameters are taken by value so they live in the coroutine's frame across both waits. The State
// is held weakly: without it the piece is still fetched and opened, just not reported.
QCoro::Task<QByteArray> VoiceModelUpdater::fetchPiece(std::weak_ptr<State> weak, std::shared_ptr<SyncAPI> api,
                                                      LinkCode link, QString key, QString version, qint64 total,
                                                      std::shared_ptr<qint64> fetched, QString name, qint64 maxBytes)
{
    auto fetch = api->modelObject(key, name, maxBytes);
    QByteArray sealed = co_await fetch;
    *fetched += sealed.size();
    if (const auto state = weak.lock())
        state->setPhase(Phase::installing(version, *fetched, total));
    // A piece may be large: it is opened on the pool.
    const QString label = VoiceLabels::modelObject(key, name);
    // The sealed bytes are moved into the task, which then owns all it reads and touches no State
    // on the pool thread. A failure to open comes out of the final wait and so reaches the store.
    auto opening = onPool<QByteArray>([sealed = std::move(sealed), label, link] {
        return VoiceKey::open(sealed, label, link);
    });
    co_return co_await opening;
}

} // namespace pemzo
