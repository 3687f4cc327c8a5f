#pragma once

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/AppearanceChoice.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/ApplicationDelegate.h"
#include "PemzoClipboardKit/Tray/StatusMenu.h"
#include "PemzoPlatform/System/SystemEvents.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QUrl;
class QWidget;

namespace pemzo {

namespace MacBackup {
struct Manifest;
}

class AccountController;
class AIController;
class AIPolisher;
class AppState;
class BackupController;
class ChildProcesses;
class BundleInfo;
class GroqClient;
class Clock;
class DictationHistory;
class DictationPill;
class GlobalHotKeys;
class HotKey;
class HUD;
class InsightsModel;
class InsightsStore;
class InsightsWindow;
class HistoryModel;
class HistoryModelBinding;
class HistoryPanel;
class HistoryStore;
class Keychain;
class LinkForm;
class LinkView;
class MemoryNetworkPath;
class LocalModel;
class LoginItem;
class MenuBarPanel;
class ModelHealthWatch;
class ModeStore;
class OnboardingView;
class Pasteboard;
class ProblemLog;
class RestoreWindow;
class RewriteController;
class ScheduledWork;
class Scheduler;
class SayItModel;
class SettingsWindow;
class SyncEngine;
class TranscriptionWindows;
class UserDefaults;
class Updater;
class HistoryItem;
class VoiceController;

// The one application controller: it makes every long-lived object in a fixed
// order, wires their callbacks into the UI state, keeps that state current and
// owns the tray icon and its menu. Everything runs on the main thread.
class AppController final : public QObject, public ApplicationDelegate {
    Q_OBJECT
    Q_DISABLE_COPY(AppController)
public:
    using VoiceMaker = std::function<std::unique_ptr<VoiceController>(
        SyncEngine* engine, UserDefaults& defaults, const QString& voiceRoot, const QString& keychainService)>;

    // What the controller is built over. Empty members take the system's own.
    struct Services {
        // An engine to use instead of making one; the controller does not own it.
        SyncEngine* engine = nullptr;
        UserDefaults* defaults = nullptr;
        Keychain* keychain = nullptr;
        Pasteboard* pasteboard = nullptr;
        LoginItem* loginItem = nullptr;
        GlobalHotKeys* hotKeys = nullptr;
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        // Sleep, wake, screens and network reach the engine over D-Bus; tests turn it off.
        bool observeSystem = true;
        // Whether this process may read the focused field and send keys.
        std::function<bool()> accessibilityTrusted;
        // The process arguments, where the link-code file is named.
        QStringList arguments;
        // The voice models' folder; its parent is the data folder.
        QString voiceRoot;
        // Tests: told the name of each step of construction, launch and stop.
        std::function<void(const QString& step)> trace;
        // Opens a web link in the user's browser; QDesktopServices when unset.
        std::function<bool(const QUrl& url)> openUrl;
        // Presses the paste keys in the focused app; Paster::pasteIntoFrontApp when unset.
        std::function<void()> pressPaste;
        // Types a dictation's text again into the focused field; the text inserter when unset.
        std::function<void(const QString& text)> typeText;
        // Shows a file in the file manager; FileManager::reveal when unset.
        std::function<void(const QString& path)> reveal;
        // Tests: makes the dictation controller over stand-ins (its microphone,
        // model parts, keyboard); over the system's services when unset.
        VoiceMaker makeVoice;
        // Tests: the chat service's address, in place of the one the settings name.
        QString chatEndpoint;
        // The bundle information the version, the build and the update feed
        // come from; the program's own when unset.
        const BundleInfo* bundle = nullptr;
        // The problem log the pages show; the shared one when unset.
        ProblemLog* problems = nullptr;
        // This process's memory in bytes; ProcessMemory's when unset.
        std::function<qint64()> footprint;
        // Asks where to save the support log, proposing the name: the path,
        // or none when the user cancels. A save dialog when unset.
        std::function<std::optional<QString>(const QString& proposedName)> chooseLogPlace;
        // Tells of waking from sleep, for the backup check; the session's own
        // when the system is observed, none otherwise.
        SystemEvents* systemEvents = nullptr;
        // Starts the copy that follows a restore; the system's when unset.
        ChildProcesses* processes = nullptr;
        // Ends the program; MenuBarApplication::terminate when unset.
        std::function<void()> terminate;
    };

