/*
 * Joins the values on display with the table of callbacks that asks for them to be changed. A
 * control made with `binding` or `sharing` reads a getter, and when the user moves it, calls a
 * slot in `Actions`; the owner of that slot does the work and calls a setter, and the setter's
 * signals bring the result back to the control. Setters and slots often share a name but run in
 * opposite directions: the setter records, the slot requests. The callables handed out hold the
 * state by weak pointer and look slots up at call time, so they survive both a replaced table and
 * the end of the state.
 */
#pragma once

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Dictation/AfterDictating.h"
#include "PemzoClipboardKit/AppearanceChoice.h"
#include "PemzoClipboardKit/Binding.h"
#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Diagnostics/DiagnosticCheck.h"
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/SettingsPages/PhoneProfileRow.h"
#include "PemzoClipboardKit/Pill/PillTheme.h"
#include "PemzoClipboardKit/Polish/PolishWith.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoClipboardKit/VocabularyView/WordRow.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoVoice/DictationHistory/DictationRetention.h"
#include "PemzoVoice/Capture/InputLevels.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace pemzo {

// A forward declaration is enough because the `prepareSayIt` slot takes the model by reference.
// Code that builds a model or looks inside one needs its full definition.
class SayItModel;

// What every window shows, in one object on the main thread. The windows read
// the fields and call `actions()`; the controller writes the fields back from
// the services.
//
// Each field has a signal `<field>WillChange(value)`, sent just before the
// field takes `value` (a slot that reads the field still sees the old value),
// after `objectWillChange()`, which precedes every change of any field. A
// setter given the value the field already holds sends nothing, so a refresh
// that finds nothing new redraws nothing. `version` and `build` are fixed at
// creation; `account` and `actions` change without announcement.
class AppState : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AppState)

    Q_PROPERTY(StatusLine status READ status WRITE setStatus NOTIFY statusWillChange)
    Q_PROPERTY(std::optional<QString> phoneLine READ phoneLine WRITE setPhoneLine NOTIFY phoneLineWillChange)
    Q_PROPERTY(bool linked READ linked WRITE setLinked NOTIFY linkedWillChange)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedWillChange)
    Q_PROPERTY(std::optional<QString> server READ server WRITE setServer NOTIFY serverWillChange)
    Q_PROPERTY(qint64 clipCount READ clipCount WRITE setClipCount NOTIFY clipCountWillChange)
    Q_PROPERTY(qint64 pinnedCount READ pinnedCount WRITE setPinnedCount NOTIFY pinnedCountWillChange)
    Q_PROPERTY(qint64 historyLimit READ historyLimit WRITE setHistoryLimit NOTIFY historyLimitWillChange)
    Q_PROPERTY(QString historyDiskSize READ historyDiskSize WRITE setHistoryDiskSize NOTIFY historyDiskSizeWillChange)
    Q_PROPERTY(qint64 imageCount READ imageCount WRITE setImageCount NOTIFY imageCountWillChange)
    Q_PROPERTY(HotKeyChoice hotKey READ hotKey WRITE setHotKey NOTIFY hotKeyWillChange)
    Q_PROPERTY(bool pasteDirectly READ pasteDirectly WRITE setPasteDirectly NOTIFY pasteDirectlyWillChange)
    Q_PROPERTY(bool accessibilityAllowed READ accessibilityAllowed
        WRITE setAccessibilityAllowed NOTIFY accessibilityAllowedWillChange)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginWillChange)
    Q_PROPERTY(AppearanceChoice appearance READ appearance WRITE setAppearance NOTIFY appearanceWillChange)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(std::optional<QString> build READ build CONSTANT)
    Q_PROPERTY(SettingsPage settingsPage READ settingsPage WRITE setSettingsPage NOTIFY settingsPageWillChange)
    Q_PROPERTY(bool canUpdate READ canUpdate WRITE setCanUpdate NOTIFY canUpdateWillChange)
    Q_PROPERTY(bool dictating READ dictating WRITE setDictating NOTIFY dictatingWillChange)
    Q_PROPERTY(QString voiceModel READ voiceModel WRITE setVoiceModel NOTIFY voiceModelWillChange)
    Q_PROPERTY(std::optional<QString> voiceGain READ voiceGain WRITE setVoiceGain NOTIFY voiceGainWillChange)
    Q_PROPERTY(QString voiceDetail READ voiceDetail WRITE setVoiceDetail NOTIFY voiceDetailWillChange)
    Q_PROPERTY(std::optional<QString> voiceStatus READ voiceStatus WRITE setVoiceStatus NOTIFY voiceStatusWillChange)
    Q_PROPERTY(std::optional<double> voiceProgress READ voiceProgress
        WRITE setVoiceProgress NOTIFY voiceProgressWillChange)
    Q_PROPERTY(bool voiceFailed READ voiceFailed WRITE setVoiceFailed NOTIFY voiceFailedWillChange)
    Q_PROPERTY(std::optional<QString> originalProblem READ originalProblem WRITE setOriginalProblem NOTIFY
                   originalProblemWillChange)
    Q_PROPERTY(bool voiceUseOriginal READ voiceUseOriginal WRITE setVoiceUseOriginal NOTIFY voiceUseOriginalWillChange)
    Q_PROPERTY(bool voiceHasVersion READ voiceHasVersion WRITE setVoiceHasVersion NOTIFY voiceHasVersionWillChange)
    Q_PROPERTY(bool voiceReady READ voiceReady WRITE setVoiceReady NOTIFY voiceReadyWillChange)
    Q_PROPERTY(std::optional<bool> micAllowed READ micAllowed WRITE setMicAllowed NOTIFY micAllowedWillChange)
    Q_PROPERTY(DictationBindings dictationBindings READ dictationBindings
        WRITE setDictationBindings NOTIFY dictationBindingsWillChange)
    Q_PROPERTY(QSet<DictationAction> takenShortcuts READ takenShortcuts
        WRITE setTakenShortcuts NOTIFY takenShortcutsWillChange)
    Q_PROPERTY(QSet<DictationAction> levelShiftShortcuts READ levelShiftShortcuts
        WRITE setLevelShiftShortcuts NOTIFY levelShiftShortcutsWillChange)
    Q_PROPERTY(AfterDictating afterDictating READ afterDictating
        WRITE setAfterDictating NOTIFY afterDictatingWillChange)
    Q_PROPERTY(bool sendDictations READ sendDictations WRITE setSendDictations NOTIFY sendDictationsWillChange)
    Q_PROPERTY(bool soundsOn READ soundsOn WRITE setSoundsOn NOTIFY soundsOnWillChange)
    Q_PROPERTY(double soundVolume READ soundVolume WRITE setSoundVolume NOTIFY soundVolumeWillChange)
    Q_PROPERTY(bool insertedTick READ insertedTick WRITE setInsertedTick NOTIFY insertedTickWillChange)
    Q_PROPERTY(bool keepModelReady READ keepModelReady WRITE setKeepModelReady NOTIFY keepModelReadyWillChange)
    Q_PROPERTY(qint64 unloadAfterMinutes READ unloadAfterMinutes
        WRITE setUnloadAfterMinutes NOTIFY unloadAfterMinutesWillChange)
    Q_PROPERTY(bool keysWatched READ keysWatched WRITE setKeysWatched NOTIFY keysWatchedWillChange)
    Q_PROPERTY(std::optional<QString> secureInputApp READ secureInputApp
        WRITE setSecureInputApp NOTIFY secureInputAppWillChange)
    Q_PROPERTY(qint64 dictationCount READ dictationCount WRITE setDictationCount NOTIFY dictationCountWillChange)
    Q_PROPERTY(DictationRetention dictationRetention READ dictationRetention
        WRITE setDictationRetention NOTIFY dictationRetentionWillChange)
    Q_PROPERTY(QList<WordRow> words READ words WRITE setWords NOTIFY wordsWillChange)
    Q_PROPERTY(bool helpTrain READ helpTrain WRITE setHelpTrain NOTIFY helpTrainWillChange)
    Q_PROPERTY(QString recordingsSize READ recordingsSize WRITE setRecordingsSize NOTIFY recordingsSizeWillChange)
    Q_PROPERTY(std::optional<QString> voiceProblem READ voiceProblem
        WRITE setVoiceProblem NOTIFY voiceProblemWillChange)
    Q_PROPERTY(QString aiSource READ aiSource WRITE setAiSource NOTIFY aiSourceWillChange)
    Q_PROPERTY(bool aiFromPhone READ aiFromPhone WRITE setAiFromPhone NOTIFY aiFromPhoneWillChange)
    Q_PROPERTY(std::optional<QString> aiKey READ aiKey WRITE setAiKey NOTIFY aiKeyWillChange)
    Q_PROPERTY(bool aiKeyOnMac READ aiKeyOnMac WRITE setAiKeyOnMac NOTIFY aiKeyOnMacWillChange)
    Q_PROPERTY(QString aiModel READ aiModel WRITE setAiModel NOTIFY aiModelWillChange)
    Q_PROPERTY(QList<AIProfile> aiProfiles READ aiProfiles WRITE setAiProfiles NOTIFY aiProfilesWillChange)
    Q_PROPERTY(qint64 aiWords READ aiWords WRITE setAiWords NOTIFY aiWordsWillChange)
    Q_PROPERTY(bool smartDictation READ smartDictation WRITE setSmartDictation NOTIFY smartDictationWillChange)
    Q_PROPERTY(QString smartDictationNote READ smartDictationNote
        WRITE setSmartDictationNote NOTIFY smartDictationNoteWillChange)
    Q_PROPERTY(std::optional<Shortcut> rewriteShortcut READ rewriteShortcut
        WRITE setRewriteShortcut NOTIFY rewriteShortcutWillChange)
    Q_PROPERTY(ShortcutMap profileShortcuts READ profileShortcuts
        WRITE setProfileShortcuts NOTIFY profileShortcutsWillChange)
    Q_PROPERTY(ShortcutMap styleShortcuts READ styleShortcuts WRITE setStyleShortcuts NOTIFY styleShortcutsWillChange)
    Q_PROPERTY(QList<DictationMode> modes READ modes WRITE setModes NOTIFY modesWillChange)
    Q_PROPERTY(QString selectedModeID READ selectedModeID WRITE setSelectedModeID NOTIFY selectedModeIDWillChange)
    Q_PROPERTY(ModeShortcutMap modeShortcuts READ modeShortcuts WRITE setModeShortcuts NOTIFY modeShortcutsWillChange)
    Q_PROPERTY(bool autoSwitchModes READ autoSwitchModes WRITE setAutoSwitchModes NOTIFY autoSwitchModesWillChange)
    Q_PROPERTY(QList<PhoneProfileRow> phoneProfiles READ phoneProfiles
        WRITE setPhoneProfiles NOTIFY phoneProfilesWillChange)
    Q_PROPERTY(PolishWith polishWith READ polishWith WRITE setPolishWith NOTIFY polishWithWillChange)
    Q_PROPERTY(QString localModelID READ localModelID WRITE setLocalModelID NOTIFY localModelIDWillChange)
    Q_PROPERTY(QString localModelName READ localModelName WRITE setLocalModelName NOTIFY localModelNameWillChange)
    Q_PROPERTY(QString localModelStatus READ localModelStatus
        WRITE setLocalModelStatus NOTIFY localModelStatusWillChange)
    Q_PROPERTY(std::optional<double> localModelProgress READ localModelProgress
        WRITE setLocalModelProgress NOTIFY localModelProgressWillChange)
    Q_PROPERTY(bool localModelReady READ localModelReady WRITE setLocalModelReady NOTIFY localModelReadyWillChange)
    Q_PROPERTY(QString localModelSize READ localModelSize WRITE setLocalModelSize NOTIFY localModelSizeWillChange)
    Q_PROPERTY(QString voiceModelsSize READ voiceModelsSize WRITE setVoiceModelsSize NOTIFY voiceModelsSizeWillChange)
    Q_PROPERTY(QString micDevice READ micDevice WRITE setMicDevice NOTIFY micDeviceWillChange)
    Q_PROPERTY(std::optional<InputLevels> micLevels READ micLevels WRITE setMicLevels NOTIFY micLevelsWillChange)
    Q_PROPERTY(std::optional<QString> micTestVerdict READ micTestVerdict WRITE setMicTestVerdict NOTIFY
                   micTestVerdictWillChange)
    Q_PROPERTY(bool reduceNoise READ reduceNoise WRITE setReduceNoise NOTIFY reduceNoiseWillChange)
    Q_PROPERTY(bool backupAvailable READ backupAvailable WRITE setBackupAvailable NOTIFY backupAvailableWillChange)
    Q_PROPERTY(bool backupAuto READ backupAuto WRITE setBackupAuto NOTIFY backupAutoWillChange)
    Q_PROPERTY(bool backupRecordings READ backupRecordings WRITE setBackupRecordings NOTIFY backupRecordingsWillChange)
    Q_PROPERTY(QString backupSummary READ backupSummary WRITE setBackupSummary NOTIFY backupSummaryWillChange)
    Q_PROPERTY(bool backupRunning READ backupRunning WRITE setBackupRunning NOTIFY backupRunningWillChange)
    Q_PROPERTY(std::optional<double> backupProgress READ backupProgress
        WRITE setBackupProgress NOTIFY backupProgressWillChange)
    Q_PROPERTY(bool voiceProcessing READ voiceProcessing WRITE setVoiceProcessing NOTIFY voiceProcessingWillChange)
    Q_PROPERTY(PillTheme pillTheme READ pillTheme WRITE setPillTheme NOTIFY pillThemeWillChange)
    Q_PROPERTY(QString micMode READ micMode WRITE setMicMode NOTIFY micModeWillChange)
    Q_PROPERTY(bool choosingMicMode READ choosingMicMode WRITE setChoosingMicMode NOTIFY choosingMicModeWillChange)
    Q_PROPERTY(QStringList micModeOthers READ micModeOthers WRITE setMicModeOthers NOTIFY micModeOthersWillChange)
    Q_PROPERTY(qint64 insightsCount READ insightsCount WRITE setInsightsCount NOTIFY insightsCountWillChange)
    Q_PROPERTY(QList<DiagnosticCheck> checks READ checks WRITE setChecks NOTIFY checksWillChange)
    Q_PROPERTY(qint64 problems READ problems WRITE setProblems NOTIFY problemsWillChange)
    Q_PROPERTY(bool menuIconHidden READ menuIconHidden WRITE setMenuIconHidden NOTIFY menuIconHiddenWillChange)
    Q_PROPERTY(QStringList lastErrors READ lastErrors WRITE setLastErrors NOTIFY lastErrorsWillChange)
    Q_PROPERTY(QString memoryText READ memoryText WRITE setMemoryText NOTIFY memoryTextWillChange)

