/*
 * Builds the dictation parts, connects them and keeps them running. The constructor resolves the
 * services and applies stored settings; `start` then wires the key machine, looks for the speech
 * library, installs the key handlers and schedules model checks, preloading and history upkeep.
 * Key triggers and pill buttons go through the key machine, whose commands come back to `perform`.
 * State changes on the controller's thread: work on other threads posts its results there and
 * holds a `QPointer`, so a late result finds the controller gone instead of using it. The
 * destructor takes the callers down first and then waits for the worker pools.
 */
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Pill/PillTheme.h"
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"
#include "PemzoPlatform/Keys/GlobalHotKeys.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/DBusSystemEvents.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/DictationRetention.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <algorithm>

namespace pemzo {

namespace {

const QString soundsKey = QStringLiteral("dictation.sounds");
const QString volumeKey = QStringLiteral("dictation.volume");
const QString keepWarmKey = QStringLiteral("dictation.keepWarm");
const QString unloadAfterKey = QStringLiteral("dictation.unloadAfterMinutes");
const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");
const QString voiceProcessingKey = QStringLiteral("dictation.voiceProcessing");
const QString retentionKey = QStringLiteral("dictation.retention");
const QString retentionMigratedKey = QStringLiteral("dictation.retentionMigrated");
const QString pillThemeKey = QStringLiteral("dictation.pillTheme");
const QString insertedTickKey = QStringLiteral("dictation.insertedTick");
const QString historyAccount = QStringLiteral("dictation-key");

// Silero from the resources over the process's speech library; none when
// either is missing or the detector can't be built.
std::shared_ptr<VoiceActivityDetector> resourceVAD()
{
    const std::optional<QString> model = VoiceEngineHost::vadModel();
    if (!model)
        return nullptr;
    try {
        // The speech library is loaded here if it isn't yet, so the first call can take time and
        // can throw.
        return NoiseReduction::vad(*model, Sherpa::shared());
    } catch (...) {
        return nullptr;
    }
}

QStringList systemOtherAppNames()
{
    // Built on the first call and kept for the life of the process, so later calls reuse it.
    static X11WindowSystem windows;
    return MicrophoneUsers::otherAppNames(windows, Edition::current().appName);
}

QString newRecordID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// Passes empty services, so every part falls back to the system's own.
VoiceController::VoiceController(SyncEngine* engine, UserDefaults& defaults, const QString& root,
                                 const std::optional<QString>& historyDirectory, const QString& keychainService)
    : VoiceController(engine, defaults, root, historyDirectory, keychainService, Services{})
{
}

// A service that is passed in is used; otherwise the default is made here. `m_systemEvents` and
// `m_inhibitor` may point into the owned objects beside them, so the class has to declare those
// owners first, whatever the order of this list.
VoiceController::VoiceController(SyncEngine* engine, UserDefaults& defaults, const QString& root,
                                 const std::optional<QString>& historyDirectory, const QString& keychainService,
                                 Services services, QObject* parent)
    : QObject(parent),
      // 1. Services and the initial state; 2. the engine and the defaults.
      m_engine(engine), m_defaults(defaults), m_clock(services.clock ? *services.clock : Clock::system()),
      m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main()),
      m_keychain(services.keychain ? *services.keychain : Keychain::system()), m_hotKeys(services.hotKeys),
      m_ownSystemEvents(services.systemEvents ? nullptr : std::make_unique<DBusSystemEvents>()),
      m_systemEvents(services.systemEvents ? *services.systemEvents : *m_ownSystemEvents),
      m_findSpeechLibrary(services.findSpeechLibrary ? std::move(services.findSpeechLibrary)
                                                     : std::function<bool()>([] {
                                                           // False says only that the library isn't loaded yet.
                                                           // A failed search shows as an exception, which
                                                           // `start` turns into the engine problem.
                                                           if (Sherpa::isLoaded())
                                                               return true;
                                                           (void)Sherpa::find(Sherpa::searchPaths());
                                                           return false;
                                                       })),
      m_loadSpeechLibrary(services.loadSpeechLibrary ? std::move(services.loadSpeechLibrary)
                                                     : std::function<void()>([] { (void)Sherpa::shared(); })),
      m_closeSpeechLibrary(services.closeSpeechLibrary ? std::move(services.closeSpeechLibrary)
                                                       : std::function<bool()>(&Sherpa::closeUnused)),
      m_micPermission(services.micPermission ? std::move(services.micPermission)
                                             : std::function<AudioCapture::Permission()>(&AudioCapture::permission)),
      m_requestPermission(services.requestPermission
                              ? std::move(services.requestPermission)
                              : std::function<QCoro::Task<bool>()>(&AudioCapture::requestPermission)),
      m_ownInhibitor(services.idleInhibitor ? nullptr : std::make_unique<DBusIdleInhibitor>()),
      m_inhibitor(services.idleInhibitor ? services.idleInhibitor : m_ownInhibitor.get()),
      m_loadEngine(std::move(services.loadEngine)),
      m_makeVAD(services.makeVAD ? std::move(services.makeVAD) : std::function<std::shared_ptr<VoiceActivityDetector>()>(&resourceVAD)),
      m_otherAppNames(services.otherAppNames ? std::move(services.otherAppNames)
                                             : std::function<QStringList()>(&systemOtherAppNames)),
      m_micModes(std::move(services.micModes)),
      m_mic(m_micPermission()),
      m_pill(std::make_unique<DictationPill>(m_clock, m_scheduler, std::move(services.pillWindows))),
      m_sounds(std::make_unique<DictationSounds>(std::move(services.soundPlayers))),
      m_capture(std::make_unique<AudioCapture>(std::move(services.capture))),
      m_keys(std::make_unique<DictationKeys>(m_scheduler)),
      m_tap(std::make_unique<KeyTap>(std::move(services.keySource))), m_startedAt(m_clock.nowMillis()),
      m_pressedAt(m_startedAt), m_recordID(newRecordID())
{
    // 3. The model store over the edition's stock parts, and its updater.
    m_store = std::make_unique<VoiceModelStore>(
        root, services.stockParts ? *services.stockParts : SpeechBase::parts(Edition::current()));
    // The updater works on the store made just above, so the store has to exist first and must not
    // be replaced on its own.
    m_updater = std::make_unique<VoiceModelUpdater>(*m_store, m_defaults, m_clock, m_scheduler);
    // 4. The engine host.
    m_host = std::make_unique<VoiceEngineHost>(services.engineWork ? *services.engineWork
                                                                   : QDir(root).filePath(QStringLiteral("work")));
    if (!m_loadEngine) {
        // The plain pointer is enough: the host belongs to this controller, and so does the
        // function that captures it.
        VoiceEngineHost* host = m_host.get();
        m_loadEngine = [host](VoiceEngineHost::Request request, VoiceEngineHost::Completion completion) {
            host->load(std::move(request), std::move(completion));
        };
    }
    // Each missing microphone-mode function is filled in separately, so a caller may pass just
    // one. Without a picker function the answer is that there is none.
    if (!m_micModes.hasPicker)
        m_micModes.hasPicker = [] { return false; };
    if (!m_micModes.active)
        m_micModes.active = &MicMode::active;
    if (!m_micModes.showPicker)
        m_micModes.showPicker = &MicMode::showPicker;
    // 5. The history, beside the voice folder unless told otherwise.
    const QString historyFolder =
        historyDirectory ? *historyDirectory : QFileInfo(QDir::cleanPath(root)).absolutePath();
    // By default the folder is the parent of `root`: "/data/voice/" gives "/data". The path is
    // cleaned first because QFileInfo would take the trailing slash as an empty file name and
    // answer "/data/voice".
    m_history = std::make_unique<DictationHistory>(historyFolder, keychainService, historyAccount, m_keychain,
                                                   m_clock);
    // 6. The mode store.
    m_modes = std::make_unique<ModeStore>(m_defaults);
    // 7.
    m_model = m_updater->snapshot();
    // 8.
    m_defaults.registerDefaults({
        {soundsKey, true},
        {volumeKey, 0.6},
        {keepWarmKey, false},
        {unloadAfterKey, 5},
        {reduceNoiseKey, true},
        {voiceProcessingKey, false},
        {retentionKey, rawValue(DictationRetention::forever_)},
    });
    // 9.
    migrateRetention();
    // 10.
    m_capture->setVoiceProcessing(m_defaults.boolValue(voiceProcessingKey));
    // 11. Exactly "rado"; anything else is the felt look.
    m_pill->model().setTheme(m_defaults.string(pillThemeKey) == PillThemes::rawValue(PillTheme::rado)
                                 ? PillTheme::rado
                                 : PillTheme::paper);
    // 12.
    m_bindings = loadBindings(m_defaults);
    // Needs the defaults registered in step 8; without them a user who never set a volume wouldn't
    // get 0.6.
    applySoundSettings();
    // 13.
    m_host->setKeepWarm(m_defaults.boolValue(keepWarmKey));
    VoiceModelStore* store = m_store.get();
    // The check captures the store, not the controller, so it needs nothing else of this object
    // when the host calls it.
    m_host->setCheck([store](const QString& dir) { return store->loadHealth(dir); });
    // Minutes become seconds with a floor of one minute: 5 gives 300, while a stored 0 or a
    // negative number gives 60.
    m_host->setIdleRelease(60.0 * double(std::max<qint64>(1, m_defaults.integer(unloadAfterKey))));
    const QPointer<VoiceController> self(this);
    // The release is queued to the controller's thread instead of handled inside the host's call.
    // Things may change before it runs, which is why `speechLibraryIdle` checks again.
    m_host->setOnIdleRelease([self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->speechLibraryIdle();
            },
            Qt::QueuedConnection);
    });
    // 14.
    m_history->setRetention(storedRetention(m_defaults));
}