    // The clip store that the thumbnail loader reads from another thread.
    // Held strongly, so a store that the engine replaces meanwhile stays open for the reader.
    struct StoreBox {
        QMutex lock;
        std::shared_ptr<HistoryStore> store;
    };

    static constexpr double accessCheckInterval = 15;
    static constexpr double accessCheckTolerance = 3;
    static constexpr double diskSizeSpacing = 3;
    // Seconds without a change to the history before free memory goes back.
    static constexpr double quietTrimDelay = 10;
    static constexpr double flashDuration = 1.2;
    static constexpr double devicesSpacing = 30;
    static constexpr double reopenSpacing = 0.3;
    static constexpr double codeNoticeSeconds = 4;
    static constexpr double noticeSeconds = 1.6;
    // Long enough to read a sentence.
    static constexpr double unopenedNoticeSeconds = 3;
    // A window of ours was just in front: the focus is back sooner.
    static constexpr double pasteDelayAfterWindow = 0.08;
    static constexpr double pasteDelay = 0.25;
    static constexpr double retypeDelay = 0.12;
    // The menu-bar window's dictation button waits for the window to go.
    static constexpr double toggleDelay = 0.1;

    static inline const QString keychainRefusedMessage = QStringLiteral("The keyring wouldn't store the code. Try again.");
    static inline const QString linkCodeCopiedNotice = QStringLiteral("Link code copied. It isn't synced.");
    static inline const QString noOldImagesNotice = QStringLiteral("No images that old");
    static inline const QString copiedNotice = QStringLiteral("Copied");
    static inline const QString copiedPressNotice = QStringLiteral("Copied. Press Ctrl+V to paste.");
    static inline const QString noSyntheticKeysNotice =
        QStringLiteral("This display takes no synthetic key presses (XTest): clips are copied for you to paste with "
                       "Ctrl+V.");
    static constexpr double explanationSeconds = 4;
    static inline const QString filesGoneNotice = QStringLiteral("Those files aren't there any more");
    static inline const QString clipGoneNotice = QStringLiteral("That clip can't be read any more");
    static inline const QString voiceModelMissingMessage = QStringLiteral("That voice model isn't on this computer.");
    static inline const QString dictationPrefix = QStringLiteral("dictation-");
    // The voice model's texts.
    static inline const QString noVoiceModelYet = QStringLiteral("Not on this computer yet");
    // After the public edition's stock model's label: "Pemzo Speech: about 680 MB, once".
    static inline const QString noVoiceModelSize = QStringLiteral(": about 680 MB, once");
    static inline const QString noVoiceModelPersonal =
        QStringLiteral("About 680 MB, once, then the version tuned to your voice");
    static inline const QString stockCreditPublic = QStringLiteral("Pemzo Speech, from NVIDIA Parakeet TDT 0.6B v2");
    static inline const QString stockCreditPersonal = QStringLiteral("NVIDIA Parakeet TDT 0.6B v2");
    static inline const QString noMicrophone = QStringLiteral("No microphone");
    static inline const QString micTestFailedPrefix = QStringLiteral("The test couldn't start the microphone: ");
    // The Mic Mode chooser looks once a second for this long.
    static constexpr int micModeChecks = 30;
    // The settings window's microphone test.
    static constexpr double micTestSeconds = 8;
    // The permission request's answer is shown a moment later, whatever it is.
    static constexpr double micRequestRefreshDelay = 1;
    // The checks again after a fix, and the second half of Free Memory.
    static constexpr double recheckDelay = 1;
    static constexpr double freeMemoryDelay = 0.6;
    static constexpr int recentProblems = 12;
    // The announcement of a new version on the pill.
    static constexpr double announceDelay = 3;
    static constexpr double announceHideAfter = 9;
    static inline const QString lastLaunchedVersionKey = QStringLiteral("app.lastLaunchedVersion");
    static inline const QString whatsNewTitle = QStringLiteral("What's New");
    static inline const QString logSavedNotice = QStringLiteral("Log saved");
    static inline const QString logNotSavedNotice = QStringLiteral("Couldn't save the log");
    // The backup check after a wake, and the relaunch after a restore.
    static constexpr double wakeBackupDelay = 120;
    static constexpr double relaunchDelay = 2.5;
    static inline const QString backedUpNotice = QStringLiteral("Backed up");
    static inline const QString backupFailedNotice = QStringLiteral("Backup failed: ");
    // Set in the relaunched copy's environment: it waits for the quitting copy's lock.
    static inline const QByteArray relaunchedVariable = QByteArrayLiteral("PEMZO_RELAUNCHED");
    // The shell waits a second, then becomes the program, whose path is its $0.
    static QStringList relaunchArguments(const QString& program);

