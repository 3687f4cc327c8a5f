#pragma once

#include "PemzoClipboardKit/Delivery/DictationSounds.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Dictation/Take.h"
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoPlatform/System/SystemEvents.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelUpdater.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pemzo {

class Clock;
class DictationHistory;
class DictationPill;
class DictationSession;
class GlobalHotKeys;
class HotKey;
class KeyEventSource;
class KeyTap;
class Keychain;
class ModeStore;
class OverlayWindows;
class Pasteboard;
class Polisher;
class RecordingSpool;
class ScheduledWork;
class Scheduler;
class SyncEngine;
class UserDefaults;
class VoiceActivityDetector;
class VoiceEngineHost;
class VoiceModelStore;

// The dictation controller: owns every audio and voice object of dictation
// and runs one dictation at a time from the key to typed text, while earlier
// ones finish and are typed in spoken order. Lives on the main thread for the
// life of the process; the views watch its published state.
class VoiceController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(VoiceController)
public:
    // What the controller runs on; empty members take the system's own.
    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        // Sleep, wake and the lock screen; none watches them over D-Bus.
        SystemEvents* systemEvents = nullptr;
        Keychain* keychain = nullptr;
        GlobalHotKeys* hotKeys = nullptr;
        // The key tap's keyboard; none reads XInput 2.
        std::shared_ptr<KeyEventSource> keySource;
        AudioCapture::Services capture;
        DictationSounds::PlayerFactory soundPlayers;
        std::unique_ptr<OverlayWindows> pillWindows;
        // The stock model's files; none takes the current edition's.
        std::optional<QList<ParakeetV2::Part>> stockParts;
        // Loads the speech library, throwing Sherpa::LoadError; none takes
        // the process-wide binding.
        std::function<void()> loadSpeechLibrary;
    };

    using Bindings = DictationBindings;

    static constexpr double modelCheckDelay = 4;
    static constexpr double modelCheckInterval = 120;
    static constexpr double modelCheckTolerance = 60;
    static constexpr double tapHealthInterval = 3;
    static constexpr double tapHealthTolerance = 1;
    static constexpr double preloadDelay = 2;
    static constexpr double recompressDelay = 90;
    // The retention that a personal install moves away from "month", once.
    static inline const QString retentionMigration = QStringLiteral("0.10");
    static inline const QString engineUnloadable = QStringLiteral("The speech engine couldn't be loaded.");
    static inline const QString anyShortcut = QStringLiteral("the shortcut");

    // A voice-model seed folder for the model check; the self-checks set it.
    static inline std::optional<QString> seed;

    // `root` is the voice folder; the history lies in historyDirectory, else
    // in root's parent (the data folder), under the keyring item
    // "dictation-key" of keychainService.
    VoiceController(SyncEngine* engine, UserDefaults& defaults, const QString& root,
                    const std::optional<QString>& historyDirectory, const QString& keychainService,
                    Services services, QObject* parent = nullptr);
    // Over the system's own services.
    VoiceController(SyncEngine* engine, UserDefaults& defaults, const QString& root,
                    const std::optional<QString>& historyDirectory, const QString& keychainService);
    ~VoiceController() override;

    // Wires everything and starts the background work; once.
    void start();
    // Connects the key machine and the pill's buttons to the controller.
    void wire();
    // Starts or stops a hands-free dictation, as the toggle key does.
    void toggle();
    // The hold key's label, else the toggle key's, else "the shortcut".
    QString hintKey() const;
    // Copies the sound settings into the sound player.
    void applySoundSettings();
    // The computer woke or the screen was unlocked.
    void didWake();

    // Published state; each change emits its signal.
    const VoiceModelUpdater::Snapshot& model() const { return m_model; }
    bool dictating() const { return m_dictating; }
    AudioCapture::Permission mic() const { return m_mic; }
    const Bindings& bindings() const { return m_bindings; }
    const QSet<DictationAction>& taken() const { return m_taken; }
    const std::optional<QString>& engineProblem() const { return m_engineProblem; }

    // Shortcuts.
    // Registers the dictation and mode keys for the present key state.
    void applyBindings();
    // Sets or clears one action's key, stores the table and registers again.
    void setBinding(const std::optional<Hotkey>& hotkey, DictationAction action);
    // The stored table laid over the defaults.
    static Bindings loadBindings(const UserDefaults& defaults);
    // Moves the running dictation's mode by the step.
    void switchMode(int by);

    // Starting a dictation plugs in here.
    // Carries out one command of the key machine.
    void perform(const DictationKeys::Command& command);
    // Loads the speech engine ahead of the next dictation.
    void preload();
    // Names the active mode and its polishing engine on the pill.
    void showMode();
    // Follows the hold key of the live dictation.
    void updateWatchdog();
    // Checks the voice model, asking the trainer when forced or due.
    void check(bool force);

    // The user's vocabulary; a different list loads the engine again.
    const QList<VocabEntry>& words() const { return m_words; }
    void setWords(const QList<VocabEntry>& words);
    // How often the engine was asked to load ahead.
    int preloads() const { return m_preloads; }

    // Hooks the application controller sets.
    std::function<bool()> canPaste = [] { return false; };
    std::function<void(const DictationRecord&, double seconds)> onRecorded = [](const DictationRecord&, double) {};
    std::function<void()> onChange = [] {};
    std::function<void()> onBegin = [] {};
    std::function<void()> onHistoryChange = [] {};
    std::function<void(const std::optional<InputLevels>&)> onMicLevels = [](const std::optional<InputLevels>&) {};
    std::function<InsertTarget()> snapshot = [] { return TextTarget::snapshot(); };
    // Self-checks: feeds the session instead of the microphone.
    std::function<void(DictationSession&)> audioSource;
    // Replaces the paste keystroke while delivering.
    std::function<QCoro::Task<>()> pressPaste;
    std::shared_ptr<Polisher> polisher;
    // None: the system clipboard.
    Pasteboard* pasteboard = nullptr;
    // Start seconds and stop-to-text seconds of the last delivery.
    std::optional<std::pair<double, double>> lastTimings;

    // Owned objects.
    VoiceModelStore& store() { return *m_store; }
    VoiceModelUpdater& updater() { return *m_updater; }
    DictationPill& pill() { return *m_pill; }
    DictationSounds& sounds() { return *m_sounds; }
    DictationHistory& history() { return *m_history; }
    AudioCapture& capture() { return *m_capture; }
    DictationKeys& keys() { return *m_keys; }
    KeyTap& tap() { return *m_tap; }
    VoiceEngineHost& host() { return *m_host; }
    ModeStore& modes() { return *m_modes; }

    // What a mode key chose for the next dictation.
    const std::optional<QString>& manualMode() const { return m_manualMode; }
    const std::optional<Hotkey>& pendingHoldChord() const { return m_pendingHoldChord; }
    const DictationMode& activeMode() const { return m_activeMode; }
    bool sleeping() const { return m_sleeping; }
    bool hasSession() const { return bool(m_session); }