VoiceController::~VoiceController()
{
    // The hot keys and the tap call into the key machine; they go first.
    m_carbon.clear();
    m_modeCarbon.clear();
    m_heldModifiers.clear();
    // The microphone test and the hold on idling would otherwise outlast the controller's own
    // work, so both end before the members go.
    stopMicTest();
    endAwake();
    QObject::disconnect(m_recordingObserver);
    m_observation.reset();
    // Queued jobs hold plain pointers to the history and the capture, so the pools have to be
    // empty before those members are destroyed. This can block until a running job ends.
    m_utilityQueue.waitForDone();
    m_backgroundQueue.waitForDone();
    m_saveQueue.waitForDone();
}

void VoiceController::migrateRetention()
{
    // Runs once, and not at all in the public edition; the marker is what tells a later launch
    // that it is done.
    if (Edition::current().isPublic() || m_defaults.string(retentionMigratedKey))
        return;
    // Only a retention of a month is changed, to forever; any other stored choice stays.
    if (m_defaults.contains(retentionKey) && m_defaults.string(retentionKey) == rawValue(DictationRetention::month))
        m_defaults.set(retentionKey, rawValue(DictationRetention::forever_));
    // Set even when nothing was changed, so a month the user picks afterwards is respected.
    m_defaults.set(retentionMigratedKey, retentionMigration);
}

