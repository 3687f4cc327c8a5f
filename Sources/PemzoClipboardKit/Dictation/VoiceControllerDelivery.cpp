// Delivery of a take: the copy of the selection, the polish, the record, the
// wait for the take spoken before it, and the typing through the delivery
// queue. One task per take; polishes may overlap, typing never does.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Accessibility/WindowSystem.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/VoiceLog.h"

#include <QPointer>

namespace pemzo {

namespace {

const QString afterKey = QStringLiteral("dictation.after");
const QString sendToPhoneKey = QStringLiteral("dictation.sendToPhone");
const QString unreadSelection = QStringLiteral("couldn't read the selection, so it wasn't changed");
const QString noAnswer = QStringLiteral("the AI didn't answer");
// Appended to another note, which is why it starts with a comma: "the AI didn't answer, so the
// selection wasn't changed".
const QString selectionKept = QStringLiteral(", so the selection wasn't changed");
const QString selectionMoved = QStringLiteral("The selection moved. Press Ctrl+V to put the edit in.");

// Turns a sample count into seconds: 48000 samples are 3 seconds.
constexpr double sampleRate = 16000;
constexpr double adviceDelay = 1.7;
constexpr double keyPoll = 0.015;
// keysLetGo polls every keyPoll for at most one keyPass, then decides whether another pass is
// worth it. keyWaitLimit is compared between passes, so the whole wait can run slightly over it.
constexpr double keyPass = 8;
constexpr double keyWaitLimit = 1800;
// Shift, Control, Alt and Super, either side.
constexpr quint64 heldMask =
    ModifierKeys::shiftFlag | ModifierKeys::controlFlag | ModifierKeys::optionFlag | ModifierKeys::commandFlag;

bool modifiersHeld()
{
    // Simulated flags, when set, replace the live keyboard state altogether. One held key of the
    // mask is enough.
    const quint64 flags = KeyState::simulatedFlags ? *KeyState::simulatedFlags : KeyState::liveFlags();
    return (flags & heldMask) != 0;
}

// Folds an empty string into no value, so that further on has_value() alone means there is
// selected text.
std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// The polished text keeps the one space that joined the heard text to the
// words before the caret: the model's answer comes back trimmed.
QString joinedAsHeard(const QString& heard, const QString& polished)
{
    // Heard " see you" and polished "See you." give " See you.". An empty answer, or one that
    // already starts with a space, is left as it is.
    const bool joins = heard.startsWith(u' ') && !polished.isEmpty() && !polished.front().isSpace();
    return joins ? u' ' + polished : polished;
}

QString rawResult(const TextInserter::Result& result)
{
    switch (result.kind) {
    case TextInserter::Result::Kind::copied: return QStringLiteral("copied");
    case TextInserter::Result::Kind::pasted: return QStringLiteral("pasted");
    case TextInserter::Result::Kind::dropped: return QStringLiteral("dropped");
    }
    return {};
}

QString bundleOf(const std::optional<InsertTarget>& target)
{
    return target && target->context.bundleID ? *target->context.bundleID : QStringLiteral("?");
}

// The key wait as the inserter calls it; nothing to wait for once the
// controller is gone.
QCoro::Task<bool> keysLetGoOf(QPointer<VoiceController> controller)
{
    // Takes the pointer by value, so the coroutine keeps its own guarded copy while it waits.
    if (!controller)
        co_return false;
    QCoro::Task<bool> waiting = controller->keysLetGo();
    const bool up = co_await std::move(waiting);
    co_return up;
}

} // namespace

// A missing or unknown setting falls through to pasteAndKeep, so a new mode needs its own branch
// here to take effect.
AfterDictating VoiceController::after() const
{
    const QString raw = m_defaults.string(afterKey).value_or(QString());
    if (raw == QLatin1String("copyOnly"))
        return AfterDictating::copyOnly;
    if (raw == QLatin1String("pasteAndRestore"))
        return AfterDictating::pasteAndRestore;
    return AfterDictating::pasteAndKeep;
}

// A pasteboard set on the controller wins. The system one is built on the first call that needs it
// and is then shared by all controllers.
Pasteboard& VoiceController::board() const
{
    if (pasteboard)
        return *pasteboard;
    static QtPasteboard system;
    return system;
}

// Without an engine the hooks stay empty. Otherwise each one holds a guarded pointer, so a hook
// called after the engine was destroyed does nothing; a request can therefore outlive the engine.
CaptureHooks VoiceController::captureHooks() const
{
    CaptureHooks hooks;
    if (!m_engine)
        return hooks;
    const QPointer<SyncEngine> engine(m_engine);
    // Builds one hook from a pointer to a SyncEngine method, so the five below share the same
    // check for a destroyed engine.
    const auto on = [engine](void (SyncEngine::*hook)()) -> std::function<void()> {
        return [engine, hook] {
            if (engine)
                (engine.data()->*hook)();
        };
    };
    hooks.suspendCapture = on(&SyncEngine::suspendCapture);
    hooks.wroteWhileSuspended = on(&SyncEngine::wroteWhileSuspended);
    hooks.resumeCapture = on(&SyncEngine::resumeCapture);
    hooks.holdIncoming = on(&SyncEngine::holdIncoming);
    hooks.releaseIncoming = on(&SyncEngine::releaseIncoming);
    return hooks;
}

// Runs as a coroutine on the controller, so after each wait self is checked before a member is
// used, and the take's cancelled flag is read again where it may have changed meanwhile. The
// record is updated before the turn is awaited, so a take that stops later, for sleep for
// instance, already has its polished text in the history.
QCoro::Task<> VoiceController::deliver(QString text, std::shared_ptr<Take> take, QList<float> recording)
{
    const QPointer<VoiceController> self(this);

    // 1.
    const TextTarget::Context context = take->target ? take->target->context : TextTarget::Context{};
    const bool edits = take->mode.editsSelection();

    // 2. Only the field the take began in, while it still has the keyboard.
    std::optional<QString> selected = nonEmpty(context.selected);
    // Copying is the fallback for a field that reports a selected range but not its text. A range
    // of length 0 is a bare caret and is not copied.
    if (edits && !selected && context.selectedRange && context.selectedRange->length >= 1) {
        const std::optional<RunningApp> holder = frontmostApp();
        const std::optional<RunningApp> app = take->target ? take->target->app : std::nullopt;
        // Compares process ids when both apps are known. If neither is known they count as the
        // same; if just one is, they do not and the copy is skipped.
        const bool same = holder && app ? holder->pid == app->pid : !holder && !app;
        if (same) {
            QCoro::Task<std::optional<QString>> copying = TextInserter::copySelection(captureHooks(), &board());
            selected = nonEmpty(co_await std::move(copying));
            if (!self)
                co_return;
            if (take->cancelled) {
                markCancelled(*take);
                co_return;
            }
        }
    }

    // 3.
    QString working = text;
    std::optional<QString> label;
    std::optional<QString> note;
    const std::shared_ptr<Polisher> polishing = polisher;
    if (take->polish && take->mode.kind != DictationMode::Kind::plain && polishing && polishing->label(take->mode)) {
        // A newer dictation owns the pill by now, so this polish runs without showing itself.
        if (!m_session) {
            m_pill->model().setModeName(take->mode.name);
            m_pill->model().setModeIcon(take->mode.icon);
            m_pill->show(PillModel::Phase::polishing());
        }
        // The stop token comes from the take's own work, which lets this polish be stopped without
        // touching the others that overlap it.
        QCoro::Task<Polisher::Outcome> running =
            polishing->run(text, take->mode, context, Polisher::Extras{selected, take->clipboard},
                           Polisher::Waits::dictation(), false, take->work.get_token());
        const Polisher::Outcome outcome = co_await std::move(running);
        if (!self)
            co_return;
        if (outcome.text) {
            // An edit replaces the selection: nothing to join to.
            working = edits ? *outcome.text : joinedAsHeard(text, *outcome.text);
            // Set just when the polisher returned text, so an empty label later means that no
            // answer came. Step 10 relies on this for edits.
            label = outcome.by;
        }
        note = outcome.note;
        if (take->cancelled) {
            markCancelled(*take);
            co_return;
        }
    }

    // 4.
    if (working != text || label) {
        // Also reached when the polish returned the text unchanged: the label and mode are still
        // worth recording, while heard stays empty because it would repeat the text.
        const QString mode = take->polish ? take->mode.name : stoppedAsHeard;
        m_history->update(take->id, [&](DictationRecord& record) {
            record.text = working;
            record.heard = working == text ? std::nullopt : std::optional<QString>(text);
            record.polishedBy = label;
            record.mode = mode;
        });
        onHistoryChange();
    }

    // 5.
    if (const std::optional<DictationRecord> record = m_history->record(take->id))
        onRecorded(*record, recording.isEmpty() ? record->seconds : double(recording.size()) / sampleRate);

    // 6. and 7. Asleep or locked: nothing goes into a lock screen.
    const auto asleep = [this] {
        // Hides the pill unless a newer dictation is using it, and tells the caller to stop. It
        // captures this, so it must be called with the controller still alive.
        if (!m_sleeping)
            return false;
        if (!m_session)
            m_pill->hide(0);
        return true;
    };
    if (asleep())
        co_return;
    // Polishes can finish out of order; waiting for the previous take keeps the typing in the
    // order spoken. Sleep is checked again afterwards because the wait may be long, and self is
    // tested first since asleep reads members.
    if (take->turn.previous) {
        co_await take->turn.previous->wait();
        if (!self || asleep())
            co_return;
    }

    // 8.
    if (take->cancelled) {
        markCancelled(*take);
        co_return;
    }

    // 9.
    WindowSystem* windows = DeliveryServices::current().windows;
    // Taken after the wait, so it shows where the user is now and not where the take began.
    const InsertTarget focus = snapshot();
    // An app other than this one will do if its focused element is a text input or could not be
    // determined. A focused element known to be something else, such as a button, rules it out.
    const bool usable = focus.inPlace
        || (focus.app && focus.app->pid != windows->ownPid()
            && (!focus.element || TextTarget::isTextInput(*focus.element)));
    const bool alive = take->target && take->target->app && windows->isRunning(take->target->app->pid);
    const bool hasSelection = selected.has_value();
    std::optional<InsertTarget> place;
    // An edit that has its selection goes back to its own target or nowhere: pasting at the
    // present focus would put the replacement beside unrelated text. Other takes prefer the
    // present focus and fall back on the original target while its app is running.
    if (edits && hasSelection) {
        if (alive)
            place = take->target;
    } else if (usable) {
        place = focus;
    } else if (alive) {
        place = take->target;
    }

    // 10.
    bool copyOnly = false;
    if (edits && !hasSelection) {
        // Length 0 means nothing was selected, so the result may be typed like ordinary text. An
        // unknown range, or a length of 12 whose text could not be read, means a selection may
        // exist that the model did not see, so the result is just copied.
        if (!context.selectedRange || context.selectedRange->length != 0) {
            copyOnly = true;
            note = unreadSelection;
        }
    } else if (edits && !label) {
        copyOnly = true;
        note = note.value_or(noAnswer) + selectionKept;
    }
    // With nowhere to type, the text still reaches the clipboard. No note is added for this case.
    if (!place)
        copyOnly = true;

    // 11.
    TextInserter::Request request;
    request.text = working;
    request.mode = copyOnly ? AfterDictating::copyOnly : after();
    request.asClip = m_defaults.boolValue(sendToPhoneKey);
    request.target = place;
    request.canPaste = canPaste();
    request.engine = captureHooks();
    request.pasteboard = &board();
    // Shared between this coroutine and the press callback, which is moved away with the request.
    // It stays empty if no paste key is pressed.
    const auto pressedAt = std::make_shared<std::optional<qint64>>();
    Pasteboard* pasting = &board();
    // Unlike the retyping path, press is set here in every case, because it also records the
    // moment of the paste for the timings below.
    request.press = [self, pressedAt, pasting] {
        if (!self)
            return;
        *pressedAt = self->m_clock.nowMillis();
        if (self->pressPaste) {
            [[maybe_unused]] QCoro::Task<> pressing = self->pressPaste();
        } else {
            Paster::pasteIntoFrontApp(pasting);
        }
    };
    request.readWait = 2.5;
    request.minWait = 0.6;
    request.waitForKeys = [self] { return keysLetGoOf(self); };
    // The callback holds the take weakly so that a request does not prolong its life; a take that
    // is gone counts as cancelled.
    const std::weak_ptr<Take> weak = take;
    // Includes the test for a target, which the check below dereferences without asking again.
    const bool guardSelection = edits && hasSelection && take->target.has_value();
    // Cancellation is tested before the selection, so a cancelled take is dropped and not left on
    // the clipboard. A moved selection turns the paste into a copy, with a message telling the
    // user to paste it.
    request.check = [self, weak, guardSelection] {
        const std::shared_ptr<Take> held = weak.lock();
        if (!held || held->cancelled)
            return TextInserter::Check::drop();
        if (guardSelection && self && held->target->selectionMoved(self->snapshot()))
            return TextInserter::Check::copyOnly(selectionMoved);
        return TextInserter::Check::go();
    };
    QCoro::Task<TextInserter::Result> typing = TextInserter::deliver(std::move(request));
    const TextInserter::Result result = co_await std::move(typing);
    if (!self)
        co_return;

    // 12.
    if (result.kind == TextInserter::Result::Kind::dropped) {
        markCancelled(*take);
        co_return;
    }
    // Measures up to the paste press, or up to now if there was none. Stopped at 10000 ms and
    // pressed at 11250 ms gives 1.25 s. This comes before the session check, so the timings are
    // kept even when a newer dictation has the pill.
    if (take->stoppedAt) {
        const double stopToText = double(pressedAt->value_or(m_clock.nowMillis()) - *take->stoppedAt) / 1000.0;
        const double micStart = take->micStart.value_or(0);
        lastTimings = std::pair(micStart, stopToText);
        qCInfo(voiceLog, "inserted: mic start %s ms, stop → text %s s, %s into %s (started in %s), %s",
               qUtf8Printable(QString::asprintf("%.0f", micStart * 1000)),
               qUtf8Printable(QString::asprintf("%.2f", stopToText)), qUtf8Printable(rawResult(result)),
               qUtf8Printable(bundleOf(place)), qUtf8Printable(bundleOf(take->target)),
               qUtf8Printable(take->input));
    }
    if (m_session)
        co_return;
    show(result, working, note, false);
    // A note is left standing: microphone advice shown a moment later would take its place.
    if (note)
        co_return;
    const std::optional<DictationAdvice::Value> advice =
        micAdvice(std::span<const float>(recording.constData(), size_t(recording.size())), take->voiceProcessing);
    if (!advice || *advice == DictationAdvice::none)
        co_return;
    const DictationAdvice::Value value = *advice;
    // Waits so that the result can be seen first, then looks at the session again, since a
    // dictation may have begun during the delay.
    m_adviceWork = m_scheduler.after(adviceDelay, [self, value] {
        if (self && !self->m_session)
            self->show(value);
    });
}

// Gives true once no modifier is held, without suspending if that is so at the start, and false
// when it gives up or the controller goes. Pasting while Shift or Alt is down would turn Ctrl+V
// into another shortcut.
QCoro::Task<bool> VoiceController::keysLetGo()
{
    const QPointer<VoiceController> self(this);
    DeliveryClock* clock = DeliveryServices::current().clock;
    const double start = clock->now();
    while (true) {
        const double pass = clock->now();
        // One pass ends when the keys are up or keyPass has gone by. Self is checked after each
        // sleep because the tests below read members.
        while (modifiersHeld() && clock->now() - pass < keyPass) {
            co_await clock->sleep(keyPoll);
            if (!self)
                co_return false;
        }
        if (!modifiersHeld())
            co_return true;
        // Held for another reason than a newer dictation's key.
        if (!m_session || m_stoppedAt)
            co_return false;
        // Bounds even that case: at 8 a pass, the limit of 1800 is reached after about 225 passes.
        if (clock->now() - start >= keyWaitLimit)
            co_return false;
    }
}

} // namespace pemzo
