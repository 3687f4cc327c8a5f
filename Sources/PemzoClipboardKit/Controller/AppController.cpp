#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Backup/BackupController.h"
#include "PemzoClipboardKit/Backup/RestoreWindow.h"
#include "PemzoClipboardKit/History/ClipTitle.h"
#include "PemzoClipboardKit/Delivery/DictationSounds.h"
#include "PemzoClipboardKit/Delivery/HUD.h"
#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoClipboardKit/Diagnostics/ModelHealthWatch.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/InsightsView/InsightsWindow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Controller/LaunchSettings.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/Link/LinkView.h"
#include "PemzoClipboardKit/MenuBarApplication.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Accessibility/OverlayWindows.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoClipboardKit/Tray/StatusIcon.h"
#include "PemzoClipboardKit/Controller/Updater.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Desktop/MotionPreference.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/ComputerName.h"
#include "PemzoPlatform/System/NetworkPath.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoClipboardKit/Controller/LaunchServices.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")

std::unique_ptr<LoginItem> autostartItem()
{
    const Edition edition = Edition::current();
    return std::make_unique<AutostartLoginItem>(edition.keychainService, edition.appName,
                                                QCoreApplication::applicationFilePath());
}

// A missing "hotKey" or a text that is no choice counts as Control-Command-V.
HotKeyChoice hotKeyChoice(const std::optional<QString>& raw)
{
    return HotKeyChoices::fromRawValue(raw.value_or(QString())).value_or(HotKeyChoices::fallback);
}

StatusIcon::Sync syncOf(const SyncEngine::Status& status)
{
    switch (status.type) {
    case SyncEngine::Status::Case::connected:
        return StatusIcon::Sync::connected;
    case SyncEngine::Status::Case::paused:
        return StatusIcon::Sync::paused;
    default:
        return StatusIcon::Sync::other;
    }
}

// What the status line reads of the engine.
SyncSummary summaryOf(const SyncEngine& engine)
{
    SyncSummary summary;
    const SyncEngine::Status status = engine.status();
    switch (status.type) {
    case SyncEngine::Status::Case::notLinked:
        summary.state = SyncSummary::State::notLinked;
        break;
    case SyncEngine::Status::Case::connecting:
        summary.state = SyncSummary::State::connecting;
        break;
    case SyncEngine::Status::Case::connected:
        summary.state = SyncSummary::State::connected;
        break;
    case SyncEngine::Status::Case::paused:
        summary.state = SyncSummary::State::paused;
        break;
    case SyncEngine::Status::Case::offline:
        summary.state = SyncSummary::State::offline;
        summary.offlineMessage = status.reason;
        break;
    }
    summary.pendingCount = int(engine.pendingUploads().size());
    summary.isLinked = engine.isLinked();
    // The phone among the devices that presence and the device list name.
    if (const std::optional<Device> phone = engine.phone())
        summary.phone = SyncSummary::Phone{phone->name, phone->online, phone->lastSeen};
    if (const auto received = engine.lastReceived())
        summary.lastReceived = SyncSummary::Received{received->device, received->at};
    summary.historyProblem = engine.historyProblem();
    return summary;
}

QString fileSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

const QString noticeSymbolKey = QStringLiteral("key.fill");
const QString accessibilityPromptedKey = QStringLiteral("accessibilityPrompted");
const QString pastingTipDismissedKey = QStringLiteral("pastingTipDismissed");
const QString localModelKey = QStringLiteral("polish.localModel");
// The dictation settings the settings actions write.
const QString afterDictatingKey = QStringLiteral("dictation.after");
const QString sendToPhoneKey = QStringLiteral("dictation.sendToPhone");
const QString soundsKey = QStringLiteral("dictation.sounds");
const QString volumeKey = QStringLiteral("dictation.volume");
const QString insertedTickKey = QStringLiteral("dictation.insertedTick");
const QString keepWarmKey = QStringLiteral("dictation.keepWarm");
const QString unloadAfterKey = QStringLiteral("dictation.unloadAfterMinutes");
const QString helpTrainKey = QStringLiteral("words.helpTrain");

} // namespace