    explicit AppController(Services services, QObject* parent = nullptr);
    ~AppController() override;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    // Files the desktop or a second start hands over: they are transcribed.
    void applicationOpen(const QList<QUrl>& urls) override;
    // A second start opens the menu-bar window unless it shows.
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // The first wiring step of the launch: the action table and every callback.
    void prepare();

    void importLinkCodeArgument();
    void registerLoginItemOnFirstRun();
    // (Re)registers the history hot key from "hotKey".
    void updateHotKey();
    AppearanceChoice appearanceChoice() const;

    // Pulls the visible state from the services; writes only what changed.
    void refresh();
    void refreshDiskSize();
    void refreshAccess();
    // The dictation entries of the history list, the dictation count and the recordings' size.
    void refreshDictations();
    // The dictation settings and state the windows show.
    void refreshVoice();
    // The phone's AI settings, the chat key, the styles, Smart dictation and
    // the rewrite shortcuts; the words first.
    void refreshAI();
    // The merged vocabulary of the words page.
    void refreshWords();
    // Hands the AI side's vocabulary to the dictation controller when it
    // changed, and registers the rewrite keys again.
    void applyAI();
    // The modes, their shortcuts, the polishing choice and the phone's styles.
    void refreshModes();
    // This computer's model, its state and memory, and the voice models' size.
    void refreshLocalModel();
    // The newest problem lines.
    void refreshProblems();

    // The diagnostics of the Advanced page: the checks (published only when
    // they changed), a check's fix, the support log and Free Memory.
    void runChecks();
    void fixCheck(const QString& checkID);
    void exportLogs();
    void freeMemory();

    // The public edition's start: the account side, the updater, then the
    // first-run window until it has been finished once.
    void startPublic();
    // Opens the first-run window, or brings it forward; nothing without an
    // account side.
    void showOnboarding();
    // The first-run window; null while there is none.
    QWidget* onboardingWindow() const { return m_onboardingWindow.get(); }
    OnboardingView* onboardingView() const { return m_onboardingView; }
    static inline const QString onboardedKey = QStringLiteral("onboarded");
    // On the first launch of a new version, "Updated to …" on the pill.
    void announceUpdate();
    Updater& updater() { return *m_updater; }
    // The bytes of every file below the folder, hidden ones too; links are
    // not followed and what can't be read counts 0.
    static qint64 folderBytes(const QString& folder);

