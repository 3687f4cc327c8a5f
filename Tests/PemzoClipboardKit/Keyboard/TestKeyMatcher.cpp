/*
 * Replays keyboard traces against a KeyMatcher and checks the triggers and the swallow flag it
 * gives back for each event. Trace collects Step values and tracks which modifiers are down, so
 * that its press, lift, down and up events carry a matching flag word; gives() and swallowed()
 * write the expectation onto the newest step. Each row of traces_data() pairs such a list with
 * bindings, and traces() runs it on a fresh matcher, so no state passes between rows. Two further
 * tests read the matcher's own bindings after use() and reset().
 */
#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"
#include "PemzoClipboardKit/Keyboard/KeyMatcher.h"

#include <QTest>

using namespace pemzo;

namespace {

using M = ModifierKey;
using A = DictationAction;
using K = RawKeyboardEvent::Kind;

constexpr quint16 keyA = 0;
constexpr quint16 keyB = 11;
constexpr quint16 space = 49;

KeyChord chord(ModifierSet modifiers, std::optional<quint16> key = std::nullopt)
{
    return KeyChord{modifiers, key};
}

// One step of a trace: an event with the triggers and swallow it must give,
// or a call of use() or reset() in between.
struct Step {
    // A fresh Step is an event that expects no triggers and no swallow, so an event with no
    // gives() after it is still checked: it must trigger nothing.
    enum class Call { handle, use, reset } call = Call::handle;
    RawKeyboardEvent event;
    DictationBindings bindings;
    QList<KeyTrigger> triggers;
    bool swallow = false;
};

// Builds traces as a keyboard would send them: modifier presses carry the
// flag word of every modifier then held, with kind and device bits.
class Trace {
public:
    // The held set changes before the flag word is computed, so a press reports its own modifier
    // as down and a lift reports it as gone.
    Trace& press(M key, double time) { m_held.insert(key); return flags(key, time); }
    Trace& lift(M key, double time) { m_held.remove(key); return flags(key, time); }
    Trace& down(quint16 code, double time, bool repeat = false)
    {
        return raw({K::keyDown, code, KeyEventTranslator::flagsOf(m_held), repeat, time});
    }
    Trace& up(quint16 code, double time) { return raw({K::keyUp, code, KeyEventTranslator::flagsOf(m_held), false, time}); }
    // Leaves m_held alone. A press(), lift(), down() or up() placed after a raw modifier event
    // would still send flags from the older set.
    Trace& raw(const RawKeyboardEvent& event)
    {
        Step step;
        step.event = event;
        m_steps.append(step);
        return *this;
    }
    Trace& use(const DictationBindings& bindings)
    {
        Step step;
        step.call = Step::Call::use;
        step.bindings = bindings;
        m_steps.append(step);
        return *this;
    }
    Trace& reset()
    {
        Step step;
        step.call = Step::Call::reset;
        m_held = {};
        m_steps.append(step);
        return *this;
    }
    // What the last event gives.
    Trace& gives(QList<KeyTrigger> triggers)
    {
        // Writes to the newest step, so an event must come first. After use() or reset() the
        // expectation would go unread, because traces() moves on from those steps without
        // comparing.
        m_steps.last().triggers = std::move(triggers);
        return *this;
    }
    Trace& swallowed()
    {
        m_steps.last().swallow = true;
        return *this;
    }
    // Returned by value, because a row builds its Trace as a temporary that is gone once the
    // statement ends.
    QList<Step> steps() const { return m_steps; }

private:
    Trace& flags(M key, double time)
    {
        return raw({K::flagsChanged, ModifierKeys::keyCode(key), KeyEventTranslator::flagsOf(m_held), false, time});
    }

    ModifierSet m_held;
    QList<Step> m_steps;
};

KeyTrigger pressed(A action)
{
    return KeyTrigger::pressed(action);
}
KeyTrigger released(A action, bool clean, double held)
{
    return KeyTrigger::released(action, clean, held);
}
KeyTrigger interrupted(A action)
{
    return KeyTrigger::interrupted(action);
}

QString describe(const QList<KeyTrigger>& triggers)
{
    QStringList parts;
    for (const KeyTrigger& t : triggers) {
        const QString action = DictationActions::rawValue(t.action);
        switch (t.kind) {
        case KeyTrigger::Kind::pressed: parts << QStringLiteral("pressed(%1)").arg(action); break;
        case KeyTrigger::Kind::interrupted: parts << QStringLiteral("interrupted(%1)").arg(action); break;
        case KeyTrigger::Kind::released:
            parts << QStringLiteral("released(%1, %2, %3)").arg(action).arg(t.clean).arg(t.held);
            break;
        }
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool sameTriggers(const QList<KeyTrigger>& a, const QList<KeyTrigger>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].action != b[i].action || a[i].clean != b[i].clean
            || std::abs(a[i].held - b[i].held) > 1e-9)
            return false;
    }
    return true;
}