AppController::AppController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults ? *m_services.defaults : UserDefaults::standard())
    , m_keychain(m_services.keychain ? *m_services.keychain : Keychain::system())
    , m_clock(m_services.clock ? *m_services.clock : Clock::system())
    , m_scheduler(m_services.scheduler ? *m_services.scheduler : Scheduler::main())
    , m_problems(m_services.problems ? *m_services.problems : ProblemLog::shared())
{
    if (m_services.loginItem) {
        m_loginItem = m_services.loginItem;
    } else {
        m_ownLoginItem = autostartItem();
        m_loginItem = m_ownLoginItem.get();
    }
    if (m_services.pasteboard) {
        m_pasteboard = m_services.pasteboard;
    } else {
        m_ownPasteboard = std::make_unique<QtPasteboard>();
        m_pasteboard = m_ownPasteboard.get();
    }
    m_sizeWorker.setMaxThreadCount(1);
    m_transcription = std::make_unique<TranscriptionWindows>(m_defaults, *m_pasteboard, m_clock, m_scheduler);
    step(QStringLiteral("transcription"));

    // 1. Field defaults.
    m_insightsModel = std::make_unique<InsightsModel>();
    m_launchedAt = m_clock.nowMillis();
    const BundleInfo& bundle = m_services.bundle ? *m_services.bundle : BundleInfo::main();
    m_state = std::make_unique<AppState>(bundle);
    m_hud = std::make_unique<HUD>();
    m_menu = std::make_unique<QMenu>();
    m_updater = std::make_unique<Updater>(bundle);
    m_linkForm = std::make_unique<LinkForm>(*m_pasteboard);
    step(QStringLiteral("state"));

    // 2. The sync engine: the one handed in, else one for this edition.
    if (m_services.engine) {
        m_engine = m_services.engine;
    } else {
        const Edition edition = Edition::current();
        Keychain& keychain = m_keychain;
        SyncEngine::Setup setup = SyncEngine::Setup::forEdition(
            edition, m_defaults, *m_pasteboard,
            [&keychain, service = edition.keychainService] {
                return LaunchServices::localHistoryKey(keychain, service, ProblemLog::shared());
            },
            m_keychain);
        setup.clock = &m_clock;
        setup.scheduler = &m_scheduler;
        // A copy whose owner can't be named is the app in front's, as dictation sees it.
        setup.frontmostApp = []() -> std::optional<QString> {
            const std::optional<RunningApp> front = TextTarget::keyHolder();
            return front ? front->appId : std::nullopt;
        };
        if (!m_services.observeSystem)
            setup.systemEvents.reset();
        m_ownEngine = std::make_unique<SyncEngine>(std::move(setup));
        m_engine = m_ownEngine.get();
    }
    step(QStringLiteral("engine"));

    // 3. The dictation controller, over "Voice" in the data folder and this
    //    edition's keyring items; its history lies in the data folder.
    {
        const QString service = Edition::current().keychainService;
        if (m_services.makeVoice) {
            m_voice = m_services.makeVoice(m_engine, m_defaults, voiceRoot(), service);
        } else {
            VoiceController::Services voice;
            voice.clock = &m_clock;
            voice.scheduler = &m_scheduler;
            voice.keychain = &m_keychain;
            voice.hotKeys = m_services.hotKeys;
            m_voice = std::make_unique<VoiceController>(m_engine, m_defaults, voiceRoot(), std::nullopt, service,
                                                        std::move(voice));
        }
        m_state->setDictationRetention(m_voice->history().retention());
        VoiceModelStore* store = &m_voice->store();
        m_modelHealth =
            std::make_unique<ModelHealthWatch>([store](const QString& folder) { return store->loadHealth(folder); });
    }
    step(QStringLiteral("voice"));
    // 4. The chat client of the Groq service, then the AI side with this
    // edition's keyring items, in the data folder.
    const QUrl chat =
        m_services.chatEndpoint.isEmpty() ? GroqClient::defaultEndpoint(m_defaults) : QUrl(m_services.chatEndpoint);
    m_groq = std::make_unique<GroqClient>(chat, SyncAPI::defaultSession(), m_clock, m_scheduler);
    {
        const QString service = Edition::current().keychainService;
        AIController::Services ai;
        ai.clock = &m_clock;
        ai.scheduler = &m_scheduler;
        ai.keychain = &m_keychain;
        m_ai = std::make_unique<AIController>(*m_engine, m_defaults, dataFolder(),
                                              GroqKeyStore(service, GroqKeyStore::defaultAccount, m_keychain), *m_groq,
                                              service, ai);
    }
    step(QStringLiteral("ai"));
    // 5. The rewrite controller, over the dictation controller's pill.
    {
        RewriteController::Services rewrite;
        rewrite.hotKeys = m_services.hotKeys;
        rewrite.scheduler = &m_scheduler;
        rewrite.pasteboard = m_pasteboard;
        m_rewrite = std::make_unique<RewriteController>(*m_ai, *m_engine, m_voice->pill(), m_defaults, rewrite);
    }
    step(QStringLiteral("rewrite"));
    // 6. The local model chosen in "polish.localModel" (the recommended one
    // when none or an unknown one is), in the data folder's "LLM".
    LocalModel::Services local;
    local.scheduler = &m_scheduler;
    m_localModel = std::make_unique<LocalModel>(LocalLLM::named(m_defaults.string(localModelKey)),
                                                QDir(dataFolder()).filePath(QStringLiteral("LLM")), local);
    step(QStringLiteral("localModel"));
    // 7. The polisher, for the life of the process.
    AIPolisher::Services polish;
    polish.clock = &m_clock;
    polish.scheduler = &m_scheduler;
    m_polisher = std::make_shared<AIPolisher>(*m_ai, *m_localModel, m_defaults, polish);
    step(QStringLiteral("polisher"));
    // 8. The insights store in the data folder, sealed with the word list's vault.
    {
        InsightsStore::Services insights;
        insights.clock = &m_clock;
        insights.scheduler = &m_scheduler;
        insights.problems = &m_problems;
        m_insights = std::make_unique<InsightsStore>(
            dataFolder(), m_defaults,
            LocalVault(Edition::current().keychainService, LocalVault::defaultAccount, m_keychain), insights);
        m_insights->onChange = [this] { m_state->setInsightsCount(m_insights->stats().size()); };
    }
    step(QStringLiteral("insights"));
    // 9. The one history model, for the life of the process.
    m_model = std::make_unique<HistoryModel>(m_engine->deviceName(), m_clock, m_scheduler);
    step(QStringLiteral("model"));
    // 10. Public edition, no engine handed in: the account side.
    if (Edition::current().isPublic() && !m_services.engine) {
        makeAccount(bundle);
        step(QStringLiteral("account"));
    }
    // 11. The personal edition: the backups, named after this computer,
    //     with a fresh view of its data for every run.
    if (!Edition::current().isPublic()) {
        BackupController::Services backup;
        backup.clock = &m_clock;
        backup.scheduler = &m_scheduler;
        backup.problems = &m_problems;
        if (!m_services.observeSystem) {
            m_quietPath = std::make_unique<MemoryNetworkPath>();
            backup.path = m_quietPath.get();
        }
        const QString service = Edition::current().keychainService;
        auto contents = [this, service] {
            return BackupContents(*m_engine, history(), m_ai->macWords(), m_defaults,
                                  GroqKeyStore(service, GroqKeyStore::defaultAccount, m_keychain));
        };
        m_backup = std::make_unique<BackupController>(
            *m_engine, m_defaults, CloudAuth::deviceName(ComputerName::current().value_or(QStringLiteral("Mac"))),
            std::move(contents), std::move(backup));
        step(QStringLiteral("backup"));
    }
}

AppController::~AppController()
{
    // Their runs stop before the engine host they decode with goes.
    m_transcription.reset();
    // The engine may outlive this controller (one handed in) or report while
    // it goes: either way nothing of it calls back here any more.
    m_engine->onChange = nullptr;
    m_engine->onApplied = nullptr;
    m_engine->onCode = nullptr;
    m_engine->onLinkCodeCopied = nullptr;
    // The problem log outlives this controller.
    m_problems.setOnChange({});
    // The windows hide as they go, after the engine may be gone.
    if (m_panel)
        m_panel->removeEventFilter(this);
    if (m_menuPanel)
        m_menuPanel->removeEventFilter(this);
    m_sizeWorker.waitForDone();
    // A thumbnail load that comes later finds no store rather than keeping it open.
    {
        const QMutexLocker locker(&m_storeBox->lock);
        m_storeBox->store.reset();
    }
    if (m_statusItem)
        m_statusItem->setContextMenu(nullptr);
}

void AppController::step(const QString& name) const
{
    if (m_services.trace)
        m_services.trace(name);
}

double AppController::now() const
{
    return m_clock.monotonicSeconds();
}

QString AppController::voiceRoot() const
{
    if (!m_services.voiceRoot.isEmpty())
        return m_services.voiceRoot;
    return QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("Voice"));
}

DictationHistory& AppController::history()
{
    return m_voice->history();
}

DictationPill& AppController::pill()
{
    return m_voice->pill();
}

ModeStore& AppController::modes()
{
    return m_voice->modes();
}

QString AppController::dataFolder() const
{
    if (!m_services.voiceRoot.isEmpty())
        return QFileInfo(m_services.voiceRoot).absolutePath();
    return HistoryStore::defaultDirectory();
}

bool AppController::hasAccountSide() const
{
    return m_account != nullptr;
}

StatusLine AppController::syncStatusLine() const
{
    return StatusLine::of(summaryOf(*m_engine));
}

QString AppController::phoneName() const
{
    // The history model names the phone once it exists.
    return Edition::phone();
}

// ---- Wiring

