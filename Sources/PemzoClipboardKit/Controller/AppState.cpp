/*
 * Holds the values that the windows show and announces each change through one private template,
 * `assign`, which the setters call with their field, the new value and the field's signal. Control
 * runs from setter to comparison to signals to the write, so the order inside `assign` fixes what
 * listeners see for the whole class. The constructors fill in the version and build once, from a
 * bundle that has to belong to this application. `sharing` goes the other way: it carries a
 * control's wish into the callback table and leaves the field alone. `setMicLevels` does one thing
 * more than the other setters, keeping the last measured levels.
 */
#include "PemzoClipboardKit/Controller/AppState.h"

#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace pemzo {

namespace {

// The dot at the end is part of the test: "app.pemzo.mac" matches, while "app.pemzometer", which
// merely begins with the same letters, does not.
const QString bundlePrefix = QStringLiteral("app.pemzo.");

// Looks up one text entry, but only in a bundle whose identifier carries the application's prefix.
// A missing identifier, a foreign bundle, a missing key and an entry of another type all give
// none, so callers can't tell these cases apart.
std::optional<QString> ownBundleText(const BundleInfo& bundle, const QString& key)
{
    const std::optional<QString> identifier = bundle.identifier();
    // The identifier is checked before the key is read, because other programs use the same
    // standard keys. Without this check, running inside another program's bundle would show that
    // program's version as this one's.
    if (!identifier || !identifier->startsWith(bundlePrefix, Qt::CaseSensitive))
        return std::nullopt;
    const QJsonValue value = bundle.value(key);
    // A number or an array under the key counts as absent. `toString()` on such a value would give
    // a null string, which would then pass for a version that was found.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

// Delegates, so the program's own bundle goes through the same prefix check as one passed in by a
// caller.
AppState::AppState(QObject* parent) : AppState(BundleInfo::main(), parent) {}

// The bundle is read only here and isn't stored. The fallback text replaces a missing version but
// not one that is present, and the build gets no fallback: a bundle without one leaves `m_build`
// at none.
AppState::AppState(const BundleInfo& bundle, QObject* parent)
    : QObject(parent)
    , m_version(bundleVersion(bundle).value_or(developmentBuild))
    , m_build(bundleBuild(bundle))
{
}

// Destruction clears the weak pointers held by the values from `sharing`, `binding` and
// `forwarding`, so those may outlive the state. The account model is left alone.
AppState::~AppState() = default;

// Reads the version meant for people, such as "1.4.2". The development text isn't added here but
// in the constructor, so a caller can still see that there was none.
std::optional<QString> AppState::bundleVersion(const BundleInfo& bundle)
{
    return ownBundleText(bundle, QStringLiteral("CFBundleShortVersionString"));
}

// Reads the build entry, which is separate from the version: either can be present without the
// other.
std::optional<QString> AppState::bundleBuild(const BundleInfo& bundle)
{
    return ownBundleText(bundle, QStringLiteral("CFBundleVersion"));
}

// Gives the choices in ascending order and without duplicates. With `current` 3000 the result is
// 500, 2000, 3000, 10000, 50000 and the largest qint64; with 2000 it is the five standard values
// unchanged.
QList<qint64> AppState::historyLimits(qint64 current)
{
    QList<qint64> limits{500, 2000, 10000, 50000, std::numeric_limits<qint64>::max()};
    // Without this test a standard value would be listed twice. Sorting is needed only after an
    // append, as the literal list is already in order. No range is enforced: a zero or negative
    // `current` simply comes first.
    if (!limits.contains(current)) {
        limits.append(current);
        std::sort(limits.begin(), limits.end());
    }
    return limits;
}

// Builds a binding on `paused` first and then turns it round, so the callback table needs no slot
// of its own for sharing. Once the state is gone the inner binding reads false, which the inverted
// one shows as true, and writes are dropped.
Binding<bool> AppState::sharing()
{
    // Both lambdas copy this weak pointer instead of capturing `this`, since a control may keep
    // the binding longer than the state lives.
    const QPointer<AppState> state(this);
    Binding<bool> pausedBinding{
        [state] { return state && state->paused(); },
        [state](bool value) {
            // The slot is looked up at the moment of writing, so a table stored after the binding
            // was made is the one that gets called.
            if (state)
                state->actions().setPaused(value);
        },
    };
    return inverted(std::move(pausedBinding));
}

// The one path by which the announced fields change. `T` is deduced from both the field and the
// value, so the two types have to match exactly, and `T` needs `==` and copy assignment. A
// directly connected slot must not call the same setter with the same value: the field is still
// old at that point, so the comparison would let it through again without end.
template <typename T, typename Signal>
void AppState::assign(T& field, const T& value, Signal willChange)
{
    // Comparison is by whole value, so for lists, maps and sets this looks at the contents. For an
    // optional, none equals none, and none differs from a held zero or false.
    if (field == value)
        return;
    Q_EMIT objectWillChange();
    // `Q_EMIT` expands to nothing, which leaves a plain call through the member pointer; the
    // parentheses around `this->*willChange` are required by operator precedence.
    Q_EMIT(this->*willChange)(value);
    // The write comes last so that slots can compare the old field with the new value they are
    // given.
    field = value;
}

void AppState::setStatus(const StatusLine& value)
{
    assign(m_status, value, &AppState::statusWillChange);
}

void AppState::setPhoneLine(const std::optional<QString>& value)
{
    assign(m_phoneLine, value, &AppState::phoneLineWillChange);
}

void AppState::setLinked(bool value)
{
    assign(m_linked, value, &AppState::linkedWillChange);
}

// Records that the clipboard is paused and tells the listeners. It pauses nothing itself; that
// request goes through the slot of the same name in `Actions`.
void AppState::setPaused(bool value)
{
    assign(m_paused, value, &AppState::pausedWillChange);
}

void AppState::setServer(const std::optional<QString>& value)
{
    assign(m_server, value, &AppState::serverWillChange);
}

void AppState::setClipCount(qint64 value)
{
    assign(m_clipCount, value, &AppState::clipCountWillChange);
}

void AppState::setPinnedCount(qint64 value)
{
    assign(m_pinnedCount, value, &AppState::pinnedCountWillChange);
}

// Stores the number as given, without checking that it is one of the standard sizes.
// `historyLimits` makes room for an unusual one when the choices are listed.
void AppState::setHistoryLimit(qint64 value)
{
    assign(m_historyLimit, value, &AppState::historyLimitWillChange);
}

void AppState::setHistoryDiskSize(const QString& value)
{
    assign(m_historyDiskSize, value, &AppState::historyDiskSizeWillChange);
}

void AppState::setImageCount(qint64 value)
{
    assign(m_imageCount, value, &AppState::imageCountWillChange);
}

void AppState::setHotKey(HotKeyChoice value)
{
    assign(m_hotKey, value, &AppState::hotKeyWillChange);
}

void AppState::setPasteDirectly(bool value)
{
    assign(m_pasteDirectly, value, &AppState::pasteDirectlyWillChange);
}

void AppState::setAccessibilityAllowed(bool value)
{
    assign(m_accessibilityAllowed, value, &AppState::accessibilityAllowedWillChange);
}

void AppState::setLaunchAtLogin(bool value)
{
    assign(m_launchAtLogin, value, &AppState::launchAtLoginWillChange);
}

void AppState::setAppearance(AppearanceChoice value)
{
    assign(m_appearance, value, &AppState::appearanceWillChange);
}

void AppState::setSettingsPage(SettingsPage value)
{
    assign(m_settingsPage, value, &AppState::settingsPageWillChange);
}

void AppState::setCanUpdate(bool value)
{
    assign(m_canUpdate, value, &AppState::canUpdateWillChange);
}

void AppState::setDictating(bool value)
{
    assign(m_dictating, value, &AppState::dictatingWillChange);
}

void AppState::setVoiceModel(const QString& value)
{
    assign(m_voiceModel, value, &AppState::voiceModelWillChange);
}

void AppState::setVoiceGain(const std::optional<QString>& value)
{
    assign(m_voiceGain, value, &AppState::voiceGainWillChange);
}

void AppState::setVoiceDetail(const QString& value)
{
    assign(m_voiceDetail, value, &AppState::voiceDetailWillChange);
}

void AppState::setVoiceStatus(const std::optional<QString>& value)
{
    assign(m_voiceStatus, value, &AppState::voiceStatusWillChange);
}

// Going from none to 0.0 is a change and is announced, so a listener can tell work that has just
// begun from no work at all.
void AppState::setVoiceProgress(const std::optional<double>& value)
{
    assign(m_voiceProgress, value, &AppState::voiceProgressWillChange);
}

void AppState::setOriginalProblem(const std::optional<QString>& value)
{
    assign(m_originalProblem, value, &AppState::originalProblemWillChange);
}

void AppState::setVoiceFailed(bool value)
{
    assign(m_voiceFailed, value, &AppState::voiceFailedWillChange);
}

void AppState::setVoiceUseOriginal(bool value)
{
    assign(m_voiceUseOriginal, value, &AppState::voiceUseOriginalWillChange);
}

void AppState::setVoiceHasVersion(bool value)
{
    assign(m_voiceHasVersion, value, &AppState::voiceHasVersionWillChange);
}

void AppState::setVoiceReady(bool value)
{
    assign(m_voiceReady, value, &AppState::voiceReadyWillChange);
}

// Three states are kept apart: going from none to false is announced just like going from true to
// false.
void AppState::setMicAllowed(const std::optional<bool>& value)
{
    assign(m_micAllowed, value, &AppState::micAllowedWillChange);
}

void AppState::setDictationBindings(const DictationBindings& value)
{
    assign(m_dictationBindings, value, &AppState::dictationBindingsWillChange);
}

// Set comparison ignores order, so the same actions gathered in a different order send nothing.
void AppState::setTakenShortcuts(const QSet<DictationAction>& value)
{
    assign(m_takenShortcuts, value, &AppState::takenShortcutsWillChange);
}

void AppState::setLevelShiftShortcuts(const QSet<DictationAction>& value)
{
    assign(m_levelShiftShortcuts, value, &AppState::levelShiftShortcutsWillChange);
}

void AppState::setAfterDictating(AfterDictating value)
{
    assign(m_afterDictating, value, &AppState::afterDictatingWillChange);
}

void AppState::setSendDictations(bool value)
{
    assign(m_sendDictations, value, &AppState::sendDictationsWillChange);
}

void AppState::setSoundsOn(bool value)
{
    assign(m_soundsOn, value, &AppState::soundsOnWillChange);
}

// Doubles are compared exactly: 0.6 followed by 0.6 is silent, but the smallest rounding
// difference is announced.
void AppState::setSoundVolume(double value)
{
    assign(m_soundVolume, value, &AppState::soundVolumeWillChange);
}

void AppState::setInsertedTick(bool value)
{
    assign(m_insertedTick, value, &AppState::insertedTickWillChange);
}

void AppState::setKeepModelReady(bool value)
{
    assign(m_keepModelReady, value, &AppState::keepModelReadyWillChange);
}

void AppState::setUnloadAfterMinutes(qint64 value)
{
    assign(m_unloadAfterMinutes, value, &AppState::unloadAfterMinutesWillChange);
}

void AppState::setKeysWatched(bool value)
{
    assign(m_keysWatched, value, &AppState::keysWatchedWillChange);
}

void AppState::setSecureInputApp(const std::optional<QString>& value)
{
    assign(m_secureInputApp, value, &AppState::secureInputAppWillChange);
}

void AppState::setDictationCount(qint64 value)
{
    assign(m_dictationCount, value, &AppState::dictationCountWillChange);
}

void AppState::setDictationRetention(DictationRetention value)
{
    assign(m_dictationRetention, value, &AppState::dictationRetentionWillChange);
}

// Equality includes the order of the rows, so the same words sorted differently count as a change.
void AppState::setWords(const QList<WordRow>& value)
{
    assign(m_words, value, &AppState::wordsWillChange);
}

void AppState::setHelpTrain(bool value)
{
    assign(m_helpTrain, value, &AppState::helpTrainWillChange);
}

void AppState::setRecordingsSize(const QString& value)
{
    assign(m_recordingsSize, value, &AppState::recordingsSizeWillChange);
}

void AppState::setVoiceProblem(const std::optional<QString>& value)
{
    assign(m_voiceProblem, value, &AppState::voiceProblemWillChange);
}

void AppState::setAiSource(const QString& value)
{
    assign(m_aiSource, value, &AppState::aiSourceWillChange);
}

void AppState::setAiFromPhone(bool value)
{
    assign(m_aiFromPhone, value, &AppState::aiFromPhoneWillChange);
}

void AppState::setAiKey(const std::optional<QString>& value)
{
    assign(m_aiKey, value, &AppState::aiKeyWillChange);
}

void AppState::setAiKeyOnMac(bool value)
{
    assign(m_aiKeyOnMac, value, &AppState::aiKeyOnMacWillChange);
}

void AppState::setAiModel(const QString& value)
{
    assign(m_aiModel, value, &AppState::aiModelWillChange);
}

void AppState::setAiProfiles(const QList<AIProfile>& value)
{
    assign(m_aiProfiles, value, &AppState::aiProfilesWillChange);
}

void AppState::setAiWords(qint64 value)
{
    assign(m_aiWords, value, &AppState::aiWordsWillChange);
}

void AppState::setSmartDictation(bool value)
{
    assign(m_smartDictation, value, &AppState::smartDictationWillChange);
}

void AppState::setSmartDictationNote(const QString& value)
{
    assign(m_smartDictationNote, value, &AppState::smartDictationNoteWillChange);
}

void AppState::setRewriteShortcut(const std::optional<Shortcut>& value)
{
    assign(m_rewriteShortcut, value, &AppState::rewriteShortcutWillChange);
}

void AppState::setProfileShortcuts(const ShortcutMap& value)
{
    assign(m_profileShortcuts, value, &AppState::profileShortcutsWillChange);
}

void AppState::setStyleShortcuts(const ShortcutMap& value)
{
    assign(m_styleShortcuts, value, &AppState::styleShortcutsWillChange);
}

// Doesn't touch the selected mode. A caller that removes that mode from the list has to set a new
// `selectedModeID` as well.
void AppState::setModes(const QList<DictationMode>& value)
{
    assign(m_modes, value, &AppState::modesWillChange);
}

void AppState::setSelectedModeID(const QString& value)
{
    assign(m_selectedModeID, value, &AppState::selectedModeIDWillChange);
}

void AppState::setModeShortcuts(const ModeShortcutMap& value)
{
    assign(m_modeShortcuts, value, &AppState::modeShortcutsWillChange);
}

void AppState::setAutoSwitchModes(bool value)
{
    assign(m_autoSwitchModes, value, &AppState::autoSwitchModesWillChange);
}

void AppState::setPhoneProfiles(const QList<PhoneProfileRow>& value)
{
    assign(m_phoneProfiles, value, &AppState::phoneProfilesWillChange);
}

void AppState::setPolishWith(PolishWith value)
{
    assign(m_polishWith, value, &AppState::polishWithWillChange);
}

void AppState::setLocalModelID(const QString& value)
{
    assign(m_localModelID, value, &AppState::localModelIDWillChange);
}

void AppState::setLocalModelName(const QString& value)
{
    assign(m_localModelName, value, &AppState::localModelNameWillChange);
}

void AppState::setLocalModelStatus(const QString& value)
{
    assign(m_localModelStatus, value, &AppState::localModelStatusWillChange);
}

void AppState::setLocalModelProgress(const std::optional<double>& value)
{
    assign(m_localModelProgress, value, &AppState::localModelProgressWillChange);
}

void AppState::setLocalModelReady(bool value)
{
    assign(m_localModelReady, value, &AppState::localModelReadyWillChange);
}

void AppState::setLocalModelSize(const QString& value)
{
    assign(m_localModelSize, value, &AppState::localModelSizeWillChange);
}

void AppState::setVoiceModelsSize(const QString& value)
{
    assign(m_voiceModelsSize, value, &AppState::voiceModelsSizeWillChange);
}

void AppState::setMicTestVerdict(const std::optional<QString>& value)
{
    assign(m_micTestVerdict, value, &AppState::micTestVerdictWillChange);
}

void AppState::setMicDevice(const QString& value)
{
    assign(m_micDevice, value, &AppState::micDeviceWillChange);
}

// Given levels A, then B, then none, `micLevels` ends at none and `lastMicTest` at B. The second
// field has no signal of its own and is written after the first, so slots of `micLevelsWillChange`
// still see both old values.
void AppState::setMicLevels(const std::optional<InputLevels>& value)
{
    assign(m_micLevels, value, &AppState::micLevelsWillChange);
    // Tests whether there are levels at all, not how loud they are. Without it the none that ends
    // a test would wipe out the result meant to stay visible.
    if (value)
        m_lastMicTest = value;
}

void AppState::setReduceNoise(bool value)
{
    assign(m_reduceNoise, value, &AppState::reduceNoiseWillChange);
}

void AppState::setBackupAvailable(bool value)
{
    assign(m_backupAvailable, value, &AppState::backupAvailableWillChange);
}

void AppState::setBackupAuto(bool value)
{
    assign(m_backupAuto, value, &AppState::backupAutoWillChange);
}

void AppState::setBackupRecordings(bool value)
{
    assign(m_backupRecordings, value, &AppState::backupRecordingsWillChange);
}

void AppState::setBackupSummary(const QString& value)
{
    assign(m_backupSummary, value, &AppState::backupSummaryWillChange);
}

void AppState::setBackupRunning(bool value)
{
    assign(m_backupRunning, value, &AppState::backupRunningWillChange);
}

void AppState::setBackupProgress(const std::optional<double>& value)
{
    assign(m_backupProgress, value, &AppState::backupProgressWillChange);
}

void AppState::setVoiceProcessing(bool value)
{
    assign(m_voiceProcessing, value, &AppState::voiceProcessingWillChange);
}

void AppState::setPillTheme(PillTheme value)
{
    assign(m_pillTheme, value, &AppState::pillThemeWillChange);
}

void AppState::setMicMode(const QString& value)
{
    assign(m_micMode, value, &AppState::micModeWillChange);
}

void AppState::setChoosingMicMode(bool value)
{
    assign(m_choosingMicMode, value, &AppState::choosingMicModeWillChange);
}

void AppState::setMicModeOthers(const QStringList& value)
{
    assign(m_micModeOthers, value, &AppState::micModeOthersWillChange);
}

void AppState::setInsightsCount(qint64 value)
{
    assign(m_insightsCount, value, &AppState::insightsCountWillChange);
}

void AppState::setChecks(const QList<DiagnosticCheck>& value)
{
    assign(m_checks, value, &AppState::checksWillChange);
}

void AppState::setProblems(qint64 value)
{
    assign(m_problems, value, &AppState::problemsWillChange);
}

void AppState::setMenuIconHidden(bool value)
{
    assign(m_menuIconHidden, value, &AppState::menuIconHiddenWillChange);
}

// The texts are compared in order, so a new error that pushes the others down is announced even
// when the list keeps its length.
void AppState::setLastErrors(const QStringList& value)
{
    assign(m_lastErrors, value, &AppState::lastErrorsWillChange);
}

void AppState::setMemoryText(const QString& value)
{
    assign(m_memoryText, value, &AppState::memoryTextWillChange);
}
} // namespace pemzo
