#pragma once

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Audio/MemoryAudioInput.h"
#include "PemzoPlatform/Audio/MemoryAudioProcesses.h"
#include "PemzoPlatform/Keys/MemoryKeyEventSource.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Voice/TrainerStatus.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "Support/FakeClock.h"
#include "Support/VoiceAssets.h"

#include <QFile>
#include <QTemporaryDir>

namespace pemzo::test {

// A real detector, which a dictation needs to start; none, with the reason,
// without the speech library or silero.
inline std::shared_ptr<VoiceActivityDetector> realDetector(QString* failure)
{
    try {
        return NoiseReduction::vad(VoiceAssets::sileroModel(), Sherpa::load({VoiceAssets::sherpaFolder()}));
    } catch (const std::exception& error) {
        *failure = QString::fromLocal8Bit(error.what());
    }
    return nullptr;
}

// The trainer's report of a trained version "v3" that makes 60% fewer mistakes.
inline TrainerStatus trainedStatus(const QString& key)
{
    TrainerStatus status;
    status.current = QStringLiteral("v3");
    TrainerStatus::ModelReport report;
    report.version = QStringLiteral("v3");
    report.base = QStringLiteral("parakeet-tdt-0.6b-v2");
    report.results = {TrainerStatus::Measure{QString(), 0.2, 0.1, 100, 0.25}};
    report.uploaded = TrainerStatus::Uploaded{key, 1000};
    status.models = {report};
    return status;
}

// A cue's player that notes each playing of its cue.
class NotingPlayer final : public SoundPlayer {
public:
    NotingPlayer(QList<DictationSounds::Sound>& played, DictationSounds::Sound sound)
        : m_played(played), m_sound(sound)
    {
    }
    void setVolume(float) override {}
    void playFromStart() override { m_played.append(m_sound); }

private:
    QList<DictationSounds::Sound>& m_played;
    DictationSounds::Sound m_sound;
};

// What the application's dictation controller runs on in tests: memory
// stand-ins for the microphone, the desktop, the speech library and the model.
struct MemoryVoice {
    MemorySystemEvents systemEvents;
    MemoryAudioProcesses audioProcesses;
    MemoryIdleInhibitor inhibitor;
    // Its own, so the application's hot keys count alone.
    MemoryGlobalHotKeys hotKeys;
    std::shared_ptr<MemoryKeyEventSource> keySource = std::make_shared<MemoryKeyEventSource>();
    // The microphone, once the controller is made.
    MemoryAudioInput* input = nullptr;
    // The system's microphone permission and the answer to asking for it.
    AudioCapture::Permission permission = AudioCapture::Permission::granted;
    bool permissionAnswer = true;
    int permissionRequests = 0;
    // The desktop's microphone mode: none has a picker here.
    MicMode::Mode micMode = MicMode::Mode::standard;
    bool micPicker = false;
    int pickerShown = 0;
    QStringList otherApps;
    // With players, the cues played, in order; without, the cues are silent.
    bool soundPlayers = false;
    QList<DictationSounds::Sound> played;
    // Loads the dictation engine in place of the host, when set before the
    // controller is made; one that never answers keeps a dictation going.
    std::function<void(VoiceEngineHost::Request, VoiceEngineHost::Completion)> loadEngine;
    // The stock model's parts; none by default.
    QList<ParakeetV2::Part> stockParts;
    // The next dictation's voice-activity detector; none (no dictation starts) when unset.
    std::function<std::shared_ptr<VoiceActivityDetector>()> makeVAD;

    // Timed by the clock given, else the system's.
    AppController::VoiceMaker maker(FakeClock* fake, Keychain& keychain)
    {
        return [this, fake, &keychain](SyncEngine* engine, UserDefaults& defaults, const QString& root,
                                       const QString& service) {
            VoiceController::Services voice;
            voice.clock = fake;
            voice.scheduler = fake;
            voice.systemEvents = &systemEvents;
            voice.keychain = &keychain;
            voice.hotKeys = &hotKeys;
            voice.keySource = keySource;
            auto microphone = std::make_unique<MemoryAudioInput>();
            input = microphone.get();
            voice.capture.input = std::move(microphone);
            voice.micPermission = [this] { return permission; };
            voice.requestPermission = [this]() -> QCoro::Task<bool> {
                ++permissionRequests;
                co_return permissionAnswer;
            };
            voice.capture.processes = &audioProcesses;
            voice.capture.warmSeconds = 0;
            // The cues are made in their order, one player each.
            voice.soundPlayers = [this, next = 0](const QByteArray&) mutable -> std::unique_ptr<SoundPlayer> {
                const auto sound = DictationSounds::all().value(next++);
                if (!soundPlayers)
                    return nullptr;
                return std::make_unique<NotingPlayer>(played, sound);
            };
            voice.pillWindows = std::make_unique<MemoryOverlayWindows>();
            voice.stockParts = stockParts;
            voice.findSpeechLibrary = [] { return true; };
            voice.loadSpeechLibrary = [] {};
            voice.idleInhibitor = &inhibitor;
            voice.makeVAD = [this] { return makeVAD ? makeVAD() : std::shared_ptr<VoiceActivityDetector>(); };
            voice.otherAppNames = [this] { return otherApps; };
            if (loadEngine)
                voice.loadEngine = loadEngine;
            voice.micModes.hasPicker = [this] { return micPicker; };
            voice.micModes.active = [this] { return micMode; };
            voice.micModes.showPicker = [this] { ++pickerShown; };
            return std::make_unique<VoiceController>(engine, defaults, root, std::nullopt, service, std::move(voice));
        };
    }
};

// A public-edition controller's services on fakes, with its data folder in a
// temporary directory; X tests add their own key sender on top.
struct ControllerFakes {
    ControllerFakes()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        Edition edition = Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests"));
        edition.folderName = QStringLiteral("Pemzo Tests");
        Edition::setCurrentForTesting(edition);
        // A returning user: the first-run window stays shut unless a test opens it.
        defaults.set(QStringLiteral("onboarded"), true);
    }

    AppController::Services services()
    {
        AppController::Services services;
        services.defaults = &defaults;
        services.keychain = &keychain;
        services.loginItem = &loginItem;
        services.hotKeys = &hotKeys;
        services.observeSystem = false;
        services.makeVoice = voice.maker(nullptr, keychain);
        return services;
    }

    // Also an in-memory clipboard, the fake clock for time, Accessibility
    // allowed, and each step of the controller written to `trace`.
    AppController::Services tracedServices()
    {
        AppController::Services traced = services();
        traced.pasteboard = &pasteboard;
        traced.clock = &clock;
        traced.scheduler = &clock;
        traced.accessibilityTrusted = [] { return true; };
        traced.trace = [this](const QString& step) { trace.append(step); };
        traced.makeVoice = voice.maker(&clock, keychain);
        return traced;
    }

    QTemporaryDir data;
    UserDefaults defaults{QString()};
    MemoryKeychain keychain;
    MemoryLoginItem loginItem;
    MemoryGlobalHotKeys hotKeys;
    MemoryPasteboard pasteboard;
    FakeClock clock;
    QStringList trace;
    MemoryVoice voice;
};

} // namespace pemzo::test