    // The tray icon and its menu.
    void refreshIcon();
    void flashIcon();
    void statusClicked(QSystemTrayIcon::ActivationReason reason);
    void statusClicked(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers);
    void toggleMenuPanel();
    void menuNeedsUpdate();
    QList<MenuItem> menuItems() const;
    QIcon menuIcon(const HistoryItem& clip) const;
    void showSettings();
    void showLink(const std::optional<QString>& prefill);
    void announceCode(const QString& code, const std::optional<QString>& app);
    // Links this Mac with a link code: nothing back on success or for the current link, else the message.
    std::optional<QString> link(const QString& code);
    // Puts the clip on the clipboard and, when allowed, pastes it into the focused app.
    void choose(const HistoryItem& clip, bool plain, bool copyOnly);
    // Opens only http and https links; anything else could start a program.
    bool openLink(const QUrl& url);
    void allowPasting();
    // Hides the menu-bar window when it shows; its onClose runs.
    void closeMenuPanel();
    // Shows the history, or hides it when it is in front.
    void toggleHistory();
    // The history window's pop-up menus: the selected clip's commands, and the filters.
    void showActionsMenu();
    void showFilterMenu();

    // "Cleared 3 images", "No images that old".
    static QString clearedImagesNotice(int count);
    static bool isWebLink(const QUrl& url);

    // "Code 123456 from Messages. Press Ctrl+V."
    static QString codeNotice(const QString& code, const QString& source);

    AppState& state() { return *m_state; }
    SyncEngine& engine() { return *m_engine; }
    UserDefaults& defaults() { return m_defaults; }
    LoginItem& loginItem() { return *m_loginItem; }
    StoreBox& storeBox() { return *m_storeBox; }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QMenu& menu() { return *m_menu; }
    bool flashing() const { return m_flashing; }
    HotKey* hotKey() const { return m_hotKey.get(); }
    // The menu-bar window; null until the first tray click.
    MenuBarPanel* menuPanel() const { return m_menuPanel.get(); }
    HistoryModel& model() { return *m_model; }
    // The reader and batch windows of file transcription.
    TranscriptionWindows& transcription() { return *m_transcription; }
    VoiceController& voice() { return *m_voice; }
    ModelHealthWatch& modelHealth() { return *m_modelHealth; }
    // The dictation controller's history.
    DictationHistory& history();
    // The history window, made on first use.
    HistoryPanel& panel();
    bool hasPanel() const { return m_panel != nullptr; }
    // The settings window; null until it is first shown.
    SettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    LinkForm& linkForm() { return *m_linkForm; }
    // The link window; null until it is first shown.
    QWidget* linkWindow() const { return m_linkWindow.get(); }
    LinkView* linkView() const { return m_linkView; }
    LocalModel& localModel() { return *m_localModel; }
    // The public edition's account side; null in the personal edition and
    // with an engine handed in.
    AccountController* account() const { return m_account.get(); }
    AIController& ai() { return *m_ai; }
    AIPolisher& polisher() { return *m_polisher; }
    // The statistics of every dictation, and the insights window's model.
    InsightsStore& insights() { return *m_insights; }
    InsightsModel& insightsModel() { return *m_insightsModel; }
    // The backups; none where the account side is.
    BackupController* backup() const { return m_backup.get(); }
    // Wires the backups to the state and the windows, then starts their schedule. Once, at launch.
    void startBackups();
    // The backup fields of the state, from the backup controller.
    void refreshBackup();
    // Opens the one restore window on the backup; fromOffer answers the offer to a new computer.
    void showRestore(const MacBackup::Manifest& manifest, bool fromOffer);
    // After a new link code: on a computer that was empty, looks for a backup to offer.
    void linkedMac(bool wasEmpty);
    // The last restore window; kept when closed, until the next replaces it.
    RestoreWindow* restoreWindow() const { return m_restoreWindow.get(); }
    // The insights window; null until it is first shown.
    InsightsWindow* insightsWindow() const { return m_insightsWindow.get(); }
    // Opens or raises the insights window, its figures fresh.
    void showInsights();
    // Counts the kept dictations and recomputes what the insights window shows.
    void refreshInsights();
    RewriteController& rewrite() { return *m_rewrite; }
    // The dictation controller's pill and mode store, which the rewrite controller shares.
    DictationPill& pill();
    ModeStore& modes();

    // The data folder: the voice folder's parent, else the history's folder.
    QString dataFolder() const;

