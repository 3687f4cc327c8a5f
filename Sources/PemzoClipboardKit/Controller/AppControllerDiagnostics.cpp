// The controller's diagnostics: the seven checks of the Advanced page and
// their fixes, the newest problems, the support log and Free Memory.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Delivery/HUD.h"
#include "PemzoClipboardKit/Diagnostics/DiagnosticChecks.h"
#include "PemzoClipboardKit/Diagnostics/ModelHealthWatch.h"
#include "PemzoClipboardKit/Diagnostics/SupportLog.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Keyboard/SecureInput.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoPlatform/Desktop/FileManager.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QSysInfo>

#include <algorithm>

namespace pemzo {

namespace {

const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");

} // namespace

// Connects the sources of diagnostic news to the pages and fills the four actions. Every callback
// holds the controller weakly, because the log and the file manager's static hook are not owned
// here and may call later than the controller lives.
void AppController::wireDiagnostics(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    // A new verdict on the voice model reaches the pages.
    connect(m_modelHealth.get(), &ModelHealthWatch::changed, this, [weak] {
        if (weak)
            weak->runChecks();
    });
    // 4. The log may change on any thread; the state changes on the main one.
    m_problems.setOnChange([weak] {
        // Posting to the application object moves the work to the main event loop. The weak
        // pointer is tested there and not on the logging thread, where the controller could vanish
        // between the test and the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (weak)
                    weak->refreshProblems();
            },
            Qt::QueuedConnection);
    });
    // A "Show in Files" that opened nothing says so, as a failed export does.
    FileManager::setOnUnopened([weak] {
        if (weak)
            weak->showNotice(FileManager::noFileManagerText, QStringLiteral("folder"), unopenedNoticeSeconds);
    });
    /* 56 */ actions.runChecks = [weak] {
        if (weak)
            weak->runChecks();
    };
    /* 57 */ actions.fixCheck = [weak](const QString& checkID) {
        if (weak)
            weak->fixCheck(checkID);
    };
    /* 58 */ actions.exportLogs = [weak] {
        if (weak)
            weak->exportLogs();
    };
    /* 59 */ actions.freeMemory = [weak] {
        if (weak)
            weak->freeMemory();
    };
}

// Measures this process alone, through the services' own gauge if one is given. The local model is
// counted apart, so runChecks and freeMemory add its share themselves.
qint64 AppController::footprint() const
{
    return m_services.footprint ? m_services.footprint() : ProcessMemory::footprint();
}

// Gathers a plain set of inputs from the voice, sync and polishing parts, lets DiagnosticChecks
// turn them into checks, and publishes checks, problems and memory together. Fields left unset
// carry meaning: no input device, no model folder, no verdict.
void AppController::runChecks()
{
    step(QStringLiteral("runChecks"));
    VoiceController& voice = *m_voice;
    DiagnosticChecks::Inputs in;
    // Microphone.
    in.permission = voice.mic();
    if (const std::optional<AudioInputDevice> device = voice.capture().inputDevice())
        in.inputDevice = device->summary();
    in.reduceNoise = m_defaults.boolValue(reduceNoiseKey);
    // Accessibility.
    in.trusted = pasteTrusted();
    // Voice model.
    const VoiceModelUpdater::Snapshot& snapshot = voice.model();
    in.engineProblem = voice.engineProblem();
    in.hasModelFolder = snapshot.activeDir.has_value();
    in.engineLoaded = voice.host().isLoaded();
    if (snapshot.activeDir) {
        in.modelLabel = snapshot.activeLabel();
        // With an engine problem neither damaged files nor a size is filled in, so the engine's
        // own problem is what the model check has to go on.
        if (!in.engineProblem) {
            // The last verdict: the check itself runs off this thread.
            const std::optional<VoiceModelStore::Health> health = m_modelHealth->verdict(*snapshot.activeDir);
            // Only a verdict that found damage lists files. A missing verdict is treated like a
            // good one and gives the size; when the verdict does come, the changed signal wired
            // above runs the checks again.
            if (health && !health->isOk())
                in.damagedFiles = health->files;
            else
                in.modelSize = VoiceController::size(*snapshot.activeDir);
        }
    }
    in.modelComing = snapshot.phase.kind == VoiceModelUpdater::Phase::Kind::downloadingOriginal
        || snapshot.phase.kind == VoiceModelUpdater::Phase::Kind::installing;
    // The original model that can't come is no fault of a trained version in use.
    if (snapshot.phase.kind == VoiceModelUpdater::Phase::Kind::failed && !(snapshot.stockFailed() && snapshot.activeKey))
        in.modelFailure = snapshot.phase.message;
    // Shortcuts, in the actions' own order.
    in.bindings = voice.bindings();
    // Walks the full list of actions and not the taken ones, which gives the same order on every
    // run whatever container taken() uses.
    for (const DictationAction action : DictationActions::allCases) {
        if (voice.taken().contains(action))
            in.taken.append(action);
    }
    for (const ModeShortcut& shortcut : voice.modes().shortcuts())
        in.modeHotkeys.append(shortcut.hotkey);
    in.tapRunning = voice.tap().isRunning();
    in.secureInput = SecureInput::isOn();
    if (in.secureInput)
        in.secureApp = SecureInput::appName();
    // Sync.
    in.phoneWord = Edition::phone();
    in.linked = m_engine->isLinked();
    if (in.linked) {
        in.syncStatus = syncStatusLine().text;
        const SyncEngine::Status::Case status = m_engine->status().type;
        // Paused counts as fine beside connected, as it is a state and not a failure; every other
        // status of a linked computer does not.
        in.syncOk = status == SyncEngine::Status::Case::connected || status == SyncEngine::Status::Case::paused;
    }
    // Polishing, asked for the built-in smart mode.
    in.polishOff = m_polisher->setting() == PolishWith::off;
    // Only these two engines add a name. Any other engine in the list is passed over, so the names
    // can be fewer than the engines.
    for (const PolishEngine engine : m_polisher->engines(DictationMode::smart())) {
        if (engine == PolishEngine::groq) {
            // Without stored settings the default model is named.
            const std::optional<AISettings> settings = m_ai->store().settings();
            in.engineNames.append(DiagnosticChecks::groqEngine(settings ? settings->model : AISettings::defaultModel()));
        } else if (engine == PolishEngine::local) {
            in.engineNames.append(DiagnosticChecks::localEngine(m_localModel->model().name));
        }
    }
    in.modeName = voice.modes().selected().name;
    // Memory.
    in.appFootprint = footprint();
    // A stopped local model counts as zero. With the app at 400 MB and the model at 2,000 MB, the
    // memory text below is made from 2,400 MB.
    in.localModelFootprint = m_localModel->isRunning() ? m_localModel->footprint() : 0;

    const QList<DiagnosticCheck> checks = DiagnosticChecks::make(in);
    m_state->setChecks(checks);
    m_state->setProblems(DiagnosticChecks::problems(checks));
    m_state->setMemoryText(DiagnosticChecks::memorySize(in.appFootprint + in.localModelFootprint));
    refreshProblems();
}

