/*
 * Checks the value types behind keyboard shortcuts: the labels they show, their stored JSON form,
 * the conversions between chords, shortcuts and event flag words, and the tables of actions and
 * choices. Most tests are driven by rows, with a _data() slot that fills columns and a slot of the
 * same name that compares one result. Labels depend on the current keyboard layout, so an
 * in-memory one is installed for the whole run. That layout and KeyState::simulatedFlags are
 * shared state, which a test that changes them puts back before it ends.
 */
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Keyboard/KeyState.h"
#include "PemzoClipboardKit/Keyboard/SecureInput.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace pemzo;

namespace {

using M = ModifierKey;

KeyChord chord(ModifierSet modifiers, std::optional<quint16> key = std::nullopt)
{
    return KeyChord{modifiers, key};
}

// Text that fails to parse gives an empty object and no error, so a typing mistake in a literal
// shows up as missing members.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

Q_DECLARE_METATYPE(pemzo::KeyChord)
Q_DECLARE_METATYPE(pemzo::Hotkey)
Q_DECLARE_METATYPE(pemzo::Shortcut)
Q_DECLARE_METATYPE(std::optional<pemzo::Shortcut>)

class TestKeyModel : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // Key names come from the current layout, so a fixed one keeps the expected labels the same on
    // any machine. The pointer is taken out again in cleanupTestCase(), before the member goes
    // away with the test object.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    void chordLabels_data()
    {
        QTest::addColumn<KeyChord>("chord");
        QTest::addColumn<QString>("label");
        // Without a key, a label names each modifier with its side, joined by " + ". With a key
        // the sides are dropped and a plain "+" joins the parts, so left and right command
        // together show as one Super.
        QTest::newRow("empty chord") << chord({}) << "";
        QTest::newRow("right option alone") << chord({M::rightOption}) << "Right Alt";
        QTest::newRow("fn alone has no side") << chord({M::fn}) << "fn";
        QTest::newRow("modifiers in case order") << chord({M::leftShift, M::leftOption}) << "Left Alt + Left Shift";
        QTest::newRow("both commands without key") << chord({M::leftCommand, M::rightCommand}) << "Left Super + Right Super";
        QTest::newRow("both commands with key show one glyph") << chord({M::leftCommand, M::rightCommand}, 9) << "Super+V";
        QTest::newRow("option space") << chord({M::leftOption}, 49) << "Alt+Space";
        QTest::newRow("option shift space") << chord({M::leftOption, M::leftShift}, 49) << "Alt+Shift+Space";
        QTest::newRow("esc alone is a word in chords") << chord({}, 53) << "Esc";
        // fn comes after the other modifiers and is followed by a space, not a plus, whatever its
        // place in the set.
        QTest::newRow("fn with a key") << chord({M::fn, M::leftControl}, 49) << "Ctrl+fn Space";
        QTest::newRow("glyphs in fixed order") << chord({M::rightCommand, M::leftShift, M::rightControl, M::leftOption}, 15)
                                               << "Ctrl+Alt+Shift+Super+R";
        QTest::newRow("return") << chord({M::leftControl}, 36) << "Ctrl+Enter";
        QTest::newRow("tab") << chord({M::leftOption}, 48) << "Alt+Tab";
        QTest::newRow("delete") << chord({M::leftShift, M::leftControl}, 51) << "Ctrl+Shift+Backspace";
        QTest::newRow("a key the layout names nothing for") << chord({M::leftCommand}, 0x7f) << "Super+?";
    }
    void chordLabels()
    {
        QFETCH(KeyChord, chord);
        QFETCH(QString, label);
        QCOMPARE(chord.label(), label);
    }

    void hotkeyLabels_data()
    {
        QTest::addColumn<Hotkey>("hotkey");
        QTest::addColumn<QString>("label");
        QTest::newRow("one chord") << Hotkey::modifier(M::rightOption) << "Right Alt";
        // A single modifier pressed twice gets the short form, without side or arrow. Left and
        // then right option are different chords, so that row keeps both sides and the arrow.
        QTest::newRow("same modifier twice") << Hotkey{chord({M::rightOption}), chord({M::rightOption})} << "Alt Alt";
        QTest::newRow("fn twice") << Hotkey{chord({M::fn}), chord({M::fn})} << "fn fn";
        QTest::newRow("two sides in a row") << Hotkey{chord({M::leftOption}), chord({M::rightOption})}
                                            << "Left Alt → Right Alt";
        QTest::newRow("tap then chord with key") << Hotkey{chord({M::leftControl}), chord({M::leftControl}, 49)}
                                                 << "Left Ctrl → Ctrl+Space";
        // The short form is for chords of one modifier: two equal chords of two modifiers are
        // written out in full.
        QTest::newRow("two equal chords of two modifiers")
            << Hotkey{chord({M::leftControl, M::leftShift}), chord({M::leftControl, M::leftShift})}
            << "Left Ctrl + Left Shift → Left Ctrl + Left Shift";
    }
    void hotkeyLabels()
    {
        QFETCH(Hotkey, hotkey);
        QFETCH(QString, label);
        QCOMPARE(hotkey.label(), label);
    }