    // Gives a word's Say-it model the dictation controller's recording and
    // hearing, each holding that controller weakly.
    static void prepareSayIt(SayItModel& model, const QPointer<VoiceController>& voice);

protected:
    // A window that hides has shown its status: a history note in it has been seen.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(const QString& name) const;
    // The first-run window's last step: "onboarded", then the window goes.
    void finishOnboarding();
    void wireModel();
    void wireDictations();
    // The rewrite controller's view of the dictation settings, the modes and the polisher.
    void wireRewrite();
    // The voice folder: the one given, else "Voice" in the data folder.
    QString voiceRoot() const;
    // The dictation controller's hooks, each holding this controller weakly.
    void wireVoice();
    // The transcription windows' job and runner factories over the
    // dictation controller's engine and the polisher.
    void wireTranscription();
    // Hides the history window and, a moment later, types the text where the focus is.
    void retype(const QString& text);
    void hidePanel();
    // The history window's content while it shows; null otherwise.
    QWidget* panelContent() const;
    void typeAgain(const QString& text);
    // The real key strokes (XTest); apart, so this file's users need no delivery headers.
    void pressPasteKeys();
    // Once at launch: which edition runs, and whether it records copies yet.
    void logEdition() const;
    static bool canPostKeys();
    // Whether a chosen clip can be pasted for the user: synthetic keys (XTest) work.
    bool pasteTrusted() const;
    void wireState();
    // The modes, local-model, insights and microphone slots, on the table
    // wireState fills, and the callbacks they need.
    void wireModes(AppState::Actions& actions);
    void wireModeCallbacks();
    void wireModeSlots(AppState::Actions& actions);
    void wireLocalModelSlots(AppState::Actions& actions);
    void wireMicrophoneSlots(AppState::Actions& actions);
    // Slots 55 and 64.
    void wireInsightsSlots(AppState::Actions& actions);
    // Slots 68-71.
    void wireBackupSlots(AppState::Actions& actions);
    // After a restore: fresh windows, then the program starts again. The counts aren't needed.
    void restored();
    void relaunch();
    // Slots 56-59, and the problem log's callback.
    void wireDiagnostics(AppState::Actions& actions);
    // A microphone test of the settings page; the meter starts fresh only
    // when a test starts (none does during a dictation).
    void startMicTest();
    qint64 footprint() const;
    // What the sync status line says of the engine.
    StatusLine syncStatusLine() const;
    // The Mic Mode chooser's checks: only the newest chooser's last one ends the choosing.
    void chooseMicMode();
    void makeStatusItem();
    void rebuildMenu();
    // Asks the server for the phone's devices, at most every 30 seconds.
    void askForDevices();
    void showNotice(const QString& text, const QString& symbol, double seconds);
    // The notice of what the settings window did: inside it while it is shown.
    void showSettingsNotice(const QString& text, const QString& symbol, double seconds);
    bool hasAccountSide() const;
    // Construction step 10, and startPublic()'s steps 1-4.
    void makeAccount(const BundleInfo& bundle);
    void startAccount();
    // An account refresh when the last is at least a minute old.
    void refreshAccountIfDue();
    // One of this application's windows when one shows, else the active window.
    QWidget* shownWindow() const;
    QString phoneName() const;
    double now() const;

    Services m_services;
    UserDefaults& m_defaults;
    Keychain& m_keychain;
    Clock& m_clock;
    Scheduler& m_scheduler;
    ProblemLog& m_problems;
    std::unique_ptr<LoginItem> m_ownLoginItem;
    LoginItem* m_loginItem = nullptr;
    std::unique_ptr<Pasteboard> m_ownPasteboard;
    Pasteboard* m_pasteboard = nullptr;

    // Before step 1, first of all: the transcription windows.
    std::unique_ptr<TranscriptionWindows> m_transcription;