double VoiceController::now() const
{
    return m_clock.monotonicSeconds();
}

void VoiceController::setModel(const VoiceModelUpdater::Snapshot& snapshot)
{
    // The updater may report the same snapshot again; comparing first keeps `modelChanged` to real
    // changes.
    if (m_model == snapshot)
        return;
    m_model = snapshot;
    Q_EMIT modelChanged();
}

void VoiceController::setTaken(const QSet<DictationAction>& taken)
{
    if (m_taken == taken)
        return;
    // Compared with the old set, so an action that stays taken is logged once and not at every
    // change. That is why the loop comes before the assignment.
    for (const DictationAction action : taken)
        if (!m_taken.contains(action))
            qCInfo(voiceLog, "%s (%s) is taken by another application; record another in Settings › Dictation",
                   qUtf8Printable(m_bindings.value(action).label()), qUtf8Printable(DictationActions::rawValue(action)));
    m_taken = taken;
    Q_EMIT takenChanged();
}

void VoiceController::setEngineProblem(const std::optional<QString>& problem)
{
    if (m_engineProblem == problem)
        return;
    m_engineProblem = problem;
    Q_EMIT engineProblemChanged();
}

// Loads the library on the first call that needs it, on the calling thread. Success is remembered
// until the library is closed again, and failure becomes the engine problem.
bool VoiceController::speechLibraryReady()
{
    if (m_speechLibraryLoaded)
        return true;
    // After a failure the load isn't tried again while the problem stands, so each later start
    // answers at once.
    if (m_engineProblem)
        return false;
    try {
        m_loadSpeechLibrary();
        m_speechLibraryLoaded = true;
        return true;
    } catch (const Sherpa::LoadError& error) {
        speechLibraryFailed(error.description());
    } catch (...) {
        // No text is known for other exceptions; the empty string makes `speechLibraryFailed` use
        // the general message.
        speechLibraryFailed({});
    }
    return false;
}

