// Typing a dictation again: the newest one, a chosen one, or a failed one's
// recording processed once more.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/VoiceLog.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <QCoroFuture>

namespace pemzo {

namespace {

const QString sendToPhoneKey = QStringLiteral("dictation.sendToPhone");

} // namespace

// With an empty history the pill shows the failure and nothing is typed; otherwise the newest
// record's stored text takes the same path as a chosen one.
void VoiceController::reinsertLast()
{
    const std::optional<DictationRecord> last = m_history->last();
    if (!last) {
        m_pill->show(PillModel::Phase::failed(noDictationYet), std::nullopt, noDictationHide);
        return;
    }
    reinsert(last->text);
}

void VoiceController::reinsert(const QString& text)
{
    // A QCoro task starts running when it is called and goes on after its handle is destroyed, so
    // the typing is left to finish by itself.
    [[maybe_unused]] QCoro::Task<> typing = typeAgain(text);
}

// The text is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first suspension.
QCoro::Task<> VoiceController::typeAgain(QString text)
{
    const QPointer<VoiceController> self(this);
    // 1. All read now, before the turn comes.
    TextInserter::Request request;
    request.text = text;
    request.mode = after();
    request.asClip = m_defaults.boolValue(sendToPhoneKey);
    request.target = snapshot();
    request.canPaste = canPaste();
    request.engine = captureHooks();
    request.pasteboard = &board();
    // Without an override, press stays unset. With one, it is looked up again through self at the
    // moment of pressing, since both the controller and the override may have gone while the
    // request waited.
    if (pressPaste) {
        request.press = [self] {
            if (self && self->pressPaste)
                [[maybe_unused]] QCoro::Task<> pressing = self->pressPaste();
        };
    }
    request.readWait = 2.5;
    request.minWait = 0.6;
    // 2.
    ++m_typingAgain;
    QCoro::Task<TextInserter::Result> typing = TextInserter::deliver(std::move(request));
    const TextInserter::Result result = co_await std::move(typing);
    if (!self)
        co_return;
    // Lowered before the session check below, so the count raised above is balanced on both ways
    // out that still have a controller.
    --self->m_typingAgain;
    // 3. A live dictation keeps the pill.
    if (self->m_session)
        co_return;
    self->show(result, text, std::nullopt, true);
}

// Answers at once with the transcribing phase and leaves the rest to processAgain, which takes its
// own copies of id and mode.
void VoiceController::tryAgain(const QString& id, bool polish, const DictationMode& mode)
{
    // 1.
    m_pill->model().action.reset();
    m_pill->show(PillModel::Phase::transcribing());
    // 2.
    [[maybe_unused]] QCoro::Task<> trying = processAgain(id, polish, mode);
}

QCoro::Task<> VoiceController::processAgain(QString id, bool polish, DictationMode mode)
{
    const QPointer<VoiceController> self(this);
    // 3. The recording is saved in the background and may not be there yet.
    for (int attempt = 0; attempt < recordingWaits; ++attempt) {
        // Looks up to recordingWaits times and sleeps after each miss. If the audio has still not
        // appeared, the code goes on anyway and reprocess reports what went wrong.
        const std::optional<DictationRecord> record = m_history->record(id);
        if (record && record->audio)
            break;
        QCoro::Task<> sleeping = sleep(recordingWait);
        co_await std::move(sleeping);
        if (!self)
            co_return;
    }
    // 4.
    QCoro::Task<std::optional<QString>> processing = reprocess(id, ModelChoice::current(), polish, mode.id);
    // An empty optional means success. The new text is not returned here; it is read back from the
    // history record further down.
    const std::optional<QString> problem = co_await std::move(processing);
    if (!self)
        co_return;
    // 5. A new dictation has the pill; the record holds the text.
    if (m_session)
        co_return;
    // 6.
    if (problem) {
        m_pill->show(PillModel::Phase::failed(stillCouldNot), *problem + inRecentDictations, stillCouldNotHide);
        co_return;
    }
    // 7.
    const std::optional<DictationRecord> record = m_history->record(id);
    // The record is fetched afresh, as the one seen in the loop predates the processing. A deleted
    // record or an empty text ends the attempt with nothing typed.
    if (!record || record->text.isEmpty())
        co_return;
    const QString text = record->text;
    // Text that replaces no selection goes to whatever has the focus now, because typeAgain takes
    // its own snapshot. Nothing of the controller is used after that wait, so self needs no
    // further check.
    if (!mode.editsSelection()) {
        QCoro::Task<> typing = typeAgain(text);
        co_await std::move(typing);
        co_return;
    }
    // The selection the edit was for may be gone: the text is only copied.
    TextInserter::Request request;
    request.text = text;
    request.mode = AfterDictating::copyOnly;
    request.asClip = m_defaults.boolValue(sendToPhoneKey);
    request.canPaste = canPaste();
    request.engine = captureHooks();
    request.pasteboard = &board();
    request.readWait = 2.5;
    request.minWait = 0.6;
    QCoro::Task<TextInserter::Result> copying = TextInserter::deliver(std::move(request));
    const TextInserter::Result result = co_await std::move(copying);
    if (!self)
        co_return;
    show(result, text, processedEdit, false);
}

// Turns a scheduler callback into something awaitable: the timer finishes the promise and its
// future resumes the coroutine. No member is touched after the wait, so the caller is the one that
// must check whether the controller still exists.
QCoro::Task<> VoiceController::sleep(double seconds)
{
    // On the controller's scheduler, so a fake clock can move it on.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // The handle stays in the coroutine frame across the wait, so the scheduled work is not let go
    // before it has fired.
    auto work = std::shared_ptr<ScheduledWork>(m_scheduler.after(seconds, [promise] { promise->finish(); }));
    co_await future;
    (void)work;
}

} // namespace pemzo
