/*
 * Runs the state machine behind the dictation keys. Key events enter through `handle`, one-shot
 * actions through `fire`, and sleep or a lost key-up through `interrupt` and `holdKeyNotDown`;
 * each moves `state` and answers with commands through `perform`. A hold key made of modifiers
 * alone starts quietly in pending, and a timer or its release confirms it later. The paths share
 * two things that must stay in step with `state`: the pending confirmation in `cancelConfirm`, and
 * `ignoreHoldRelease`, which ties a key press to its own release.
 */
#include "PemzoClipboardKit/Dictation/DictationKeys.h"

#include "PemzoPlatform/Time/Scheduler.h"

namespace pemzo {

DictationKeys::DictationKeys() : DictationKeys(Scheduler::main()) {}

// `m_self` is the sole strong owner of the pointer back to this object, so weak copies held by
// scheduled blocks expire with the machine.
DictationKeys::DictationKeys(Scheduler& scheduler) : m_self(std::make_shared<DictationKeys*>(this))
{
    Scheduler* on = &scheduler;
    // The returned function shares ownership of the scheduled work, so it can still be called
    // after the block has run.
    schedule = [on](double seconds, std::function<void()> block) -> Cancel {
        std::shared_ptr<ScheduledWork> work = on->after(seconds, std::move(block));
        return [work] { work->cancel(); };
    };
}

DictationKeys::~DictationKeys() = default;

bool DictationKeys::isActive() const
{
    return state == State::pending || state == State::holding || state == State::latched
        || state == State::toggled;
}

void DictationKeys::callCancelConfirm()
{
    if (cancelConfirm) {
        // The function is copied first, so it stays alive if the call replaces or clears the
        // field.
        const Cancel cancel = cancelConfirm;
        cancel();
    }
}

void DictationKeys::handle(const KeyTrigger& trigger)
{
    const bool isHold = trigger.action == DictationAction::hold;
    switch (trigger.kind) {
    case KeyTrigger::Kind::pressed:
        if (isHold)
            holdPressed();
        else if (kind(trigger.action) == Kind::press)
            fire(trigger.action);
        return;
    case KeyTrigger::Kind::released:
        // A release matters to a one-shot key only if it is modifiers alone: let go cleanly after
        // 0.5 s it fires, after 0.9 s it doesn't.
        if (isHold)
            holdReleased(trigger.clean, trigger.held);
        else if (trigger.clean && kind(trigger.action) == Kind::modifierOnly && trigger.held <= oneShotAtMost)
            fire(trigger.action);
        return;
    case KeyTrigger::Kind::interrupted:
        // Another key pressed during pending means typing, so the quiet start is withdrawn without
        // a sound. Once holding, an interruption changes nothing.
        if (isHold && state == State::pending) {
            callCancelConfirm();
            state = State::idle;
            perform(Command::cancel(true));
        }
        return;
    }
}

void DictationKeys::holdPressed()
{
    switch (state) {
    case State::pending:
    // A second press without a release between, such as key repeat, must not start again.
    case State::holding:
        return;
    case State::latched:
    case State::toggled:
        // This press ends the hands-free dictation, so its own release must not count as a
        // gesture.
        ignoreHoldRelease = true;
        stop(true);
        return;
    case State::idle:
    case State::finishing:
        break;
    }
    const bool modifierOnly = kind(DictationAction::hold) == Kind::modifierOnly;
    // The state changes before the command goes out, so a `perform` that asks the machine back
    // sees the new state.
    state = modifierOnly ? State::pending : State::holding;
    m_quietHold = modifierOnly;
    ignoreHoldRelease = false;
    perform(Command::start(true, modifierOnly));
    if (!modifierOnly)
        return;
    const std::weak_ptr<DictationKeys*> weak = m_self;
    cancelConfirm = schedule(confirmDelay, [weak] {
        // The state is checked again when the timer runs, because a release, cancel or stop may
        // have moved the machine on.
        const auto self = weak.lock();
        if (!self || (*self)->state != State::pending)
            return;
        (*self)->state = State::holding;
        (*self)->perform(Command::confirm());
    });
}

void DictationKeys::holdReleased(bool clean, double held)
{
    if (ignoreHoldRelease) {
        ignoreHoldRelease = false;
        return;
    }
    // For a press-kind key, a clean release after 0.2 s latches; at exactly 0.3 s it stops,
    // because the comparison is strict.
    if (state == State::holding) {
        // A modifier-only key latches only while pending.
        if (clean && held < latchBelow && !m_quietHold) {
            state = State::latched;
            perform(Command::latch());
        } else {
            stop(true);
        }
    } else if (state == State::pending) {
        // Let go before the 0.15 s confirmation: the timer is cancelled and the start confirmed
        // here, before the latch, so the controller gets one confirm.
        callCancelConfirm();
        state = State::latched;
        perform(Command::confirm());
        perform(Command::latch());
    }
}

void DictationKeys::fire(DictationAction action)
{
    const bool downOrHeld = state == State::pending || state == State::holding;
    const bool handsFree = state == State::latched || state == State::toggled;
    switch (action) {
    case DictationAction::hold:
        return;
    case DictationAction::toggle:
        if (downOrHeld) {
            // The hold key is still down here; its coming release belongs to the dictation just
            // stopped.
            ignoreHoldRelease = true;
            stop(true);
        } else if (handsFree) {
            stop(true);
        } else {
            state = State::toggled;
            perform(Command::start(false, false));
        }
        return;
    case DictationAction::stop:
    case DictationAction::stopRaw:
        if (downOrHeld)
            ignoreHoldRelease = true;
        if (downOrHeld || handsFree)
            stop(action == DictationAction::stop);
        return;
    case DictationAction::cancel:
        // Cancel also works while idle if an earlier dictation is still finishing or being typed.
        if (state == State::idle && !finishingElsewhere())
            return;
        if (downOrHeld)
            ignoreHoldRelease = true;
        callCancelConfirm();
        state = State::idle;
        perform(Command::cancel(false));
        return;
    case DictationAction::reinsert:
        if (state == State::idle)
            perform(Command::reinsert());
        return;
    case DictationAction::switchMode:
        if (isActive())
            perform(Command::switchMode());
        return;
    }
}

void DictationKeys::stop(bool polish)
{
    callCancelConfirm();
    // A stop while pending confirms the quiet start first, so the controller gets start, confirm,
    // stop in that order. The check must come before `state` is overwritten.
    if (state == State::pending)
        perform(Command::confirm());
    state = State::finishing;
    perform(Command::stop(polish));
}

// An unconfirmed start is dropped silently, while a running dictation is stopped without polish,
// so what was said is kept. The release flag is cleared in every state.
void DictationKeys::interrupt()
{
    callCancelConfirm();
    switch (state) {
    case State::pending:
        state = State::idle;
        perform(Command::cancel(true));
        break;
    case State::holding:
    case State::latched:
    case State::toggled:
        state = State::finishing;
        perform(Command::stop(false));
        break;
    case State::idle:
    case State::finishing:
        break;
    }
    ignoreHoldRelease = false;
}

void DictationKeys::holdKeyNotDown()
{
    if (state == State::holding) {
        stop(true);
    } else if (state == State::pending) {
        callCancelConfirm();
        state = State::idle;
        perform(Command::cancel(true));
    }
}

// Sends no command, so a dictation the controller still runs is not told to stop.
void DictationKeys::reset()
{
    callCancelConfirm();
    state = State::idle;
}

bool DictationKeys::wants(DictationAction action) const
{
    switch (action) {
    case DictationAction::hold:
    case DictationAction::toggle:
        return true;
    case DictationAction::cancel:
        return state != State::idle || finishingElsewhere();
    case DictationAction::reinsert:
        return state == State::idle;
    case DictationAction::stop:
    case DictationAction::stopRaw:
    case DictationAction::switchMode:
        return isActive();
    }
    return false;
}

} // namespace pemzo