    // Construction step 1: the field defaults.
    std::unique_ptr<InsightsModel> m_insightsModel;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<HUD> m_hud;
    // Shared with the loader's jobs, which may run after this controller is gone.
    std::shared_ptr<StoreBox> m_storeBox = std::make_shared<StoreBox>();
    std::unique_ptr<QMenu> m_menu;
    qint64 m_launchedAt = 0;
    double m_menuPanelClosedAt = -std::numeric_limits<double>::infinity();
    double m_devicesAskedAt = -std::numeric_limits<double>::infinity();
    double m_diskSizeAt = -std::numeric_limits<double>::infinity();
    QSystemTrayIcon* m_statusItem = nullptr;
    bool m_flashing = false;
    std::unique_ptr<ScheduledWork> m_flashWork;
    // Hands the allocator's free memory back once the history has been quiet a while.
    std::unique_ptr<ScheduledWork> m_trimWork;
    std::unique_ptr<ScheduledWork> m_accessTimer;
    std::unique_ptr<ScheduledWork> m_pasteWork;
    std::unique_ptr<ScheduledWork> m_retypeWork;
    std::unique_ptr<ScheduledWork> m_toggleWork;
    std::unique_ptr<ScheduledWork> m_refreshVoiceWork;
    int m_micModeSteps = 0;
    std::vector<std::unique_ptr<ScheduledWork>> m_micModeWork;
    std::unique_ptr<MenuBarPanel> m_menuPanel;
    std::unique_ptr<HotKey> m_hotKey;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<ScheduledWork> m_recheckWork;
    std::unique_ptr<ScheduledWork> m_freeMemoryWork;
    std::unique_ptr<ScheduledWork> m_announceWork;
    bool m_updatingMenu = false;

    // Construction step 2.
    std::unique_ptr<SyncEngine> m_ownEngine;
    SyncEngine* m_engine = nullptr;

    // Construction step 3: after the engine it syncs through, before the
    // rewrite controller that shares its pill.
    std::unique_ptr<VoiceController> m_voice;
    // After the dictation controller whose model store it checks, so it goes first.
    std::unique_ptr<ModelHealthWatch> m_modelHealth;

    // Construction step 6.
    std::unique_ptr<GroqClient> m_groq;
    std::unique_ptr<AIController> m_ai;
    std::unique_ptr<LocalModel> m_localModel;
    std::shared_ptr<AIPolisher> m_polisher;
    // After the polisher it uses, so it goes first.
    std::unique_ptr<RewriteController> m_rewrite;

    // Construction step 8.
    std::unique_ptr<InsightsStore> m_insights;

    // Construction step 9.
    std::unique_ptr<HistoryModel> m_model;
    std::unique_ptr<HistoryPanel> m_panel;
    std::unique_ptr<HistoryModelBinding> m_panelBinding;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<LinkForm> m_linkForm;
    std::unique_ptr<QWidget> m_linkWindow;
    LinkView* m_linkView = nullptr;
    // Kept when closed; it holds the model it was made with.
    std::unique_ptr<QWidget> m_onboardingWindow;
    OnboardingView* m_onboardingView = nullptr;
    std::unique_ptr<InsightsWindow> m_insightsWindow;

    // Construction step 10: before the engine in the order of destruction.
    std::unique_ptr<SystemEvents> m_accountEvents;
    std::unique_ptr<AccountController> m_account;
    // The engine's link as the AI side last saw it through the account.
    std::optional<LinkCode> m_accountLink;

    // Construction step 11; the quiet path stands in while the system isn't observed.
    std::unique_ptr<MemoryNetworkPath> m_quietPath;
    std::unique_ptr<BackupController> m_backup;
    std::unique_ptr<SystemEvents> m_backupEvents;
    std::unique_ptr<SystemEvents::Observation> m_wakeWatch;
    std::unique_ptr<ScheduledWork> m_wakeCheck;
    std::unique_ptr<RestoreWindow> m_restoreWindow;
    std::unique_ptr<ScheduledWork> m_relaunchWork;

    // Declared after the engine and the dictation controller so that it ends
    // first: a size scan still running finishes before the store goes.
    QThreadPool m_sizeWorker;
};

} // namespace pemzo
