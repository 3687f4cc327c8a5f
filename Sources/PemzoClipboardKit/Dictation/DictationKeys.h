#pragma once

#include "PemzoClipboardKit/Keyboard/KeyTrigger.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace pemzo {

class Scheduler;

// Turns the gestures of the dictation keys into commands for the dictation
// controller: whether a hold-key press talks while held, latches hands-free
// or stops a running dictation, when a one-shot key fires, and which keys
// should listen at all. It owns no timer, sound or session; it calls out
// through the function fields the controller sets. Main thread only.
class DictationKeys final {
    Q_DISABLE_COPY(DictationKeys)
public:
    enum class State {
        idle,
        pending,   // a modifier-only hold key is down, the start not yet confirmed
        holding,   // push-to-talk
        latched,   // hands-free after a short clean press
        toggled,   // hands-free from the toggle key
        finishing, // stopped; the controller finishes the dictation
    };

    // How an action's key behaves: a chord of modifiers alone can only be told
    // from typing when it is let go; any other key fires when pressed.
    enum class Kind { modifierOnly, press };

    struct Command {
        enum class Kind : quint8 { start, stop, cancel, confirm, latch, reinsert, switchMode };

        Kind kind = Kind::start;
        bool hold = false;   // start: push-to-talk, no automatic stop
        bool quiet = false;  // start: no listening pill yet
        bool polish = false; // stop: false for a stop as heard
        bool silent = false; // cancel: no cancel sound

        static Command start(bool hold, bool quiet) { return {Kind::start, hold, quiet, false, false}; }
        static Command stop(bool polish) { return {Kind::stop, false, false, polish, false}; }
        static Command cancel(bool silent) { return {Kind::cancel, false, false, false, silent}; }
        static Command confirm() { return {Kind::confirm}; }
        static Command latch() { return {Kind::latch}; }
        static Command reinsert() { return {Kind::reinsert}; }
        static Command switchMode() { return {Kind::switchMode}; }

        friend bool operator==(const Command&, const Command&) = default;
    };

    using Cancel = std::function<void()>;

    // The hold key confirms a quiet start after this long.
    static constexpr double confirmDelay = 0.15;
    // A press-kind hold key let go cleanly sooner than this latches.
    static constexpr double latchBelow = 0.3;
    // A modifier-only one-shot key fires when let go cleanly within this.
    static constexpr double oneShotAtMost = 0.8;

    // The default `schedule` runs its blocks on this scheduler.
    explicit DictationKeys(Scheduler& scheduler);
    DictationKeys();
    ~DictationKeys();

    State state = State::idle;
    std::function<void(const Command&)> perform = [](const Command&) {};
    // Runs the block once after the seconds; the result cancels it if it has not run.
    std::function<Cancel(double seconds, std::function<void()> block)> schedule;
    std::function<Kind(DictationAction)> kind = [](DictationAction) { return Kind::press; };
    // A dictation already handed off is still finishing or being typed.
    std::function<bool()> finishingElsewhere = [] { return false; };
    // Cancels the pending confirmation of a quiet start; calling it twice is harmless.
    Cancel cancelConfirm;
    // The next release of the hold key is swallowed.
    bool ignoreHoldRelease = false;

    void handle(const KeyTrigger& trigger);
    // A one-shot action from a menu, a pill button or the controller.
    void fire(DictationAction action);
    // Whether the action's key should be registered now.
    [[nodiscard]] bool wants(DictationAction action) const;
    // The computer goes to sleep or the screen locks.
    void interrupt();
    // The hold key is found up although the machine thinks it is down.
    void holdKeyNotDown();
    // Back to rest; leaves ignoreHoldRelease as it is.
    void reset();

    // For the hot keys' handlers.
    void holdPressed();
    void holdReleased(bool clean, double held);

    // pending, holding, latched or toggled.
    [[nodiscard]] bool isActive() const;

private:
    void stop(bool polish);
    void callCancelConfirm();

    // The confirmation holds only this, so it does nothing once the machine is gone.
    std::shared_ptr<DictationKeys*> m_self;
    // The hold began quietly: its tap is over once it was confirmed.
    bool m_quietHold = false;
};

} // namespace pemzo
