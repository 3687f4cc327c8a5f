// The controller's modes, local-model and microphone side: the settings
// actions that make, choose, bind and delete dictation modes, the polishing
// choice, this computer's model and the microphone's test and mode, and the
// refreshes that show them.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Polish/LocalModelStatus.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoClipboardKit/Controller/Updater.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoVoice/Capture/MicMode.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace pemzo {

namespace {

// Holds the id exactly as the setLocalModel slot received it, even when no entry has that id.
const QString localModelKey = QStringLiteral("polish.localModel");
// AppControllerVoice.cpp spells this key and the voice-processing key again for refreshVoice, so a
// renamed key must change in both places or the page shows a value nobody writes.
const QString unloadAfterKey = QStringLiteral("dictation.unloadAfterMinutes");
const QString voiceProcessingKey = QStringLiteral("dictation.voiceProcessing");

// Counts in powers of 1000 with one decimal, in the user's locale: 1500000 bytes reads as 1.5 MB
// in an English one.
QString folderSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

// The change callbacks are wired along with the slots because several slots, such as saveMode and
// downloadLocalModel, don't refresh the state themselves and count on those callbacks to do it.
void AppController::wireModes(AppState::Actions& actions)
{
    wireModeCallbacks();
    wireModeSlots(actions);
    wireLocalModelSlots(actions);
    wireMicrophoneSlots(actions);
    wireInsightsSlots(actions);
    wireDiagnostics(actions);
}

// The stored idle minutes are clamped before they are narrowed to int: 0 becomes 1, 5 stays 5, and
// 3000000000 becomes the largest int instead of overflowing the cast.
void AppController::wireModeCallbacks()
{
    QPointer<AppController> weak(this);
    // 1. A mode's or a style's change reaches both key sets and the pages.
    m_voice->modes().onChange = [weak] {
        if (!weak)
            return;
        // Both key sets take the change before refreshModes runs, since that reads the style
        // shortcuts back from the rewrite controller.
        weak->m_voice->applyBindings();
        weak->m_rewrite->registerKeys();
        weak->refreshModes();
    };
    // 2.
    m_localModel->onChange = [weak] {
        if (weak)
            weak->refreshLocalModel();
    };
    // 3. Later changes come through the unload-minutes action.
    m_localModel->setIdleMinutes(
        int(std::clamp<qint64>(m_defaults.integer(unloadAfterKey), 1, std::numeric_limits<int>::max())));
}

void AppController::wireModeSlots(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    // The store-only slots need nothing of this controller.
    QPointer<ModeStore> modes(&m_voice->modes());

    /* 43 */ actions.setStyleShortcut = [modes, weak](const QString& modeID, const std::optional<Shortcut>& shortcut) {
        if (!modes || !weak)
            return;
        // The id is looked up when the slot runs, not when it is wired, so a mode deleted in the
        // meantime ends the call without touching any shortcut.
        const std::optional<DictationMode> mode = modes->mode(modeID);
        if (!mode)
            return;
        weak->m_rewrite->setShortcut(shortcut, *mode);
        weak->refreshModes();
        weak->refreshAI();
    };
    /* 44 */ actions.selectMode = [modes, weak](const QString& modeID) {
        if (!modes)
            return;
        // Selecting a mode refreshes the state here, as setAutoSwitchModes does too, because
        // neither is among the slots that rely on the store's callback.
        modes->setSelectedID(modeID);
        if (weak)
            weak->refreshModes();
    };
    // 45-48 and 50 refresh through the store's change callback.
    /* 45 */ actions.saveMode = [modes](const DictationMode& mode) {
        if (modes)
            modes->save(mode);
    };
    /* 46 */ actions.deleteMode = [modes](const QString& modeID) {
        if (modes)
            modes->deleteMode(modeID);
    };
    /* 47 */ actions.restoreModes = [modes] {
        if (modes)
            modes->restoreBuiltIns();
    };
    /* 48 */ actions.setModeShortcut = [modes](const QString& modeID, const std::optional<ModeShortcut>& shortcut) {
        if (modes)
            modes->setShortcut(shortcut, modeID);
    };
    /* 49 */ actions.setAutoSwitchModes = [modes, weak](bool on) {
        if (!modes)
            return;
        modes->setAutoSwitch(on);
        if (weak)
            weak->refreshModes();
    };
    /* 50 */ actions.setProfileMode = [modes](const QString& styleID, bool used) {
        if (modes)
            modes->setProfile(styleID, used);
    };
    /* 51 */ actions.setPolishWith = [weak](PolishWith with) {
        if (!weak)
            return;
        // The polisher keeps this choice, not the mode store, so the refresh is asked for here;
        // refreshModes then reads the setting back from the polisher.
        weak->m_polisher->setSetting(with);
        weak->refreshModes();
    };
}

void AppController::wireLocalModelSlots(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    /* 52 */ actions.setLocalModel = [weak](const QString& modelID) {
        if (!weak)
            return;
        // An id no entry has gives the recommended model, but is stored as it came.
        weak->m_localModel->use(LocalLLM::named(modelID));
        weak->m_defaults.set(localModelKey, modelID);
        weak->refreshLocalModel();
    };
    /* 53 */ actions.downloadLocalModel = [weak] {
        // Its progress comes through the model's change callback.
        if (weak)
            weak->m_localModel->download();
    };
    /* 54 */ actions.removeLocalModel = [weak] {
        if (!weak)
            return;
        // The refresh follows the removal because refreshLocalModel looks for the model file on
        // disk again, and readiness depends on what it finds.
        weak->m_localModel->remove();
        weak->refreshLocalModel();
    };
}

void AppController::wireMicrophoneSlots(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    // Without an update framework (always, here) the updater does nothing.
    /* 65 */ actions.checkForUpdates = [weak] {
        if (weak)
            weak->m_updater->checkForUpdates();
    };
    /* 66 */ actions.setReduceNoise = [weak](bool on) {
        if (!weak)
            return;
        weak->m_voice->setReduceNoise(on);
        weak->refreshVoice();
    };
    /* 72 */ actions.setVoiceProcessing = [weak](bool on) {
        if (!weak)
            return;
        // Stored before the refresh, because refreshVoice shows this switch from the settings and
        // not from the capture; the capture has to be told separately.
        weak->m_defaults.set(voiceProcessingKey, on);
        weak->m_voice->capture().setVoiceProcessing(on);
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 73 */ actions.setPillTheme = [weak](PillTheme theme) {
        if (!weak)
            return;
        weak->m_voice->setPillTheme(theme);
        weak->refreshVoice();
    };
    /* 74 */ actions.chooseMicMode = [weak] {
        if (!weak)
            return;
        // Denied and undetermined both end here with a request. The chooser isn't opened by a
        // later grant, so the user has to choose the action again.
        if (weak->m_voice->permission() != AudioCapture::Permission::granted) {
            weak->m_voice->requestMicrophone();
            return;
        }
        weak->chooseMicMode();
    };
    /* 75 */ actions.testMicrophone = [weak] {
        if (!weak)
            return;
        if (weak->m_voice->permission() != AudioCapture::Permission::granted) {
            weak->m_voice->requestMicrophone();
            return;
        }
        weak->startMicTest();
    };
    /* 76 */ actions.stopMicTest = [weak] {
        if (weak)
            weak->m_voice->stopMicTest();
    };
}

// Opens the microphone mode chooser, then looks for its result with micModeChecks delayed checks.
// Each call takes a new number from m_micModeSteps: if a second call raises it from 1 to 2, the
// last check of the first compares 1 with 2 and leaves the choosing on. Finding voice isolation
// ends the choosing from any check, an earlier chooser's included. Finished work is dropped from
// the list on each call, so it doesn't grow without end.
void AppController::chooseMicMode()
{
    // 1. A test already running keeps the levels it shows.
    if (!m_voice->testingMicrophone())
        m_state->setMicLevels(InputLevels());
    // 2.
    m_voice->chooseMicMode();
    // 3.
    m_state->setChoosingMicMode(true);
    m_state->setMicModeOthers(m_voice->otherApps());
    // 4.
    const int chooser = ++m_micModeSteps;
    // 5. An earlier chooser's checks still run, but only this one's last ends the choosing.
    std::erase_if(m_micModeWork, [](const std::unique_ptr<ScheduledWork>& work) { return !work->isPending(); });
    QPointer<AppController> weak(this);
    for (int i = 1; i <= micModeChecks; ++i)
        m_micModeWork.push_back(m_scheduler.after(double(i), [weak, i, chooser] {
            if (!weak)
                return;
            // Has to come first: it writes the current microphone mode into the state, and the
            // test below reads it from there.
            weak->refreshVoice();
            if (weak->m_state->micMode() == MicMode::name(MicMode::Mode::voiceIsolation)
                || (i == micModeChecks && chooser == weak->m_micModeSteps))
                weak->m_state->setChoosingMicMode(false);
        }));
}

// Copies what the mode store, the rewrite controller, the polisher and the AI settings hold into
// the visible state. It changes none of them, so it can be called after any change, and a slot may
// call it even when the store's callback already has.
void AppController::refreshModes()
{
    const ModeStore& modes = m_voice->modes();
    // 1.-5.
    m_state->setModes(modes.all());
    m_state->setSelectedModeID(modes.selected().id);
    m_state->setModeShortcuts(modes.shortcuts());
    m_state->setStyleShortcuts(m_rewrite->styleShortcuts());
    m_state->setAutoSwitchModes(modes.autoSwitch());
    // 6. An unknown "polish.with" reads as auto.
    m_state->setPolishWith(m_polisher->setting());
    // 7. The phone's styles, else the built-in ones.
    const std::optional<AISettings> settings = m_ai->store().settings();
    // Missing settings and an empty profile list are treated alike, so the page doesn't lose its
    // style rows before a phone has sent any.
    const QList<AIProfile> styles =
        settings && !settings->profiles.isEmpty() ? settings->profiles : AIProfiles::defaults();
    QList<PhoneProfileRow> rows;
    rows.reserve(styles.size());
    for (const AIProfile& style : styles)
        rows.append(PhoneProfileRow{style.id, style.name, AIProfiles::symbol(style),
                                    modes.profileModes().contains(style.id)});
    m_state->setPhoneProfiles(rows);
}

// Publishes the local model's entry, status and readiness at once, while the voice models' folder
// size arrives later from a worker. Until then the state keeps the size it showed before.
void AppController::refreshLocalModel()
{
    // 1.-3.
    const LocalLLM entry = m_localModel->model();
    m_state->setLocalModelID(entry.id);
    m_state->setLocalModelName(entry.name);
    m_state->setLocalModelSize(entry.sizeText());
    // 4. The memory is read only while the server runs.
    const LocalModel::State& localState = m_localModel->state();
    const qint64 footprint = localState.type == LocalModel::State::Case::running ? m_localModel->footprint() : 0;
    // Text and progress both come from this one status, so they describe the same moment even
    // though they are published apart.
    const LocalModelStatus status = LocalModelStatus::of(localState, entry, LocalModel::server().has_value(),
                                                         footprint, m_localModel->idleMinutes());
    m_state->setLocalModelStatus(status.text);
    // 5.
    m_state->setInsightsCount(m_insights->stats().size());
    // 6. The voice models' size, off the main thread; it publishes when done.
    const QString root = m_voice->store().root();
    QPointer<AppController> weak(this);
    // The worker gets its own copy of the path and only carries the weak pointer along. That
    // pointer is tested in the queued call, on the application object's thread, because a QPointer
    // checked on the worker could go null between the test and the use.
    m_sizeWorker.start([root, weak] {
        // Called without a controller, so folderBytes must stay static and use no member state.
        const QString text = folderSize(folderBytes(root));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, text] {
                if (weak)
                    weak->m_state->setVoiceModelsSize(text);
            },
            Qt::QueuedConnection);
    });
    // 7.
    m_state->setLocalModelProgress(status.progress);
    // 8.
    const bool onDisk = QFileInfo(QDir(m_localModel->directory()).filePath(LocalModel::modelFile(entry))).isFile();
    // Both halves are needed: a file under the entry's name may exist without being verified, and
    // the verified flag alone doesn't show that the file is still on disk.
    m_state->setLocalModelReady(onDisk && m_localModel->verified());
}

// Adds up the sizes of the regular files at every depth. Files of 300 and 200 bytes beside a link
// to one of 1000 give 500; a folder that is empty or doesn't exist gives 0.
qint64 AppController::folderBytes(const QString& folder)
{
    // Without FollowSymlinks no linked folder is entered, and linked files
    // are skipped below: nothing outside the folder counts, and no loop.
    qint64 bytes = 0;
    // Hidden entries are left out by default, so they are asked for here to count towards the
    // total.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // QFileInfo follows links, so isFile() is true for a link to a file; the link test is what
        // keeps its target's size out.
        if (info.isSymLink() || !info.isFile())
            continue;
        bytes += std::max<qint64>(0, info.size());
    }
    return bytes;
}

} // namespace pemzo