void VoiceController::speechLibraryFailed(const QString& text)
{
    // A failure can arrive late from another thread. It is ignored once the library has loaded,
    // and the first problem told is kept.
    if (m_speechLibraryLoaded || m_engineProblem)
        return;
    setEngineProblem(text.isEmpty() ? engineUnloadable : text);
    // Settings tells it from now on.
    onChange();
}

void VoiceController::speechLibraryIdle()
{
    // A dictation's end idles the host again; an engine loaded since is in use.
    if (m_session || m_host->isLoaded())
        return;
    // The detector made ahead may be built over the speech library, so it is dropped before the
    // library is closed.
    m_nextVAD.reset();
    // Cleared whether or not the library really closes, so the next use goes through the loader
    // again.
    m_speechLibraryLoaded = false;
    // Memory is handed back only when something was in fact unloaded.
    if (m_closeSpeechLibrary())
        VoiceEngineHost::giveMemoryBack();
}

// Makes a function that can run away from the controller's thread. It takes copies of the loader
// and the detector maker, so it needs no member while it works, and it reports back through queued
// calls.
std::function<std::shared_ptr<VoiceActivityDetector>()> VoiceController::firstDetector()
{
    const QPointer<VoiceController> self(this);
    return [self, load = m_loadSpeechLibrary, make = m_makeVAD]() -> std::shared_ptr<VoiceActivityDetector> {
        const auto tell = [self](std::function<void(VoiceController&)> told) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, told = std::move(told)] {
                    // Checked again on arrival, since the controller may go while the call waits
                    // in the queue.
                    if (self)
                        told(*self);
                },
                Qt::QueuedConnection);
        };
        try {
            load();
        } catch (const Sherpa::LoadError& error) {
            tell([text = error.description()](VoiceController& controller) { controller.speechLibraryFailed(text); });
            // The problem is posted for the settings, and the exception still goes on so the
            // caller knows it has no detector.
            throw;
        }
        // Posted before the detector is made: the library counts as loaded even if `make` then
        // returns none.
        tell([](VoiceController& controller) {
            controller.m_speechLibraryLoaded = true;
            controller.prepareVAD();
        });
        return make();
    };
}