void AppController::prepare()
{
    step(QStringLiteral("prepare"));
    // 1. "pasteDirectly" defaults to on.
    LaunchSettings::registerDefaults(m_defaults);
    // 2. The history model's tables, then the action table.
    wireModel();
    wireState();

    // 3. The callbacks of the owned objects, each holding the controller weakly.
    QPointer<AppController> weak(this);
    m_engine->onChange = [weak] {
        if (weak)
            weak->refresh();
    };
    m_engine->onApplied = [weak](const HistoryItem&) {
        if (weak)
            weak->flashIcon();
    };
    m_engine->onCode = [weak](const QString& code, const std::optional<QString>& app) {
        if (weak)
            weak->announceCode(code, app);
    };
    m_engine->onLinkCodeCopied = [weak](const LinkCode& link) {
        if (weak && !weak->hasAccountSide() && !weak->m_engine->isLinked())
            weak->showLink(link.encoded());
    };
    wireRewrite();
    // The transcription callbacks.
    wireTranscription();
    wireVoice();

    // 4. The polisher (the rewrite controller's is set with its wiring).
    m_voice->polisher = m_polisher;
    // 5. The phone's styles when it shares any, else the built-in ones.
    m_voice->modes().profiles = [weak] { return weak ? weak->m_ai->profiles() : QList<AIProfile>(); };
    // 6. Once: the former smart-dictation switch picks the mode.
    m_voice->modes().migrate(m_ai->smartDictation());
    // 7. The dictation controller's begin callback warms the active mode's
    //    engine; an AI change reaches dictation, the keys and the pages.
    m_voice->onBegin = [weak] {
        if (weak)
            weak->m_polisher->prepare(weak->m_voice->activeMode());
    };
    m_ai->onChange = [weak] {
        if (!weak)
            return;
        weak->applyAI();
        weak->refreshAI();
        weak->refreshModes();
    };
    // 8. The AI side's words, once.
    applyAI();
    // 9. The tray draws the menu it was last given, so it follows too.
    m_voice->onChange = [weak] {
        if (!weak)
            return;
        weak->refreshVoice();
        weak->refreshIcon();
        weak->rebuildMenu();
    };
}

void AppController::wireVoice()
{
    QPointer<AppController> weak(this);
    m_voice->canPaste = [weak] {
        if (!weak)
            return false;
        return weak->m_defaults.boolValue(LaunchSettings::pasteDirectlyKey) && weak->pasteTrusted();
    };
    m_voice->onHistoryChange = [weak] {
        if (weak)
            weak->refreshDictations();
    };
    // Called as heard and again once delivered: the second replaces the first.
    m_voice->onRecorded = [weak](const DictationRecord& record, double seconds) {
        if (!weak)
            return;
        weak->m_insights->record(DictationStat::of(record, seconds));
        if (weak->m_insightsWindow && weak->m_insightsWindow->isVisible())
            weak->refreshInsights();
    };
    m_voice->onMicLevels = [weak](const std::optional<InputLevels>& levels) {
        if (weak)
            weak->m_state->setMicLevels(levels);
    };
    if (m_services.pressPaste)
        m_voice->pressPaste = [press = m_services.pressPaste]() -> QCoro::Task<> {
            press();
            co_return;
        };
    m_voice->pasteboard = m_pasteboard;
    // The icon and the menu follow a dictation as it starts and ends.
    connect(m_voice.get(), &VoiceController::dictatingChanged, this, [this] {
        m_state->setDictating(m_voice->dictating());
        refreshIcon();
        rebuildMenu();
    });
    // The menu shows the toggle key only while it is registered.
    const auto keysMoved = [this] {
        refreshVoice();
        rebuildMenu();
    };
    connect(m_voice.get(), &VoiceController::takenChanged, this, keysMoved);
    connect(m_voice.get(), &VoiceController::levelShiftsChanged, this, keysMoved);
}

void AppController::wireModel()
{
    wireDictations();
    HistoryModel::Actions actions;
    QPointer<AppController> weak(this);
    actions.choose = [weak](const HistoryItem& clip, bool plain, bool copyOnly) {
        if (weak)
            weak->choose(clip, plain, copyOnly);
    };
    actions.send = [weak](const HistoryItem& clip) {
        if (!weak)
            return;
        if (HistoryModel::isDictation(clip)) {
            weak->m_model->flash(QStringLiteral("Dictations stay on this computer"), false);
            return;
        }
        weak->m_engine->send(clip);
        if (weak->m_menuPanel && weak->m_menuPanel->isVisible())
            weak->showNotice(QStringLiteral("Sent to your ") + weak->phoneName(), QStringLiteral("paperplane.fill"),
                             noticeSeconds);
    };
    actions.deleteClip = [weak](const HistoryItem& clip) {
        if (!weak)
            return;
        // Dictation entries leave the dictation history.
        if (HistoryModel::isDictation(clip)) {
            weak->m_voice->history().remove(clip->id.mid(dictationPrefix.size()));
            weak->refreshDictations();
            return;
        }
        weak->m_engine->deleteItem(clip);
    };
    actions.undo = [weak] { return weak && weak->m_engine->undoDelete().has_value(); };
    actions.pin = [weak](const HistoryItem& clip, bool pin) {
        if (!weak)
            return;
        if (HistoryModel::isDictation(clip)) {
            weak->m_model->flash(QStringLiteral("Dictations can't be pinned"), false);
            return;
        }
        weak->m_engine->setPinned(clip, pin);
    };
    actions.open = [weak](const QUrl& url) {
        if (!weak)
            return;
        weak->hidePanel();
        weak->openLink(url);
    };
    actions.close = [weak] {
        if (weak)
            weak->hidePanel();
    };
    actions.showActions = [weak] {
        if (weak)
            weak->showActionsMenu();
    };
    actions.showFilters = [weak] {
        if (weak)
            weak->showFilterMenu();
    };
    actions.openSettings = [weak] {
        if (!weak)
            return;
        weak->hidePanel();
        weak->showSettings();
    };
    actions.link = [weak] {
        if (!weak)
            return;
        weak->hidePanel();
        weak->showLink(std::nullopt);
    };
    actions.allowPasting = [weak] {
        if (!weak)
            return;
        weak->hidePanel();
        weak->allowPasting();
    };
    actions.transcribe = [weak](const QList<QUrl>& urls) {
        if (!weak)
            return;
        weak->hidePanel();
        weak->m_transcription->open(urls);
    };
    actions.dismissPastingTip = [weak] {
        if (!weak)
            return;
        weak->m_defaults.set(pastingTipDismissedKey, true);
        weak->refreshAccess();
    };
    // The store box alone, never the controller: the loader runs on another thread.
    std::shared_ptr<StoreBox> box = m_storeBox;
    actions.image = [box](const HistoryItem& clip, int pixels) -> std::optional<QImage> {
        if (!clip.isImage())
            return std::nullopt;
        std::shared_ptr<HistoryStore> store;
        {
            const QMutexLocker locker(&box->lock);
            store = box->store;
        }
        if (!store)
            return std::nullopt;
        return store->thumbnail(clip->kind.file, pixels);
    };
    m_model->actions = std::move(actions);
}