// Hotkeys of two chords: the first is tapped, the second completes it. In controlThenControlSpace
// the second press of control triggers nothing until space comes down too.
const Hotkey rightOptionTwice{chord({M::rightOption}), chord({M::rightOption})};
const Hotkey controlThenControlSpace{chord({M::leftControl}), chord({M::leftControl}, space)};
const Hotkey optionShiftTwice{chord({M::leftOption, M::leftShift}), chord({M::leftOption, M::leftShift})};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(pemzo::DictationBindings)

class TestKeyMatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void traces_data()
    {
        QTest::addColumn<DictationBindings>("bindings");
        // What the isActive callback answers in this row. It bears on swallowing; the triggers are
        // expected to be the same either way.
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<QList<Step>>("steps");

        const DictationBindings hold{{A::hold, Hotkey::modifier(M::rightOption)}};

        QTest::newRow("hold: press and release") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .lift(M::rightOption, 2).gives({released(A::hold, true, 2)}).steps();
        QTest::newRow("hold: the other side gives nothing") << hold << true
            << Trace().press(M::leftOption, 0).lift(M::leftOption, 1).steps();
        // Command at 0.5 breaks the hold once; the letter after it adds no second interrupt.
        // Letting command go doesn't mend the press: the release is marked not clean, and its time
        // counts from 0.
        QTest::newRow("hold: an extra modifier interrupts once") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .press(M::rightCommand, 0.5).gives({interrupted(A::hold)})
                      .down(keyA, 0.6).up(keyA, 0.7)
                      .lift(M::rightCommand, 1)
                      .lift(M::rightOption, 1.5).gives({released(A::hold, false, 1.5)}).steps();
        QTest::newRow("hold: a key interrupts once") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .down(keyA, 0.2).gives({interrupted(A::hold)})
                      .down(keyB, 0.3)
                      .lift(M::rightOption, 1).gives({released(A::hold, false, 1)}).steps();
        QTest::newRow("hold: a letter held keeps it from pressing") << hold << true
            << Trace().down(keyA, 0).press(M::rightOption, 0.1).lift(M::rightOption, 0.5).steps();
        // Both events carry the same word, 0x80000, with option's kind bit and no bit for the
        // side. The word can't tell press from lift, so the matcher has to flip the last known
        // state of key 61: first down, then up.
        QTest::newRow("hold: a word without device bits toggles the key") << hold << true
            << Trace().raw({K::flagsChanged, 61, 0x80000, false, 0}).gives({pressed(A::hold)})
                      .raw({K::flagsChanged, 61, 0x80000, false, 1}).gives({released(A::hold, true, 1)}).steps();
        // The letter's flag word is 0, so right option must have gone up unseen. That release has
        // to be settled before the letter counts as a key, or the hold would end as interrupted
        // and not clean.
        QTest::newRow("hold: a lost release is repaired by the next key") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .raw({K::keyDown, keyA, 0, false, 1}).gives({released(A::hold, true, 1)}).steps();
        QTest::newRow("hold: reset abandons the press") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .reset().lift(M::rightOption, 1).steps();
        QTest::newRow("hold: use forgets the press") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .use(hold).lift(M::rightOption, 1).steps();
        QTest::newRow("fn alone, flags without device bits") << DictationBindings{{A::hold, Hotkey::modifier(M::fn)}} << true
            << Trace().raw({K::flagsChanged, 63, 0x800000, false, 0}).gives({pressed(A::hold)})
                      .raw({K::flagsChanged, 63, 0, false, 0.5}).gives({released(A::hold, true, 0.5)}).steps();
        // The bindings are listed as stop, hold, cancel, but one press must give cancel, hold,
        // stop, the alphabetical order of the raw values.
        QTest::newRow("actions on one key fire in raw-value order")
            << DictationBindings{{A::stop, Hotkey::modifier(M::rightOption)}, {A::hold, Hotkey::modifier(M::rightOption)},
                                 {A::cancel, Hotkey::modifier(M::rightOption)}} << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::cancel), pressed(A::hold), pressed(A::stop)}).steps();

        const DictationBindings twice{{A::hold, rightOptionTwice}};
        QTest::newRow("twice: second press inside the window") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.3)
                      .press(M::rightOption, 0.7).gives({pressed(A::hold)})
                      .lift(M::rightOption, 1.0).gives({released(A::hold, true, 0.3)}).steps();
        // The gap from 0.3 to 0.8 is too long. The late press still serves as a new first tap,
        // which ends at 0.9, and the press at 1.0 completes the pair.
        QTest::newRow("twice: late second press starts a new first step") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.3)
                      .press(M::rightOption, 0.8).lift(M::rightOption, 0.9)
                      .press(M::rightOption, 1.0).gives({pressed(A::hold)}).steps();
        QTest::newRow("twice: a first press held too long arms nothing") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.6).press(M::rightOption, 0.8).steps();
        // Both limits include their end point: a tap of exactly 0.5 arms, and a press exactly
        // armedFor later counts. The next two rows go 1e-6 past each limit.
        QTest::newRow("twice: held exactly the limit, pressed at the window's end") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.5)
                      .press(M::rightOption, 0.5 + KeyMatcher::armedFor).gives({pressed(A::hold)}).steps();
        QTest::newRow("twice: held just past the limit") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.5 + 1e-6).press(M::rightOption, 0.6).steps();
        QTest::newRow("twice: pressed just past the window") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.25)
                      .press(M::rightOption, 0.25 + KeyMatcher::armedFor + 1e-6).steps();
        QTest::newRow("twice: a key while armed disarms") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.2)
                      .down(keyA, 0.3).up(keyA, 0.35)
                      .press(M::rightOption, 0.4).steps();
        QTest::newRow("twice: a key during the first press spoils it") << twice << true
            << Trace().press(M::rightOption, 0).down(keyA, 0.1).up(keyA, 0.15).lift(M::rightOption, 0.2)
                      .press(M::rightOption, 0.3).steps();
        // The press at 0.3 completes the pair, so its lift must not arm another one. Otherwise the
        // press at 0.5, well inside the window, would make three quick taps trigger twice.
        QTest::newRow("twice: a second press of the second chord records no first step") << twice << true
            << Trace().press(M::rightOption, 0).lift(M::rightOption, 0.2)
                      .press(M::rightOption, 0.3).gives({pressed(A::hold)})
                      .lift(M::rightOption, 0.4).gives({released(A::hold, true, 0.1)})
                      .press(M::rightOption, 0.5).steps();

        const DictationBindings toggle{{A::toggle, controlThenControlSpace}};
        // Time counts from space, not from control: 0.8 - 0.5 = 0.3. The repeat at 0.6 gives no
        // second trigger yet is swallowed. Lifting control at 0.9 is silent, since the release was
        // sent when space came up.
        QTest::newRow("control then control space, swallowing when wanted") << toggle << true
            << Trace().press(M::leftControl, 0).lift(M::leftControl, 0.2)
                      .press(M::leftControl, 0.4)
                      .down(space, 0.5).gives({pressed(A::toggle)}).swallowed()
                      .down(space, 0.6, true).swallowed()
                      .up(space, 0.8).gives({released(A::toggle, true, 0.3)}).swallowed()
                      .lift(M::leftControl, 0.9).steps();
        QTest::newRow("control then control space, not wanted: triggers without swallow") << toggle << false
            << Trace().press(M::leftControl, 0).lift(M::leftControl, 0.2)
                      .press(M::leftControl, 0.4)
                      .down(space, 0.5).gives({pressed(A::toggle)})
                      .down(space, 0.6, true).swallowed() // repeats follow swallowUp alone
                      .up(space, 0.8).gives({released(A::toggle, true, 0.3)}).steps();
        QTest::newRow("control then right control disarms") << toggle << true
            << Trace().press(M::leftControl, 0).lift(M::leftControl, 0.2)
                      .press(M::rightControl, 0.3).down(space, 0.4).up(space, 0.5).steps();
        // The window covers the whole second chord: control is back in time at 0.5, but space
        // comes 0.01 after the window that opened at 0.2 has ended.
        QTest::newRow("control then space after the window") << toggle << true
            << Trace().press(M::leftControl, 0).lift(M::leftControl, 0.2)
                      .press(M::leftControl, 0.5).down(space, 0.2 + KeyMatcher::armedFor + 0.01).steps();

        const DictationBindings pair{{A::hold, optionShiftTwice}};
        QTest::newRow("two-modifier chord: one key at a time arms nothing") << pair << true
            << Trace().press(M::leftOption, 0).press(M::leftShift, 0.05)
                      .lift(M::leftOption, 0.2).lift(M::leftShift, 0.25)
                      .press(M::leftOption, 0.3).press(M::leftShift, 0.35).steps();
        // One event with word 0 takes both modifiers up together, which lift() can't express. The
        // second round is raw too, since m_held still lists both: 0x80020 is left option alone,
        // and 0xA0022 adds left shift and completes the chord.
        QTest::newRow("two-modifier chord: both up in one event arms") << pair << true
            << Trace().press(M::leftOption, 0).press(M::leftShift, 0.05)
                      .raw({K::flagsChanged, 56, 0, false, 0.2})
                      .raw({K::flagsChanged, 58, 0x80020, false, 0.3})
                      .raw({K::flagsChanged, 56, 0xA0022, false, 0.35}).gives({pressed(A::hold)}).steps();

        QTest::newRow("empty bindings never trigger") << DictationBindings{} << true
            << Trace().press(M::rightOption, 0).down(space, 0.1).up(space, 0.2).lift(M::rightOption, 0.3).steps();
        QTest::newRow("a chord with a key in first place is dropped")
            << DictationBindings{{A::toggle, Hotkey::combo(space, {M::leftOption})}} << true
            << Trace().press(M::leftOption, 0).down(space, 0.1).up(space, 0.2).lift(M::leftOption, 0.3).steps();
        // The event's own key, 57, presses nothing, but its flag word still tells the state of the
        // others: 0x90040 keeps right option down, while 0x10000 lacks it and ends the hold, still
        // clean.
        QTest::newRow("a non-modifier flags event only reconciles") << hold << true
            << Trace().press(M::rightOption, 0).gives({pressed(A::hold)})
                      .raw({K::flagsChanged, 57, 0x90040, false, 0.5})
                      .raw({K::flagsChanged, 57, 0x10000, false, 0.7}).gives({released(A::hold, true, 0.7)}).steps();
    }

    void traces()
    {
        QFETCH(DictationBindings, bindings);
        QFETCH(bool, wanted);
        QFETCH(QList<Step>, steps);
        KeyMatcher matcher;
        matcher.setIsActive([wanted](DictationAction) { return wanted; });
        matcher.use(bindings);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            switch (step.call) {
            // continue goes to the next step of the for loop and skips the comparison, while break
            // leaves just the switch.
            case Step::Call::use: matcher.use(step.bindings); continue;
            case Step::Call::reset: matcher.reset(); continue;
            case Step::Call::handle: break;
            }
            const auto result = matcher.handle(step.event);
            const QByteArray where = QByteArray("step ") + QByteArray::number(i) + " at "
                + QByteArray::number(step.event.time) + ": got " + describe(result.triggers).toUtf8() + ", want "
                + describe(step.triggers).toUtf8();
            QVERIFY2(sameTriggers(result.triggers, step.triggers), where.constData());
            QVERIFY2(result.swallow == step.swallow, (where + " (swallow)").constData());
        }
    }

    // Two of the five bindings are dropped: switchMode has a key in its first chord, and cancel
    // has an empty first chord, which isn't modifier-only either. The rest must come out sorted by
    // raw value.
    void useKeepsModifierOnlyFirstChordsSorted()
    {
        KeyMatcher matcher;
        matcher.use({{A::toggle, rightOptionTwice},
                     {A::switchMode, Hotkey::combo(space, {M::leftOption})},
                     {A::cancel, Hotkey{chord({}), std::nullopt}},
                     {A::hold, Hotkey::modifier(M::rightOption)},
                     {A::stopRaw, Hotkey::modifier(M::leftCommand)}});
        QList<A> kept;
        for (const auto& binding : matcher.bindings())
            kept << binding.action;
        QCOMPARE(kept, (QList<A>{A::hold, A::stopRaw, A::toggle}));
    }

    // Shift at 2 interrupts the hold that began at 1, so clean is false before the reset. A hold
    // left clean couldn't show a reset() that wrongly sets clean back to true.
    void resetKeepsCleanAndSince()
    {
        KeyMatcher matcher;
        matcher.use({{A::hold, Hotkey::modifier(M::rightOption)}});
        Trace trace;
        trace.press(M::rightOption, 1).press(M::rightShift, 2);
        for (const Step& step : trace.steps())
            (void)matcher.handle(step.event);
        matcher.reset();
        const auto& binding = matcher.bindings().first();
        QVERIFY(!binding.active);
        QVERIFY(!binding.clean);
        QCOMPARE(binding.since, 1.0);
        QVERIFY(matcher.held().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeyMatcher)
#include "TestKeyMatcher.moc"