Q_SIGNALS:
    void modelChanged();
    void dictatingChanged();
    void micChanged();
    void bindingsChanged();
    void takenChanged();
    void engineProblemChanged();

private:
    // A hot key's press time, read back by its release.
    using PressBox = std::shared_ptr<double>;

    void setModel(const VoiceModelUpdater::Snapshot& snapshot);
    void setTaken(const QSet<DictationAction>& taken);
    void setEngineProblem(const std::optional<QString>& problem);
    void migrateRetention();
    void observe();
    std::unique_ptr<HotKey> makeActionHotKey(DictationAction action, const Shortcut& shortcut);
    std::unique_ptr<HotKey> makeModeHotKey(const QString& modeID, const Shortcut& shortcut);
    void modePressed(const QString& modeID, const ModeShortcut& shortcut);
    void modeTrigger(const QString& modeID, const ModeShortcut& shortcut, const KeyTrigger& trigger,
                     std::optional<DictationKeys::Kind> kind);
    // The shortcuts of modes that exist; none while a shortcut is recorded.
    QMap<QString, ModeShortcut> liveModeShortcuts() const;
    DictationKeys::Kind kindOf(DictationAction action) const;
    double now() const;

    SyncEngine* m_engine;
    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    Keychain& m_keychain;
    GlobalHotKeys* m_hotKeys;
    std::unique_ptr<SystemEvents> m_ownSystemEvents;
    SystemEvents& m_systemEvents;
    std::function<void()> m_loadSpeechLibrary;

    // Published.
    VoiceModelUpdater::Snapshot m_model;
    bool m_dictating = false;
    AudioCapture::Permission m_mic;
    Bindings m_bindings;
    QSet<DictationAction> m_taken;
    std::optional<QString> m_engineProblem;

    // Owned.
    std::unique_ptr<VoiceModelStore> m_store;
    std::unique_ptr<VoiceModelUpdater> m_updater;
    std::unique_ptr<DictationPill> m_pill;
    std::unique_ptr<DictationSounds> m_sounds;
    std::unique_ptr<DictationHistory> m_history;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<DictationKeys> m_keys;
    std::unique_ptr<KeyTap> m_tap;
    std::unique_ptr<VoiceEngineHost> m_host;
    std::unique_ptr<ModeStore> m_modes;

    // The live dictation.
    std::shared_ptr<DictationSession> m_session;
    std::optional<InsertTarget> m_target;
    qint64 m_startedAt = 0; // milliseconds since 1970
    qint64 m_pressedAt = 0;
    std::optional<qint64> m_recordingStartedAt;
    std::optional<qint64> m_stoppedAt;
    bool m_polishThis = true;
    bool m_cancelled = false;
    DictationMode m_activeMode = DictationMode::plain();
    std::optional<QString> m_manualMode;
    std::optional<DictationKeys::Kind> m_triggerKind;
    std::optional<QString> m_startClipboard;
    QString m_recordID;
    bool m_micLive = false;
    bool m_startSoundPlayed = false;
    // The screen saver's inhibit cookie while dictating.
    std::optional<quint32> m_awake;
    std::optional<Hotkey> m_holdChord;
    std::optional<Hotkey> m_pendingHoldChord;

    // Takes after the key was let go, by their session.
    QHash<const DictationSession*, std::shared_ptr<Take>> m_finishing;
    QList<std::shared_ptr<Take>> m_delivering;
    std::optional<QCoro::Task<>> m_pasteChain;
    QHash<QString, std::pair<QList<float>, std::shared_ptr<RecordingSpool>>> m_unsavedRecordings;
    std::unique_ptr<ScheduledWork> m_retrySaves;

    // Engine preparation.
    std::shared_ptr<VoiceActivityDetector> m_nextVAD;
    bool m_warmedUp = false;
    std::optional<QString> m_modelOverride;
    std::unique_ptr<ScheduledWork> m_micTestWork;
    std::unique_ptr<ScheduledWork> m_isolationWatch;

    // Timers, observers and hot keys.
    std::unique_ptr<ScheduledWork> m_timer;
    std::unique_ptr<ScheduledWork> m_watchdog;
    std::unique_ptr<ScheduledWork> m_tapHealth;
    std::vector<std::unique_ptr<ScheduledWork>> m_startWork;
    std::unique_ptr<SystemEvents::Observation> m_observation;
    QMetaObject::Connection m_recordingObserver;
    std::map<DictationAction, std::unique_ptr<HotKey>> m_carbon;
    std::map<QString, std::unique_ptr<HotKey>> m_modeCarbon;
    // What the tap was last given: giving it again would forget held keys.
    std::optional<std::pair<Bindings, QMap<QString, ModeShortcut>>> m_tapTables;
    bool m_sleeping = false;

    QList<VocabEntry> m_words;
    int m_preloads = 0;

    // Last: they wait for their work before the history goes.
    QThreadPool m_utilityQueue;
    QThreadPool m_backgroundQueue;
};

} // namespace pemzo