void AppController::wireState()
{
    AppState::Actions actions;
    QPointer<AppController> weak(this);

    /*  0 */ actions.setPaused = [weak](bool paused) {
        if (!weak)
            return;
        weak->m_engine->setPaused(paused);
        weak->refresh();
    };
    /*  1 */ actions.setHistoryLimit = [weak](qint64 limit) {
        if (weak)
            weak->m_engine->setHistoryLimit(int(std::clamp<qint64>(limit, 0, std::numeric_limits<int>::max())));
    };
    /*  2 */ actions.setHotKey = [weak](HotKeyChoice choice) {
        if (!weak)
            return;
        weak->m_defaults.set(LaunchSettings::hotKeyKey, HotKeyChoices::rawValue(choice));
        weak->updateHotKey();
        weak->refresh();
    };
    /*  3 */ actions.setPasteDirectly = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(LaunchSettings::pasteDirectlyKey, on);
        weak->refreshAccess();
        weak->refresh();
    };
    /*  4 */ actions.allowPasting = [weak] {
        if (weak)
            weak->allowPasting();
    };
    /*  5 */ actions.setLaunchAtLogin = [weak](bool enabled) {
        if (!weak)
            return;
        if (!weak->m_loginItem->setEnabled(enabled))
            weak->showSettingsNotice(QStringLiteral("Couldn't change Open at Login"),
                                     QStringLiteral("exclamationmark.triangle"), noticeSeconds);
        weak->m_state->setLaunchAtLogin(weak->m_loginItem->isEnabled());
    };
    /*  6 */ actions.setAppearance = [weak](AppearanceChoice choice) {
        if (!weak)
            return;
        weak->m_defaults.set(LaunchSettings::appearanceKey, rawValue(choice));
        LaunchSettings::applyAppearance(weak->appearanceChoice());
        weak->refresh();
    };
    /*  7 */ actions.copyLinkCode = [weak] {
        if (!weak)
            return;
        const auto& link = weak->m_engine->linkCode();
        if (!link)
            return;
        weak->m_engine->copyWithoutSync(link->encoded());
        weak->showSettingsNotice(linkCodeCopiedNotice, noticeSymbolKey, noticeSeconds);
    };
    /*  8 */ actions.showLink = [weak] {
        if (!weak)
            return;
        if (weak->hasAccountSide())
            weak->m_state->actions().openSettingsPage(SettingsPage::account);
        else
            weak->showLink(std::nullopt);
    };
    /*  9 */ actions.unlink = [weak] {
        if (!weak)
            return;
        if (!weak->m_engine->unlink())
            qCInfo(lcApp) << "the link store kept the link";
        weak->m_ai->linkChanged();
        weak->refresh();
    };
    /* 10 */ actions.clearHistory = [weak] {
        if (weak)
            weak->m_engine->clearHistory();
    };
    /* 11 */ actions.clearImages = [weak](qint64 days) {
        if (!weak)
            return;
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(weak->m_clock.nowMillis()).addSecs(-days * 86'400);
        const int count = weak->m_engine->clearImages(before);
        weak->showSettingsNotice(clearedImagesNotice(count), QStringLiteral("photo"), noticeSeconds);
    };
    /* 12 */ actions.syncNow = [weak] {
        if (weak)
            weak->m_engine->syncNow();
    };
    /* 13 */ actions.openHistory = [weak] {
        if (!weak)
            return;
        weak->closeMenuPanel();
        weak->toggleHistory();
    };
    /* 14 */ actions.link = [weak](const QString& code) -> std::optional<QString> {
        if (!weak)
            return std::nullopt;
        return weak->link(code);
    };
    /* 15 */ actions.replacesLink = [weak](const QString& code) {
        if (!weak)
            return false;
        try {
            const LinkCode link = LinkCode::parse(code);
            return weak->m_engine->isLinked() && !weak->m_engine->isCurrentLink(link);
        } catch (const LinkCode::ParseError&) {
            return false;
        }
    };
    /* 16 */ actions.closeLink = [weak] {
        if (!weak)
            return;
        if (weak->m_linkWindow)
            weak->m_linkWindow->close();
        weak->step(QStringLiteral("closeLink"));
    };
    /* 17 */ actions.setUseOriginal = [weak](bool useOriginal) {
        if (!weak)
            return;
        weak->m_voice->setUseOriginal(useOriginal);
        weak->refreshVoice();
    };
    /* 18 */ actions.checkVoice = [weak] {
        if (weak)
            weak->m_voice->check(true);
    };
    /* 19 */ actions.downloadVoice = [weak] {
        if (weak)
            weak->m_voice->download();
    };
    /* 20 */ actions.requestMicrophone = [weak] {
        if (!weak)
            return;
        weak->m_voice->requestMicrophone();
        weak->m_refreshVoiceWork = weak->m_scheduler.after(micRequestRefreshDelay, [weak] {
            if (weak)
                weak->refreshVoice();
        });
    };
    // 21: the desktop has no microphone privacy page to open.
    /* 22 */ actions.setDictationShortcut = [weak](DictationAction action, const std::optional<Hotkey>& hotkey) {
        if (!weak)
            return;
        weak->m_voice->setBinding(hotkey, action);
        weak->refreshVoice();
    };
    /* 23 */ actions.setAfterDictating = [weak](AfterDictating after) {
        if (!weak)
            return;
        weak->m_defaults.set(afterDictatingKey, rawValue(after));
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 24 */ actions.setSendDictations = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(sendToPhoneKey, on);
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 25 */ actions.setSoundsOn = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(soundsKey, on);
        weak->m_voice->applySoundSettings();
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 26 */ actions.setSoundVolume = [weak](double volume) {
        if (!weak)
            return;
        weak->m_defaults.set(volumeKey, volume);
        weak->m_voice->applySoundSettings();
        weak->m_state->setSoundVolume(volume);
    };
    /* 27 */ actions.setInsertedTick = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(insertedTickKey, on);
        weak->m_voice->applySoundSettings();
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 28 */ actions.previewSound = [weak](qint64 cue) {
        if (!weak || cue < 0 || cue > 3)
            return;
        weak->m_voice->sounds().preview(DictationSounds::Sound(int(cue)));
    };
    /* 29 */ actions.setKeepModelReady = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(keepWarmKey, on);
        weak->m_voice->host().setKeepWarm(on);
        if (on)
            weak->m_voice->preload();
        else
            weak->m_voice->host().idle();
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 30 */ actions.setUnloadAfterMinutes = [weak](qint64 minutes) {
        if (!weak)
            return;
        const qint64 atLeastOne = std::clamp<qint64>(minutes, 1, std::numeric_limits<int>::max());
        weak->m_defaults.set(unloadAfterKey, atLeastOne);
        weak->m_voice->host().setIdleRelease(double(atLeastOne) * 60);
        weak->m_voice->host().idle();
        weak->m_voice->onChange();
        weak->m_localModel->setIdleMinutes(int(atLeastOne));
        weak->refreshVoice();
    };
    /* 34 */ actions.saveWord = [weak](const std::optional<QString>& replacing, const QString& word,
                                       const QStringList& heardAs) {
        if (!weak)
            return;
        weak->m_ai->macWords().set(word, heardAs, replacing);
        weak->refreshWords();
    };
    // The word list keeps a removal as a deleted entry, so that it reaches the phone.
    /* 35 */ actions.removeWord = [weak](const QString& word) {
        if (!weak)
            return;
        weak->m_ai->macWords().remove(word);
        weak->refreshWords();
    };
    /* 36 */ actions.setHelpTrain = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(helpTrainKey, on);
        weak->refreshWords();
    };
    // 37: the spoken training of a word comes with the vocabulary page.
    // The key goes to the keyring alone: never into the state nor a log.
    /* 38 */ actions.saveGroqKey = [weak](QString key) -> QCoro::Task<std::optional<QString>> {
        if (!weak)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> saving = weak->m_ai->saveKey(std::move(key));
        const std::optional<QString> answer = co_await std::move(saving);
        co_return answer;
    };
    /* 39 */ actions.removeGroqKey = [weak] {
        if (!weak)
            return;
        weak->m_ai->keys().remove();
        weak->m_ai->onChange();
    };
    /* 40 */ actions.setSmartDictation = [weak](bool on) {
        if (weak)
            weak->m_ai->setSmartDictation(on);
    };
    /* 31 */ actions.showDictations = [weak] {
        if (!weak)
            return;
        weak->refresh();
        weak->refreshDictations();
        weak->m_model->reset();
        weak->m_model->setFilter(HistoryFilter::dictations);
        HistoryPanel& history = weak->panel();
        weak->m_panelBinding->refresh();
        history.present();
    };
    /* 32 */ actions.clearDictations = [weak] {
        if (!weak)
            return;
        weak->m_voice->history().clear();
        weak->refreshDictations();
    };
    /* 33 */ actions.setDictationRetention = [weak](DictationRetention retention) {
        if (!weak)
            return;
        // Stored, then the history pruned to it, and the list refreshed.
        weak->m_voice->setRetention(retention);
        weak->refreshVoice();
    };
    /* 37 */ actions.prepareSayIt = [weak](SayItModel& model) {
        if (weak)
            prepareSayIt(model, QPointer<VoiceController>(weak->m_voice.get()));
    };
    /* 41 */ actions.setRewriteShortcut = [weak](const std::optional<Shortcut>& shortcut) {
        if (!weak)
            return;
        weak->m_rewrite->setPickerShortcut(shortcut);
        weak->refreshAI();
    };
    /* 42 */ actions.setProfileShortcut = [weak](const QString& styleID, const std::optional<Shortcut>& shortcut) {
        if (!weak)
            return;
        QMap<QString, Shortcut> shortcuts = weak->m_rewrite->profileShortcuts();
        if (shortcut)
            shortcuts.insert(styleID, *shortcut);
        else
            shortcuts.remove(styleID);
        weak->m_rewrite->setProfileShortcuts(shortcuts);
        weak->refreshAI();
    };
    // 43-59, 64-66 and 72-76: wireModes.
    wireModes(actions);
    /* 60 */ actions.toggleDictation = [weak] {
        if (!weak)
            return;
        weak->closeMenuPanel();
        weak->m_toggleWork = weak->m_scheduler.after(toggleDelay, [weak] {
            if (weak)
                weak->m_voice->keys().fire(DictationAction::toggle);
        });
    };
    /* 61 */ actions.transcribeFile = [weak] {
        if (!weak)
            return;
        weak->closeMenuPanel();
        weak->step(QStringLiteral("transcribeFile"));
        weak->m_transcription->choose();
    };
    /* 62 */ actions.openSettingsPage = [weak](SettingsPage page) {
        if (!weak)
            return;
        weak->closeMenuPanel();
        weak->m_state->setSettingsPage(page);
        weak->showSettings();
    };
    /* 63 */ actions.quit = [] { MenuBarApplication::terminate(); };
    m_state->setActions(std::move(actions));
}