// Starts a microphone test and touches the verdict only when this call changed something. A press
// during a running test leaves its verdict and levels as they are.
void AppController::startMicTest()
{
    // During a dictation (or while a test runs) none starts, and a fresh
    // meter would read "Listening…" for good.
    const bool wasTesting = m_voice->testingMicrophone();
    // Without an input there is nothing to test: the row says so.
    if (!wasTesting && !m_voice->dictating() && !m_voice->capture().inputDevice()) {
        m_state->setMicTestVerdict(noMicrophone);
        return;
    }
    m_voice->testMicrophone(micTestSeconds);
    // Whether a test began is read from the change between before and after the call. Only then
    // are the old verdict and levels cleared; if none began outside a dictation and a problem is
    // known, that problem becomes the verdict.
    if (!wasTesting && m_voice->testingMicrophone()) {
        m_state->setMicTestVerdict(std::nullopt);
        m_state->setMicLevels(InputLevels());
    } else if (!wasTesting && !m_voice->dictating() && m_voice->micTestProblem()) {
        m_state->setMicTestVerdict(micTestFailedPrefix + *m_voice->micTestProblem());
    }
}

// Runs the remedy for one check and then schedules a new round of checks. The one early return is
// the microphone test; an unknown ID changes nothing and still leads to the recheck.
void AppController::fixCheck(const QString& checkID)
{
    step(QStringLiteral("fixCheck ") + checkID);
    if (checkID == u"mic") {
        switch (m_voice->mic()) {
        case AudioCapture::Permission::granted:
            // The test shows its own levels: no re-run.
            startMicTest();
            return;
        case AudioCapture::Permission::denied:
            // The desktop has no microphone privacy page to open.
            break;
        case AudioCapture::Permission::undetermined:
            m_voice->requestMicrophone();
            break;
        }
    } else if (checkID == u"accessibility") {
        allowPasting();
    } else if (checkID == u"model") {
        if (!m_voice->model().activeDir) {
            // Downloads are allowed in the defaults before the check is started, so the check
            // already finds them allowed.
            m_defaults.set(VoiceController::downloadAllowedKey, true);
            m_voice->check(true);
        } else {
            // A copy, unlike the reference in runChecks: the folder handed to repairNow stays
            // valid even if the voice controller changes its snapshot during the call.
            const VoiceModelUpdater::Snapshot snapshot = m_voice->model();
            if (!snapshot.activeDir) {
                m_voice->check(true);
            } else if (const std::optional<VoiceModelStore::Health> health =
                           m_modelHealth->verdict(*snapshot.activeDir);
                       health && !health->isOk()) {
                // A repair needs a verdict that names the damaged files, and only those files are
                // passed on.
                m_voice->repairNow(*snapshot.activeDir, health->files);
            } else {
                // Healthy, or not judged yet: the update check verifies the model off this thread.
                m_voice->check(true);
            }
        }
    } else if (checkID == u"keys") {
        m_state->setSettingsPage(SettingsPage::dictation);
    } else if (checkID == u"sync") {
        // Unlinked, there is nothing to sync, so the remedy is the link window.
        if (m_engine->isLinked())
            m_engine->syncNow();
        else
            m_state->actions().showLink();
    } else if (checkID == u"polish") {
        m_state->setSettingsPage(SettingsPage::styles);
    } else if (checkID == u"memory") {
        freeMemory();
    }
    QPointer<AppController> weak(this);
    // The remedies may take a moment to show, so the checks run after a delay and not straight
    // away.
    m_recheckWork = m_scheduler.after(recheckDelay, [weak] {
        if (weak)
            weak->runChecks();
    });
}