    void shortcutLabels_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::addColumn<QString>("label");
        QTest::newRow("rewrite default on US") << Shortcut::rewriteDefault << "Ctrl+Alt+R";
        QTest::newRow("escape") << Shortcut{53, Shortcut::cmdKey} << "Super+Esc";
        QTest::newRow("return") << Shortcut{36, Shortcut::controlKey} << "Ctrl+Enter";
        QTest::newRow("F1") << Shortcut{122, Shortcut::controlKey} << "Ctrl+F1";
        QTest::newRow("F20") << Shortcut{90, Shortcut::optionKey} << "Alt+F20";
        QTest::newRow("arrow") << Shortcut{126, Shortcut::shiftKey | Shortcut::cmdKey} << "Shift+Super+↑";
        QTest::newRow("punctuation in upper case stays") << Shortcut{27, Shortcut::cmdKey} << "Super+-";
        QTest::newRow("keypad digit") << Shortcut{83, Shortcut::cmdKey} << "Super+1";
        QTest::newRow("unknown key") << Shortcut{200, Shortcut::cmdKey} << "Super+?";
        // Cut down to 16 bits, 0x10000 would turn into 0, which is a valid key code, and the label
        // would name the wrong key. It must count as unknown instead.
        QTest::newRow("code beyond 16 bits") << Shortcut{0x10000, Shortcut::cmdKey} << "Super+?";
    }
    void shortcutLabels()
    {
        QFETCH(Shortcut, shortcut);
        QFETCH(QString, label);
        QCOMPARE(shortcut.label(), label);
    }

    // Code 15 gets its name from the layout, so without one it falls back to a question mark.
    // Space has a fixed name and needs no layout.
    void keyNameWithoutLayoutIsQuestionMark()
    {
        MemoryKeyboard empty;
        empty.clearLayout();
        Keyboard::setCurrentForTesting(&empty);
        QCOMPARE(Shortcut::keyName(15), QStringLiteral("?"));
        QCOMPARE(Shortcut::keyName(49), QStringLiteral("Space"));
        // Puts the shared layout back before the local keyboard goes out of scope, and for the
        // tests that run after this one.
        Keyboard::setCurrentForTesting(&m_usLayout);
    }

    void chordShortcut_data()
    {
        QTest::addColumn<KeyChord>("chord");
        QTest::addColumn<std::optional<Shortcut>>("shortcut");
        QTest::newRow("fn never makes a shortcut") << chord({M::fn}, 49) << std::optional<Shortcut>();
        QTest::newRow("no key") << chord({M::leftOption}) << std::optional<Shortcut>();
        // The mask has one bit for each kind of modifier: shift 0x200 and command 0x100 add up to
        // 0x300. Which side was held is lost, so a shortcut can't be turned back into the same
        // chord.
        QTest::newRow("sides merge into carbon bits")
            << chord({M::rightCommand, M::leftShift}, 9) << std::optional<Shortcut>(Shortcut{9, 0x300});
        QTest::newRow("both sides give one bit")
            << chord({M::leftControl, M::rightControl}, 2) << std::optional<Shortcut>(Shortcut{2, 0x1000});
        // A key without modifiers is accepted here, with mask 0, whereas Shortcut::fromKeyEvent()
        // gives nothing for a key event with no modifier.
        QTest::newRow("key alone") << chord({}, 53) << std::optional<Shortcut>(Shortcut{53, 0});
    }
    void chordShortcut()
    {
        QFETCH(KeyChord, chord);
        QFETCH(std::optional<Shortcut>, shortcut);
        QCOMPARE(chord.shortcut(), shortcut);
    }

    // Takes at least one modifier and no key, so the empty chord doesn't count.
    void modifierOnly()
    {
        QVERIFY(!chord({}).isModifierOnly());
        QVERIFY(chord({M::fn}).isModifierOnly());
        QVERIFY(!chord({M::fn}, 1).isModifierOnly());
        QVERIFY(!chord({}, 1).isModifierOnly());
    }

    void shortcutFromKeyEvent_data()
    {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<std::optional<Shortcut>>("shortcut");
        // Shift alone isn't enough to make a shortcut from a key event, but it is kept when
        // another modifier is down, as the option shift row shows.
        QTest::newRow("shift alone") << quint64(0x20002) << std::optional<Shortcut>();
        QTest::newRow("no modifier") << quint64(0) << std::optional<Shortcut>();
        // The word holds the kind bits 0x80000 for option and 0x20000 for shift, plus the side
        // bits 0x20 and 0x02. The sides are ignored and the result is 0x800 + 0x200 = 0xA00.
        QTest::newRow("option shift") << quint64(0xA0022) << std::optional<Shortcut>(Shortcut{0, 0xA00});
        QTest::newRow("command") << quint64(0x100008) << std::optional<Shortcut>(Shortcut{0, 0x100});
        QTest::newRow("control") << quint64(0x40000) << std::optional<Shortcut>(Shortcut{0, 0x1000});
    }
    void shortcutFromKeyEvent()
    {
        QFETCH(quint64, flags);
        QFETCH(std::optional<Shortcut>, shortcut);
        QCOMPARE(Shortcut::fromKeyEvent(0, flags), shortcut);
    }

    void chordJsonRoundTrips_data()
    {
        QTest::addColumn<Hotkey>("hotkey");
        QTest::newRow("modifier alone") << Hotkey::modifier(M::rightOption);
        QTest::newRow("every modifier with the largest key")
            << Hotkey::combo(65535, {M::leftControl, M::rightControl, M::leftOption, M::rightOption, M::leftShift,
                                     M::rightShift, M::leftCommand, M::rightCommand, M::fn});
        // Key 0 is a real key and must not be read back as a chord without one.
        QTest::newRow("key zero") << Hotkey::combo(0, {});
        QTest::newRow("two chords") << Hotkey{chord({M::leftControl}), chord({M::leftControl}, 49)};
    }
    void chordJsonRoundTrips()
    {
        QFETCH(Hotkey, hotkey);
        // Goes through JSON text and not just the object, so the written numbers and names have to
        // survive parsing as well.
        const QByteArray json = QJsonDocument(hotkey.toJson()).toJson();
        QCOMPARE(Hotkey::fromJson(QJsonDocument::fromJson(json).object()), std::optional<Hotkey>(hotkey));
    }

    void storedFormMembers()
    {
        // Parts that aren't set are left out of the object and not written as null: one chord has
        // no "then", and a chord without a key has no "key".
        const QJsonObject stored = Hotkey::modifier(M::rightOption).toJson();
        QVERIFY(!stored.contains(QStringLiteral("then")));
        const QJsonObject first = stored.value(QStringLiteral("first")).toObject();
        QVERIFY(!first.contains(QStringLiteral("key")));
        QCOMPARE(first.value(QStringLiteral("modifiers")).toArray().at(0).toString(), QStringLiteral("rightOption"));
        // 6144 is 0x1800, control 0x1000 plus option 0x800, which matches the label Ctrl+Alt+R.
        QCOMPARE(Shortcut::rewriteDefault.toJson(), object(R"({"keyCode":15,"modifiers":6144})"));
    }

    void badStoredForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The modifiers member is required even when there are none; an empty array says so.
        QTest::newRow("modifiers missing") << QByteArray(R"({"first":{"key":9}})");
        QTest::newRow("first missing") << QByteArray(R"({"then":{"modifiers":[]}})");
        QTest::newRow("unknown modifier name") << QByteArray(R"({"first":{"modifiers":["hyper"]}})");
        QTest::newRow("modifier name in other case") << QByteArray(R"({"first":{"modifiers":["RightOption"]}})");
        QTest::newRow("modifier not a string") << QByteArray(R"({"first":{"modifiers":[3]}})");
        QTest::newRow("key above 65535") << QByteArray(R"({"first":{"modifiers":[],"key":65536}})");
        QTest::newRow("negative key") << QByteArray(R"({"first":{"modifiers":[],"key":-1}})");
        QTest::newRow("fractional key") << QByteArray(R"({"first":{"modifiers":[],"key":4.5}})");
        QTest::newRow("key as text") << QByteArray(R"({"first":{"modifiers":[],"key":"9"}})");
        // A faulty second chord makes the whole hotkey unreadable; it isn't cut down to its first
        // chord.
        QTest::newRow("bad second chord") << QByteArray(R"({"first":{"modifiers":[]},"then":{"key":9}})");
        QTest::newRow("modifiers not an array") << QByteArray(R"({"first":{"modifiers":"leftShift"}})");
    }
    void badStoredForms()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(Hotkey::fromJson(QJsonDocument::fromJson(json).object()), std::nullopt);
    }

    // The names are stored in another order than the set is written here, and the order must make
    // no difference.
    void chordWithoutKeyReadsBackAbsent()
    {
        const auto read = KeyChord::fromJson(object(R"({"modifiers":["leftShift","leftControl"]})"));
        QVERIFY(read);
        QCOMPARE(read->key, std::nullopt);
        QCOMPARE(read->modifiers, (ModifierSet{M::leftControl, M::leftShift}));
    }

    void badShortcutForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("modifiers missing") << QByteArray(R"({"keyCode":15})");
        QTest::newRow("key code missing") << QByteArray(R"({"modifiers":256})");
        QTest::newRow("fractional") << QByteArray(R"({"keyCode":1.5,"modifiers":256})");
        QTest::newRow("negative") << QByteArray(R"({"keyCode":-1,"modifiers":256})");
        // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. It must be refused
        // and not wrap to 0.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"keyCode":4294967296,"modifiers":256})");
    }
    void badShortcutForms()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(Shortcut::fromJson(QJsonDocument::fromJson(json).object()), std::nullopt);
    }

    void shortcutJsonRoundTrip()
    {
        // The largest 32-bit key code, with all four modifier bits: 0x1000 + 0x800 + 0x200 + 0x100
        // = 0x1b00.
        const Shortcut shortcut{4294967295u, 0x1b00};
        QCOMPARE(Shortcut::fromJson(shortcut.toJson()), std::optional<Shortcut>(shortcut));
    }

    void bindingsFromStoredObject()
    {
        // Hold cleared, toggle missing (keeps its default), an unknown member ignored.
        const auto bindings = DictationActions::decodeBindings(
            R"({"hold":null,"stop":{"first":{"modifiers":["rightCommand"]}},"later":{"x":1}})");
        QVERIFY(bindings);
        QVERIFY(!bindings->contains(DictationAction::hold));
        // Null and missing mean different things: hold was stored as null and ends up with no
        // binding, while toggle and cancel aren't in the object and get their defaults.
        QCOMPARE(bindings->value(DictationAction::toggle), Hotkey::combo(49, {M::leftControl, M::leftOption}));
        QCOMPARE(bindings->value(DictationAction::stop), Hotkey::modifier(M::rightCommand));
        QCOMPARE(bindings->value(DictationAction::cancel), Hotkey::combo(53, {}));
    }

    void bindingsRoundTrip()
    {
        DictationBindings bindings = DictationActions::defaults();
        bindings.remove(DictationAction::cancel);
        bindings.insert(DictationAction::reinsert, Hotkey{chord({M::fn}), chord({M::fn})});
        const QByteArray stored = DictationActions::encodeBindings(bindings);
        const QJsonObject object = QJsonDocument::fromJson(stored).object();
        // All seven actions are written, those without a binding as null. If cancel were left out,
        // reading would give it its default again and the last comparison would fail. isNull() is
        // false for a missing member, so the next line proves that the null is there.
        QCOMPARE(object.size(), 7);
        QVERIFY(object.value(QStringLiteral("cancel")).isNull());
        QCOMPARE(DictationActions::decodeBindings(stored), std::optional<DictationBindings>(bindings));
    }

    void badBindings_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("not json") << QByteArray("{");
        QTest::newRow("an array") << QByteArray("[]");
        // One unreadable key makes the whole result empty; the other actions don't fall back to
        // their defaults.
        QTest::newRow("an unreadable key") << QByteArray(R"({"toggle":{"first":{"modifiers":["meta"]}}})");
        QTest::newRow("a key that is no object") << QByteArray(R"({"toggle":5})");
    }
    void badBindings()
    {
        QFETCH(QByteArray, data);
        QCOMPARE(DictationActions::decodeBindings(data), std::nullopt);
    }

    void actionTables()
    {
        QStringList raw, listening, everyday;
        for (const DictationAction action : DictationActions::allCases) {
            raw << DictationActions::rawValue(action);
            // Checks that each raw value leads back to its own action, so no two actions can share
            // a name.
            QCOMPARE(DictationActions::fromRawValue(raw.last()), std::optional<DictationAction>(action));
            if (DictationActions::onlyWhileListening(action))
                listening << raw.last();
            if (DictationActions::everyday(action))
                everyday << raw.last();
        }
        QCOMPARE(raw, QStringList({"hold", "toggle", "stop", "stopRaw", "cancel", "reinsert", "switchMode"}));
        QCOMPARE(listening, QStringList({"stop", "stopRaw", "cancel", "switchMode"}));
        QCOMPARE(everyday, QStringList({"hold", "toggle", "cancel", "switchMode"}));
        const DictationBindings& defaults = DictationActions::defaults();
        QCOMPARE(defaults.size(), 4);
        QCOMPARE(defaults.value(DictationAction::hold), Hotkey::modifier(M::rightOption));
        QCOMPARE(defaults.value(DictationAction::switchMode), Hotkey::combo(49, {M::leftOption, M::leftShift}));
    }

    void hotKeyChoices()
    {
        QCOMPARE(HotKeyChoices::fromRawValue(QStringLiteral("cmd-v")), std::nullopt);
        QCOMPARE(HotKeyChoices::fromRawValue(QStringLiteral("opt-cmd-v")),
                 std::optional<HotKeyChoice>(HotKeyChoice::optionCommandV));
        QCOMPARE(HotKeyChoices::shortcut(HotKeyChoice::controlCommandV), std::optional<Shortcut>(Shortcut{9, 0x1100}));
        QCOMPARE(HotKeyChoices::shortcut(HotKeyChoice::shiftCommandV), std::optional<Shortcut>(Shortcut{9, 0x300}));
        QCOMPARE(HotKeyChoices::shortcut(HotKeyChoice::off), std::nullopt);
        // The off choice has no shortcut and is skipped here, so its label is checked after the
        // loop. For the others, the label in the table must equal the one worked out from the
        // shortcut, which relies on the layout installed in initTestCase().
        for (const HotKeyChoice choice : HotKeyChoices::allCases)
            if (const auto shortcut = HotKeyChoices::shortcut(choice))
                QCOMPARE(shortcut->label(), HotKeyChoices::label(choice));
        QCOMPARE(HotKeyChoices::label(HotKeyChoice::off), QStringLiteral("Off"));
    }

    void downInFlagWord_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("down");
        QTest::newRow("right option with its device bit") << int(M::rightOption) << quint64(0x80040) << true;
        // Both words have option's kind bit, 0x80000. 0x40 marks the right key and 0x20 the left
        // one, so right option isn't down here. With neither bit set, as in the next row, the kind
        // alone has to decide and the answer is yes.
        QTest::newRow("right option with the left bit") << int(M::rightOption) << quint64(0x80020) << false;
        QTest::newRow("no device bits: kind alone") << int(M::rightOption) << quint64(0x80000) << true;
        QTest::newRow("device bit without kind") << int(M::rightOption) << quint64(0x40) << false;
        // fn has no left and right, so the extra low bit must not make it look like another key.
        QTest::newRow("fn ignores device bits") << int(M::fn) << quint64(0x800001) << true;
        QTest::newRow("right control's high device bit") << int(M::rightControl) << quint64(0x42000) << true;
    }
    void downInFlagWord()
    {
        QFETCH(int, key);
        QFETCH(quint64, flags);
        QFETCH(bool, down);
        QCOMPARE(ModifierKeys::isDown(ModifierKey(key), flags), down);
        // The key state reads a simulated word by the same rule.
        KeyState::simulatedFlags = flags;
        QCOMPARE(KeyState::isDown(chord({ModifierKey(key)})), down);
        // simulatedFlags outlives the test function, so a word left in it would reach the tests
        // that follow.
        KeyState::simulatedFlags.reset();
    }

    // The modifier is down throughout, and just the set of pressed keys changes, so the first
    // answer can be false for no other reason than the missing key 49.
    void keyStateNeedsTheKeyToo()
    {
        KeyState::simulatedFlags = 0x80040;
        m_usLayout.setPressed({});
        QVERIFY(!KeyState::isDown(chord({M::rightOption}, 49)));
        m_usLayout.setPressed({49});
        QVERIFY(KeyState::isDown(chord({M::rightOption}, 49)));
        m_usLayout.setPressed({});
        KeyState::simulatedFlags.reset();
    }

    void secureInputIsNeverOn()
    {
        QCOMPARE(SecureInput::pid(), std::nullopt);
        QCOMPARE(SecureInput::appName(), std::nullopt);
        // The answer must be false both for no application and for a named one.
        QVERIFY(!SecureInput::isTerminalSetting(std::nullopt));
        QVERIFY(!SecureInput::isTerminalSetting(QStringLiteral("com.apple.Terminal")));
    }
};

// A core application is enough, as no window is opened. The class with Q_OBJECT is declared in
// this source file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestKeyModel)
#include "TestKeyModel.moc"
