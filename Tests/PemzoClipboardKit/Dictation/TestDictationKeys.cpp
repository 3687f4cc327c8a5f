/*
 * Plays key gestures on the dictation key state machine and checks the commands it sends and the
 * state it ends in. A gesture is a list of steps run in order against a Rig, whose hooks log each
 * command as text and whose fake clock moves when a step advances it. A second table puts the
 * machine straight into each state and checks which actions it wants, and how it reacts to an
 * interruption or to a hold key found not to be down. The last test covers the machine's own
 * scheduling on the same kind of clock.
 */
#include "PemzoClipboardKit/Dictation/DictationKeys.h"

#include "Support/FakeClock.h"

#include <QTest>

#include <functional>

using namespace pemzo;
using namespace pemzo::test;

using State = DictationKeys::State;
using Kind = DictationKeys::Kind;
using Command = DictationKeys::Command;

namespace {

// Turns a command into short text, so a failed comparison prints something readable. Only the
// flags that matter to a kind show: a start with hold and quiet set reads "start(hold,quiet)", a
// stop without polish "stop(raw)".
QString describe(const Command& command)
{
    switch (command.kind) {
    case Command::Kind::start:
        return QStringLiteral("start(%1%2)")
            .arg(command.hold ? QStringLiteral("hold") : QStringLiteral("free"),
                 command.quiet ? QStringLiteral(",quiet") : QString());
    case Command::Kind::stop:
        return command.polish ? QStringLiteral("stop") : QStringLiteral("stop(raw)");
    case Command::Kind::cancel:
        return command.silent ? QStringLiteral("cancel(silent)") : QStringLiteral("cancel");
    case Command::Kind::confirm:
        return QStringLiteral("confirm");
    case Command::Kind::latch:
        return QStringLiteral("latch");
    case Command::Kind::reinsert:
        return QStringLiteral("reinsert");
    case Command::Kind::switchMode:
        return QStringLiteral("switchMode");
    }
    return {};
}

// One gesture step played on the machine.
using Step = std::function<void(DictationKeys&, FakeClock&)>;

// The steps capture their arguments by value because they run long after the function that made
// them has returned.
Step press(DictationAction action)
{
    return [action](DictationKeys& keys, FakeClock&) { keys.handle(KeyTrigger::pressed(action)); };
}
// held is the duration reported to the machine; the clock does not move. A row that needs timers
// to run must add its own wait, as in wait(0.15) followed by a release that reports 0.6.
Step release(DictationAction action, bool clean, double held)
{
    return [=](DictationKeys& keys, FakeClock&) { keys.handle(KeyTrigger::released(action, clean, held)); };
}
Step interrupted(DictationAction action)
{
    return [action](DictationKeys& keys, FakeClock&) { keys.handle(KeyTrigger::interrupted(action)); };
}
// Goes straight to the action, with no press or release and so no held time.
Step fire(DictationAction action)
{
    return [action](DictationKeys& keys, FakeClock&) { keys.fire(action); };
}
// Time passes in a gesture through this step alone, so a scheduled confirmation can come due only
// here.
Step wait(double seconds)
{
    return [seconds](DictationKeys&, FakeClock& clock) { clock.advance(seconds); };
}
Step resetKeys()
{
    return [](DictationKeys& keys, FakeClock&) { keys.reset(); };
}

constexpr auto hold = DictationAction::hold;
constexpr auto toggle = DictationAction::toggle;

// Rows fill this by position. The two bools sit side by side, so swapping them would still compile
// and quietly change what a row tests.
struct Script {
    Kind holdKind = Kind::modifierOnly;
    Kind toggleKind = Kind::press;
    bool elsewhere = false;
    // Makes the machine get reset from inside its own start command.
    bool resetOnStart = false;
    QList<Step> steps;
};

// The clock must be declared before the keys, which are built from it: members are initialised in
// declaration order.
struct Rig {
    FakeClock clock;
    DictationKeys keys{clock};
    QStringList commands;
    bool elsewhere = false;

    // Both hooks capture this, so a Rig must stay where it was built. elsewhere is read at each
    // call, which lets a test set it after construction.
    Rig()
    {
        keys.perform = [this](const Command& command) { commands.append(describe(command)); };
        keys.finishingElsewhere = [this] { return elsewhere; };
    }
};

// Compared as text, so a mismatch prints state names.
QString stateName(State state)
{
    switch (state) {
    case State::idle: return QStringLiteral("idle");
    case State::pending: return QStringLiteral("pending");
    case State::holding: return QStringLiteral("holding");
    case State::latched: return QStringLiteral("latched");
    case State::toggled: return QStringLiteral("toggled");
    case State::finishing: return QStringLiteral("finishing");
    }
    return {};
}

} // namespace