std::optional<QString> AppController::link(const QString& code)
{
    LinkCode link;
    try {
        link = LinkCode::parse(code);
    } catch (const LinkCode::ParseError& error) {
        return error.description();
    }
    if (m_engine->isCurrentLink(link))
        return std::nullopt;
    // Fresh: nothing here yet that a backup could clash with.
    const bool fresh = m_engine->history().isEmpty() && m_voice->history().records().isEmpty();
    if (!m_engine->setLink(link))
        return keychainRefusedMessage;
    refreshBackup();
    linkedMac(fresh);
    // 7. The new link's voice models.
    m_voice->check(true);
    m_ai->linkChanged();
    refresh();
    refreshAccess();
    return std::nullopt;
}

QString AppController::clearedImagesNotice(int count)
{
    if (count == 0)
        return noOldImagesNotice;
    return QStringLiteral("Cleared ") + QLocale().toString(count) + QStringLiteral(" image") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

bool AppController::isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

bool AppController::openLink(const QUrl& url)
{
    // A clip's link is outside input: other schemes could run a handler of the desktop's choosing.
    if (!isWebLink(url)) {
        qCInfo(lcApp) << "not opening a link that is not http or https";
        return false;
    }
    if (m_services.openUrl)
        return m_services.openUrl(url);
    return QDesktopServices::openUrl(url);
}

void AppController::closeMenuPanel()
{
    if (m_menuPanel && m_menuPanel->isVisible())
        m_menuPanel->hidePanel();
}

HistoryPanel& AppController::panel()
{
    if (!m_panel) {
        m_panel = std::make_unique<HistoryPanel>();
        m_panel->installEventFilter(this);
        m_panelBinding = std::make_unique<HistoryModelBinding>(*m_model, *m_panel);
    }
    return *m_panel;
}

bool AppController::eventFilter(QObject* watched, QEvent* event)
{
    const bool ours = watched == m_panel.get() || watched == m_menuPanel.get();
    if (ours && event->type() == QEvent::Hide)
        m_engine->dismissHistoryNotice(); // its onChange refreshes
    return QObject::eventFilter(watched, event);
}

void AppController::hidePanel()
{
    if (m_panel)
        m_panel->hide();
}

void AppController::toggleHistory()
{
    step(QStringLiteral("toggleHistory"));
    HistoryPanel& history = panel();
    // 1. In front: it goes.
    if (history.isVisible() && history.isActiveWindow()) {
        history.hide();
        return;
    }
    // 2. A fresh opening.
    refresh();
    refreshAccess();
    m_model->reset();
    m_panelBinding->refresh();
    history.present();
}

void AppController::choose(const HistoryItem& clip, bool plain, bool copyOnly)
{
    // 1. The menu-bar window goes first.
    const bool menuPanelVisible = m_menuPanel && m_menuPanel->isVisible();
    closeMenuPanel();
    // 2. A dictation is typed again where the focus is, once the panel has handed it back.
    if (HistoryModel::isDictation(clip) && clip->kind.type == HistoryItem::Kind::Case::text) {
        retype(clip->kind.text);
        return;
    }
    // 3.
    const bool historyVisible = panel().isVisible();
    // 4.-5.
    if (!m_engine->copy(clip, plain)) {
        showNotice(clip.isFiles() ? filesGoneNotice : clipGoneNotice, QStringLiteral("exclamationmark.triangle"),
                   noticeSeconds);
        return;
    }
    // 6.
    hidePanel();
    // 7.
    if (copyOnly) {
        showNotice(copiedNotice, QStringLiteral("doc.on.clipboard"), noticeSeconds);
        return;
    }
    // 8. Our window gives the focus back to the app behind it first.
    if (m_defaults.boolValue(LaunchSettings::pasteDirectlyKey) && pasteTrusted()) {
        const double delay = (historyVisible || menuPanelVisible) ? pasteDelayAfterWindow : pasteDelay;
        QPointer<AppController> weak(this);
        m_pasteWork = m_scheduler.after(delay, [weak] {
            if (!weak)
                return;
            weak->step(QStringLiteral("paste"));
            if (weak->m_services.pressPaste)
                weak->m_services.pressPaste();
            else
                weak->pressPasteKeys();
        });
        return;
    }
    // 9.
    showNotice(copiedPressNotice, QStringLiteral("doc.on.clipboard"), noticeSeconds);
}

void AppController::logEdition() const
{
    // A program started from the build folder has no bundle information and
    // runs the personal edition, which keeps nothing until it is linked: say so.
    const Edition edition = Edition::current();
    const QString bundle = BundleInfo::main().identifier() ? QString() : QStringLiteral(", no bundle.json beside the program");
    qCInfo(lcApp).noquote() << "edition:" << Edition::rawValue(edition.kind) + QStringLiteral(" (") + edition.appName
            + QLatin1Char(')') + bundle;
    if (!edition.isPublic() && !m_engine->isLinked())
        qCInfo(lcApp) << "copies are not recorded until a link is set";
}

void AppController::allowPasting()
{
    m_defaults.set(LaunchSettings::pasteDirectlyKey, true);
    // The desktop has no permission prompt for synthetic keys; the first request is only noted.
    if (!m_defaults.boolValue(accessibilityPromptedKey))
        m_defaults.set(accessibilityPromptedKey, true);
    refreshAccess();
    refresh();
    // Nothing on this computer can allow what the display lacks: say so.
    if (!pasteTrusted())
        showNotice(noSyntheticKeysNotice, QStringLiteral("exclamationmark.triangle"), explanationSeconds);
}

// ---- Launch and stop

void AppController::applicationDidFinishLaunching()
{
    // 1. One interactive copy: main holds the lock before this controller exists.
    // 2. A link code named on the command line.
    step(QStringLiteral("launch.importLinkCode"));
    importLinkCodeArgument();
    // 3. Registered defaults; a setting the file couldn't give is named once.
    LaunchSettings::registerDefaults(m_defaults);
    LaunchSettings::reportDroppedSettings(m_defaults, m_problems);
    // 4. The old hot-key setting.
    step(QStringLiteral("launch.migrateHotKey"));
    LaunchSettings::migrateHotKeySetting(m_defaults);
    // 5. The windows' appearance.
    step(QStringLiteral("launch.appearance"));
    LaunchSettings::applyAppearance(appearanceChoice());
    // The desktop's wish for less motion, read and followed with the other desktop events.
    if (m_services.observeSystem)
        LaunchSettings::followMotion(MotionPreference::shared());
    // 6. The status item.
    step(QStringLiteral("launch.statusItem"));
    makeStatusItem();
    // 7. Wiring.
    prepare();
    // 8. The sync engine, then the dictation controller.
    step(QStringLiteral("launch.engine.start"));
    m_engine->start();
    logEdition();
    step(QStringLiteral("launch.voice.start"));
    m_voice->start();
    // 9. The dictation list, then a statistic for each dictation not counted yet.
    refreshDictations();
    m_insights->backfill(history().records());
    // 10. The AI controller, then the rewrite shortcuts.
    step(QStringLiteral("launch.ai.start"));
    m_ai->start();
    m_rewrite->registerKeys();
    // 11. The visible state.
    step(QStringLiteral("launch.refresh"));
    refresh();
    refreshVoice();
    refreshAI();
    refreshModes();
    refreshLocalModel();
    refreshAccess();
    // 12. The login item on the first run, then the history hot key.
    step(QStringLiteral("launch.loginItem"));
    registerLoginItemOnFirstRun();
    step(QStringLiteral("launch.hotKey"));
    updateHotKey();
    // 13. Edition start.
    if (hasAccountSide()) {
        startPublic();
    } else if (!m_engine->isLinked()) {
        showLink(std::nullopt);
    }
    // 14. The backup schedule.
    step(QStringLiteral("launch.backups"));
    startBackups();
    // 15. The desktop sends no notice when Accessibility is granted; the timer below covers it.
    // 16. The access re-check.
    step(QStringLiteral("launch.accessTimer"));
    QPointer<AppController> weak(this);
    m_accessTimer = m_scheduler.every(accessCheckInterval, accessCheckTolerance, [weak] {
        if (weak)
            weak->refreshAccess();
    });
    // 17.
    step(QStringLiteral("launch.announceUpdate"));
    announceUpdate();
    // 18. Files named on the command line.
    step(QStringLiteral("launch.openFiles"));
    const QList<QUrl> named = LaunchServices::fileArguments(m_services.arguments, QDir::currentPath());
    if (!named.isEmpty())
        applicationOpen(named);
    step(QStringLiteral("launch.done"));
}

void AppController::applicationWillTerminate()
{
    // 1. The dictation controller keeps what the user said.
    step(QStringLiteral("stop.voice"));
    m_voice->prepareToQuit();
    // 2. The insights store, now rather than 2 s later, and on disk before going on.
    step(QStringLiteral("stop.insights"));
    m_insights->save();
    m_insights->waitForWrites();
    // 3. The sync engine.
    step(QStringLiteral("stop.engine"));
    m_engine->stop();
    // 4. The local model server.
    step(QStringLiteral("stop.localModel"));
    m_localModel->stop();
    step(QStringLiteral("stop.done"));
}

void AppController::importLinkCodeArgument()
{
    // A file that can't be read or parsed is said on standard error; the launch goes on.
    LinkStore store(Edition::current().keychainService, LinkStore::defaultAccount, m_keychain);
    LaunchServices::importLinkCodeArgument(m_services.arguments, store, [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
}

void AppController::registerLoginItemOnFirstRun()
{
    LaunchSettings::registerLoginItemOnFirstRun(m_defaults, *m_loginItem);
}

void AppController::updateHotKey()
{
    const HotKeyChoice choice = hotKeyChoice(m_defaults.string(LaunchSettings::hotKeyKey));
    // The old key goes first, so that choosing the same combination again registers.
    m_hotKey.reset();
    const auto shortcut = HotKeyChoices::shortcut(choice);
    if (!shortcut)
        return;
    QPointer<AppController> weak(this);
    m_hotKey = HotKey::make(
        *shortcut,
        [weak] {
            if (weak)
                weak->toggleHistory();
        },
        {}, m_services.hotKeys);
    if (!m_hotKey)
        qCInfo(lcApp) << "the history hot key is taken or can't be registered";
}

AppearanceChoice AppController::appearanceChoice() const
{
    return LaunchSettings::appearanceChoice(m_defaults);
}

// ---- Refresh

void AppController::refresh()
{
    // 1. The store for the thumbnail loader.
    {
        const QMutexLocker locker(&m_storeBox->lock);
        m_storeBox->store = m_engine->sharedImageStore();
    }
    // 2. The status and phone lines.
    const SyncSummary summary = summaryOf(*m_engine);
    const StatusLine status = StatusLine::of(summary);
    const std::optional<QString> phoneLine =
        StatusLine::phone(summary, QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis()));
    // 3. The history model, each only when it differs.
    if (m_model->items() != m_engine->history()) {
        if (const auto* steps = m_engine->historyStepsAfter(m_model->items()))
            m_model->setItems(m_engine->history(), *steps);
        else
            m_model->setItems(m_engine->history());
    }
    m_model->linked = m_engine->isLinked();
    m_model->paused = m_engine->paused();
    m_model->status = status;
    m_model->phoneLine = phoneLine;
    QSet<QString> pending;
    for (const HistoryStore::PendingUpload& upload : m_engine->pendingUploads())
        pending.insert(upload.id);
    m_model->pendingIDs = pending;
    m_model->pastes = m_defaults.boolValue(LaunchSettings::pasteDirectlyKey) && m_state->accessibilityAllowed();

    // 4. The clipboard fields; the engine keeps the counts as the history changes.
    const QList<HistoryItem>& history = m_engine->history();
    const qint64 pinned = m_engine->pinnedCount();
    const qint64 images = m_engine->imageCount();
    std::optional<QString> server;
    if (const auto& link = m_engine->linkCode(); link && !link->url.host().isEmpty())
        server = link->url.host();
    m_state->setStatus(status);
    m_state->setPhoneLine(phoneLine);
    m_state->setLinked(m_engine->isLinked());
    m_state->setPaused(m_engine->paused());
    m_state->setServer(server);
    m_state->setClipCount(history.size());
    m_state->setPinnedCount(pinned);
    m_state->setHistoryLimit(m_engine->historyLimit());
    m_state->setImageCount(images);
    // The Account page lists the devices as presence and the device list name
    // them, not only as of the account's last look.
    if (m_account)
        m_account->model().setDevices(m_engine->devices());

    // 5.
    refreshDiskSize();

    // 6. The settings.
    m_state->setHotKey(hotKeyChoice(m_defaults.string(LaunchSettings::hotKeyKey)));
    m_state->setPasteDirectly(m_defaults.boolValue(LaunchSettings::pasteDirectlyKey));
    m_state->setAppearance(appearanceChoice());
    m_state->setRewriteShortcut(m_rewrite->pickerShortcut());

    // 7.
    refreshIcon();
    rebuildMenu();
    if (m_menuPanel && m_menuPanel->isVisible())
        m_menuPanel->rebuild();
    if (m_panelBinding)
        m_panelBinding->refresh();

    // 8. What the first screen and the copies since left free goes back to the system.
    m_trimWork = m_scheduler.after(quietTrimDelay, &VoiceEngineHost::giveMemoryBack);
}

void AppController::refreshDiskSize()
{
    const double at = now();
    if (at - m_diskSizeAt <= diskSizeSpacing)
        return;
    m_diskSizeAt = at;
    step(QStringLiteral("diskSize"));

    // The scan holds the store, so a store the engine replaces meanwhile stays open until it ends.
    std::shared_ptr<HistoryStore> store = m_engine->sharedImageStore();
    QPointer<AppController> weak(this);
    m_sizeWorker.start([store = std::move(store), weak] {
        const QString text = fileSize(store ? store->diskUsage() : 0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, text] {
                if (weak)
                    weak->m_state->setHistoryDiskSize(text);
            },
            Qt::QueuedConnection);
    });
}

void AppController::refreshDictations()
{
    const QList<DictationRecord> records = m_voice->history().records();
    QList<HistoryItem> entries;
    entries.reserve(records.size());
    QHash<QString, DictationRecord> byKey;
    for (const DictationRecord& record : records) {
        entries.append(HistoryModel::dictationItem(record, m_engine->deviceName()));
        byKey.insert(entries.last()->id, record);
    }
    // The records first: assigning the entries re-lists the rows, and the
    // selected dictation's pane reads its record then.
    m_model->setDictationRecords(byKey);
    m_model->setDictations(entries);
    m_state->setDictationCount(records.size());

    DictationHistory* history = &m_voice->history();
    QPointer<AppController> weak(this);
    m_sizeWorker.start([history, weak] {
        const qint64 bytes = history->audioBytes();
        const QString text = bytes == 0 ? QString() : fileSize(bytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, text] {
                if (weak)
                    weak->m_state->setRecordingsSize(text);
            },
            Qt::QueuedConnection);
    });
}

