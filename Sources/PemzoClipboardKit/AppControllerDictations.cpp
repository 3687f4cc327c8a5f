#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace pemzo {

void AppController::makeHistory()
{
    // The data folder is the voice folder's parent.
    const QString folder =
        m_services.voiceRoot.isEmpty() ? HistoryStore::defaultDirectory() : QFileInfo(m_services.voiceRoot).path();
    m_history = std::make_unique<DictationHistory>(folder, Edition::current().keychainService,
                                                   DictationHistory::keychainAccount, m_keychain, m_clock);
    registerRetentionDefault(m_defaults);
    const DictationRetention retention = storedRetention(m_defaults);
    m_history->setRetention(retention);
    m_state->setDictationRetention(retention);
    m_historyWorker.setMaxThreadCount(1);
}

void AppController::startHistoryUpkeep()
{
    // Spools made from now on belong to this run.
    const qint64 launchedAt = m_clock.nowMillis();
    DictationHistory* history = m_history.get();
    QPointer<AppController> weak(this);
    m_historyWorker.start([history, launchedAt, weak] {
        history->prune();
        if (history->recoverInterrupted(launchedAt) > 0)
            refreshDictationsLater(weak);
    });
    const std::atomic<bool>* stopping = &m_stopping;
    m_recompressWork = m_scheduler.after(recompressDelay, [weak, history, stopping] {
        if (!weak)
            return;
        // No microphone records before the dictation controller exists; only
        // the program's end stops the job early.
        weak->m_historyWorker.start([history, stopping] {
            (void)history->recompressLossless([stopping] { return !stopping->load(); });
        });
    });
}

void AppController::refreshDictationsLater(const QPointer<AppController>& weak)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (weak)
                weak->refreshDictations();
        },
        Qt::QueuedConnection);
}

void AppController::retype(const QString& text)
{
    hidePanel();
    QPointer<AppController> weak(this);
    m_retypeWork = m_scheduler.after(retypeDelay, [weak, text] {
        if (weak)
            weak->typeAgain(text);
    });
}

void AppController::wireDictations()
{
    HistoryModel::DictationActions actions;
    QPointer<AppController> weak(this);
    DictationHistory* history = m_history.get();
    /* 0 */ actions.audio = [history](const DictationRecord& record) -> std::optional<QByteArray> {
        if (!record.audio)
            return std::nullopt;
        return history->audioData(*record.audio);
    };
    // The voice models and styles to process again with come with the dictation controller.
    /* 1 */ actions.choices = [] { return QStringList(); };
    /* 2 */ actions.reprocess = [weak](const DictationRecord&, int choice, bool, HistoryModel::TextDone done) {
        const QStringList choices; // the dictation controller's modelChoices
        if (!weak || choice < 0 || choice >= choices.size()) {
            done(weak ? std::optional<QString>(voiceModelMissingMessage) : std::nullopt);
            return;
        }
        done(std::nullopt);
    };
    /* 3 */ actions.modes = [] { return QList<std::pair<QString, QString>>(); };
    /* 5 */ actions.insert = [weak](const QString& text) {
        if (weak)
            weak->retype(text);
    };
    /* 6 */ actions.copy = [weak](const QString& text) {
        if (!weak)
            return;
        // On the clipboard, but neither a new clip nor synced.
        SyncEngine& engine = *weak->m_engine;
        engine.suspendCapture();
        PasteboardBridge::write(ClipContent::makeText(text), std::nullopt, false, false, false, *weak->m_pasteboard);
        engine.wroteWhileSuspended();
        engine.resumeCapture();
        weak->m_model->flash(copiedNotice, false);
    };
    /* 7 */ actions.deleteRecord = [weak](const DictationRecord& record) {
        if (!weak)
            return;
        weak->m_history->remove(record.id);
        weak->refreshDictations();
    };
    m_model->dictationActions = std::move(actions);
}

} // namespace pemzo