// Publishes at most recentProblems lines. mid() copes with a shorter list: with 3 entries and a
// limit of 5 it gives all 3.
void AppController::refreshProblems()
{
    QStringList lines;
    const QList<ProblemLog::Entry> recent = m_problems.recent();
    for (const ProblemLog::Entry& entry : recent.mid(0, recentProblems))
        lines.append(entry.line());
    m_state->setLastErrors(lines);
}

// Collects the facts, joins them as a header to the log text, asks for a place and writes the
// file. The text is made before the question, so problems that arrive while the dialog is open are
// not in it.
void AppController::exportLogs()
{
    // 1. The last published checks: the export runs none.
    SupportLog::Facts facts;
    facts.version = m_state->version();
    facts.build = m_state->build();
    facts.system = QSysInfo::prettyProductName();
    facts.started = QDateTime::fromMSecsSinceEpoch(m_launchedAt);
    facts.memory = DiagnosticChecks::memorySize(footprint());
    facts.checks = m_state->checks();
    for (const ProblemLog::Entry& entry : m_problems.recent())
        facts.problems.append(entry.line());
    // 2. The ring in this process always reads.
    const QString text = ProblemLog::exportLog(
        QDateTime::fromMSecsSinceEpoch(m_launchedAt - SupportLog::sinceLaunchMs), SupportLog::header(facts));
    // 3.
    const QString name = SupportLog::fileName(QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis()));
    // Empty means cancelled. The dialog reports a cancel as an empty string, which is left out
    // here, and the test below also catches an empty path from the services' chooser.
    std::optional<QString> path;
    if (m_services.chooseLogPlace) {
        path = m_services.chooseLogPlace(name);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(m_settingsWindow.get(), QStringLiteral("Export Logs"),
                                                            QDir::home().filePath(name),
                                                            QStringLiteral("Plain text (*.txt)"));
        if (!chosen.isEmpty())
            path = chosen;
    }
    // 4. Cancelled: nothing written, nothing said.
    if (!path || path->isEmpty())
        return;
    if (!SupportLog::write(*path, text)) {
        showSettingsNotice(logNotSavedNotice, QStringLiteral("exclamationmark.triangle"), noticeSeconds);
        return;
    }
    showSettingsNotice(logSavedNotice, QStringLiteral("doc.text"), noticeSeconds);
}

// Lets go of the speech engine, the local model and the cached images, then reports the difference
// after a delay. The total has to be taken first, while the local model still runs and can be
// counted.
void AppController::freeMemory()
{
    step(QStringLiteral("freeMemory"));
    // 1.
    const qint64 before = footprint() + (m_localModel->isRunning() ? m_localModel->footprint() : 0);
    // 2. Only the host's engine goes: a decode holding its own keeps it until it ends.
    m_voice->host().release();
    // 3.
    m_localModel->stop();
    // 4.
    m_model->images().clear();
    // 5.
    QPointer<AppController> weak(this);
    m_freeMemoryWork = m_scheduler.after(freeMemoryDelay, [weak, before] {
        if (!weak)
            return;
        // Called just before the second measurement, so that memory handed back here counts
        // towards the freed amount.
        VoiceEngineHost::giveMemoryBack();
        // The local model was stopped, so only this process is measured again. From 900 MB plus
        // 2,000 MB down to 600 MB gives 2,300 MB freed; if the process grew from 500 to 520 MB the
        // result is held at 0.
        const qint64 freed = std::max<qint64>(0, before - weak->footprint());
        weak->showSettingsNotice(QStringLiteral("Freed ") + DiagnosticChecks::memorySize(freed),
                                 QStringLiteral("memorychip"), noticeSeconds);
        // Brings the memory text and the checks in line with what was just freed.
        weak->runChecks();
    });
}

} // namespace pemzo
