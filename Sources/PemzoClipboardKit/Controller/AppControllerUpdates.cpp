// The controller's versions: the public edition's start with its updater and
// its first-run window, and the announcement of a new version on the pill.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Changelog.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"
#include "PemzoClipboardKit/Onboarding/OnboardingView.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/Controller/Updater.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QPointer>
#include <QVBoxLayout>

namespace pemzo {

void AppController::startPublic()
{
    if (!hasAccountSide())
        return;
    step(QStringLiteral("startPublic"));
    // 1.-4. The account's model, window source, change callback and start.
    startAccount();
    // 5. Only the public edition starts the updater.
    m_updater->start();
    m_state->setCanUpdate(m_updater->controller() != nullptr);
    // 6.
    if (!m_defaults.boolValue(onboardedKey))
        showOnboarding();
}

void AppController::showOnboarding()
{
    // 1.
    if (!hasAccountSide())
        return;
    // 2.
    m_voice->readPermission();
    refreshVoice();
    refreshAccess();
    // 3. A window that exists keeps the model it was made with.
    if (!m_onboardingWindow) {
        // 4.
        m_onboardingWindow = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint
                                                                    | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_onboardingWindow->setWindowTitle(OnboardingView::windowTitle());
        m_onboardingWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        m_onboardingWindow->setAttribute(Qt::WA_QuitOnClose, false);
        auto* model = new OnboardingModel(m_onboardingWindow.get());
        QPointer<AppController> weak(this);
        model->onFinish = [weak] {
            if (weak)
                weak->finishOnboarding();
        };
        auto* layout = new QVBoxLayout(m_onboardingWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_onboardingView = new OnboardingView(*model, m_account->model(), *m_state, m_onboardingWindow.get());
        layout->addWidget(m_onboardingView);
        m_onboardingWindow->setFixedSize(OnboardingView::size);
        SettingsWindow::centre(m_onboardingWindow.get());
    }
    // 5.
    m_onboardingWindow->show();
    m_onboardingWindow->raise();
    m_onboardingWindow->activateWindow();
    step(QStringLiteral("showOnboarding"));
}

void AppController::finishOnboarding()
{
    m_defaults.set(onboardedKey, true);
    if (!m_onboardingWindow)
        return;
    m_onboardingWindow->close();
    // The last page's button is still handling its click.
    m_onboardingView = nullptr;
    m_onboardingWindow.release()->deleteLater();
    step(QStringLiteral("finishOnboarding"));
}

void AppController::announceUpdate()
{
    // 1.-2. Stored at once, so a dropped announcement is never tried again.
    const QString version = m_state->version();
    const std::optional<QString> stored = m_defaults.string(lastLaunchedVersionKey);
    m_defaults.set(lastLaunchedVersionKey, version);
    // 3.
    if (stored && *stored == version)
        return;
    // 4. A new installation keeps quiet; a linked one, or one with
    // dictations, updated from a version that didn't store the key.
    if (!stored && !m_engine->isLinked() && m_voice->history().records().isEmpty())
        return;
    // 5.
    const std::optional<Changelog::Release> release = Changelog::release(version);
    if (!release)
        return;
    // 6.
    QPointer<AppController> weak(this);
    const QString title = release->title;
    m_announceWork = m_scheduler.after(announceDelay, [weak, version, title] {
        if (!weak)
            return;
        DictationPill& pill = weak->m_voice->pill();
        if (weak->m_voice->dictating() || !pill.model().phase().is(PillModel::Phase::Kind::hidden))
            return;
        pill.model().action = PillModel::Action{whatsNewTitle, [weak] {
                                                    if (!weak)
                                                        return;
                                                    weak->m_voice->pill().hide(0);
                                                    weak->m_state->setSettingsPage(SettingsPage::about);
                                                    weak->showSettings();
                                                }};
        pill.show(PillModel::Phase::done(QStringLiteral("Updated to ") + version, true), title, announceHideAfter);
    });
}

} // namespace pemzo