void AppController::refreshAccess()
{
    const bool trusted = pasteTrusted();
    if (m_state->accessibilityAllowed() != trusted) {
        m_state->setAccessibilityAllowed(trusted);
        // Only on a change: a tap that the missing trust stopped starts again.
        m_voice->tap().checkHealth();
        m_voice->applyBindings();
    }
    const bool pasteDirectly = m_defaults.boolValue(LaunchSettings::pasteDirectlyKey);
    m_model->pastes = pasteDirectly && trusted;
    m_model->showPastingTip = pasteDirectly && !trusted && m_engine->isLinked() &&
                              !m_defaults.boolValue(pastingTipDismissedKey);
}

// ---- The status item

void AppController::makeStatusItem()
{
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip(Edition::current().appName);
    m_statusItem->setContextMenu(m_menu.get());
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            qOverload<QSystemTrayIcon::ActivationReason>(&AppController::statusClicked));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &AppController::menuNeedsUpdate);
    refreshIcon();
    m_statusItem->show();
    // Without a tray (GNOME without an indicator extension) the history hot key is the way in.
    m_state->setMenuIconHidden(!QSystemTrayIcon::isSystemTrayAvailable());
}

void AppController::refreshIcon()
{
    if (!m_statusItem)
        return;
    // Dictation shows once the dictation controller exists.
    const bool dictating = m_voice->dictating();
    const StatusIcon icon = StatusIcon::of(dictating, syncOf(m_engine->status()), m_flashing);
    m_statusItem->setIcon(StatusIcon::trayIcon(icon));
    m_statusItem->setToolTip(StatusIcon::toolTip(m_state->status().text, m_state->phoneLine()));
    step(QStringLiteral("icon ") + icon.symbol + (icon.dimmed ? QStringLiteral(" dimmed") : QString()));
}

