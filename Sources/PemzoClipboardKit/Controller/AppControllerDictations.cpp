/*
 * Connects the history pane's dictation entries to the voice controller: playing, processing
 * again, inserting, copying and deleting. wireDictations builds one set of callbacks and hands it
 * to the history model, which calls them when the user acts. Processing again is asynchronous and
 * answers through the callback the pane passes in, while inserting goes through retype, which
 * hides the panel and types after a delay. Copying must keep the sync engine's capture suspended
 * around its write.
 */
#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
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

namespace {

// Hands the answer of a processing to the pane once it is there.
void reprocessThen(QCoro::Task<std::optional<QString>> task, HistoryModel::TextDone done)
{
    // The task and the callback are moved in as parameters, so the coroutine's frame owns both
    // until the answer is there; captures would die with this temporary lambda.
    [](QCoro::Task<std::optional<QString>> running, HistoryModel::TextDone then) -> QCoro::Task<> {
        const std::optional<QString> answer = co_await std::move(running);
        then(answer);
    }(std::move(task), std::move(done));
}

} // namespace

// The panel is hidden first and the typing waits, so that the focus can return to the window the
// text is meant for.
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
    // A plain pointer, not a weak one: the voice controller's history has to outlive the actions
    // stored in the model.
    DictationHistory* history = &m_voice->history();
    /* 0 */ actions.audio = [history](const DictationRecord& record) -> std::optional<QByteArray> {
        if (!record.audio)
            return std::nullopt;
        return history->audioData(*record.audio);
    };
    /* 1 */ actions.choices = [weak] {
        QStringList labels;
        if (weak)
            for (const auto& choice : weak->m_voice->modelChoices())
                labels.append(choice.second);
        return labels;
    };
    /* 2 */ actions.reprocess = [weak](const DictationRecord& record, int index, bool polish,
                                       HistoryModel::TextDone done) {
        if (!weak) {
            // The callback is answered on the early ways out too, otherwise the pane would wait
            // for good.
            done(std::nullopt);
            return;
        }
        // The choices of this moment: the list may have changed since it was shown.
        const auto choices = weak->m_voice->modelChoices();
        // The index comes from a list shown earlier. With 3 choices now, 0 to 2 pass and 3 gives
        // the message that the model is missing.
        if (index < 0 || index >= choices.size()) {
            done(voiceModelMissingMessage);
            return;
        }
        reprocessThen(weak->m_voice->reprocess(record.id, choices.at(index).first, polish, std::nullopt),
                      std::move(done));
    };
    /* 3 */ actions.modes = [weak] {
        QList<std::pair<QString, QString>> modes;
        if (weak)
            for (const DictationMode& mode : weak->m_voice->modes().all())
                modes.append({mode.id, mode.name});
        return modes;
    };
    /* 4 */ actions.reprocessMode = [weak](const DictationRecord& record, const QString& modeID,
                                           HistoryModel::TextDone done) {
        if (!weak) {
            done(std::nullopt);
            return;
        }
        // A mode is applied with the current model and with polishing always on.
        reprocessThen(weak->m_voice->reprocess(record.id, VoiceController::ModelChoice::current(), true, modeID),
                      std::move(done));
    };
    /* 5 */ actions.insert = [weak](const QString& text) {
        if (weak)
            weak->retype(text);
    };
    /* 6 */ actions.copy = [weak](const QString& text) {
        if (!weak)
            return;
        // On the clipboard, but neither a new clip nor synced.
        SyncEngine& engine = *weak->m_engine;
        // The order matters: capture is off before the write, the engine is told of the write
        // while still suspended, and only then does capture resume. Resuming earlier could take
        // the text for a new clip.
        engine.suspendCapture();
        PasteboardBridge::write(ClipContent::makeText(text), std::nullopt, false, false, false, *weak->m_pasteboard);
        engine.wroteWhileSuspended();
        engine.resumeCapture();
        weak->m_model->flash(copiedNotice, false);
    };
    /* 7 */ actions.deleteRecord = [weak](const DictationRecord& record) {
        if (!weak)
            return;
        weak->m_voice->history().remove(record.id);
        weak->refreshDictations();
    };
    m_model->dictationActions = std::move(actions);
}

} // namespace pemzo