// Called once after construction. The key machine is wired before the bindings are applied, so the
// first key press already finds its handlers.
void VoiceController::start()
{
    const QPointer<VoiceController> self(this);
    // Taken now and not in the worker, so the recovery further down is measured from this call
    // however late the job runs.
    const qint64 startedMillis = m_clock.nowMillis();

    // 1.
    wire();

    // 2. The updater may tell from any thread.
    m_updater->setOnChange([self](const VoiceModelUpdater::Snapshot& snapshot) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, snapshot] {
                if (!self)
                    return;
                // Has to be read before `setModel` overwrites the old snapshot. The engine is
                // preloaded only for a new folder; progress or a new check time alone doesn't need
                // it.
                const bool folderChanged = self->m_model.activeDir != snapshot.activeDir;
                self->setModel(snapshot);
                if (folderChanged)
                    self->preload();
                self->onChange();
            },
            Qt::QueuedConnection);
    });

    // 3. Without the library the controller still runs; every start says
    // why. It is only looked for here: its first use loads it.
    try {
        // False is not a failure: the library was found but not loaded, and `speechLibraryReady`
        // loads it when it is needed.
        m_speechLibraryLoaded = m_findSpeechLibrary();
    } catch (const Sherpa::LoadError& error) {
        const QString text = error.description();
        setEngineProblem(text.isEmpty() ? engineUnloadable : text);
    } catch (...) {
        setEngineProblem(engineUnloadable);
    }

    // 4. Both come on the main thread.
    m_tap->onTriggers = [self](const KeyTap::Triggers& triggers) {
        // While a shortcut is being recorded, the keys pressed belong to the recorder and must not
        // start a dictation.
        if (!self || ShortcutRecording::active())
            return;
        for (const KeyTrigger& trigger : triggers)
            if (self)
                self->m_keys->handle(trigger);
    };
    m_tap->onModeTriggers = [self](const QString& modeID, const KeyTap::Triggers& triggers) {
        if (!self || ShortcutRecording::active())
            return;
        const auto found = self->m_modes->shortcuts().constFind(modeID);
        // The shortcut may have been removed after the tap matched its keys; such triggers are
        // dropped.
        if (found == self->m_modes->shortcuts().constEnd())
            return;
        // A copy, because handling a trigger may change the shortcuts and leave the iterator
        // invalid.
        const ModeShortcut shortcut = *found;
        for (const KeyTrigger& trigger : triggers)
            if (self)
                self->modeTrigger(modeID, shortcut, trigger, std::nullopt);
    };

    // 5.
    applyBindings();

    // 6.
    observe();

    // 7.
    m_startWork.push_back(m_scheduler.after(modelCheckDelay, [self] {
        if (self)
            self->check(false);
    }));

    // 8.
    m_timer = m_scheduler.every(modelCheckInterval, modelCheckTolerance, [self] {
        // The timer only asks; `due` decides by the wall clock, so a firing soon after another
        // check does nothing.
        if (self && VoiceModelUpdater::due(self->m_model, self->m_clock.nowMillis()))
            self->check(false);
    });

    // 9.
    m_tapHealth = m_scheduler.every(tapHealthInterval, tapHealthTolerance, [self] {
        if (self)
            self->m_tap->checkHealth();
    });

    // 10.
    m_capture->prepare();

    // 11.
    m_startWork.push_back(m_scheduler.after(preloadDelay, [self] {
        if (self)
            self->preload();
    }));

    // 12. The pools go before the history, so it outlives their work.
    DictationHistory* history = m_history.get();
    // One thread runs the jobs one after another, so pruning and recovery never touch the history
    // at the same time.
    m_utilityQueue.setMaxThreadCount(1);
    m_utilityQueue.start([self, history, startedMillis] {
        history->prune();
        const int recovered = history->recoverInterrupted(startedMillis);
        // The listener is told only if something was recovered, and on the controller's thread.
        if (recovered > 0)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->onHistoryChange();
                },
                Qt::QueuedConnection);
    });

    // 13.
    m_backgroundQueue.setMaxThreadCount(1);
    // Recompressing can take long and nobody waits for it, so it gives way to other threads.
    m_backgroundQueue.setThreadPriority(QThread::LowestPriority);
    AudioCapture* capture = m_capture.get();
    m_startWork.push_back(m_scheduler.after(recompressDelay, [self, history, capture] {
        if (!self)
            return;
        // The function handed over answers false while a recording runs, so the history can ask
        // whether the moment is free for heavy work.
        self->m_backgroundQueue.start(
            [history, capture] { history->recompressLossless([capture] { return !capture->isRecording(); }); });
    }));
}

void VoiceController::observe()
{
    const QPointer<VoiceController> self(this);
    const auto interrupt = [self] {
        if (!self)
            return;
        // Set for sleep and lock alike. `didWake` does nothing without it, so a wake event with no
        // interruption before it is ignored.
        self->m_sleeping = true;
        self->m_keys->interrupt();
    };
    const auto wake = [self] {
        if (self)
            self->didWake();
    };
    // Sleep and lock share one handler, and waking and unlocking the other, because both pairs can
    // make the machine miss key releases.
    SystemEvents::Handlers handlers;
    handlers.systemWillSleep = interrupt;
    handlers.screenLocked = interrupt;
    handlers.systemWoke = wake;
    handlers.screenUnlocked = wake;
    m_observation = m_systemEvents.observe(std::move(handlers));
    // Starting or ending a recording changes which keys may be registered, so the bindings are
    // applied again both times.
    m_recordingObserver =
        QObject::connect(&ShortcutRecording::instance(), &ShortcutRecording::changed, this, [this] { applyBindings(); });
    // A new layout may make a bound modifier AltGr, or no longer.
    QObject::connect(&hotKeys(), &GlobalHotKeys::layoutChanged, this, [this] { applyBindings(); });
}