public:
    using DictationBindings = QMap<DictationAction, Hotkey>;
    using ShortcutMap = QMap<QString, Shortcut>;
    using ModeShortcutMap = QMap<QString, ModeShortcut>;

    // The table of callbacks through which the windows ask for changes. Every
    // slot starts as a default that captures nothing, does nothing and gives the
    // neutral result. The number before each slot is its position, which the
    // wiring code refers to; 67 is not used.
    //
    // All slots run on the main thread. `saveGroqKey` is the one asynchronous
    // slot: it returns a task the caller awaits (the default one is already
    // finished), and takes its text by value because the coroutine outlives
    // the call.
    struct Actions {
        /*  0 */ std::function<void(bool)> setPaused = [](bool) {};
        /*  1 */ std::function<void(qint64)> setHistoryLimit = [](qint64) {};
        /*  2 */ std::function<void(HotKeyChoice)> setHotKey = [](HotKeyChoice) {};
        /*  3 */ std::function<void(bool)> setPasteDirectly = [](bool) {};
        /*  4 */ std::function<void()> allowPasting = [] {};
        /*  5 */ std::function<void(bool)> setLaunchAtLogin = [](bool) {};
        /*  6 */ std::function<void(AppearanceChoice)> setAppearance = [](AppearanceChoice) {};
        /*  7 */ std::function<void()> copyLinkCode = [] {};
        /*  8 */ std::function<void()> showLink = [] {};
        /*  9 */ std::function<void()> unlink = [] {};
        /* 10 */ std::function<void()> clearHistory = [] {};
        /* 11 */ std::function<void(qint64 days)> clearImages = [](qint64) {};
        /* 12 */ std::function<void()> syncNow = [] {};
        /* 13 */ std::function<void()> openHistory = [] {};
        // The message to show, none when linking worked.
        /* 14 */ std::function<std::optional<QString>(const QString& code)> link =
            [](const QString&) -> std::optional<QString> { return std::nullopt; };
        /* 15 */ std::function<bool(const QString& code)> replacesLink = [](const QString&) { return false; };
        /* 16 */ std::function<void()> closeLink = [] {};
        /* 17 */ std::function<void(bool)> setUseOriginal = [](bool) {};
        /* 18 */ std::function<void()> checkVoice = [] {};
        /* 19 */ std::function<void()> downloadVoice = [] {};
        /* 20 */ std::function<void()> requestMicrophone = [] {};
        /* 21 */ std::function<void()> openMicrophoneSettings = [] {};
        /* 22 */ std::function<void(DictationAction, const std::optional<Hotkey>&)> setDictationShortcut =
            [](DictationAction, const std::optional<Hotkey>&) {};
        /* 23 */ std::function<void(AfterDictating)> setAfterDictating = [](AfterDictating) {};
        /* 24 */ std::function<void(bool)> setSendDictations = [](bool) {};
        /* 25 */ std::function<void(bool)> setSoundsOn = [](bool) {};
        /* 26 */ std::function<void(double)> setSoundVolume = [](double) {};
        /* 27 */ std::function<void(bool)> setInsertedTick = [](bool) {};
        // Cue numbers: 0 start, 1 stop, 2 cancel, 3 inserted.
        /* 28 */ std::function<void(qint64 cue)> previewSound = [](qint64) {};
        /* 29 */ std::function<void(bool)> setKeepModelReady = [](bool) {};
        /* 30 */ std::function<void(qint64 minutes)> setUnloadAfterMinutes = [](qint64) {};
        /* 31 */ std::function<void()> showDictations = [] {};
        /* 32 */ std::function<void()> clearDictations = [] {};
        /* 33 */ std::function<void(DictationRetention)> setDictationRetention = [](DictationRetention) {};
        /* 34 */ std::function<void(const std::optional<QString>& replacing, const QString& word,
                                    const QStringList& heardAs)>
            saveWord = [](const std::optional<QString>&, const QString&, const QStringList&) {};
        /* 35 */ std::function<void(const QString& word)> removeWord = [](const QString&) {};
        /* 36 */ std::function<void(bool)> setHelpTrain = [](bool) {};
        /* 37 */ std::function<void(SayItModel&)> prepareSayIt = [](SayItModel&) {};
        // The error text, none when the key was saved.
        /* 38 */ std::function<QCoro::Task<std::optional<QString>>(QString key)> saveGroqKey =
            [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        /* 39 */ std::function<void()> removeGroqKey = [] {};
        /* 40 */ std::function<void(bool)> setSmartDictation = [](bool) {};
        /* 41 */ std::function<void(const std::optional<Shortcut>&)> setRewriteShortcut =
            [](const std::optional<Shortcut>&) {};
        /* 42 */ std::function<void(const QString& styleID, const std::optional<Shortcut>&)> setProfileShortcut =
            [](const QString&, const std::optional<Shortcut>&) {};
        /* 43 */ std::function<void(const QString& modeID, const std::optional<Shortcut>&)> setStyleShortcut =
            [](const QString&, const std::optional<Shortcut>&) {};
        /* 44 */ std::function<void(const QString& modeID)> selectMode = [](const QString&) {};
        /* 45 */ std::function<void(const DictationMode&)> saveMode = [](const DictationMode&) {};
        /* 46 */ std::function<void(const QString& modeID)> deleteMode = [](const QString&) {};
        /* 47 */ std::function<void()> restoreModes = [] {};
        /* 48 */ std::function<void(const QString& modeID, const std::optional<ModeShortcut>&)> setModeShortcut =
            [](const QString&, const std::optional<ModeShortcut>&) {};
        /* 49 */ std::function<void(bool)> setAutoSwitchModes = [](bool) {};
        /* 50 */ std::function<void(const QString& styleID, bool used)> setProfileMode = [](const QString&, bool) {};
        /* 51 */ std::function<void(PolishWith)> setPolishWith = [](PolishWith) {};
        /* 52 */ std::function<void(const QString& modelID)> setLocalModel = [](const QString&) {};
        /* 53 */ std::function<void()> downloadLocalModel = [] {};
        /* 54 */ std::function<void()> removeLocalModel = [] {};
        /* 55 */ std::function<void()> openInsights = [] {};
        /* 56 */ std::function<void()> runChecks = [] {};
        /* 57 */ std::function<void(const QString& checkID)> fixCheck = [](const QString&) {};
        /* 58 */ std::function<void()> exportLogs = [] {};
        /* 59 */ std::function<void()> freeMemory = [] {};
        /* 60 */ std::function<void()> toggleDictation = [] {};
        /* 61 */ std::function<void()> transcribeFile = [] {};
        /* 62 */ std::function<void(SettingsPage)> openSettingsPage = [](SettingsPage) {};
        /* 63 */ std::function<void()> quit = [] {};
        /* 64 */ std::function<void()> clearInsights = [] {};
        /* 65 */ std::function<void()> checkForUpdates = [] {};
        /* 66 */ std::function<void(bool)> setReduceNoise = [](bool) {};
        /* 68 */ std::function<void(bool)> setBackupAuto = [](bool) {};
        /* 69 */ std::function<void(bool)> setBackupRecordings = [](bool) {};
        /* 70 */ std::function<void()> backUpNow = [] {};
        /* 71 */ std::function<void()> restoreBackup = [] {};
        /* 72 */ std::function<void(bool)> setVoiceProcessing = [](bool) {};
        /* 73 */ std::function<void(PillTheme)> setPillTheme = [](PillTheme) {};
        /* 74 */ std::function<void()> chooseMicMode = [] {};
        /* 75 */ std::function<void()> testMicrophone = [] {};
        /* 76 */ std::function<void()> stopMicTest = [] {};
    };

    // Reads the version and build of the program's own bundle information.
    explicit AppState(QObject* parent = nullptr);
    // Takes the version and build from the given bundle, which is read during construction only
    // and may be destroyed afterwards.
    explicit AppState(const BundleInfo& bundle, QObject* parent = nullptr);
    // Doesn't delete the account model. Callables obtained from `forwarding` and the bindings stay
    // callable afterwards and give neutral results.
    ~AppState() override;

    // The bundle's version text, only from a bundle of this application
    // (identifier beginning "app.pemzo.") that holds one as text.
    // The version shown when the bundle names none.
    static inline const QString developmentBuild = QStringLiteral("development build");
    // Gives none for a foreign bundle as well as for a missing or non-text entry. The fallback
    // above is not applied here.
    static std::optional<QString> bundleVersion(const BundleInfo& bundle);
    // Follows the same rules as `bundleVersion`, but no fallback text exists for it, so none
    // reaches the reader of `build()`.
    static std::optional<QString> bundleBuild(const BundleInfo& bundle);
    // The history sizes the settings offer: the standard ones, with `current`
    // put in its place when it is not one of them.
    static QList<qint64> historyLimits(qint64 current);

    // Always has a value to show, because the constructor replaces a missing version with
    // `developmentBuild`.
    QString version() const { return m_version; }
    // Can be none, even when `version()` holds a real version; a window has to be able to leave
    // the build out.
    std::optional<QString> build() const { return m_build; }

    // The account page's model, present only in the public edition; not owned.
    AccountModel* account() const { return m_account; }
    // Kept as a weak pointer, so `account()` turns null by itself when the model is destroyed. No
    // signal goes out, so set it before the windows that read it are built, or tell them
    // separately.
    void setAccount(AccountModel* account) { m_account = account; }

    // The table callers read a slot from at the moment they call it. Storing
    // a whole table replaces every slot; a single slot can be installed in place
    // through the non-const reference.
    Actions& actions() { return m_actions; }
    // A std::function can be called through a const reference but not assigned, so this overload
    // lets readers run slots without being able to replace them.
    const Actions& actions() const { return m_actions; }
    // Start from a default `Actions` and fill in slots, as one left as an empty std::function
    // throws when called. Don't store a table from inside a running slot that still needs its
    // captures: the assignment destroys the callable being executed.
    void setActions(Actions actions) { m_actions = std::move(actions); }

    // A slot that runs whatever `slot` holds in this state's table when it is
    // called, so an installed slot can call another one without keeping a copy
    // that a later table would leave behind. Holds the state weakly: once it is
    // gone the slot does nothing and gives the neutral result.
    template <typename R, typename... Args>
    std::function<R(Args...)> forwarding(std::function<R(Args...)> Actions::*slot);

    // The switch that shares the clipboard with the phone: reads as the negation
    // of `paused`, and writing it calls `setPaused` without touching the field,
    // which follows when the controller refreshes.
    Binding<bool> sharing();

    // The two-way value a settings control shows: reading gives the field;
    // writing calls `slot` as the table holds it at that moment and writes
    // nothing itself, so the control shows the field once the slot's owner
    // writes it back, refused or corrected as the case may be.
    template <typename Getter, typename Arg>
    auto binding(Getter field, std::function<void(Arg)> Actions::*slot);

    // Getters of class types return a reference into the state, so a reference kept across a
    // setter call shows the new value afterwards. Copy the result if the old one is needed later.
    const StatusLine& status() const { return m_status; }
    // None and a text are separate states, and a move between them is announced like any other
    // change.
    const std::optional<QString>& phoneLine() const { return m_phoneLine; }
    bool linked() const { return m_linked; }
    // The one stored flag behind `sharing()`, which shows its opposite. Keeping a second flag for
    // sharing would let the two disagree.
    bool paused() const { return m_paused; }
    const std::optional<QString>& server() const { return m_server; }
    qint64 clipCount() const { return m_clipCount; }
    qint64 pinnedCount() const { return m_pinnedCount; }
    // May hold a number outside the standard sizes, so pass it to `historyLimits` to get a list
    // that is sure to contain it.
    qint64 historyLimit() const { return m_historyLimit; }
    const QString& historyDiskSize() const { return m_historyDiskSize; }
    qint64 imageCount() const { return m_imageCount; }
    HotKeyChoice hotKey() const { return m_hotKey; }
    bool pasteDirectly() const { return m_pasteDirectly; }
    bool accessibilityAllowed() const { return m_accessibilityAllowed; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    AppearanceChoice appearance() const { return m_appearance; }
    SettingsPage settingsPage() const { return m_settingsPage; }
    bool canUpdate() const { return m_canUpdate; }
    bool dictating() const { return m_dictating; }
    const QString& voiceModel() const { return m_voiceModel; }
    const std::optional<QString>& voiceGain() const { return m_voiceGain; }
    const QString& voiceDetail() const { return m_voiceDetail; }
    const std::optional<QString>& voiceStatus() const { return m_voiceStatus; }
    // Test for a value before using it: none means there is no progress to show, while 0.0 is
    // progress that stands at the start.
    const std::optional<double>& voiceProgress() const { return m_voiceProgress; }
    bool voiceFailed() const { return m_voiceFailed; }
    // Why the original model couldn't be fetched while a trained version is in use.
    const std::optional<QString>& originalProblem() const { return m_originalProblem; }
    bool voiceUseOriginal() const { return m_voiceUseOriginal; }
    bool voiceHasVersion() const { return m_voiceHasVersion; }
    bool voiceReady() const { return m_voiceReady; }
    // Has three answers. Testing the optional alone asks whether the answer is known, not whether
    // the microphone is allowed; read the bool inside for that.
    const std::optional<bool>& micAllowed() const { return m_micAllowed; }
    // A map has one entry per action, so an action has at most one hotkey here. Nothing stops two
    // actions from holding equal hotkeys, since only the keys are unique.
    const DictationBindings& dictationBindings() const { return m_dictationBindings; }
    // A set has no stable order, so sort the actions or walk a fixed list of them when showing
    // them.
    const QSet<DictationAction>& takenShortcuts() const { return m_takenShortcuts; }
    // Shortcuts of a modifier key alone that the layout makes AltGr.
    const QSet<DictationAction>& levelShiftShortcuts() const { return m_levelShiftShortcuts; }
    AfterDictating afterDictating() const { return m_afterDictating; }
    bool sendDictations() const { return m_sendDictations; }
    bool soundsOn() const { return m_soundsOn; }
    double soundVolume() const { return m_soundVolume; }
    bool insertedTick() const { return m_insertedTick; }
    bool keepModelReady() const { return m_keepModelReady; }
    // Counted in minutes, as in the slot `setUnloadAfterMinutes`; convert it before giving it to a
    // timer that counts in milliseconds.
    qint64 unloadAfterMinutes() const { return m_unloadAfterMinutes; }
    bool keysWatched() const { return m_keysWatched; }
    const std::optional<QString>& secureInputApp() const { return m_secureInputApp; }
    qint64 dictationCount() const { return m_dictationCount; }
    DictationRetention dictationRetention() const { return m_dictationRetention; }
    const QList<WordRow>& words() const { return m_words; }
    bool helpTrain() const { return m_helpTrain; }
    const QString& recordingsSize() const { return m_recordingsSize; }
    const std::optional<QString>& voiceProblem() const { return m_voiceProblem; }
    const QString& aiSource() const { return m_aiSource; }
    bool aiFromPhone() const { return m_aiFromPhone; }
    const std::optional<QString>& aiKey() const { return m_aiKey; }
    bool aiKeyOnMac() const { return m_aiKeyOnMac; }
    const QString& aiModel() const { return m_aiModel; }
    const QList<AIProfile>& aiProfiles() const { return m_aiProfiles; }
    qint64 aiWords() const { return m_aiWords; }
    bool smartDictation() const { return m_smartDictation; }
    const QString& smartDictationNote() const { return m_smartDictationNote; }
    const std::optional<Shortcut>& rewriteShortcut() const { return m_rewriteShortcut; }
    // Looking up a missing key with `value()` gives a default-made shortcut that looks like a
    // stored one. Use `contains` or `find` when the difference matters.
    const ShortcutMap& profileShortcuts() const { return m_profileShortcuts; }
    const ShortcutMap& styleShortcuts() const { return m_styleShortcuts; }
    const QList<DictationMode>& modes() const { return m_modes; }
    // Refers to an entry of `modes()` by its ID, not by position, so reordering the list leaves
    // the choice intact. The class doesn't check that the ID is in the list, so a search has to
    // cope with finding nothing.
    const QString& selectedModeID() const { return m_selectedModeID; }
    const ModeShortcutMap& modeShortcuts() const { return m_modeShortcuts; }
    bool autoSwitchModes() const { return m_autoSwitchModes; }
    const QList<PhoneProfileRow>& phoneProfiles() const { return m_phoneProfiles; }
    PolishWith polishWith() const { return m_polishWith; }
    // The ID, name, status, progress, readiness and size of the local model are separate fields
    // with separate signals. Read together from inside one of those signals, they can be a mix of
    // old and new.
    const QString& localModelID() const { return m_localModelID; }
    const QString& localModelName() const { return m_localModelName; }
    const QString& localModelStatus() const { return m_localModelStatus; }
    const std::optional<double>& localModelProgress() const { return m_localModelProgress; }
    bool localModelReady() const { return m_localModelReady; }
    const QString& localModelSize() const { return m_localModelSize; }
    const QString& voiceModelsSize() const { return m_voiceModelsSize; }
    const QString& micDevice() const { return m_micDevice; }
    // None when no microphone test is delivering levels. For a result that remains after the test,
    // read `lastMicTest()`.
    const std::optional<InputLevels>& micLevels() const { return m_micLevels; }
    // The running microphone test's levels, or the last one's once it ended;
    // none before the first test. Follows micLevels.
    const std::optional<InputLevels>& lastMicTest() const { return m_lastMicTest; }
    // Why the last microphone test couldn't run; none once one runs.
    const std::optional<QString>& micTestVerdict() const { return m_micTestVerdict; }
    bool reduceNoise() const { return m_reduceNoise; }
    bool backupAvailable() const { return m_backupAvailable; }
    bool backupAuto() const { return m_backupAuto; }
    bool backupRecordings() const { return m_backupRecordings; }
    const QString& backupSummary() const { return m_backupSummary; }
    bool backupRunning() const { return m_backupRunning; }
    const std::optional<double>& backupProgress() const { return m_backupProgress; }
    bool voiceProcessing() const { return m_voiceProcessing; }
    PillTheme pillTheme() const { return m_pillTheme; }
    const QString& micMode() const { return m_micMode; }
    bool choosingMicMode() const { return m_choosingMicMode; }
    const QStringList& micModeOthers() const { return m_micModeOthers; }
    qint64 insightsCount() const { return m_insightsCount; }
    const QList<DiagnosticCheck>& checks() const { return m_checks; }
    // Set on its own and not counted from `checks()`, so it agrees with that list only once both
    // have been written.
    qint64 problems() const { return m_problems; }
    bool menuIconHidden() const { return m_menuIconHidden; }
    const QStringList& lastErrors() const { return m_lastErrors; }
    const QString& memoryText() const { return m_memoryText; }

    // The setters store what they are given: they neither clamp numbers nor adjust related fields.
    // A caller updating several fields produces a separate announcement for each one that differs,
    // in the order of its calls.
    void setStatus(const StatusLine& value);
    void setPhoneLine(const std::optional<QString>& value);
    void setLinked(bool value);
    // Calling this from a window would change the display without pausing anything. Windows use
    // `actions().setPaused`, or write to `sharing()`.
    void setPaused(bool value);
    void setServer(const std::optional<QString>& value);
    void setClipCount(qint64 value);
    void setPinnedCount(qint64 value);
    // Records the limit that is in force; it trims no history. The slot of the same name in
    // `Actions` is the request for a new limit.
    void setHistoryLimit(qint64 value);
    void setHistoryDiskSize(const QString& value);
    void setImageCount(qint64 value);
    void setHotKey(HotKeyChoice value);
    void setPasteDirectly(bool value);
    void setAccessibilityAllowed(bool value);
    void setLaunchAtLogin(bool value);
    void setAppearance(AppearanceChoice value);
    void setSettingsPage(SettingsPage value);
    void setCanUpdate(bool value);
    void setDictating(bool value);
    void setVoiceModel(const QString& value);
    void setVoiceGain(const std::optional<QString>& value);
    void setVoiceDetail(const QString& value);
    void setVoiceStatus(const std::optional<QString>& value);
    void setVoiceProgress(const std::optional<double>& value);
    void setVoiceFailed(bool value);
    void setOriginalProblem(const std::optional<QString>& value);
    void setVoiceUseOriginal(bool value);
    void setVoiceHasVersion(bool value);
    void setVoiceReady(bool value);
    void setMicAllowed(const std::optional<bool>& value);
    void setDictationBindings(const DictationBindings& value);
    void setTakenShortcuts(const QSet<DictationAction>& value);
    void setLevelShiftShortcuts(const QSet<DictationAction>& value);
    void setAfterDictating(AfterDictating value);
    void setSendDictations(bool value);
    void setSoundsOn(bool value);
    // No range is enforced, so limit the number before calling. A NaN never equals itself and
    // would be announced on each call.
    void setSoundVolume(double value);
    void setInsertedTick(bool value);
    void setKeepModelReady(bool value);
    void setUnloadAfterMinutes(qint64 value);
    void setKeysWatched(bool value);
    void setSecureInputApp(const std::optional<QString>& value);
    void setDictationCount(qint64 value);
    void setDictationRetention(DictationRetention value);
    void setWords(const QList<WordRow>& value);
    void setHelpTrain(bool value);
    void setRecordingsSize(const QString& value);
    void setVoiceProblem(const std::optional<QString>& value);
    void setAiSource(const QString& value);
    void setAiFromPhone(bool value);
    void setAiKey(const std::optional<QString>& value);
    void setAiKeyOnMac(bool value);
    void setAiModel(const QString& value);
    void setAiProfiles(const QList<AIProfile>& value);
    void setAiWords(qint64 value);
    void setSmartDictation(bool value);
    void setSmartDictationNote(const QString& value);
    void setRewriteShortcut(const std::optional<Shortcut>& value);
    void setProfileShortcuts(const ShortcutMap& value);
    void setStyleShortcuts(const ShortcutMap& value);
    // When the list and the selection change together, the two calls announce separately. Between
    // them a reader can find a selected ID that isn't in the list.
    void setModes(const QList<DictationMode>& value);
    void setSelectedModeID(const QString& value);
    void setModeShortcuts(const ModeShortcutMap& value);
    void setAutoSwitchModes(bool value);
    void setPhoneProfiles(const QList<PhoneProfileRow>& value);
    void setPolishWith(PolishWith value);
    void setLocalModelID(const QString& value);
    void setLocalModelName(const QString& value);
    void setLocalModelStatus(const QString& value);
    // Pass none, not 0.0 or 1.0, to say that there is no progress to show.
    void setLocalModelProgress(const std::optional<double>& value);
    void setLocalModelReady(bool value);
    void setLocalModelSize(const QString& value);
    void setVoiceModelsSize(const QString& value);
    void setMicDevice(const QString& value);
    // Also feeds `lastMicTest()`: real levels replace it and none leaves it as it is. No other
    // method writes that field.
    void setMicLevels(const std::optional<InputLevels>& value);
    void setMicTestVerdict(const std::optional<QString>& value);
    void setReduceNoise(bool value);
    void setBackupAvailable(bool value);
    void setBackupAuto(bool value);
    void setBackupRecordings(bool value);
    void setBackupSummary(const QString& value);
    void setBackupRunning(bool value);
    void setBackupProgress(const std::optional<double>& value);
    void setVoiceProcessing(bool value);
    void setPillTheme(PillTheme value);
    void setMicMode(const QString& value);
    void setChoosingMicMode(bool value);
    void setMicModeOthers(const QStringList& value);
    void setInsightsCount(qint64 value);
    void setChecks(const QList<DiagnosticCheck>& value);
    void setProblems(qint64 value);
    void setMenuIconHidden(bool value);
    void setLastErrors(const QStringList& value);
    void setMemoryText(const QString& value);

Q_SIGNALS:
    // Says neither which field changes nor what it becomes, and is sent once per changed field: a
    // refresh that alters three fields sends it three times. A listener that redraws everything
    // does well to wait until control returns to the event loop, when the new values are in place.
    void objectWillChange();
    // Like the other field signals, it carries the value about to be stored. Take the new value
    // from the argument, because the getter still gives the old one while directly connected slots
    // run.
    void statusWillChange(const StatusLine& value);
    void phoneLineWillChange(const std::optional<QString>& value);
    void linkedWillChange(bool value);
    // Covers `sharing()` too, which has no signal of its own. A control that shows sharing has to
    // negate the argument.
    void pausedWillChange(bool value);
    void serverWillChange(const std::optional<QString>& value);
    void clipCountWillChange(qint64 value);
    void pinnedCountWillChange(qint64 value);
    // The list from `historyLimits` depends on this value as well, so an open menu of sizes should
    // be rebuilt from the argument.
    void historyLimitWillChange(qint64 value);
    void historyDiskSizeWillChange(const QString& value);
    void imageCountWillChange(qint64 value);
    void hotKeyWillChange(HotKeyChoice value);
    void pasteDirectlyWillChange(bool value);
    void accessibilityAllowedWillChange(bool value);
    void launchAtLoginWillChange(bool value);
    void appearanceWillChange(AppearanceChoice value);
    void settingsPageWillChange(SettingsPage value);
    void canUpdateWillChange(bool value);
    void dictatingWillChange(bool value);
    void voiceModelWillChange(const QString& value);
    void voiceGainWillChange(const std::optional<QString>& value);
    void voiceDetailWillChange(const QString& value);
    void voiceStatusWillChange(const std::optional<QString>& value);
    void voiceProgressWillChange(const std::optional<double>& value);
    void voiceFailedWillChange(bool value);
    void originalProblemWillChange(const std::optional<QString>& value);
    void voiceUseOriginalWillChange(bool value);
    void voiceHasVersionWillChange(bool value);
    void voiceReadyWillChange(bool value);
    // Sent when the answer becomes known as well as when it turns, so the argument needs the same
    // three-way reading as the getter.
    void micAllowedWillChange(const std::optional<bool>& value);
    void dictationBindingsWillChange(const DictationBindings& value);
    void takenShortcutsWillChange(const QSet<DictationAction>& value);
    void levelShiftShortcutsWillChange(const QSet<DictationAction>& value);
    void afterDictatingWillChange(AfterDictating value);
    void sendDictationsWillChange(bool value);
    void soundsOnWillChange(bool value);
    void soundVolumeWillChange(double value);
    void insertedTickWillChange(bool value);
    void keepModelReadyWillChange(bool value);
    void unloadAfterMinutesWillChange(qint64 value);
    void keysWatchedWillChange(bool value);
    void secureInputAppWillChange(const std::optional<QString>& value);
    void dictationCountWillChange(qint64 value);
    void dictationRetentionWillChange(DictationRetention value);
    void wordsWillChange(const QList<WordRow>& value);
    void helpTrainWillChange(bool value);
    void recordingsSizeWillChange(const QString& value);
    void voiceProblemWillChange(const std::optional<QString>& value);
    void aiSourceWillChange(const QString& value);
    void aiFromPhoneWillChange(bool value);
    void aiKeyWillChange(const std::optional<QString>& value);
    void aiKeyOnMacWillChange(bool value);
    void aiModelWillChange(const QString& value);
    void aiProfilesWillChange(const QList<AIProfile>& value);
    void aiWordsWillChange(qint64 value);
    void smartDictationWillChange(bool value);
    void smartDictationNoteWillChange(const QString& value);
    void rewriteShortcutWillChange(const std::optional<Shortcut>& value);
    void profileShortcutsWillChange(const ShortcutMap& value);
    void styleShortcutsWillChange(const ShortcutMap& value);
    // Sent while `selectedModeID()` may still belong to the old list; a listener shouldn't
    // conclude from this signal alone that the selection is gone.
    void modesWillChange(const QList<DictationMode>& value);
    void selectedModeIDWillChange(const QString& value);
    void modeShortcutsWillChange(const ModeShortcutMap& value);
    void autoSwitchModesWillChange(bool value);
    void phoneProfilesWillChange(const QList<PhoneProfileRow>& value);
    void polishWithWillChange(PolishWith value);
    void localModelIDWillChange(const QString& value);
    void localModelNameWillChange(const QString& value);
    void localModelStatusWillChange(const QString& value);
    // The change to none is the sign to take a progress display away. A listener that only handles
    // numbers would leave it standing.
    void localModelProgressWillChange(const std::optional<double>& value);
    void localModelReadyWillChange(bool value);
    void localModelSizeWillChange(const QString& value);
    void voiceModelsSizeWillChange(const QString& value);
    void micDeviceWillChange(const QString& value);
    // The only notice that `lastMicTest()` is about to change. With levels in the argument it will
    // take them; with none it keeps what it has.
    void micLevelsWillChange(const std::optional<InputLevels>& value);
    void micTestVerdictWillChange(const std::optional<QString>& value);
    void reduceNoiseWillChange(bool value);
    void backupAvailableWillChange(bool value);
    void backupAutoWillChange(bool value);
    void backupRecordingsWillChange(bool value);
    void backupSummaryWillChange(const QString& value);
    void backupRunningWillChange(bool value);
    void backupProgressWillChange(const std::optional<double>& value);
    void voiceProcessingWillChange(bool value);
    void pillThemeWillChange(PillTheme value);
    void micModeWillChange(const QString& value);
    void choosingMicModeWillChange(bool value);
    void micModeOthersWillChange(const QStringList& value);
    void insightsCountWillChange(qint64 value);
    // Comes separately from `problemsWillChange`, and the order of the two depends on which setter
    // is called first.
    void checksWillChange(const QList<DiagnosticCheck>& value);
    void problemsWillChange(qint64 value);
    void menuIconHiddenWillChange(bool value);
    void lastErrorsWillChange(const QStringList& value);
    void memoryTextWillChange(const QString& value);

private:
    // The body is in the source file beside the setters that use it. Calling it from inline or
    // template code in this header would leave other source files without a definition to link to.
    template <typename T, typename Signal>
    void assign(T& field, const T& value, Signal willChange);

    // Const, so it can only be filled in the constructor's initialiser list. That is what lets the
    // property be declared CONSTANT and do without a signal.
    const QString m_version;
    // Fixed at creation like the version, but keeps none when the bundle has no usable build
    // entry.
    const std::optional<QString> m_build;
    // Starts out null and becomes null again if the model is destroyed first, so readers have to
    // test it before use.
    QPointer<AccountModel> m_account;
    // Usable from the start: until the controller installs its own slots, the defaults take the
    // calls and do nothing.
    Actions m_actions;

    // The initial values from here on are what a window shows before the controller's first
    // refresh. A refresh that brings an equal value sends no signal, so a window has to read the
    // fields when it opens and can't wait to be told.
    StatusLine m_status;
    std::optional<QString> m_phoneLine;
    bool m_linked = false;
    // False at first, so `sharing()` reads as on until the controller says otherwise.
    bool m_paused = false;
    std::optional<QString> m_server;
    qint64 m_clipCount = 0;
    qint64 m_pinnedCount = 0;
    // Matches the smallest standard size in `historyLimits`, so the first list needs no extra
    // entry.
    qint64 m_historyLimit = 500;
    QString m_historyDiskSize;
    qint64 m_imageCount = 0;
    HotKeyChoice m_hotKey = HotKeyChoice::controlCommandV;
    // A wish, kept apart from the permission in the next field: it starts true while the
    // permission starts false, and neither setter changes the other.
    bool m_pasteDirectly = true;
    bool m_accessibilityAllowed = false;
    bool m_launchAtLogin = false;
    AppearanceChoice m_appearance = AppearanceChoice::system;
    SettingsPage m_settingsPage = SettingsPage::general;
    bool m_canUpdate = false;
    bool m_dictating = false;
    // Ready-made text for the user, shown as it stands until the first `setVoiceModel`.
    QString m_voiceModel = QStringLiteral("Not on this computer yet");
    std::optional<QString> m_voiceGain;
    QString m_voiceDetail;
    std::optional<QString> m_voiceStatus;
    // None from the start, so no progress is shown before there is some.
    std::optional<double> m_voiceProgress;
    bool m_voiceFailed = false;
    std::optional<QString> m_originalProblem;
    bool m_voiceUseOriginal = false;
    bool m_voiceHasVersion = false;
    bool m_voiceReady = false;
    // None until something reports the permission. Starting with false would show a refusal that
    // nobody has given.
    std::optional<bool> m_micAllowed;
    // Starts with the default keys, not an empty map, so a window opened early already lists
    // shortcuts.
    DictationBindings m_dictationBindings = DictationActions::defaults();
    QSet<DictationAction> m_takenShortcuts;
    QSet<DictationAction> m_levelShiftShortcuts;
    AfterDictating m_afterDictating = AfterDictating::pasteAndKeep;
    bool m_sendDictations = false;
    bool m_soundsOn = true;
    // Starts above zero although `m_soundsOn` decides separately whether there is sound, so
    // switching sounds off doesn't lose the chosen volume.
    double m_soundVolume = 0.6;
    bool m_insertedTick = false;
    bool m_keepModelReady = false;
    // Has a value even while `m_keepModelReady` is false; the two settings are stored
    // independently.
    qint64 m_unloadAfterMinutes = 5;
    bool m_keysWatched = false;
    std::optional<QString> m_secureInputApp;
    qint64 m_dictationCount = 0;
    // The underscore keeps the name clear of Qt's `forever` macro, which would otherwise replace
    // it before compilation.
    DictationRetention m_dictationRetention = DictationRetention::forever_;
    QList<WordRow> m_words;
    bool m_helpTrain = false;
    QString m_recordingsSize;
    std::optional<QString> m_voiceProblem;
    QString m_aiSource;
    bool m_aiFromPhone = false;
    std::optional<QString> m_aiKey;
    bool m_aiKeyOnMac = false;
    // Asks the settings type for its default instead of repeating the text here, so the two can't
    // drift apart.
    QString m_aiModel = AISettings::defaultModel();
    QList<AIProfile> m_aiProfiles = AIProfiles::defaults();
    qint64 m_aiWords = 0;
    bool m_smartDictation = false;
    QString m_smartDictationNote;
    // Starts with a shortcut in place. None is a state of its own, and storing it doesn't bring
    // this default back.
    std::optional<Shortcut> m_rewriteShortcut = Shortcut::rewriteDefault;
    ShortcutMap m_profileShortcuts;
    ShortcutMap m_styleShortcuts;
    // Begins with the built-in modes, so the selection below has a list to refer to before any
    // saved modes arrive.
    QList<DictationMode> m_modes = DictationMode::builtIn();
    // Takes the ID from the mode itself, so renaming that ID in one place is enough.
    QString m_selectedModeID = DictationMode::plain().id;
    ModeShortcutMap m_modeShortcuts;
    bool m_autoSwitchModes = false;
    QList<PhoneProfileRow> m_phoneProfiles;
    // `auto` is a C++ keyword, hence the underscore in the enumerator.
    PolishWith m_polishWith = PolishWith::auto_;
    // The ID, name and size text are taken from the same recommendation, so changing that
    // recommendation moves the three together. After that they are set one at a time, and a caller
    // switching models has to update each of them.
    QString m_localModelID = LocalLLM::recommended().id;
    QString m_localModelName = LocalLLM::recommended().name;
    QString m_localModelStatus;
    std::optional<double> m_localModelProgress;
    // False although a model is already named: naming the recommended model says nothing about its
    // being ready for use.
    bool m_localModelReady = false;
    QString m_localModelSize = LocalLLM::recommended().sizeText();
    QString m_voiceModelsSize;
    QString m_micDevice;
    std::optional<InputLevels> m_micLevels;
    std::optional<QString> m_micTestVerdict;
    // Has no setter, property or signal. It holds the last levels `setMicLevels` received that
    // weren't none, and once filled it never returns to none.
    std::optional<InputLevels> m_lastMicTest;
    bool m_reduceNoise = true;
    bool m_backupAvailable = false;
    // The preference starts on while `m_backupAvailable` starts off, so a reader that needs to
    // know whether automatic backups can run has to look at both.
    bool m_backupAuto = true;
    bool m_backupRecordings = false;
    QString m_backupSummary;
    bool m_backupRunning = false;
    std::optional<double> m_backupProgress;
    bool m_voiceProcessing = false;
    PillTheme m_pillTheme = PillTheme::paper;
    // Held as text and not as an enumeration, so comparisons depend on the exact spelling.
    QString m_micMode = QStringLiteral("Standard");
    bool m_choosingMicMode = false;
    QStringList m_micModeOthers;
    qint64 m_insightsCount = 0;
    QList<DiagnosticCheck> m_checks;
    // Zero at first, together with an empty list of checks. Zero therefore doesn't prove that
    // checks have run.
    qint64 m_problems = 0;
    bool m_menuIconHidden = false;
    QStringList m_lastErrors;
    QString m_memoryText;
};

namespace detail {

// The general case, chosen for result types that aren't tasks. A reference to a task or a const
// task also lands here, because the specialisation below matches the plain type only.
template <typename>
struct IsTask : std::false_type {};
// Takes the task apart to get at what it delivers. For `QCoro::Task<std::optional<QString>>`, the
// result of `saveGroqKey`, `Value` is `std::optional<QString>`.
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {
    using Value = T;
};

// The result a slot gives when there is nobody to do the work: nothing, R{},
// or for an asynchronous slot a task that has already finished with T{}.
template <typename R>
R neutralResult()
{
    // `if constexpr` discards the other branches for this `R`, which is needed because a void
    // function can't be compiled with a `return R{}` meant for values.
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (IsTask<R>::value) {
        // Calls a lambda that is itself a coroutine. It must stay free of captures: the lambda
        // object dies at the end of this statement, and a coroutine frame refers to captures
        // through it. The task starts running at the call and finishes at once, so awaiting it
        // doesn't wait.
        return []() -> R { co_return typename IsTask<R>::Value{}; }();
    } else {
        // Turns a slot type without a default value, such as one returning a reference, into a
        // readable compile error. With bool the result is false; with an optional it is none.
        static_assert(std::is_default_constructible_v<R>, "the neutral result is R{}");
        return R{};
    }
}

} // namespace detail

// `slot` names a position in the table, not the function held there now. `R` and `Args` come from
// its type: for `&Actions::link` they are an optional text and `const QString&`. Don't install the
// result at the position it names, or it will call itself without end.
template <typename R, typename... Args>
std::function<R(Args...)> AppState::forwarding(std::function<R(Args...)> Actions::*slot)
{
    // Captures just a weak pointer and a member pointer, so copies of the function keep neither
    // the state nor an old slot alive. The explicit return type makes each branch yield exactly
    // `R`.
    return [state = QPointer<AppState>(this), slot](Args... args) -> R {
        // The test and the call below are separate steps, which holds together because slots run
        // on the state's own thread, where nothing can destroy it in between.
        if (!state)
            return detail::neutralResult<R>();
        // Forwarding keeps each argument as its signature has it: the by-value key text of
        // `saveGroqKey` is moved along, while a const reference goes through without a copy. A
        // `return` with a void call is valid, so one line serves both kinds of slot.
        return (state->m_actions.*slot)(std::forward<Args>(args)...);
    };
}

// For example, `binding(&AppState::soundVolume, &Actions::setSoundVolume)` gives a binding of
// double. `T` is the getter's result without const or reference, so the binding hands out copies.
// Slots with two parameters don't fit the signature and are rejected at compile time. As the
// return type is deduced, callers need to see this body.
template <typename Getter, typename Arg>
auto AppState::binding(Getter field, std::function<void(Arg)> Actions::*slot)
{
    using T = std::remove_cvref_t<std::invoke_result_t<Getter, const AppState&>>;
    // Held weakly for the same reason as in `sharing`: the control may keep the binding after the
    // state has gone.
    const QPointer<AppState> state(this);
    // Reading a vanished state gives `T{}`, such as false, 0 or none, so `T` has to be
    // default-constructible. `std::invoke` lets `field` be a pointer to a getter or a lambda that
    // takes the state.
    return DivuBinding<T>{
        [state, field]() -> T { return state ? std::invoke(field, *state) : T{}; },
        [state, slot](const T& value) {
            // A write after the state has gone is dropped silently. Otherwise the value is passed
            // on even if it equals the field; the comparison is left to the setter that later
            // stores the outcome.
            if (state)
                (state->m_actions.*slot)(value);
        },
    };
}

} // namespace pemzo
