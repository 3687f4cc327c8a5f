/*
 * Keeps one dictation engine loaded and lets it go after a quiet spell. Loads, holds and releases
 * run as jobs on one serial queue, which is why the loaded engine, the hold count and the release
 * timer carry no lock. A load hands back the present engine, or drops it, checks the folder and
 * builds another, then starts the idle timer. When that timer fires it goes through the shared
 * link back onto the queue, where a generation number tells whether it still counts.
 */
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Time/ThreadScheduler.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Models/ModelLoadGuard.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <malloc.h>

namespace pemzo {

namespace {

std::optional<QString> resource(const QString& name)
{
    const QString path = QDir(BundleInfo::executableFolder()).filePath(QStringLiteral("resources/") + name);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace

VoiceEngineHost::Damaged::Damaged(QString dir, QStringList files) : dir(std::move(dir)), files(std::move(files))
{
    m_what = description().toUtf8();
}

QString VoiceEngineHost::Damaged::description() const
{
    return QStringLiteral("the voice model is damaged (") + files.join(QStringLiteral(", "))
        + QStringLiteral("): it's being repaired");
}

std::optional<QString> VoiceEngineHost::vadModel()
{
    return resource(QStringLiteral("silero_vad.onnx"));
}

std::optional<QString> VoiceEngineHost::denoiserModel()
{
    return resource(QStringLiteral("gtcrn_simple.onnx"));
}

void VoiceEngineHost::giveMemoryBack()
{
    malloc_trim(0);
}

// The first matching handler wins, so the specific types come before std::exception, which Damaged
// derives from. A null pointer gives an empty text, and a type no handler knows ends at the last
// line.
QString VoiceEngineHost::describe(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Damaged& damaged) {
        return damaged.description();
    } catch (const Sherpa::LoadError& failure) {
        return failure.description();
    } catch (const OfflineRecognizer::Failure& failure) {
        return failure.description();
    } catch (const FileError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("an unknown error");
}

VoiceEngineHost::VoiceEngineHost(QString work)
    : m_work(std::move(work)),
      m_ownScheduler(std::make_unique<ThreadScheduler>(QStringLiteral("app.pemzo.mac.voice.idle"))),
      m_scheduler(*m_ownScheduler),
      m_link(std::make_shared<Link>())
{
    m_link->host = this;
}

VoiceEngineHost::VoiceEngineHost(QString work, Scheduler& scheduler)
    : m_work(std::move(work)), m_scheduler(scheduler), m_link(std::make_shared<Link>())
{
    m_link->host = this;
}

// The link is cleared first, under its lock: a timer callback already inside finishes posting its
// job, a later one finds no host. The sync then runs behind the jobs already queued.
VoiceEngineHost::~VoiceEngineHost()
{
    {
        QMutexLocker locker(&m_link->lock);
        m_link->host = nullptr;
    }
    m_queue.sync([this] {
        cancelRelease();
        drop();
    });
}

void VoiceEngineHost::setCheck(Check check)
{
    QMutexLocker locker(&m_checkLock);
    m_check = std::move(check);
}

void VoiceEngineHost::setOnIdleRelease(std::function<void()> released)
{
    m_onIdleRelease = std::move(released);
}

void VoiceEngineHost::load(Request request, Completion completion)
{
    m_queue.async([this, request = std::move(request), completion = std::move(completion)] {
        loadNow(request, completion);
    });
}

void VoiceEngineHost::warm(Request request)
{
    load(std::move(request), [](const Engine&, std::exception_ptr) {});
}

void VoiceEngineHost::hold()
{
    m_queue.async([this] {
        ++m_holds;
        cancelRelease();
    });
}

void VoiceEngineHost::unhold()
{
    m_queue.async([this] {
        // An unmatched unhold stays at 0. With two holds this gives 1 and still starts the timer,
        // but releaseWhenIdle turns back while a hold is left; the last unhold starts a full idle
        // period again.
        m_holds = std::max(0, m_holds - 1);
        scheduleRelease();
    });
}

void VoiceEngineHost::idle()
{
    m_queue.async([this] { scheduleRelease(); });
}

void VoiceEngineHost::release()
{
    m_queue.async([this] {
        if (!m_loaded)
            return;
        // Holds and keep-warm aren't consulted here. Callers that still share the engine keep it
        // alive until they let go.
        drop();
        giveMemoryBack();
    });
}

void VoiceEngineHost::waitForQueue()
{
    m_queue.sync([] {});
}

void VoiceEngineHost::runCheck(const QString& dir) const
{
    // Copied out under the lock and run without it, so setCheck doesn't wait for a long check.
    Check check;
    {
        QMutexLocker locker(&m_checkLock);
        check = m_check;
    }
    if (!check)
        return;
    const VoiceModelStore::Health health = check(dir);
    if (!health.isOk())
        throw Damaged(dir, health.files);
}

VoiceEngineHost::Engine VoiceEngineHost::build(const Request& request, const QString& work) const
{
    // Fetched before the marker is set, so a library that fails to load leaves no mark on the
    // folder.
    std::shared_ptr<const Sherpa> sherpa = Sherpa::shared();
    // While the library reads the folder, the folder carries a marker: a run
    // that ends in there leaves it, and the folder isn't loaded again.
    const ModelLoadGuard::Loading loading(request.dir);
    try {
        return std::make_shared<const VoiceEngine>(request.dir, request.vocab, request.personal, threads, work,
                                                   std::move(sherpa),
                                                   [](const QString& word) { return WordLists::isLowercase(word); },
                                                   true, 1, std::nullopt);
    } catch (const OfflineRecognizer::Failure&) {
        // Just the recognizer's own refusal is recorded against the folder; a FileError from the
        // work files passes through without that.
        ModelLoadGuard::refused(request.dir);
        throw;
    }
}

void VoiceEngineHost::loadNow(const Request& request, const Completion& completion)
{
    cancelRelease();
    if (m_loaded && m_loaded->request == request) {
        scheduleRelease();
        completion(m_loaded->engine, nullptr);
        return;
    }
    drop();

    QElapsedTimer clock;
    clock.start();
    Engine engine;
    try {
        runCheck(request.dir);
        engine = build(request, m_work);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qCCritical(voiceLog).noquote() << "model failed to load:" << describe(error);
        // The old engine has already been dropped here, so a failed load leaves the host empty and
        // the same request is tried afresh next time.
        completion(nullptr, error);
        return;
    }
    m_loaded = Loaded{request, engine};
    m_isLoaded = true;
    qCInfo(voiceLog, "model loaded: %s, %ld words, %s s", qUtf8Printable(QFileInfo(request.dir).fileName()),
           long(request.vocab.size()), qUtf8Printable(QString::asprintf("%.1f", clock.nsecsElapsed() / 1e9)));
    scheduleRelease();
    completion(engine, nullptr);
}

void VoiceEngineHost::cancelRelease()
{
    // A release already handed to the queue sees the generation move on.
    ++m_releaseGeneration;
    m_releaseWork.reset();
}

void VoiceEngineHost::scheduleRelease()
{
    cancelRelease();
    if (m_keepWarm)
        return;
    // Say the timer is armed with 7 and its job is queued behind a load: the load moves the
    // generation on, 7 no longer matches, and the engine stays.
    const quint64 generation = m_releaseGeneration;
    const std::weak_ptr<Link> weak = m_link;
    m_releaseWork = m_scheduler.after(m_idleRelease, [weak, generation] {
        const std::shared_ptr<Link> link = weak.lock();
        if (!link)
            return;
        QMutexLocker locker(&link->lock);
        if (VoiceEngineHost* host = link->host)
            host->m_queue.async([host, generation] { host->releaseWhenIdle(generation); });
    });
}

void VoiceEngineHost::releaseWhenIdle(quint64 generation)
{
    if (generation != m_releaseGeneration || m_holds > 0 || m_keepWarm)
        return;
    m_releaseWork.reset();
    // Nothing loaded: an engine let go earlier may have kept the library open.
    const bool loaded = m_loaded.has_value();
    // The engine shares ownership of the library, so it goes before closeUnused can find it
    // unused; trimming comes last to cover what both freed.
    drop();
    // The library's runtime keeps its process-wide state until it is closed.
    (void)Sherpa::closeUnused();
    giveMemoryBack();
    if (loaded)
        qCInfo(voiceLog, "model unloaded after %ld idle minutes", long(m_idleRelease / 60));
    if (m_onIdleRelease)
        m_onIdleRelease();
}

void VoiceEngineHost::drop()
{
    m_loaded.reset();
    m_isLoaded = false;
}

VoiceEngineHost::Engine VoiceEngineHost::extra(const Request& request, int number) const
{
    // The library ends the process on a model it can't parse, so no worker
    // loads a folder that hasn't passed the check.
    runCheck(request.dir);
    // Its own folder, such as worker-2, keeps the configuration and hotword files of engines built
    // side by side from overwriting one another.
    return build(request, QDir(m_work).filePath(QStringLiteral("worker-") + QString::number(number)));
}

} // namespace pemzo
