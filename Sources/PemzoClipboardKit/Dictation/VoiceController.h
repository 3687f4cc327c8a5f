#pragma once

#include "PemzoClipboardKit/Delivery/DictationSounds.h"
#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Dictation/Take.h"
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoClipboardKit/Pill/PillTheme.h"
#include "PemzoPlatform/System/SystemEvents.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/DictationAdvice.h"
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/Capture/MicMode.h"
#include "PemzoVoice/Dictation/DictationSession.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"
#include "PemzoVoice/DictationHistory/DictationRetention.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelUpdater.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace pemzo {

class Clock;
class DictationHistory;
class DictationPill;
class DictationSession;
class GlobalHotKeys;
class HotKey;
class IdleInhibitor;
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
class WindowSystem;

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
        // Finds the speech library without loading it, as a start does,
        // throwing Sherpa::LoadError; true when this process has it loaded
        // already. None looks in the process's folders.
        std::function<bool()> findSpeechLibrary;
        // Loads the speech library on its first use, throwing
        // Sherpa::LoadError; none takes the process-wide binding. Called on
        // the main thread or on a first dictation's queue.
        std::function<void()> loadSpeechLibrary;
        // Closes the speech library once nothing made from it is alive, true
        // when it closed; none closes the process-wide binding. Called on the
        // main thread after the engine's idle release.
        std::function<bool()> closeSpeechLibrary;
        // The microphone permission and its request; none asks the capture.
        std::function<AudioCapture::Permission()> micPermission;
        std::function<QCoro::Task<bool>()> requestPermission;
        // Keeps the screen awake while dictating; none asks the session bus.
        IdleInhibitor* idleInhibitor = nullptr;
        // Loads the dictation engine; none asks the engine host.
        std::function<void(VoiceEngineHost::Request, VoiceEngineHost::Completion)> loadEngine;
        // The engine host's work folder; none: "work" in the voice folder.
        std::optional<QString> engineWork;
        // The voice-activity detector for the next take; none builds silero
        // from the resources over the speech library.
        std::function<std::shared_ptr<VoiceActivityDetector>()> makeVAD;
        // Names the other apps on the microphone; none asks the window system.
        std::function<QStringList()> otherAppNames;
        // The desktop's microphone mode; none takes MicMode's.
        struct MicModes {
            std::function<bool()> hasPicker;
            std::function<MicMode::Mode()> active;
            std::function<void()> showPicker;
        } micModes;
    };

    // A model check, as the edition needs it.
    struct ModelCheck {
        // Ensure the stock model only; otherwise ask the trainer too.
        bool stockOnly = true;
        bool allowDownload = false;
        bool force = false;
        std::optional<QString> seed;
        bool operator==(const ModelCheck&) const = default;
    };

    // A voice model to process a dictation again with.
    struct ModelChoice {
        enum class Kind { current, original, version };
        Kind kind = Kind::current;
        QString key; // of a version
        static ModelChoice current() { return {}; }
        static ModelChoice original() { return {Kind::original, {}}; }
        static ModelChoice version(QString key) { return {Kind::version, std::move(key)}; }
        bool operator==(const ModelChoice&) const = default;
    };

    // The capture's owner for a training clip; samples at 16 kHz mono.
    class Clip {
    public:
        QMutex lock;
        QList<float> samples;
    };

    // A test or clip asked for during a dictation.
    struct Busy : std::exception {
        static inline const QString text = QStringLiteral("Finish the dictation first.");
        const char* what() const noexcept override { return "Finish the dictation first."; }
    };

    // A training clip asked for while there is no voice model: the pill's words.
    struct NoModel : std::exception {
        explicit NoModel(QString text) : text(std::move(text)), m_what(this->text.toUtf8()) {}
        QString text;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QByteArray m_what;
    };

    // Why there is no voice model yet, as the pill says it.
    struct ModelAbsence {
        QString title;
        QString detail;
    };
    static inline const QString noModelTitle = QStringLiteral("Your voice model isn't on this computer yet");
    static inline const QString downloadingDetail =
        QStringLiteral("It's downloading now: about 680 MB, once. Try again in a few minutes.");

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
    static constexpr double watchdogInterval = 0.25;
    static constexpr double watchdogTolerance = 0.05;
    static constexpr double failHide = 4;
    static constexpr double failHideWithAction = 8;
    static constexpr double pickerDelay = 0.5;
    static constexpr double isolationPoll = 0.5;
    static constexpr double isolationWatchLimit = 30;
    static constexpr double chooseTestSeconds = 30;
    static inline const QString closerHintDayKey = QStringLiteral("dictation.closerHintDay");
    static inline const QString noisyHintDayKey = QStringLiteral("dictation.noisyHintDay");
    static inline const QString downloadAllowedKey = QStringLiteral("voice.downloadAllowed");
    // The record's error of a take cancelled or dropped after the key was let go.
    static inline const QString cancelledError =
        QStringLiteral("Cancelled, so nothing was inserted. Play it, or process it again.");
    // The record's mode of a take stopped as heard.
    static inline const QString stoppedAsHeard = QStringLiteral("Plain (stopped as heard)");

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
    // Actions bound to a modifier key alone that the layout makes AltGr: it
    // types characters, so it is left to the app in front.
    const QSet<DictationAction>& levelShifts() const { return m_levelShifts; }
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

    // Starting a dictation.
    // Carries out one command of the key machine.
    void perform(const DictationKeys::Command& command);
    // Starts a dictation: hold for push-to-talk, quiet when the listening
    // pill waits for the key machine's confirm.
    void begin(bool hold, bool quiet);
    void showListening();
    // Names the active mode and its polishing engine on the pill.
    void showMode();
    // Logs the failure and shows it, unless a dictation is live.
    void fail(const QString& title, const QString& detail,
              const std::optional<PillModel::Action>& action = std::nullopt);
    // Finishing a dictation.
    // The live dictation's state, and a handed-off one's end.
    void sessionState(const DictationSession::State& state);
    // The session's take, made on the first call; none for a session that
    // is neither live nor finishing.
    std::shared_ptr<Take> handOff(const std::shared_ptr<DictationSession>& session, bool keysToo);
    void finished(const DictationSession::State& state, const std::shared_ptr<Take>& take);
    // The controller is done with the live session.
    void end(bool keysToo);
    // The result of an insertion on the pill: again when typed once more.
    void show(const TextInserter::Result& result, const QString& text, const std::optional<QString>& note,
              bool again);
    // The microphone advice after a take.
    void show(DictationAdvice::Value advice);

    // Delivery of a take.
    // Copies, polishes, records and types one take in its turn. Every path out
    // of it leaves the take's turn to its caller.
    QCoro::Task<> deliver(QString text, std::shared_ptr<Take> take, QList<float> recording);
    // Waits until Shift, Control, Alt and Super are up: true once they are.
    // Passes of 8 s, while a newer dictation records up to 30 minutes.
    QCoro::Task<bool> keysLetGo();
    // What typing does with the clipboard, from "dictation.after".
    AfterDictating after() const;
    // Processes a failed dictation's recording again and types it.
    void tryAgain(const QString& id, bool polish, const DictationMode& mode);

    // The record and the recording.
    DictationRecord dictationRecord(const QString& text, const QString& heard, const Take& take,
                                    const std::optional<QString>& polishedBy) const;
    // Saves the recording in the background, attaches it to the record and
    // deletes the spool; a failed save is tried again every 30 s.
    void saveRecording(const QList<float>& samples, const QString& id, std::shared_ptr<RecordingSpool> spool);
    void scheduleRetry();
    // The clipboard holds a password.
    static bool isPassword(Pasteboard& pasteboard);

    // The speech engine and the voice model.
    // Starts a model check in the background; returns at once.
    void check(bool force);
    void download();
    // None while a model folder is there. Without one, asks for the model
    // unless it is downloading or installing, and says why it isn't there:
    // the reason a fill couldn't start or failed, else that it downloads.
    std::optional<ModelAbsence> askForMissingModel();
    // Discards a damaged model folder and fetches it again.
    void repairNow(const QString& dir, const QStringList& files);
    // Loads the speech engine ahead of the next dictation.
    void preload();
    void prepareVAD();
    void warmUp();
    // The engine in use and its model's label, held until the caller
    // unholds the host. Throws AudioFileReader::Problem or the load's error.
    QCoro::Task<std::pair<VoiceEngineHost::Engine, QString>> loadHeldEngine();
    // One more engine for a transcription worker, from any thread.
    std::optional<std::function<VoiceEngineHost::Engine(int number)>> extraFileEngine();
    // What a dictation can be processed again with, and the labels.
    QList<std::pair<ModelChoice, QString>> modelChoices() const;
    // The folder, whether it is personal, and the label.
    std::optional<std::tuple<QString, bool, QString>> directory(const ModelChoice& choice) const;
    // The size of the model files in the folder, as text.
    static QString size(const QString& folder);
    // Follows the hold key of the live dictation.
    void updateWatchdog();
    void tick();
    // The check that check() would start now.
    ModelCheck modelCheck(bool force) const;
    // Runs a model check in the updater; tests replace it.
    std::function<void(const ModelCheck&)> runModelCheck;
    // Publishes a snapshot as the updater would.
    void setModelForTesting(const VoiceModelUpdater::Snapshot& snapshot) { setModel(snapshot); }
    void setModelOverride(const std::optional<QString>& dir) { m_modelOverride = dir; }
    bool hasNextVAD() const { return bool(m_nextVAD); }
    bool warmedUp() const { return m_warmedUp; }
    bool watching() const { return bool(m_watchdog); }

    // The microphone.
    // The system's answer of this moment, and the published one made the same.
    AudioCapture::Permission permission() const;
    void readPermission();
    void requestMicrophone();
    void testMicrophone(double seconds);
    void stopMicTest();
    void chooseMicMode();
    // Starts a training recording; stop it with capture().stop(clip).
    // Throws Busy, AudioFileReader::Problem or the capture's error.
    std::shared_ptr<Clip> startClip(std::function<void(float)> onLevel);
    // Advice after a take, at most once a UTC day per kind.
    std::optional<DictationAdvice::Value> micAdvice(std::span<const float> samples, bool voiceProcessing);
    void pickVoiceIsolation();
    // "raw, Standard" and the like, stored with the record.
    QString inputDescription() const;
    bool testingMicrophone() const { return bool(m_micTester); }
    // Why the last test couldn't start the microphone; none once one starts.
    const std::optional<QString>& micTestProblem() const { return m_micTestProblem; }
    // The desktop's microphone mode, and the other apps on the microphone.
    MicMode::Mode micMode() const;
    QStringList otherApps() const;

    // The user's vocabulary; a different list loads the engine again.
    const QList<VocabEntry>& words() const { return m_words; }
    void setWords(const QList<VocabEntry>& words);
    // How often the engine was asked to load ahead.
    int preloads() const { return m_preloads; }

    // Settings the controller applies itself, and quitting.
    static constexpr double themeSampleSeconds = 2.2;
    // Stores the choice, prunes in the background, then onHistoryChange.
    void setRetention(DictationRetention retention);
    void setReduceNoise(bool on);
    // Shows a sample of the theme, except during a dictation.
    void setPillTheme(PillTheme theme);
    // Flushes the live and finishing sessions' spools and saves the
    // recordings held in memory; one that can't be saved keeps its spool.
    void prepareToQuit();

    // Processing a stored dictation again.
    static constexpr double useOriginalPreloadDelay = 0.2;
    static inline const QString noRecording = QStringLiteral("There's no recording to process.");
    static inline const QString modelNotHere = QStringLiteral("That voice model isn't on this computer.");
    static inline const QString unreadableRecording = QStringLiteral("The recording couldn't be read.");
    static inline const QString unloadableModel = QStringLiteral("The voice model couldn't be loaded.");
    static inline const QString engineMissing = QStringLiteral("The speech engine is missing.");
    static inline const QString notProcessed = QStringLiteral("It couldn't be processed.");
    static inline const QString nothingCameOut = QStringLiteral("Nothing came out of it.");
    // None on success (the record holds the new text), else the sentence to show.
    QCoro::Task<std::optional<QString>> reprocess(QString id, ModelChoice choice, bool polish,
                                                  std::optional<QString> modeID);
    // The texts the current voice model hears in 16 kHz mono samples, one per
    // spoken piece, with no vocabulary and no clean-up. Throws
    // AudioFileReader::Problem or the load's error.
    QCoro::Task<QStringList> hearPlainly(QList<float> samples);
    // Releases the engine at once, whether or not the choice changes.
    void setUseOriginal(bool useOriginal);

    // Typing a dictation again.
    static inline const QString noDictationYet = QStringLiteral("No dictation yet");
    static inline const QString stillCouldNot = QStringLiteral("Still couldn't process it");
    static inline const QString inRecentDictations = QStringLiteral(" It's in Recent dictations.");
    static inline const QString processedEdit =
        QStringLiteral("processed again; an edit isn't pasted over a selection");
    static constexpr double noDictationHide = 1.6;
    static constexpr double stillCouldNotHide = 5;
    // A failed take's recording is saved in the background: it is looked for
    // this many times, this long apart.
    static constexpr int recordingWaits = 100;
    static constexpr double recordingWait = 0.2;
    // Types the newest dictation with text again; "No dictation yet" without one.
    void reinsertLast();
    // Types the text where the focus is, after every earlier insertion.
    void reinsert(const QString& text);
    // Texts typed again whose delivery hasn't ended yet.
    int typingAgain() const { return m_typingAgain; }

    // Hooks the application controller sets.
    std::function<bool()> canPaste = [] { return false; };
    std::function<void(const DictationRecord&, double seconds)> onRecorded = [](const DictationRecord&, double) {};
    std::function<void()> onChange = [] {};
    std::function<void()> onBegin = [] {};
    std::function<void()> onHistoryChange = [] {};
    std::function<void(const std::optional<InputLevels>&)> onMicLevels = [](const std::optional<InputLevels>&) {};
    std::function<InsertTarget()> snapshot = [] { return TextTarget::snapshot(); };
    // The application that has the keyboard; its id chooses the mode.
    std::function<std::optional<RunningApp>()> frontmostApp = [] { return TextTarget::keyHolder(); };
    // Self-checks: feeds the session instead of the microphone.
    std::function<void(DictationSession&)> audioSource;
    // Replaces the paste keystroke while delivering.
    std::function<QCoro::Task<>()> pressPaste;
    std::shared_ptr<Polisher> polisher;
    // None: the system clipboard.
    Pasteboard* pasteboard = nullptr;
    // Start seconds and stop-to-text seconds of the last delivery.
    std::optional<std::pair<double, double>> lastTimings;
    // When the last dictation's session started recording, in milliseconds since 1970.
    const std::optional<qint64>& recordingStartedAt() const { return m_recordingStartedAt; }
    // What a handed-off session recorded, and its spool; tests script it.
    std::function<std::pair<DictationSession::Recording, std::shared_ptr<RecordingSpool>>(DictationSession&)>
        takeRecording;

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
    // The next dictation's mode, as a mode key chooses it.
    void chooseNextMode(const std::optional<QString>& modeID) { m_manualMode = modeID; }
    // The clipboard's text at the start, for a mode that uses it.
    const std::optional<QString>& startClipboard() const { return m_startClipboard; }
    const DictationMode& activeMode() const { return m_activeMode; }
    bool sleeping() const { return m_sleeping; }
    bool hasSession() const { return bool(m_session); }
    const std::shared_ptr<DictationSession>& session() const { return m_session; }
    // The id of the record the live dictation will become.
    const QString& recordID() const { return m_recordID; }
    // Takes whose text is being polished or typed, in the order they started.
    const QList<std::shared_ptr<Take>>& delivering() const { return m_delivering; }
    // Recordings waiting for a save, by record id.
    QStringList unsavedRecordings() const { return m_unsavedRecordings.keys(); }
    bool retryingSaves() const { return bool(m_retrySaves); }