void AppController::flashIcon()
{
    m_flashing = true;
    refreshIcon();
    m_flashWork.reset();
    QPointer<AppController> weak(this);
    m_flashWork = m_scheduler.after(flashDuration, [weak] {
        if (!weak)
            return;
        weak->m_flashing = false;
        weak->refreshIcon();
    });
}

void AppController::statusClicked(QSystemTrayIcon::ActivationReason reason)
{
    // Asked of the display: a click relayed by the tray host brings no key state.
    statusClicked(reason, QGuiApplication::queryKeyboardModifiers());
}

void AppController::statusClicked(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers)
{
    if (reason == QSystemTrayIcon::Trigger && !(modifiers & Qt::ControlModifier)) {
        toggleMenuPanel();
        return;
    }
    if (reason == QSystemTrayIcon::Trigger) {
        // Ctrl+click: the menu, as a right click gives it.
        closeMenuPanel();
        step(QStringLiteral("menu.popup"));
        m_menu->popup(QCursor::pos());
        return;
    }
    if (reason == QSystemTrayIcon::Context) {
        // The tray host opens the attached menu itself, which rebuilds as it
        // shows. The menu-bar window closes first.
        closeMenuPanel();
    }
    // A double click's first click has toggled the window already; a middle click does nothing.
}

void AppController::toggleMenuPanel()
{
    // 1.
    if (m_menuPanel && m_menuPanel->isVisible()) {
        closeMenuPanel();
        return;
    }
    // 2. The click that took the focus from the window must not open it again at once.
    if (now() - m_menuPanelClosedAt < reopenSpacing)
        return;
    // 3. What the window shows.
    refresh();
    refreshAccess();
    refreshVoice();
    refreshModes();
    runChecks();
    // 4. The phone's devices, and the account when its last refresh is old.
    askForDevices();
    refreshAccountIfDue();
    // 5.
    if (!m_menuPanel) {
        m_menuPanel = std::make_unique<MenuBarPanel>(*m_state, MenuBarPanel::contentOf(*m_model, m_clock));
        m_menuPanel->installEventFilter(this);
        connect(&m_model->images(), &ImageCache::versionChanged, m_menuPanel.get(), &MenuBarPanel::refreshIcons);
    }
    // 6.
    QPointer<AppController> weak(this);
    m_menuPanel->onClose = [weak] {
        if (weak)
            weak->m_menuPanelClosedAt = weak->now();
    };
    // 7. Placed from the tray icon when the tray says where it is.
    const bool iconVisible = m_statusItem && m_statusItem->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    m_state->setMenuIconHidden(!iconVisible);
    std::optional<QRect> below;
    if (iconVisible && m_statusItem->geometry().isValid() && !m_statusItem->geometry().isEmpty())
        below = m_statusItem->geometry();
    step(QStringLiteral("menuPanel.show"));
    m_menuPanel->show(below);
}