// Every callback checks the `QPointer` first, because the key machine and the pill know nothing of
// the controller's lifetime.
void VoiceController::wire()
{
    const QPointer<VoiceController> self(this);
    m_keys->perform = [self](const DictationKeys::Command& command) {
        if (self)
            self->perform(command);
    };
    // Cancelled takes don't count: with two takes finishing and one cancelled the answer is still
    // true, with both cancelled it is false and the cancel key is no longer wanted for them.
    m_keys->finishingElsewhere = [self] {
        if (!self)
            return false;
        for (const auto& take : std::as_const(self->m_finishing))
            if (!take->cancelled)
                return true;
        for (const auto& take : std::as_const(self->m_delivering))
            if (!take->cancelled)
                return true;
        return false;
    };
    m_keys->kind = [self](DictationAction action) {
        return self ? self->kindOf(action) : DictationKeys::Kind::press;
    };
    // Stop and cancel on the pill go through the key machine instead of straight to the session,
    // so its state stays right for the next key press.
    PillModel& pill = m_pill->model();
    pill.onStop = [self] {
        if (self)
            self->m_keys->fire(DictationAction::stop);
    };
    pill.onCancel = [self] {
        if (self)
            self->m_keys->fire(DictationAction::cancel);
    };
    pill.onDismiss = [self] {
        if (self)
            self->m_pill->hide(0);
    };
    pill.onScroll = [self](int step) {
        if (self)
            self->switchMode(step);
    };
}

DictationKeys::Kind VoiceController::kindOf(DictationAction action) const
{
    // An override, when set, wins over the binding of the action.
    if (m_triggerKind)
        return *m_triggerKind;
    const auto binding = m_bindings.constFind(action);
    // Only a single stroke of modifiers alone waits for its release. A binding with a `then`, or
    // none at all, counts as a press.
    if (binding != m_bindings.constEnd() && !binding->then && binding->first.isModifierOnly())
        return DictationKeys::Kind::modifierOnly;
    return DictationKeys::Kind::press;
}

void VoiceController::toggle()
{
    m_keys->fire(DictationAction::toggle);
}

// The hold key is preferred over the toggle key; with neither bound, the general text is returned.
QString VoiceController::hintKey() const
{
    for (const DictationAction action : {DictationAction::hold, DictationAction::toggle}) {
        const auto binding = m_bindings.constFind(action);
        if (binding != m_bindings.constEnd())
            return binding->label();
    }
    return anyShortcut;
}

// Copies the stored values into the sounds, so a changed setting is heard only after this has run
// again.
void VoiceController::applySoundSettings()
{
    m_sounds->enabled = m_defaults.boolValue(soundsKey);
    m_sounds->volume = float(m_defaults.doubleValue(volumeKey));
    m_sounds->insertedTick = m_defaults.boolValue(insertedTickKey);
}

void VoiceController::didWake()
{
    // Sleep and lock often come together, and so do waking and unlocking. The first event of such
    // a pair does the work and the second returns here.
    if (!m_sleeping)
        return;
    m_sleeping = false;
    // Keys let go during sleep may never have been reported, so half-finished matches are
    // forgotten before the tap starts again.
    m_tap->resetMatchers();
    m_tap->stop();
    // With no bindings the tap stays stopped, so no keys are read for nothing.
    if (m_tap->hasBindings())
        m_tap->start();
    // A session still there keeps its state, since resetting it would leave a running dictation
    // without a key that can end it.
    if (!m_session)
        m_keys->reset();
    // Last, because which keys are wanted depends on the state that may just have been reset.
    applyBindings();
}

void VoiceController::setWords(const QList<VocabEntry>& words)
{
    // The same words arriving again would otherwise cause a needless preload.
    if (m_words == words)
        return;
    m_words = words;
    preload();
}

} // namespace pemzo