Q_SIGNALS:
    void modelChanged();
    void dictatingChanged();
    void micChanged();
    void bindingsChanged();
    void takenChanged();
    void levelShiftsChanged();
    void engineProblemChanged();

private:
    // A hot key's press time, read back by its release.
    using PressBox = std::shared_ptr<double>;

    void setModel(const VoiceModelUpdater::Snapshot& snapshot);
    void setTaken(const QSet<DictationAction>& taken);
    void setEngineProblem(const std::optional<QString>& problem);
    // Loads the speech library once, on its first use; a failure becomes
    // the engine problem. False while there is one.
    bool speechLibraryReady();
    void speechLibraryFailed(const QString& text);
    // After the engine's idle release: unless a dictation still runs, lets
    // the next take's detector go and closes the library; its next use
    // loads it again.
    void speechLibraryIdle();
    // The first dictation's detector: loads the library on the session's
    // queue, after the recording has started, then makes it.
    std::function<std::shared_ptr<VoiceActivityDetector>()> firstDetector();
    void migrateRetention();
    void observe();
    std::unique_ptr<HotKey> makeActionHotKey(DictationAction action, const Shortcut& shortcut);
    // Keeps each modifier key bound alone from the app in front.
    void holdModifierKeys(const QMap<QString, ModeShortcut>& modeKeys);
    GlobalHotKeys& hotKeys() const;
    std::unique_ptr<HotKey> makeModeHotKey(const QString& modeID, const Shortcut& shortcut);
    void modePressed(const QString& modeID, const ModeShortcut& shortcut);
    void modeTrigger(const QString& modeID, const ModeShortcut& shortcut, const KeyTrigger& trigger,
                     std::optional<DictationKeys::Kind> kind);
    // The shortcuts of modes that exist; none while a shortcut is recorded.
    QMap<QString, ModeShortcut> liveModeShortcuts() const;
    DictationKeys::Kind kindOf(DictationAction action) const;
    double now() const;
    void cancel(bool silent);
    QString activeLabel() const;
    void runCheck(const ModelCheck& check);
    void setDictating(bool dictating);
    void setMic(AudioCapture::Permission permission);
    Dictation makeDictation(const QString& before) const;
    void engineArrived(const DictationSession* session, VoiceEngineHost::Engine engine, std::exception_ptr error);
    void endAwake();
    Pasteboard& board() const;
    CaptureHooks captureHooks() const;
    // One save attempt on the save queue; only the first failure of a
    // recording is a problem for the log.
    void startSave(QList<float> samples, const QString& id, std::shared_ptr<RecordingSpool> spool, bool first);
    // A cancelled take's record gets the cancel error.
    void markCancelled(const Take& take);
    bool hasMicPicker() const;
    void showMicPicker();
    QCoro::Task<> typeAgain(QString text);
    QCoro::Task<> processAgain(QString id, bool polish, DictationMode mode);
    // Sleeps on the controller's scheduler.
    QCoro::Task<> sleep(double seconds);
    // Loads through the host (or the test's loader) and waits for the answer.
    QCoro::Task<std::pair<VoiceEngineHost::Engine, std::exception_ptr>> loadEngine(VoiceEngineHost::Request request);

    SyncEngine* m_engine;
    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    Keychain& m_keychain;
    GlobalHotKeys* m_hotKeys;
    std::unique_ptr<SystemEvents> m_ownSystemEvents;
    SystemEvents& m_systemEvents;
    std::function<bool()> m_findSpeechLibrary;
    std::function<void()> m_loadSpeechLibrary;
    std::function<bool()> m_closeSpeechLibrary;
    bool m_speechLibraryLoaded = false;
    std::function<AudioCapture::Permission()> m_micPermission;
    std::function<QCoro::Task<bool>()> m_requestPermission;
    std::unique_ptr<IdleInhibitor> m_ownInhibitor;
    IdleInhibitor* m_inhibitor;
    std::function<void(VoiceEngineHost::Request, VoiceEngineHost::Completion)> m_loadEngine;
    std::function<std::shared_ptr<VoiceActivityDetector>()> m_makeVAD;
    std::function<QStringList()> m_otherAppNames;
    Services::MicModes m_micModes;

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
    std::shared_ptr<AudioCapture> m_capture;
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
    // The gate the next take waits behind: the last take's own.
    std::shared_ptr<TakeGate> m_pasteChain;
    QHash<QString, std::pair<QList<float>, std::shared_ptr<RecordingSpool>>> m_unsavedRecordings;
    std::unique_ptr<ScheduledWork> m_retrySaves;
    std::unique_ptr<ScheduledWork> m_adviceWork;

    // Engine preparation.
    std::shared_ptr<VoiceActivityDetector> m_nextVAD;
    bool m_warmedUp = false;
    std::optional<QString> m_modelOverride;
    // The capture's owner while a test runs.
    struct MicTester {};
    std::shared_ptr<MicTester> m_micTester;
    std::optional<QString> m_micTestProblem;
    std::unique_ptr<ScheduledWork> m_micTestWork;
    std::unique_ptr<ScheduledWork> m_pickerWork;
    double m_isolationSince = 0;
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
    // Modifier keys held from the app in front, by Mac key code; those
    // another application holds, so a refusal is logged once.
    std::map<quint16, std::unique_ptr<HotKey>> m_heldModifiers;
    QSet<quint16> m_refusedModifiers;
    QSet<DictationAction> m_levelShifts;
    // What the tap was last given: giving it again would forget held keys.
    std::optional<std::pair<Bindings, QMap<QString, ModeShortcut>>> m_tapTables;
    bool m_sleeping = false;

    QList<VocabEntry> m_words;
    int m_preloads = 0;
    int m_typingAgain = 0;
    // The folders a preload found damaged and repaired in this run.
    QHash<QString, bool> m_preloadRepairs;
    std::unique_ptr<ScheduledWork> m_useOriginalWork;

    // Last: they wait for their work before the history goes.
    QThreadPool m_utilityQueue;
    QThreadPool m_backgroundQueue;
    // Saves of recordings, several at once.
    QThreadPool m_saveQueue;
};

} // namespace pemzo