bool AppController::applicationShouldHandleReopen(bool)
{
    if (!m_menuPanel || !m_menuPanel->isVisible())
        toggleMenuPanel();
    return false;
}

void AppController::menuNeedsUpdate()
{
    // 1. Rebuilt from nothing below, after the state is current.
    m_updatingMenu = true;
    refresh();
    m_updatingMenu = false;
    // 2.
    askForDevices();
    StatusMenu::draw(menuItems(), *m_menu);
}

void AppController::askForDevices()
{
    // The menu and the window share one spacing of device requests.
    if (!m_engine->isLinked() || now() - m_devicesAskedAt <= devicesSpacing)
        return;
    m_devicesAskedAt = now();
    step(QStringLiteral("refreshDevices"));
    m_engine->refreshDevices();
}

void AppController::rebuildMenu()
{
    // Not while it is open (it rebuilds as it opens) nor from inside that rebuild.
    if (m_updatingMenu || m_menu->isVisible())
        return;
    StatusMenu::draw(menuItems(), *m_menu);
}

QList<MenuItem> AppController::menuItems() const
{
    StatusMenu::Source source;
    source.history = m_engine->history();
    source.linked = m_engine->isLinked();
    source.paused = m_engine->paused();
    source.hasAccount = hasAccountSide();
    source.phoneWord = Edition::phone();
    source.appName = Edition::current().appName;
    source.hotKey = m_defaults.string(LaunchSettings::hotKeyKey);
    source.dictating = m_voice->dictating();
    const auto toggle = m_voice->bindings().constFind(DictationAction::toggle);
    if (toggle != m_voice->bindings().constEnd() && !toggle->then
        && !m_voice->taken().contains(DictationAction::toggle)) {
        if (const std::optional<Shortcut> shortcut = toggle->first.shortcut()) {
            const QString name = Shortcut::keyName(shortcut->keyCode);
            source.dictationKey = name == u"Space" ? QStringLiteral(" ") : name.size() == 1 ? name.toLower() : QString();
            source.dictationModifiers = ((shortcut->modifiers & Shortcut::cmdKey) ? MenuItem::command : 0)
                                        | ((shortcut->modifiers & Shortcut::optionKey) ? MenuItem::option : 0)
                                        | ((shortcut->modifiers & Shortcut::controlKey) ? MenuItem::control : 0)
                                        | ((shortcut->modifiers & Shortcut::shiftKey) ? MenuItem::shift : 0);
        }
    }
    source.canCheckForUpdates = m_updater->controller() != nullptr;

    QPointer<AppController> weak(const_cast<AppController*>(this));
    StatusMenu::Handlers handlers;
    handlers.title = [](const HistoryItem& clip, int limit) { return clipTitle(clip, limit); };
    handlers.icon = [weak](const HistoryItem& clip) { return weak ? weak->menuIcon(clip) : QIcon(); };
    handlers.choose = [weak](const HistoryItem& clip) {
        if (weak)
            weak->choose(clip, false, false);
    };
    handlers.toggleDictation = [weak] {
        if (weak)
            weak->m_state->actions().toggleDictation();
    };
    handlers.transcribeFile = [weak] {
        if (weak)
            weak->m_state->actions().transcribeFile();
    };
    handlers.openHistory = [weak] {
        if (weak)
            weak->toggleHistory();
    };
    handlers.togglePaused = [weak] {
        if (!weak)
            return;
        weak->m_engine->setPaused(!weak->m_engine->paused());
        weak->refresh();
    };
    handlers.showLink = [weak] {
        if (weak)
            weak->m_state->actions().showLink();
    };
    handlers.openInsights = [weak] {
        if (weak)
            weak->m_state->actions().openInsights();
    };
    handlers.showSettings = [weak] {
        if (weak)
            weak->showSettings();
    };
    handlers.checkForUpdates = [weak] {
        if (weak)
            weak->m_updater->checkForUpdates();
    };
    handlers.quit = [] { MenuBarApplication::terminate(); };
    return StatusMenu::build(source, handlers);
}

QIcon AppController::menuIcon(const HistoryItem& clip) const
{
    // Every icon is drawn at 16 × 16 by the menu; shared icons are never resized.
    if (clip.isFiles() && !clip->kind.paths.isEmpty())
        return AppIcons::fileIcon(clip->kind.paths.first());
    if (clip.isImage()) {
        // A thumbnail still loading shows the next time the menu opens.
        if (const auto image = m_model->images().image(clip, ImageCache::smallPixels))
            return QIcon(QPixmap::fromImage(*image));
        return StatusIcon::symbolIcon(QStringLiteral("photo"));
    }
    if (clip->device != m_engine->deviceName())
        return StatusIcon::symbolIcon(QStringLiteral("smartphone"));
    if (clip->app) {
        if (const auto icon = AppIcons::icon(*clip->app))
            return *icon;
    }
    return StatusIcon::symbolIcon(QStringLiteral("laptopcomputer"));
}

void AppController::showSettings()
{
    // 1.
    refresh();
    refreshAccess();
    m_voice->readPermission();
    refreshVoice();
    m_ai->refresh(false);
    refreshAccountIfDue();
    refreshAI();
    refreshModes();
    refreshLocalModel();
    runChecks();
    m_state->setLaunchAtLogin(m_loginItem->isEnabled());
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>(*m_state);
        m_settingsWindow->centre();
    }
    m_settingsWindow->present();
    step(QStringLiteral("showSettings"));
}

void AppController::showLink(const std::optional<QString>& prefill)
{
    m_linkForm->reset(prefill);
    if (!m_linkWindow) {
        // Kept for the life of the program: closing only hides it.
        m_linkWindow = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                                              | Qt::WindowCloseButtonHint);
        m_linkWindow->setWindowTitle(Edition::current().appName);
        m_linkWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        m_linkWindow->setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(m_linkWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_linkView = new LinkView(*m_state, *m_linkForm, m_linkWindow.get());
        layout->addWidget(m_linkView);
        m_linkWindow->setFixedSize(LinkView::size);
        SettingsWindow::centre(m_linkWindow.get());
    }
    m_linkWindow->show();
    m_linkWindow->raise();
    m_linkWindow->activateWindow();
    step(prefill ? QStringLiteral("showLink prefilled") : QStringLiteral("showLink"));
}

QString AppController::codeNotice(const QString& code, const QString& source)
{
    return QStringLiteral("Code ") + code + QStringLiteral(" from ") + source + QStringLiteral(". Press Ctrl+V.");
}

void AppController::announceCode(const QString& code, const std::optional<QString>& app)
{
    showNotice(codeNotice(code, app.value_or(phoneName())), noticeSymbolKey, codeNoticeSeconds);
}

void AppController::showNotice(const QString& text, const QString& symbol, double seconds)
{
    // The text may hold a code from the phone, so it is never logged.
    m_hud->show(text, symbol, seconds);
    step(QStringLiteral("notice ") + symbol + QStringLiteral(": ") + text);
}

void AppController::showSettingsNotice(const QString& text, const QString& symbol, double seconds)
{
    m_hud->show(text, symbol, seconds, m_settingsWindow.get());
    step(QStringLiteral("notice ") + symbol + QStringLiteral(": ") + text);
}

} // namespace pemzo
