// Keeping the speech side ready between dictations: the model check and
// repair, the engine ahead of use, the next take's detector, the engines lent
// to file transcription, and the key watchdog.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPromise>

#include <QCoroFuture>

#include <algorithm>
#include <future>
#include <system_error>

namespace pemzo {

namespace {

const QString keepWarmKey = QStringLiteral("dictation.keepWarm");
const QString originalLabel = QStringLiteral("Original model");
const QString inUse = QStringLiteral(" (in use)");

std::optional<QString> seedIfPresent()
{
    if (VoiceController::seed && QFileInfo::exists(QDir(*VoiceController::seed).filePath(QStringLiteral("encoder.int8.onnx"))))
        return VoiceController::seed;
    return std::nullopt;
}

// A version's name is its key up to the first "-".
QString versionName(const QString& key)
{
    const qsizetype dash = key.indexOf(QLatin1Char('-'));
    return dash < 0 ? key : key.left(dash);
}

} // namespace

VoiceController::ModelCheck VoiceController::modelCheck(bool force) const
{
    ModelCheck check;
    const bool allowed = m_defaults.boolValue(downloadAllowedKey) || m_store->stockReady();
    // Without a link the personal edition still needs the stock model to
    // dictate; only the trainer needs the phone.
    if (Edition::current().isPublic() || !m_engine || !m_engine->linkCode()) {
        check.allowDownload = allowed;
        return check;
    }
    check.stockOnly = false;
    check.seed = seedIfPresent();
    check.allowDownload = allowed || check.seed.has_value();
    check.force = force;
    return check;
}

void VoiceController::check(bool force)
{
    if (runModelCheck)
        runModelCheck(modelCheck(force));
    else
        runCheck(modelCheck(force));
}

void VoiceController::download()
{
    m_defaults.set(downloadAllowedKey, true);
    check(true);
}

std::optional<VoiceController::ModelAbsence> VoiceController::askForMissingModel()
{
    if (m_modelOverride || m_model.activeDir)
        return std::nullopt;
    using Kind = VoiceModelUpdater::Phase::Kind;
    // With no fetch running, the last one's failure is what the user needs to
    // hear, though another try starts now.
    const VoiceModelUpdater::Phase last = m_model.phase;
    if (last.kind != Kind::downloadingOriginal && last.kind != Kind::installing)
        download();
    // The updater's own phase is newer than the published one: a fill that
    // couldn't start has failed by now.
    VoiceModelUpdater::Phase phase = m_updater->snapshot().phase;
    if (phase.kind != Kind::failed)
        phase = last;
    if (phase.kind == Kind::failed && !phase.message.isEmpty())
        return ModelAbsence{noModelTitle, phase.message};
    return ModelAbsence{noModelTitle, downloadingDetail};
}

void VoiceController::repairNow(const QString& dir, const QStringList& files)
{
    if (m_modelOverride)
        return;
    const QString name = QFileInfo(QDir::cleanPath(dir)).fileName();
    qCCritical(voiceLog, "damaged voice model %s: %s; repairing", qUtf8Printable(name),
               qUtf8Printable(files.join(QLatin1Char(','))));
    ProblemLog::shared().add(QStringLiteral("voice model"), name + QStringLiteral(" was damaged (")
                                                                + files.join(QStringLiteral(", "))
                                                                + QStringLiteral("); downloading it again"));
    m_store->discard(dir, files);
    m_defaults.set(downloadAllowedKey, true);
    check(true);
}

void VoiceController::preload()
{
    ++m_preloads;
    // The speech library waits for its first use, unless the engine is kept warm.
    const bool warm = m_defaults.boolValue(keepWarmKey) && m_model.activeDir && speechLibraryReady();
    prepareVAD();
    warmUp();
    if (!warm)
        return;
    qCInfo(voiceLog, "preloading %s", qUtf8Printable(QFileInfo(*m_model.activeDir).fileName()));
    // A folder the check finds damaged is not loaded: it is repaired, once a
    // run, so a server that sends the same damage again can't loop it.
    const QPointer<VoiceController> self(this);
    m_host->load({*m_model.activeDir, m_words, m_model.activeKey.has_value()},
                 [self](const VoiceEngineHost::Engine&, std::exception_ptr error) {
                     if (!error)
                         return;
                     try {
                         std::rethrow_exception(error);
                     } catch (const VoiceEngineHost::Damaged& damaged) {
                         QMetaObject::invokeMethod(
                             self.data(),
                             [self, dir = damaged.dir, files = damaged.files] {
                                 if (self && !std::exchange(self->m_preloadRepairs[dir], true))
                                     self->repairNow(dir, files);
                             },
                             Qt::QueuedConnection);
                     } catch (...) {
                     }
                 });
}

void VoiceController::prepareVAD()
{
    // The detector needs the library, which the first dictation loads.
    if (m_nextVAD || !m_speechLibraryLoaded)
        return;
    // Made on a thread of its own, which ends: the detector's thousands of
    // blocks then come from that thread's heap. Made here, the idle release
    // would free them into the main thread's heap, and the next key press
    // would pay for searching its scattered holes. A thread that lives on
    // would keep the library's runtime loaded.
    std::future<std::shared_ptr<VoiceActivityDetector>> made;
    try {
        made = std::async(std::launch::async, m_makeVAD);
    } catch (const std::system_error& error) {
        // No thread to be had: made here, as a start must not fail for it.
        qCWarning(voiceLog, "detector made on the main thread: %s", error.what());
        m_nextVAD = m_makeVAD();
        return;
    }
    // Waits for the thread to end; what the maker throws is thrown here.
    m_nextVAD = made.get();
}

void VoiceController::warmUp()
{
    if (std::exchange(m_warmedUp, true))
        return;
    m_utilityQueue.start([] {
        (void)WordLists::lowercase();
        Dictation dictation(QStringLiteral("Hi. "), [](const QString& word) { return WordLists::isLowercase(word); },
                            true, true);
        dictation.add(QStringLiteral("um so this is a warm up, no wait, a test"));
        (void)dictation.text();
    });
}

std::optional<std::tuple<QString, bool, QString>> VoiceController::directory(const ModelChoice& choice) const
{
    switch (choice.kind) {
    case ModelChoice::Kind::current:
        if (!m_model.activeDir)
            return std::nullopt;
        return std::tuple(*m_model.activeDir, m_model.activeKey.has_value(), activeLabel());
    case ModelChoice::Kind::original:
        if (!m_store->stockReady())
            return std::nullopt;
        return std::tuple(m_store->stockDir(), false, originalLabel);
    case ModelChoice::Kind::version:
        return std::tuple(m_store->versionDir(choice.key), true, m_model.names.label(versionName(choice.key)));
    }
    return std::nullopt;
}

QString VoiceController::activeLabel() const
{
    return m_model.activeLabel();
}

void VoiceController::runCheck(const ModelCheck& check)
{
    // A dropped task runs to its end by itself.
    if (check.stockOnly) {
        auto task = m_updater->ensureStock(check.allowDownload);
        return;
    }
    static QNetworkAccessManager session;
    const LinkCode link = *m_engine->linkCode();
    auto api = std::make_shared<SyncAPI>(link, m_engine->deviceName(), &session);
    auto task = m_updater->check(api, link, check.seed, check.force, check.allowDownload);
}

QList<std::pair<VoiceController::ModelChoice, QString>> VoiceController::modelChoices() const
{
    QList<std::pair<ModelChoice, QString>> choices{{ModelChoice::current(), activeLabel() + inUse}};
    if (m_model.activeKey && m_store->stockReady())
        choices.append({ModelChoice::original(), originalLabel});
    QStringList keys = m_store->installedKeys();
    std::sort(keys.begin(), keys.end(), std::greater<>());
    for (const QString& key : std::as_const(keys))
        if (key != m_model.activeKey)
            choices.append({ModelChoice::version(key), m_model.names.label(versionName(key))});
    return choices;
}

QCoro::Task<std::pair<VoiceEngineHost::Engine, QString>> VoiceController::loadHeldEngine()
{
    if (!speechLibraryReady())
        throw AudioFileReader::Problem::unreadable(m_engineProblem->isEmpty() ? QStringLiteral("no speech engine")
                                                                              : *m_engineProblem);
    const auto current = directory(ModelChoice::current());
    if (!current)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("your voice model isn't on this computer yet"));
    const auto [dir, personal, label] = *current;
    m_host->hold();
    using Answer = std::pair<VoiceEngineHost::Engine, std::exception_ptr>;
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> future = promise->future();
    m_loadEngine(VoiceEngineHost::Request{dir, m_words, personal},
                 [promise](VoiceEngineHost::Engine engine, std::exception_ptr error) {
                     promise->addResult(Answer(std::move(engine), std::move(error)));
                     promise->finish();
                 });
    const Answer answer = co_await future;
    if (answer.first)
        co_return std::pair(answer.first, QString(label));
    m_host->unhold();
    try {
        std::rethrow_exception(answer.second);
    } catch (const VoiceEngineHost::Damaged& damaged) {
        repairNow(damaged.dir, damaged.files);
    } catch (...) {
    }
    std::rethrow_exception(answer.second);
}