// Qt Test needs these to carry the types in table columns and fetch them back. The macro has to
// stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(pemzo::DictationKeys::State)

class TestDictationKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gestures_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("end");

        const auto mod = Kind::modifierOnly;
        const auto key = Kind::press;

        QTest::newRow("modifier-only hold held")
            << Script{mod, key, false, false, {press(hold), wait(0.15), release(hold, true, 0.6)}}
            << QStringList{"start(hold,quiet)", "confirm", "stop"} << "finishing";
        // A tap is a release within the confirmation, not within the press-kind 0.3 s.
        QTest::newRow("modifier-only hold let go cleanly at 0.2 s stops")
            << Script{mod, key, false, false, {press(hold), wait(0.15), release(hold, true, 0.2)}}
            << QStringList{"start(hold,quiet)", "confirm", "stop"} << "finishing";
        // The first tap confirms and latches on release. The wait then takes the clock to 0.3 s,
        // and the single "confirm" shows that no second one follows from a timer. The next press
        // stops, and its own release adds nothing.
        QTest::newRow("modifier-only hold tapped, then pressed again")
            << Script{mod, key, false, false,
                      {press(hold), wait(0.1), release(hold, true, 0.1), wait(0.2), press(hold),
                       release(hold, true, 0.1)}}
            << QStringList{"start(hold,quiet)", "confirm", "latch", "stop"} << "finishing";
        // The key turned out to be part of a chord, so the quiet start is withdrawn silently. The
        // wait afterwards shows that no late confirmation arrives.
        QTest::newRow("modifier-only hold used in a chord")
            << Script{mod, key, false, false, {press(hold), interrupted(hold), wait(0.2)}}
            << QStringList{"start(hold,quiet)", "cancel(silent)"} << "idle";
        // A press-kind key starts without "quiet" and so needs no confirmation.
        QTest::newRow("press-kind hold held")
            << Script{key, key, false, false, {press(hold), release(hold, true, 1.2)}}
            << QStringList{"start(hold)", "stop"} << "finishing";
        // This row and the next pin the limit: 0.29 s is a tap and latches, while exactly 0.30 s
        // already counts as held and stops.
        QTest::newRow("press-kind hold let go at 0.29 s latches")
            << Script{key, key, false, false, {press(hold), release(hold, true, 0.29)}}
            << QStringList{"start(hold)", "latch"} << "latched";
        QTest::newRow("press-kind hold let go at 0.30 s stops")
            << Script{key, key, false, false, {press(hold), release(hold, true, 0.30)}}
            << QStringList{"start(hold)", "stop"} << "finishing";
        // 0.1 s would be short enough to latch, but an unclean release stops the dictation
        // instead.
        QTest::newRow("press-kind hold let go unclean stops")
            << Script{key, key, false, false, {press(hold), release(hold, false, 0.1)}}
            << QStringList{"start(hold)", "stop"} << "finishing";
        // A modifier-only toggle acts on its release, since the press alone gives no command. The
        // limit is inclusive: 0.8 s fires, 0.81 s does not.
        QTest::newRow("modifier-only toggle at 0.8 s fires")
            << Script{mod, mod, false, false, {press(toggle), release(toggle, true, 0.8)}}
            << QStringList{"start(free)"} << "toggled";
        QTest::newRow("modifier-only toggle at 0.81 s does nothing")
            << Script{mod, mod, false, false, {press(toggle), release(toggle, true, 0.81)}} << QStringList{}
            << "idle";
        QTest::newRow("modifier-only toggle unclean does nothing")
            << Script{mod, mod, false, false, {press(toggle), release(toggle, false, 0.2)}} << QStringList{}
            << "idle";
        // The second press does the stopping. Its release at 0.4 s must not be taken for the end
        // of another hold, and the final wait shows that nothing is still scheduled.
        QTest::newRow("hold key while latched stops, its release swallowed")
            << Script{mod, key, false, false,
                      {press(hold), release(hold, true, 0.05), press(hold), release(hold, true, 0.4), wait(1)}}
            << QStringList{"start(hold,quiet)", "confirm", "latch", "stop"} << "finishing";
        // The start was quiet and not yet confirmed, so the confirmation has to go out before the
        // stop. The key is still down at that point, and its release afterwards changes nothing.
        QTest::newRow("stop while pending confirms first")
            << Script{mod, key, false, false, {press(hold), fire(DictationAction::stop), release(hold, true, 0.1)}}
            << QStringList{"start(hold,quiet)", "confirm", "stop"} << "finishing";
        QTest::newRow("stop as heard while latched")
            << Script{mod, key, false, false, {press(hold), release(hold, true, 0.1), fire(DictationAction::stopRaw)}}
            << QStringList{"start(hold,quiet)", "confirm", "latch", "stop(raw)"} << "finishing";
        // Unswallowed, a clean release at 0.1 s on a press-kind key would read as a tap and latch.
        QTest::newRow("toggle while holding stops, the release swallowed")
            << Script{key, key, false, false, {press(hold), fire(toggle), release(hold, true, 0.1)}}
            << QStringList{"start(hold)", "stop"} << "finishing";
        QTest::newRow("cancel in idle")
            << Script{mod, key, false, false, {fire(DictationAction::cancel)}} << QStringList{} << "idle";
        // Idle normally ignores cancel, as the row above shows; a take still finishing elsewhere
        // gives it something to cancel.
        QTest::newRow("cancel in idle while a take finishes elsewhere")
            << Script{mod, key, true, false, {fire(DictationAction::cancel)}} << QStringList{"cancel"} << "idle";
        QTest::newRow("cancel while finishing")
            << Script{key, key, false, false, {press(hold), release(hold, true, 1), fire(DictationAction::cancel)}}
            << QStringList{"start(hold)", "stop", "cancel"} << "idle";
        // The reset itself sends no command, not even a cancel, and the confirmation that was
        // pending must not fire into the idle machine.
        QTest::newRow("a confirmation after reset does nothing")
            << Script{mod, key, false, false, {press(hold), resetKeys(), wait(0.5)}}
            << QStringList{"start(hold,quiet)"} << "idle";
        // The reset happens while the press is still being handled, so the machine must not carry
        // on as if its start still stood.
        QTest::newRow("a start reset inside perform is not confirmed")
            << Script{mod, key, false, true, {press(hold), wait(0.5)}} << QStringList{"start(hold,quiet)"} << "idle";
        // A finishing take does not block a new one; the press starts a fresh hold without a
        // cancel in between.
        QTest::newRow("hold press while finishing starts again")
            << Script{key, key, false, false, {press(hold), release(hold, true, 1), press(hold)}}
            << QStringList{"start(hold)", "stop", "start(hold)"} << "holding";
        // The second reinsert comes while a dictation is running and is dropped without disturbing
        // it.
        QTest::newRow("reinsert only while idle")
            << Script{mod, key, false, false,
                      {fire(DictationAction::reinsert), fire(toggle), fire(DictationAction::reinsert)}}
            << QStringList{"reinsert", "start(free)"} << "toggled";
        QTest::newRow("switch mode only while active")
            << Script{mod, key, false, false,
                      {fire(DictationAction::switchMode), fire(toggle), fire(DictationAction::switchMode)}}
            << QStringList{"start(free)", "switchMode"} << "toggled";
    }

    void gestures()
    {
        QFETCH(Script, script);
        QFETCH(QStringList, commands);
        QFETCH(QString, end);

        Rig rig;
        rig.elsewhere = script.elsewhere;
        // Set before the steps run, because the same press leads to different commands depending
        // on the key's kind. Actions other than hold and toggle count as press-kind.
        rig.keys.kind = [&](DictationAction action) {
            return action == hold ? script.holdKind : action == toggle ? script.toggleKind : Kind::press;
        };
        // Replaces the rig's hook. The command is logged before the reset, so the start still
        // appears in the list.
        if (script.resetOnStart)
            rig.keys.perform = [&](const Command& command) {
                rig.commands.append(describe(command));
                if (command.kind == Command::Kind::start)
                    rig.keys.reset();
            };
        for (const Step& step : script.steps)
            step(rig.keys, rig.clock);

        QCOMPARE(rig.commands, commands);
        QCOMPARE(stateName(rig.keys.state), end);
        // A flag left set would swallow the release of some later hold, so each gesture must end
        // with it cleared.
        QVERIFY(!rig.keys.ignoreHoldRelease);
    }

    // Wanted actions are listed in the order of allCases, since the test collects them that way.
    // An empty command string means that nothing is sent.
    void perState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QString>("interrupt");
        QTest::addColumn<QString>("afterInterrupt");
        QTest::addColumn<QString>("notDown");
        QTest::addColumn<QString>("afterNotDown");

        // Shared by the four states with a live dictation. Reinsert is absent from it, as it
        // belongs to idle.
        const QStringList active{"hold", "toggle", "stop", "stopRaw", "cancel", "switchMode"};
        QTest::newRow("idle") << State::idle << false << QStringList{"hold", "toggle", "reinsert"} << ""
                              << "idle" << ""
                              << "idle";
        QTest::newRow("idle, a take finishing elsewhere")
            << State::idle << true << QStringList{"hold", "toggle", "cancel", "reinsert"} << ""
            << "idle"
            << ""
            << "idle";
        // Not confirmed yet, so both events cancel silently and return to idle.
        QTest::newRow("pending") << State::pending << false << active << "cancel(silent)"
                                 << "idle"
                                 << "cancel(silent)"
                                 << "idle";
        // Both events end the dictation, but differently: an interruption stops it raw, while a
        // hold key found up counts as an ordinary stop with polish.
        QTest::newRow("holding") << State::holding << false << active << "stop(raw)"
                                 << "finishing"
                                 << "stop"
                                 << "finishing";
        // Latched and toggled dictations go on without a key held, so a hold key that is not down
        // leaves them running.
        QTest::newRow("latched") << State::latched << false << active << "stop(raw)"
                                 << "finishing"
                                 << ""
                                 << "latched";
        QTest::newRow("toggled") << State::toggled << false << active << "stop(raw)"
                                 << "finishing"
                                 << ""
                                 << "toggled";
        QTest::newRow("finishing") << State::finishing << false << QStringList{"hold", "toggle", "cancel"} << ""
                                   << "finishing"
                                   << ""
                                   << "finishing";
    }

    void perState()
    {
        QFETCH(State, state);
        QFETCH(bool, elsewhere);
        QFETCH(QStringList, wanted);

        Rig rig;
        rig.elsewhere = elsewhere;
        // Setting the state directly skips the gesture that leads there, so the log holds only
        // what the calls below cause.
        rig.keys.state = state;
        QStringList wants;
        for (const DictationAction action : DictationActions::allCases)
            if (rig.keys.wants(action))
                wants.append(DictationActions::rawValue(action));
        QCOMPARE(wants, wanted);

        int cancels = 0;
        // Counting the calls and setting the flag beforehand shows that an interruption drops the
        // pending confirmation and clears the flag in every state, even where it sends no command.
        rig.keys.cancelConfirm = [&] { ++cancels; };
        rig.keys.ignoreHoldRelease = true;
        rig.keys.interrupt();
        QFETCH(QString, interrupt);
        QFETCH(QString, afterInterrupt);
        QCOMPARE(rig.commands.join(','), interrupt);
        QCOMPARE(stateName(rig.keys.state), afterInterrupt);
        QVERIFY(!rig.keys.ignoreHoldRelease);
        QCOMPARE(cancels, 1);

        // A fresh rig, because the interruption has already changed the first one's state and log.
        Rig other;
        other.keys.state = state;
        other.keys.holdKeyNotDown();
        QFETCH(QString, notDown);
        QFETCH(QString, afterNotDown);
        QCOMPARE(other.commands.join(','), notDown);
        QCOMPARE(stateName(other.keys.state), afterNotDown);
    }

    void theDefaultScheduleRunsOnceAndCancels()
    {
        FakeClock clock;
        DictationKeys keys(clock);
        int runs = 0;
        auto cancel = keys.schedule(1, [&] { ++runs; });
        auto kept = keys.schedule(1, [&] { runs += 10; });
        cancel();
        // Cancelling a second time must be harmless, and must not touch the other run due at the
        // same moment.
        cancel();
        clock.advance(2);
        // Only the kept run counts, and once: a total of 11 would mean the cancelled one ran too,
        // and 20 that the kept one repeated within the two seconds.
        QCOMPARE(runs, 10);
        Q_UNUSED(kept);
    }
};

QTEST_GUILESS_MAIN(TestDictationKeys)
#include "TestDictationKeys.moc"
