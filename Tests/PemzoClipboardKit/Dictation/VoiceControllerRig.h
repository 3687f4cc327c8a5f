#pragma once

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "Support/FakeClock.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <atomic>

#include <memory>

namespace pemzo::test {

// A scheduler over the fake clock that notes each request and counts each run
// by its request, as "after 4" or "every 120 ~60".
class NotingScheduler final : public Scheduler {
public:
    explicit NotingScheduler(FakeClock& clock) : m_clock(clock) {}

    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override
    {
        return m_clock.after(seconds, counted(QStringLiteral("after %1").arg(seconds), std::move(work)));
    }
    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override
    {
        return m_clock.every(interval, tolerance,
                             counted(QStringLiteral("every %1 ~%2").arg(interval).arg(tolerance), std::move(work)));
    }

    QStringList requests;
    QMap<QString, int> runs;

private:
    std::function<void()> counted(const QString& name, std::function<void()> work)
    {
        requests.append(name);
        return [this, name, work = std::move(work)] {
            ++runs[name];
            work();
        };
    }

    FakeClock& m_clock;
};

// A sound player that counts its plays and makes no sound.
class CountingPlayer final : public SoundPlayer {
public:
    explicit CountingPlayer(int& plays) : m_plays(plays) {}
    void setVolume(float) override {}
    void playFromStart() override { ++m_plays; }

private:
    int& m_plays;
};

// The newest problem of the area in the shared log.
inline QString lastProblem(const QString& area)
{
    for (const ProblemLog::Entry& entry : ProblemLog::shared().recent())
        if (entry.area == area)
            return entry.message;
    return {};
}

// A detector over the real speech library and silero; none when either is
// missing, with the reason in failure.
inline std::shared_ptr<VoiceActivityDetector> realVAD(QString* failure = nullptr)
{
    try {
        return NoiseReduction::vad(VoiceAssets::sileroModel(), Sherpa::load({VoiceAssets::sherpaFolder()}));
    } catch (const std::exception& error) {
        if (failure)
            *failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        if (failure)
            *failure = QStringLiteral("no detector");
    }
    return nullptr;
}

// A dictation controller over memory stand-ins for every service, in a
// temporary data folder. Nothing is made until make().
struct VoiceControllerRig {
    QTemporaryDir dir;
    FakeClock clock;
    NotingScheduler scheduler{clock};
    MemorySystemEvents events;
    MemoryKeychain keychain;
    MemoryGlobalHotKeys ownHotKeys;
    GlobalHotKeys* hotKeys = &ownHotKeys;
    std::shared_ptr<MemoryKeyEventSource> keySource = std::make_shared<MemoryKeyEventSource>();
    // Replaces keySource when set (the real X11 one).
    std::shared_ptr<KeyEventSource> otherKeySource;
    MemoryAudioProcesses processes;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<VoiceController> controller;
    // Speech library folders that hold none.
    QStringList libraryFolders;
    // The library loads (it is never used).
    bool speechLibrary = false;
    // A library that loads is in the process already at the start.
    bool libraryInProcess = true;
    // How often the controller loaded the library, and what each load does.
    std::atomic<int> libraryLoads = 0;
    std::function<void()> onLibraryLoad;
    // How often the controller closed the library after an idle release.
    int libraryCloses = 0;
    // Starts pass every check: the library loads, a model folder is set, a
    // real detector is made and the session is fed by the test, not the
    // microphone.
    bool startable = false;
    MemoryAudioInput* input = nullptr;
    MemoryIdleInhibitor inhibitor;
    IdleInhibitor* idleInhibitor = &inhibitor;
    AudioCapture::Permission permission = AudioCapture::Permission::granted;
    std::optional<bool> permissionAnswer;
    int permissionRequests = 0;
    // None: no detector.
    std::function<std::shared_ptr<VoiceActivityDetector>()> makeVAD = [] {
        return std::shared_ptr<VoiceActivityDetector>();
    };
    // The engine requests, answered by the test; with realEngine the
    // controller's own host loads them, with loadError they fail at once.
    QList<std::pair<VoiceEngineHost::Request, VoiceEngineHost::Completion>> loads;
    bool realEngine = false;
    std::exception_ptr loadError;
    int loadRequests = 0;
    // The stock model's files.
    QList<ParakeetV2::Part> stockParts;
    MicMode::Mode micMode = MicMode::Mode::standard;
    bool micPicker = false;
    int pickerShown = 0;
    QStringList otherApps;
    // The cues get players that only count their plays.
    bool sounds = false;
    int soundsPlayed = 0;
    // The sync engine the controller reads the link of; none by default.
    SyncEngine* engine = nullptr;

