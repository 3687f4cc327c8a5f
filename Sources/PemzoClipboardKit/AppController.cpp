#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/LaunchSettings.h"
#include "PemzoPlatform/Keychain.h"
#include "PemzoPlatform/LoginItem.h"
#include "PemzoPlatform/UserDefaults.h"
#include "PemzoSyncCore/AppControllerServices.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/LinkStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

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

} // namespace

AppController::AppController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults ? *m_services.defaults : UserDefaults::standard())
    , m_keychain(m_services.keychain ? *m_services.keychain : Keychain::system())
{
    if (m_services.loginItem) {
        m_loginItem = m_services.loginItem;
    } else {
        m_ownLoginItem = autostartItem();
        m_loginItem = m_ownLoginItem.get();
    }

    // 1. Field defaults.
    m_launchedAt = QDateTime::currentMSecsSinceEpoch();
    m_state = std::make_unique<AppState>();
    step(QStringLiteral("state"));

    // 2. The sync engine: inserted by the sync-engine issue.
    // 3. The dictation controller: inserted by the dictation issue.
    // 4. The AI side (chat client, AI controller, word list): inserted by the AI issues.
    // 5. The rewrite controller: inserted by the AI issues.
    // 6. The local model: inserted by the local-model issue.
    // 7. The polisher: inserted by the AI issues.
    // 8. The insights store: inserted by the insights issue.
    // 9. The history model: inserted by the history-model issue.
    // 10. Public edition only: the account side, inserted by the account issue.
    // 11. Otherwise: the backup controller, inserted by the backup issue.
}

AppController::~AppController() = default;

void AppController::step(const QString& name) const
{
    if (m_services.trace)
        m_services.trace(name);
}

void AppController::prepare()
{
    step(QStringLiteral("prepare"));
    // 1. "pasteDirectly" defaults to on.
    LaunchSettings::registerDefaults(m_defaults);
    // 2. The history model's tables (inserted by the history-window issue), then the action table.
    wireState();
    // 3. The callbacks of the owned objects.
    // 4.-9. The polisher, mode store, AI hand-over and dictation callbacks: inserted by their issues.
}

void AppController::wireState()
{
    AppState::Actions actions;
    QPointer<AppController> weak(this);

    /*  5 */ actions.setLaunchAtLogin = [weak](bool enabled) {
        if (!weak)
            return;
        if (!weak->m_loginItem->setEnabled(enabled)) {
            // The notice "Couldn't change Open at Login" comes with the on-screen notice.
            qCInfo(lcApp) << "the login item could not be changed";
        }
        weak->m_state->setLaunchAtLogin(weak->m_loginItem->isEnabled());
    };
    /*  6 */ actions.setAppearance = [weak](AppearanceChoice choice) {
        if (!weak)
            return;
        weak->m_defaults.set(LaunchSettings::appearanceKey, rawValue(choice));
        LaunchSettings::applyAppearance(weak->appearanceChoice());
    };

    m_state->setActions(std::move(actions));
}

void AppController::applicationDidFinishLaunching()
{
    // 1. One interactive copy: main holds the lock before this controller exists.
    // 2. A link code named on the command line.
    step(QStringLiteral("launch.importLinkCode"));
    importLinkCodeArgument();
    // 3. Registered defaults.
    LaunchSettings::registerDefaults(m_defaults);
    // 4. The old hot-key setting.
    step(QStringLiteral("launch.migrateHotKey"));
    LaunchSettings::migrateHotKeySetting(m_defaults);
    // 5. The windows' appearance.
    step(QStringLiteral("launch.appearance"));
    LaunchSettings::applyAppearance(appearanceChoice());
    // 6. The status item: inserted by the status-item issue.
    // 7. Wiring.
    prepare();
    // 8. The sync engine, then the dictation controller.
    // 9. The dictation list and the insights backfill: inserted by their issues.
    // 10. The AI controller and the rewrite shortcuts: inserted by the AI issues.
    // 11. The visible state.
    step(QStringLiteral("launch.refreshAccess"));
    refreshAccess();
    // 12. The login item on the first run, then the history hot key (inserted by the hot-key issue).
    step(QStringLiteral("launch.loginItem"));
    registerLoginItemOnFirstRun();
    // 13. Edition start: the public edition's account start, or the link window: inserted by their issues.
    // 14. The backup schedule: inserted by the backup issue.
    // 15. The desktop sends no notice when Accessibility is granted; the timer below covers it.
    // 16. The access re-check.
    // 17. The update announcement: inserted by the release-notes issue.
    step(QStringLiteral("launch.done"));
}

void AppController::applicationWillTerminate()
{
    // 1. The dictation controller's flush: inserted by the dictation issue.
    // 2. The insights store's save: inserted by the insights issue.
    // 3. The sync engine.
    // 4. The local model server: inserted by the local-model issue.
    step(QStringLiteral("stop.done"));
}

void AppController::importLinkCodeArgument()
{
    // A file that can't be read or parsed is said on standard error; the launch goes on.
    LinkStore store(Edition::current().keychainService, LinkStore::defaultAccount, m_keychain);
    AppControllerServices::importLinkCodeArgument(m_services.arguments, store, [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
}

void AppController::registerLoginItemOnFirstRun()
{
    LaunchSettings::registerLoginItemOnFirstRun(m_defaults, *m_loginItem);
}

AppearanceChoice AppController::appearanceChoice() const
{
    return LaunchSettings::appearanceChoice(m_defaults);
}

void AppController::refreshAccess()
{
}

} // namespace pemzo
