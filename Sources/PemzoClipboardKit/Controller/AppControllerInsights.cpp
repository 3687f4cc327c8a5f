// The controller's insights side: the window, what it shows, and the
// settings' open and clear actions.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/InsightsView/InsightsWindow.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QPointer>
#include <QTimeZone>

namespace pemzo {

void AppController::wireInsightsSlots(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);
    /* 55 */ actions.openInsights = [weak] {
        if (weak)
            weak->showInsights();
    };
    /* 64 */ actions.clearInsights = [weak] {
        if (!weak)
            return;
        weak->m_insights->clear();
        weak->m_state->setInsightsCount(0);
        weak->refreshInsights();
    };
}

// Feeds everything the insights window shows, whether it opens, changes its span or typing speed,
// or is cleared. It blocks until the store is loaded, and fills in from the dictation history
// before any figures are read.
void AppController::refreshInsights()
{
    // The window shows the whole file: one opened while it is read waits for it.
    m_insights->waitForLoad();
    // 1.
    m_insights->backfill(history().records());
    // 2.
    const int typingWPM = m_insights->typingWPM();
    // Read once and used for both the field and the summary, so the two can't disagree.
    m_insightsModel->setTypingWPM(typingWPM);
    // 3.
    const QTimeZone calendar = QTimeZone::systemTimeZone();
    // Now is expressed in the same time zone that is passed to the summary, which keeps its days
    // in step with the user's.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis(), calendar);
    // An app without a known name is shown by its bundle ID.
    const auto appName = [](const QString& bundleID) { return AppIcons::name(bundleID).value_or(bundleID); };
    m_insightsModel->setSummary(InsightsSummary::make(m_insights->stats(), m_engine->history(), m_engine->deviceName(),
                                                      m_insightsModel->span(), typingWPM, now, calendar, appName));
    // 4.
    m_insightsModel->setModels(m_insights->models());
    // 5. The gain only for a version tuned to the voice.
    const VoiceModelUpdater::Snapshot snapshot = m_voice->model();
    QString inUse;
    // Gives "In use: " and the label, then a dot and the gain if there is one. Without an active
    // model the line is set empty, which also clears an earlier one.
    if (snapshot.activeDir) {
        inUse = QStringLiteral("In use: ") + snapshot.activeLabel(Edition::current());
        if (snapshot.activeKey) {
            if (const std::optional<QString> gain = snapshot.gainText())
                inUse += QStringLiteral(" \u00B7 ") + *gain;
        }
    }
    m_insightsModel->setCurrentModel(inUse);
}

// Sets the model's callbacks and contents before the window appears, so it never opens on old
// figures.
void AppController::showInsights()
{
    // 1.
    closeMenuPanel();
    // 2. The typing speed is stored as given; the store raises it when read.
    QPointer<AppController> weak(this);
    m_insightsModel->onSpan = [weak](int) {
        if (weak)
            weak->refreshInsights();
    };
    m_insightsModel->onTypingWPM = [weak](int wordsPerMinute) {
        if (!weak)
            return;
        weak->m_insights->defaults().set(InsightsStore::typingWPMKey, wordsPerMinute);
        // The refresh reads the speed back through the store, so the field ends up with the value
        // in force and not the one typed.
        weak->refreshInsights();
    };
    // 3.
    refreshInsights();
    // 4.
    if (!m_insightsWindow) {
        // Made once and then kept, so it is centred only the first time. It refers to the model,
        // which must outlive it.
        m_insightsWindow = std::make_unique<InsightsWindow>(*m_insightsModel);
        m_insightsWindow->centre();
    }
    // 5.
    m_insightsWindow->present();
    step(QStringLiteral("showInsights"));
}

} // namespace pemzo