    // The clock starts at the time given, else at a fixed one.
    explicit VoiceControllerRig(qint64 startMillis = 1'750'000'000'000) : clock(startMillis)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        QDir(dir.path()).mkpath(QStringLiteral("no-library"));
        libraryFolders = {dir.filePath(QStringLiteral("no-library"))};
    }

    // The controller goes first: it gives back what it holds of the rig.
    ~VoiceControllerRig() { controller.reset(); }

    QString voiceRoot() const { return dir.filePath(QStringLiteral("Voice")); }

    VoiceController& make()
    {
        VoiceController::Services services;
        services.clock = &clock;
        services.scheduler = &scheduler;
        services.systemEvents = &events;
        services.keychain = &keychain;
        services.hotKeys = hotKeys;
        services.keySource = otherKeySource ? otherKeySource : keySource;
        auto ownInput = std::make_unique<MemoryAudioInput>();
        input = ownInput.get();
        services.capture.input = std::move(ownInput);
        services.micPermission = [this] { return permission; };
        services.requestPermission = [this]() -> QCoro::Task<bool> {
            ++permissionRequests;
            co_return permissionAnswer.value_or(false);
        };
        services.idleInhibitor = idleInhibitor;
        services.makeVAD = [this] { return makeVAD(); };
        services.loadEngine = [this](VoiceEngineHost::Request request, VoiceEngineHost::Completion completion) {
            ++loadRequests;
            if (realEngine) {
                controller->host().load(std::move(request), std::move(completion));
                return;
            }
            if (loadError) {
                completion(nullptr, loadError);
                return;
            }
            loads.append({std::move(request), std::move(completion)});
        };
        services.micModes.hasPicker = [this] { return micPicker; };
        services.micModes.active = [this] { return micMode; };
        services.micModes.showPicker = [this] { ++pickerShown; };
        services.otherAppNames = [this] { return otherApps; };
        services.capture.processes = &processes;
        services.capture.clock = &clock;
        services.capture.watchScheduler = &clock;
        services.capture.warmSeconds = 0;
        services.soundPlayers = [this](const QByteArray&) -> std::unique_ptr<SoundPlayer> {
            if (!sounds)
                return nullptr;
            return std::make_unique<CountingPlayer>(soundsPlayed);
        };
        services.pillWindows = std::make_unique<MemoryOverlayWindows>();
        services.stockParts = stockParts;
        if (startable) {
            speechLibrary = true;
            makeVAD = [] { return realVAD(); };
        }
        const QStringList folders = libraryFolders;
        services.findSpeechLibrary = [folders, loads = speechLibrary, loaded = libraryInProcess] {
            if (!loads)
                (void)Sherpa::find(folders);
            return loads && loaded;
        };
        services.loadSpeechLibrary = [this, folders, loads = speechLibrary] {
            ++libraryLoads;
            if (onLibraryLoad)
                onLibraryLoad();
            if (!loads)
                (void)Sherpa::load(folders);
        };
        services.closeSpeechLibrary = [this] {
            ++libraryCloses;
            return true;
        };
        controller = std::make_unique<VoiceController>(engine, *defaults, voiceRoot(), std::nullopt,
                                                       QStringLiteral("app.pemzo.test"), std::move(services));
        if (startable) {
            controller->setModelOverride(dir.filePath(QStringLiteral("model")));
            controller->audioSource = [](DictationSession&) {};
        }
        // Not the test machine's desktop.
        controller->frontmostApp = [] { return std::optional<RunningApp>(); };
        controller->snapshot = [] { return InsertTarget{}; };
        return *controller;
    }
};

} // namespace pemzo::test