std::optional<std::function<VoiceEngineHost::Engine(int)>> VoiceController::extraFileEngine()
{
    if (!speechLibraryReady())
        return std::nullopt;
    const auto current = directory(ModelChoice::current());
    if (!current)
        return std::nullopt;
    const VoiceEngineHost::Request request{std::get<0>(*current), m_words, std::get<1>(*current)};
    VoiceEngineHost* host = m_host.get();
    return [host, request](int number) { return host->extra(request, number); };
}

QString VoiceController::size(const QString& folder)
{
    qint64 bytes = 0;
    const QDir dir(folder);
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
        bytes += std::max<qint64>(0, QFileInfo(dir.filePath(QLatin1String(name))).size());
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void VoiceController::updateWatchdog()
{
    if (m_session || m_keys->state != DictationKeys::State::idle) {
        if (!m_watchdog) {
            const QPointer<VoiceController> self(this);
            m_watchdog = m_scheduler.every(watchdogInterval, watchdogTolerance, [self] {
                if (self)
                    self->tick();
            });
        }
    } else {
        m_watchdog.reset();
    }
}

void VoiceController::tick()
{
    using State = DictationKeys::State;
    const State state = m_keys->state;
    // 1. A hold key let go while its key-up was lost.
    if ((state == State::pending || state == State::holding) && m_session) {
        std::optional<Hotkey> watched = m_holdChord;
        if (!watched) {
            const auto binding = m_bindings.constFind(DictationAction::hold);
            if (binding != m_bindings.constEnd())
                watched = *binding;
        }
        if (watched && !KeyState::isDown(watched->then ? *watched->then : watched->first))
            m_keys->holdKeyNotDown();
    }
    // 2. A key state left behind without a dictation.
    const State now = m_keys->state;
    if ((now == State::pending || now == State::holding || now == State::latched || now == State::toggled)
        && !m_session) {
        if (m_keys->cancelConfirm)
            m_keys->cancelConfirm();
        m_keys->state = State::idle;
    }
    // 3.
    updateWatchdog();
}

} // namespace pemzo
