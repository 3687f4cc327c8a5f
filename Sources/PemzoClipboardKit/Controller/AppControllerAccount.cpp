// The controller's account side, in the public edition: the account client
// over this edition's keyring items, the account controller that turns the
// account into the engine's link, and its wiring into the windows.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/AccountView/PairingEntry.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoPlatform/System/DBusSystemEvents.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Cloud/KeychainCloudVault.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QApplication>
#include <QPointer>
#include <QProcessEnvironment>

namespace pemzo {

// Builds the account controller from the bottom up: configuration, keyring vault, auth client,
// then the services it borrows. It has to run before startAccount(), which uses m_account without
// a null check. The clock, scheduler and bundle are handed over by address, so they must stay
// alive for as long as the account controller uses them.
void AppController::makeAccount(const BundleInfo& bundle)
{
    const CloudConfig config = CloudConfig::resolve(bundle, QProcessEnvironment::systemEnvironment());
    auto vault = std::make_shared<KeychainCloudVault>(Edition::current().keychainService, m_keychain);
    auto auth = std::make_shared<CloudAuth>(config, std::move(vault), SyncAPI::defaultSession(), m_clock);

    AccountController::Services services;
    services.clock = &m_clock;
    services.scheduler = &m_scheduler;
    // The event source stays owned by this controller and the services get a bare pointer, so
    // m_accountEvents must outlast its use there.
    if (m_services.observeSystem) {
        m_accountEvents = std::make_unique<DBusSystemEvents>();
        services.systemEvents = m_accountEvents.get();
    }
    services.pasteboard = m_pasteboard;
    services.bundle = &bundle;
    QPointer<AppController> weak(this);
    services.openUrl = [weak](const QUrl& url) { return weak && weak->openLink(url); };
    m_account = std::make_unique<AccountController>(*m_engine, std::move(auth), m_defaults, std::move(services));
}

// Installs the window and change callbacks before start(), so a change reported during the start
// already reaches them.
void AppController::startAccount()
{
    // 1.
    m_state->setAccount(&m_account->model());
    // 2.
    QPointer<AppController> weak(this);
    m_account->window = [weak]() -> QWidget* { return weak ? weak->shownWindow() : nullptr; };
    // The account page scans with the camera as the first-run window does.
    PairingEntry::scannerFactory() = [](std::function<void(const QString&)> found) -> QWidget* {
        return new QRScannerView(std::move(found));
    };
    // 3. The AI side reloads only for a link that changed: every apply() tells.
    m_account->onChange = [weak] {
        if (!weak)
            return;
        // The visible state is refreshed on every change, even when the link comparison below ends
        // the callback early.
        weak->refresh();
        const std::optional<LinkCode>& link = weak->m_engine->linkCode();
        if (link == weak->m_accountLink)
            return;
        // The new link is stored before linkChanged(), so a nested onChange would find the links
        // equal and stop. Two empty links also compare equal, while linking and unlinking both
        // count as changes.
        weak->m_accountLink = link;
        weak->m_ai->linkChanged();
    };
    // 4.
    m_account->start();
}

void AppController::refreshAccountIfDue()
{
    // An age exactly equal to the spacing already counts as due; only a younger refresh is
    // skipped.
    if (!m_account || now() - m_account->refreshedAt() < AccountController::refreshSpacing)
        return;
    [[maybe_unused]] auto refreshing = m_account->refreshAccount(now());
}

// The list order decides which window wins: with settings and history both visible, settings is
// returned. Windows not yet created are skipped, and the fallback can be null when no window of
// the application is active.
QWidget* AppController::shownWindow() const
{
    for (QWidget* window : {m_onboardingWindow.get(), static_cast<QWidget*>(m_settingsWindow.get()),
                            static_cast<QWidget*>(m_panel.get()),
                            static_cast<QWidget*>(m_menuPanel.get())}) {
        if (window && window->isVisible())
            return window;
    }
    return QApplication::activeWindow();
}

} // namespace pemzo
