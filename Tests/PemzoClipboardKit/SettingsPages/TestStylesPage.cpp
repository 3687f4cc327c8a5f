// The Styles page: its texts and clash rules as plain functions of the
// state, the rows it gives, the editor, the confirmations, Ctrl+N, the
// engine sections and pictures of the page.

#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoClipboardKit/SettingsPages/GroqSection.h"
#include "PemzoClipboardKit/SettingsPages/LocalModelSection.h"
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"
#include "PemzoClipboardKit/SettingsPages/PhoneStyleRow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/SettingsPages/StyleRow.h"
#include "PemzoClipboardKit/SettingsPages/StylesPage.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"
#include "PemzoSyncCore/Edition.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::testing;

namespace {

using Kind = DictationMode::Kind;

// Mac virtual key codes.
constexpr quint16 keyE = 14;
constexpr quint16 keyK = 40;
constexpr quint16 keyV = 9;

// These three and the next three are the same key combinations in two types: a Shortcut has a key
// code and a mask of modifiers, while a Hotkey also says which side a modifier is on. The clash
// tests bind one form to Dictate and the other to Rewrite or the menu and expect them to be
// recognised as equal.
const Shortcut ctrlAltE{keyE, Shortcut::controlKey | Shortcut::optionKey};
const Shortcut ctrlSuperV{keyV, Shortcut::controlKey | Shortcut::cmdKey};
const Shortcut ctrlAltK{keyK, Shortcut::controlKey | Shortcut::optionKey};
const Hotkey ctrlAltEKey = Hotkey::combo(keyE, {ModifierKey::leftControl, ModifierKey::leftOption});
const Hotkey ctrlSuperVKey = Hotkey::combo(keyV, {ModifierKey::leftControl, ModifierKey::leftCommand});
const Hotkey ctrlAltKKey = Hotkey::combo(keyK, {ModifierKey::leftControl, ModifierKey::leftOption});
// A modifier alone has no key code, so it has no Shortcut form and can't take part in a clash.
const Hotkey rightAlt = Hotkey::modifier(ModifierKey::rightOption);
// Ctrl+Alt+E, then Ctrl+Alt+E again.
const Hotkey twoStep{ctrlAltEKey.first, ctrlAltEKey.first};

// Members that aren't passed keep their defaults, so a custom style made without instructions is
// one that can't rewrite.
DictationMode mode(const QString& id, const QString& name, Kind kind, const QString& instructions = {},
                   QStringList apps = {})
{
    DictationMode m;
    m.id = id;
    m.name = name;
    m.kind = kind;
    m.instructions = instructions;
    m.apps = std::move(apps);
    return m;
}

// id is the style's own, and profileID is the link to the phone style. They differ in most cases
// here, for example "profile:f2" and "f2", so a mix-up of the two shows.
DictationMode profileMode(const QString& id, const QString& name, const QString& phoneID)
{
    DictationMode m = mode(id, name, Kind::profile);
    m.profileID = phoneID;
    return m;
}

// The default instruction isn't empty, so a test that doesn't care about it still gets a complete
// phone style.
AIProfile phoneStyle(const QString& id, const QString& name, const QString& instruction = QStringLiteral("Make it nice"))
{
    AIProfile p;
    p.id = id;
    p.name = name;
    p.instruction = instruction;
    return p;
}

// Keeps the order of the list, which the callers compare as well as the names.
QStringList names(const QList<AIProfile>& styles)
{
    QStringList list;
    for (const AIProfile& s : styles)
        list << s.name;
    return list;
}

// A state with nothing bound, so each case sets only what it needs.
void clearKeys(AppState& state)
{
    state.setDictationBindings({});
    state.setRewriteShortcut(std::nullopt);
    state.setHotKey(HotKeyChoice::off);
    state.setModeShortcuts({});
    state.setStyleShortcuts({});
    state.setProfileShortcuts({});
    // The phone styles go too: one that hasn't been added has an entry of its own in owners, and a
    // new AppState already comes with some, as renders relies on.
    state.setAiProfiles({});
}

// Searches the page's current rows. Once the state has changed, the tests ask the page for its
// rows again instead of keeping an older pointer.
StyleRow* rowOf(const StylesPage& page, const QString& id)
{
    for (StyleRow* row : page.styleRows()) {
        if (row->fields().mode.id == id)
            return row;
    }
    return nullptr;
}

// The page follows the state through the event loop, so a test calls this between changing the
// state and looking at the page.
void settle() { QCoreApplication::processEvents(); }

// The page's sections, by title, in order.
QStringList sectionTitles(const StylesPage& page)
{
    QStringList titles;
    for (QWidget* w : page.sections()) {
        // Widgets that aren't sections, and sections without a title, are passed over, so
        // positions in this list are not positions in page.sections().
        if (auto* s = qobject_cast<DivuSettingsSection*>(w); s && s->titleText())
            titles << s->titleText()->text();
    }
    return titles;
}

} // namespace

Q_DECLARE_METATYPE(pemzo::DictationMode::Kind)

class TestStylesPage : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // Runs before the first test function. The keyboard is a member, so cleanupTestCase must take
    // it out of use before this object is destroyed.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    // Fifteen rows: five kinds of text, each with no apps, one app and three. The count of apps is
    // left out at zero, singular at one and plural from there.
    void summaries_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<int>("apps");
        QTest::addColumn<QString>("expected");
        // The device's name comes from Edition, so the expected text follows the edition that is
        // built.
        const QString phone = QStringLiteral("Your ") + Edition::phone() + QStringLiteral("'s style");
        // The custom row has spaces at both ends and a line break, and expects them back
        // unchanged: the summary shows the instructions as they were typed. Just the empty text is
        // replaced by "No instructions yet".
        const struct {
            const char* name;
            Kind kind;
            const char* instructions;
            QString first;
        } kinds[] = {
            {"plain", Kind::plain, "", QStringLiteral("Exactly what you said, no AI")},
            {"smart", Kind::smart, "", QStringLiteral("Tidied: fillers out, your corrections applied")},
            {"custom", Kind::custom, "  Short.\nNo fluff ", QStringLiteral("  Short.\nNo fluff ")},
            {"custom, no instructions", Kind::custom, "", QStringLiteral("No instructions yet")},
            {"profile", Kind::profile, "", phone},
        };
        for (const auto& k : kinds) {
            QTest::addRow("%s, 0 apps", k.name) << k.kind << QString::fromUtf8(k.instructions) << 0 << k.first;
            QTest::addRow("%s, 1 app", k.name)
                << k.kind << QString::fromUtf8(k.instructions) << 1 << k.first + QStringLiteral(" \u00B7 1 app");
            QTest::addRow("%s, 3 apps", k.name)
                << k.kind << QString::fromUtf8(k.instructions) << 3 << k.first + QStringLiteral(" \u00B7 3 apps");
        }
    }

    void summaries()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, instructions);
        QFETCH(int, apps);
        QFETCH(QString, expected);
        // Only the number of ids matters to the summary. With apps = 3 they are app.0, app.1 and
        // app.2.
        QStringList ids;
        for (int i = 0; i < apps; ++i)
            ids << QStringLiteral("app.%1").arg(i);
        QCOMPARE(StylesPage::summary(mode(QStringLiteral("s"), QStringLiteral("S"), kind, instructions, ids)), expected);
    }

    // Up to three names are listed in full. From the fourth on an ellipsis follows the third name,
    // while the count in front still covers all of them.
    void moreStylesTitle_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << 1 << QStringLiteral("1 more style to add: A");
        QTest::newRow("three") << 3 << QStringLiteral("3 more styles to add: A, B, C");
        QTest::newRow("four") << 4 << QStringLiteral("4 more styles to add: A, B, C\u2026");
        QTest::newRow("five") << 5 << QStringLiteral("5 more styles to add: A, B, C\u2026");
    }

    void moreStylesTitle()
    {
        QFETCH(int, count);
        QFETCH(QString, expected);
        QList<AIProfile> styles;
        // Names run A, B, C and so on. With count = 5 the styles D and E exist, and the expected
        // title shows that they are counted but not named.
        for (int i = 0; i < count; ++i)
            styles << phoneStyle(QString::number(i), QString(QChar(u'A' + i)));
        QCOMPARE(StylesPage::moreStylesTitle(styles), expected);
    }

    void fromPhone_data()
    {
        QTest::addColumn<QList<DictationMode>>("modes");
        QTest::addColumn<QStringList>("expected");
        // The phone's own order, which the remaining styles have to keep.
        const QStringList all{QStringLiteral("Formal"), QStringLiteral("Friendly"), QStringLiteral("Short")};
        QTest::newRow("none added") << QList<DictationMode>{DictationMode::plain()} << all;
        QTest::newRow("one added keeps the others in order")
            << QList<DictationMode>{DictationMode::plain(), profileMode("profile:f2", "Friendly", "f2")}
            << QStringList{QStringLiteral("Formal"), QStringLiteral("Short")};
        // The ids a, b and c have nothing in common with f1 to f3, so the match can only come from
        // profileID.
        QTest::newRow("all added")
            << QList<DictationMode>{profileMode("a", "Formal", "f1"), profileMode("b", "Friendly", "f2"),
                                    profileMode("c", "Short", "f3")}
            << QStringList{};
        // Only a style's profileID hides a phone style, not its id or name.
        QTest::newRow("a style named and numbered like it")
            << QList<DictationMode>{mode("f1", "Formal", Kind::custom)} << all;
        QTest::newRow("a style made from a phone style that is gone")
            << QList<DictationMode>{profileMode("x", "Gone", "f9")} << all;
    }

    void fromPhone()
    {
        QFETCH(QList<DictationMode>, modes);
        QFETCH(QStringList, expected);
        AppState state;
        // The same three phone styles for each row; the rows differ in the user's own styles
        // alone.
        state.setAiProfiles({phoneStyle("f1", "Formal"), phoneStyle("f2", "Friendly"), phoneStyle("f3", "Short")});
        state.setModes(modes);
        QCOMPARE(names(StylesPage::fromPhone(state)), expected);
    }

    void switchStyleText()
    {
        const QString head = QStringLiteral(
            "Plain types exactly what you said. Every other style has AI write it first. Switch while you talk with ");
        const QString tail = QStringLiteral(", or by scrolling on the pill.");
        // Hold to talk is bound but Switch style is not, so the text has to fall back to naming
        // the shortcut in words and must not pick up another action's key.
        DictationBindings bindings{{DictationAction::hold, rightAlt}};
        QCOMPARE(StylesPage::switchStyleText(bindings), head + QStringLiteral("the Switch style shortcut") + tail);
        bindings.insert(DictationAction::switchMode, ctrlAltKKey);
        QCOMPARE(StylesPage::switchStyleText(bindings), head + ctrlAltKKey.label() + tail);

        // The section's info follows the binding.
        AppState state;
        state.setDictationBindings(bindings);
        StylesPage page(state);
        // Checked on the page as well, first as it is built and then after the key has been
        // removed, so the info button can't be left with an old text.
        QCOMPARE(page.writesInSection()->infoButton()->text(), head + ctrlAltKKey.label() + tail);
        bindings.remove(DictationAction::switchMode);
        state.setDictationBindings(bindings);
        settle();
        QCOMPARE(page.writesInSection()->infoButton()->text(),
                 head + QStringLiteral("the Switch style shortcut") + tail);
    }

    // Either a key or a ready model is enough; setup is needed when both are missing.
    void needsSetup_data()
    {
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no key, no model") << false << false << true;
        QTest::newRow("a key") << true << false << false;
        QTest::newRow("a ready model") << false << true << false;
        QTest::newRow("both") << true << true << false;
    }

    void needsSetup()
    {
        QFETCH(bool, key);
        QFETCH(bool, ready);
        QFETCH(bool, expected);
        AppState state;
        // nullopt stands for no key. The text itself plays no part in the answer.
        state.setAiKey(key ? std::optional<QString>(QStringLiteral("This computer's key")) : std::nullopt);
        state.setLocalModelReady(ready);
        QCOMPARE(StylesPage::needsSetup(state), expected);
    }

    // Just one case has a comparable form: a single key with modifiers that a Shortcut can hold,
    // where the side of each modifier is dropped. A modifier alone, a second step, no key at all
    // and the Fn modifier each give nullopt, and nullopt never counts as equal keys in a clash.
    void comparableKeys()
    {
        QCOMPARE(StylesPage::comparableKeys(ctrlAltEKey), std::optional<Shortcut>(ctrlAltE));
        QCOMPARE(StylesPage::comparableKeys(rightAlt), std::nullopt);
        QCOMPARE(StylesPage::comparableKeys(twoStep), std::nullopt);
        QCOMPARE(StylesPage::comparableKeys(std::nullopt), std::nullopt);
        // Keeping Ctrl+E and silently dropping Fn would report clashes between keys that are in
        // fact different.
        const Hotkey withFn = Hotkey::combo(keyE, {ModifierKey::fn, ModifierKey::leftControl});
        QCOMPARE(StylesPage::comparableKeys(withFn), std::nullopt);
    }

    // The order matters because a clash names the first owner with the same keys. Owners without
    // comparable keys stay in the list with nullopt, so their places are fixed.
    void ownersInOrder()
    {
        AppState state;
        clearKeys(state);
        state.setRewriteShortcut(ctrlAltK);
        state.setHotKey(HotKeyChoice::controlCommandV);
        // Inserted out of order: the map keeps the actions' own order.
        state.setDictationBindings({{DictationAction::switchMode, ctrlAltKKey}, {DictationAction::hold, rightAlt}});
        // The second style is made from the phone style f2, while f1 below is not added. The two
        // therefore get different entries.
        state.setModes({mode("e", "Email", Kind::custom, "Formal"), profileMode("p", "Friendly", "f2")});
        state.setModeShortcuts({{QStringLiteral("e"), ModeShortcut{ctrlAltEKey, false}}});
        state.setStyleShortcuts({{QStringLiteral("e"), ctrlAltE}});
        state.setAiProfiles({phoneStyle("f1", "Formal"), phoneStyle("f2", "Friendly")});
        // The keys are stored under the phone style's id f2, but are expected under the added
        // style, as rewrite:p.
        state.setProfileShortcuts({{QStringLiteral("f2"), ctrlSuperV}});

        using O = StylesPage::Owner;
        // First the menu and the history, then the dictation actions, then each style's Dictate
        // with its Rewrite, and last the phone styles in the phone's order. That is why Friendly's
        // Rewrite doesn't follow Friendly's Dictate: it comes from the phone list, after Formal,
        // which has no keys. Right Alt under Hold to talk has no comparable form and gives
        // nullopt.
        const QList<O> expected{
            {"menu", "the rewrite menu", ctrlAltK},
            {"history", "Clipboard history", Shortcut{keyV, 0x1100}},
            {"dictation:hold", "Dictation \u203A Hold to talk", std::nullopt},
            {"dictation:switchMode", "Dictation \u203A Switch style", ctrlAltK},
            {"dictate:e", "Email's Dictate", ctrlAltE},
            {"rewrite:e", "Email's Rewrite", ctrlAltE},
            {"dictate:p", "Friendly's Dictate", std::nullopt},
            {"fold:f1", "Formal's Rewrite", std::nullopt},
            {"rewrite:p", "Friendly's Rewrite", ctrlSuperV},
        };
        QCOMPARE(StylesPage::owners(state), expected);
    }

    void historyShortcuts_data()
    {
        QTest::addColumn<HotKeyChoice>("choice");
        QTest::addColumn<std::optional<Shortcut>>("keys");
        // The masks add up from single bits: Ctrl is 0x1000 and Super 0x100, so Ctrl+Super is
        // 0x1100. In the next two rows Shift adds 0x200 and Alt 0x800 to Super's 0x100.
        QTest::newRow("Ctrl+Super+V") << HotKeyChoice::controlCommandV << std::optional<Shortcut>({keyV, 0x1100});
        QTest::newRow("Shift+Super+V") << HotKeyChoice::shiftCommandV << std::optional<Shortcut>({keyV, 0x300});
        QTest::newRow("Alt+Super+V") << HotKeyChoice::optionCommandV << std::optional<Shortcut>({keyV, 0x900});
        // The entry stays, with no keys. The test reads it by its place, so a missing entry would
        // put another owner there.
        QTest::newRow("off") << HotKeyChoice::off << std::optional<Shortcut>();
    }

    void historyShortcuts()
    {
        QFETCH(HotKeyChoice, choice);
        QFETCH(std::optional<Shortcut>, keys);
        AppState state;
        state.setHotKey(choice);
        // The second entry is the history, right after the rewrite menu.
        QCOMPARE(StylesPage::owners(state).at(1).keys, keys);
    }

    // The first style in modes is the one whose clash is asked for; a second one is there just to
    // clash with it. An empty expected value means no clash.
    void clashes_data()
    {
        QTest::addColumn<QList<DictationMode>>("modes");
        QTest::addColumn<AppState::ModeShortcutMap>("dictate");
        QTest::addColumn<AppState::ShortcutMap>("rewrite");
        QTest::addColumn<HotKeyChoice>("history");
        QTest::addColumn<std::optional<Shortcut>>("menu");
        QTest::addColumn<DictationBindings>("bindings");
        QTest::addColumn<std::optional<QString>>("expected");

        const QList<DictationMode> email{mode("e", "Email", Kind::custom, "Formal")};
        const QList<DictationMode> twoStyles{mode("e", "Email", Kind::custom, "Formal"),
                                             mode("n", "Note", Kind::custom, "Short")};
        // The sentence the style clashes end with. phoneClash gives the first part without it, as
        // phoneClashes_data shows.
        const auto only = [](const QString& text) { return std::optional<QString>(text + ": only one of them works."); };
        using MS = AppState::ModeShortcutMap;
        using SM = AppState::ShortcutMap;
        const auto off = HotKeyChoice::off;
        const std::optional<Shortcut> noMenu;

        // One style can clash with itself, between its two kinds of keys. Its Dictate is looked at
        // first, so the text names the Rewrite.
        QTest::newRow("dictate equals its own rewrite")
            << email << MS{{"e", {ctrlAltEKey, false}}} << SM{{"e", ctrlAltE}} << off << noMenu << DictationBindings{}
            << only(QStringLiteral("Same keys as Email's Rewrite"));
        QTest::newRow("rewrite on the history key")
            << email << MS{} << SM{{"e", ctrlSuperV}} << HotKeyChoice::controlCommandV << noMenu << DictationBindings{}
            << only(QStringLiteral("Same keys as Clipboard history"));
        // The same keys as in the row before. With the history switched off nobody else owns them.
        QTest::newRow("rewrite on Ctrl+Super+V with the history key off")
            << email << MS{} << SM{{"e", ctrlSuperV}} << off << noMenu << DictationBindings{} << std::optional<QString>();
        // One style holds to talk and the other doesn't. The keys alone are compared, so this flag
        // makes no difference.
        QTest::newRow("dictate on another style's dictate")
            << twoStyles << MS{{"e", {ctrlAltEKey, false}}, {"n", {ctrlAltEKey, true}}} << SM{} << off << noMenu
            << DictationBindings{} << only(QStringLiteral("Same keys as Note's Dictate"));
        // Right Alt is bound three times here, to both styles and to Hold to talk, and still
        // nothing is reported, since it has no comparable form.
        QTest::newRow("modifier-only keys never clash")
            << twoStyles << MS{{"e", {rightAlt, false}}, {"n", {rightAlt, false}}} << SM{} << off << noMenu
            << DictationBindings{{DictationAction::hold, rightAlt}} << std::optional<QString>();
        // The first step of the two-step key is Ctrl+Alt+E, which both Note's Rewrite and the menu
        // have as well. A first step that matches is not a clash either.
        QTest::newRow("two-step keys never clash")
            << twoStyles << MS{{"e", {twoStep, false}}, {"n", {twoStep, false}}} << SM{{"n", ctrlAltE}} << off
            << std::optional<Shortcut>(ctrlAltE) << DictationBindings{{DictationAction::toggle, twoStep}}
            << std::optional<QString>();
        // Both keys of the style clash: Dictate with the menu on Ctrl+Alt+K, and Rewrite with the
        // history on Ctrl+Super+V. The text has room for one, and Dictate comes first.
        QTest::newRow("the dictate clash wins")
            << email << MS{{"e", {ctrlAltKKey, false}}} << SM{{"e", ctrlSuperV}} << HotKeyChoice::controlCommandV
            << std::optional<Shortcut>(ctrlAltK) << DictationBindings{}
            << only(QStringLiteral("Same keys as the rewrite menu"));
        // Instructions of nothing but spaces, tabs and line breaks count as none, so the style
        // can't rewrite and its stored rewrite keys are ignored.
        QTest::newRow("the rewrite keys of a style that can't rewrite")
            << QList<DictationMode>{mode("e", "Email", Kind::custom, " \n\t ")} << MS{} << SM{{"e", ctrlSuperV}}
            << HotKeyChoice::controlCommandV << noMenu << DictationBindings{} << std::optional<QString>();
        // Keys can be stored for a style that has no rewrite. Here they equal the menu's and must
        // not be reported.
        QTest::newRow("plain's rewrite keys")
            << QList<DictationMode>{DictationMode::plain()} << MS{} << SM{{"plain", ctrlAltK}} << off
            << std::optional<Shortcut>(ctrlAltK) << DictationBindings{} << std::optional<QString>();
        // Cancel is written first, but the map sorts by action and Start and stop comes before it.
        // The text therefore names that one, whatever order the keys were set in.
        QTest::newRow("two dictation actions on one key name the first")
            << email << MS{{"e", {ctrlAltKKey, false}}} << SM{} << off << noMenu
            << DictationBindings{{DictationAction::cancel, ctrlAltKKey}, {DictationAction::toggle, ctrlAltKKey}}
            << only(QStringLiteral("Same keys as Dictation \u203A Start and stop"));
        // The menu and a dictation action share Ctrl+Alt+K here, but that is not this style's
        // clash: a style without keys has none.
        QTest::newRow("no keys at all")
            << email << MS{} << SM{} << HotKeyChoice::controlCommandV << std::optional<Shortcut>(ctrlAltK)
            << DictationBindings{{DictationAction::toggle, ctrlAltKKey}} << std::optional<QString>();
    }

    void clashes()
    {
        QFETCH(QList<DictationMode>, modes);
        QFETCH(AppState::ModeShortcutMap, dictate);
        QFETCH(AppState::ShortcutMap, rewrite);
        QFETCH(HotKeyChoice, history);
        QFETCH(std::optional<Shortcut>, menu);
        QFETCH(DictationBindings, bindings);
        QFETCH(std::optional<QString>, expected);
        AppState state;
        // Starts from nothing bound. Keys that a new state already has could otherwise clash with
        // the ones in the row.
        clearKeys(state);
        state.setModes(modes);
        state.setModeShortcuts(dictate);
        state.setStyleShortcuts(rewrite);
        state.setHotKey(history);
        state.setRewriteShortcut(menu);
        state.setDictationBindings(bindings);
        // The plain function first, then the page built from the same state, so a failure shows
        // which of the two is wrong.
        QCOMPARE(StylesPage::clash(state, modes.first()), expected);

        // The row shows the same text in place of its summary.
        StylesPage page(state);
        StyleRow* row = rowOf(page, modes.first().id);
        QVERIFY(row);
        QCOMPARE(row->fields().clash, expected);
        // With no clash the row falls back to the summary, so the second line is checked in both
        // cases.
        QCOMPARE(row->detailText()->text(), expected.value_or(StylesPage::summary(modes.first())));
    }

    void phoneClashes_data()
    {
        QTest::addColumn<std::optional<Shortcut>>("keys");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("the rewrite menu's key")
            << std::optional<Shortcut>(ctrlAltK) << std::optional<QString>(QStringLiteral("Same keys as the rewrite menu"));
        QTest::newRow("a style's rewrite key")
            << std::optional<Shortcut>(ctrlAltE) << std::optional<QString>(QStringLiteral("Same keys as Email's Rewrite"));
        // The phone style is in the list of owners itself. Its own entry has to be left out, or
        // any key it has would clash with itself.
        QTest::newRow("its own keys only") << std::optional<Shortcut>(ctrlSuperV) << std::optional<QString>();
        QTest::newRow("no keys") << std::optional<Shortcut>() << std::optional<QString>();
    }

    void phoneClashes()
    {
        QFETCH(std::optional<Shortcut>, keys);
        QFETCH(std::optional<QString>, expected);
        AppState state;
        clearKeys(state);
        state.setRewriteShortcut(ctrlAltK);
        state.setModes({mode("e", "Email", Kind::custom, "Formal")});
        state.setStyleShortcuts({{QStringLiteral("e"), ctrlAltE}});
        const AIProfile formal = phoneStyle("f1", "Formal");
        state.setAiProfiles({formal});
        // Without keys the map stays empty, as clearKeys left it. That is the state for a shortcut
        // that was never set.
        if (keys)
            state.setProfileShortcuts({{QStringLiteral("f1"), *keys}});
        QCOMPARE(StylesPage::phoneClash(state, formal), expected);

        StylesPage page(state);
        // The one phone style hasn't been added, so it has exactly one row.
        QCOMPARE(page.phoneRows().size(), 1);
        PhoneStyleRow* row = page.phoneRows().first();
        // The row has no clash text at all when nothing clashes, so the pointer is checked before
        // the text is read.
        QCOMPARE(row->clashText() != nullptr, expected.has_value());
        if (expected) {
            QCOMPARE(row->clashText()->text(), *expected);
            QCOMPARE(row->clashText()->color(), DivuPalette::hot());
        }
    }

    void aStyleFromAPhoneStyleOwnsItsKeys()
    {
        // The phone style's keys are the added style's own rewrite keys: no clash with itself.
        AppState state;
        clearKeys(state);
        state.setAiProfiles({phoneStyle("f1", "Formal")});
        const DictationMode added = profileMode("profile:f1", "Formal", "f1");
        state.setModes({added});
        state.setStyleShortcuts({{added.id, ctrlAltE}});
        // The same keys are now stored twice, under the style's id and under the phone style's.
        // Compared by id alone, the two would look like different owners.
        state.setProfileShortcuts({{QStringLiteral("f1"), ctrlAltE}});
        QCOMPARE(StylesPage::clash(state, added), std::nullopt);
        // Another style with those keys names the phone style.
        DictationMode email = mode("e", "Email", Kind::custom, "Formal");
        state.setModes({added, email});
        state.setStyleShortcuts({{added.id, ctrlAltE}, {email.id, ctrlAltE}});
        // Email has the same keys, and the entry found for them is the phone style's, under the
        // name Formal's Rewrite. Email's own Rewrite is not named.
        QCOMPARE(StylesPage::clash(state, email),
                 std::optional<QString>(QStringLiteral("Same keys as Formal's Rewrite: only one of them works.")));
    }

    void rowsAsTheStateHasThem()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setAiProfiles({phoneStyle("f1", "Formal")});
        const DictationMode added = profileMode("profile:f1", "Formal", "f1");
        // Two spaces as instructions: a custom style that can't rewrite, so its row has the dash.
        const DictationMode blank = mode("b", "Blank", Kind::custom, "  ");
        QList<DictationMode> modes = DictationMode::builtIn();
        modes << added << blank;
        state.setModes(modes);
        state.setSelectedModeID(QStringLiteral("smart"));
        StylesPage page(state);
        QCOMPARE(page.styleRows().size(), modes.size());
        // Compares whole styles by position, so neither a changed order nor a row with stale
        // contents gets by.
        for (qsizetype i = 0; i < modes.size(); ++i)
            QCOMPARE(page.styleRows().at(i)->fields().mode, modes.at(i));

        // Plain can be edited but not removed, which the row sees as an empty remove callback.
        StyleRow* plain = rowOf(page, QStringLiteral("plain"));
        QVERIFY(!plain->fields().inUse);
        QVERIFY(!plain->fields().remove);
        QVERIFY(plain->fields().edit);
        QVERIFY(!plain->rewriteField());
        QCOMPARE(plain->rewriteDash()->toolTip(), QStringLiteral("Plain changes nothing, so it has no rewrite"));
        QVERIFY(rowOf(page, QStringLiteral("smart"))->fields().inUse);
        QVERIFY(rowOf(page, QStringLiteral("smart"))->rewriteField());
        // Among the built-in styles, the one with the id "edit" has no rewrite field either.
        QVERIFY(!rowOf(page, QStringLiteral("edit"))->rewriteField());
        QCOMPARE(rowOf(page, QStringLiteral("b"))->rewriteDash()->toolTip(),
                 QStringLiteral("Give it instructions to rewrite with it"));
        // The opposite of Plain: it can be removed but not edited here, and it has a rewrite field
        // even though no instructions are set on it.
        StyleRow* fromPhone = rowOf(page, added.id);
        QVERIFY(!fromPhone->fields().edit);
        QVERIFY(fromPhone->fields().remove);
        QVERIFY(fromPhone->rewriteField());
        QCOMPARE(fromPhone->fields().summary, QStringLiteral("Your ") + Edition::phone() + QStringLiteral("'s style"));

        // Use, and the style menu.
        rowOf(page, QStringLiteral("note"))->fields().use();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"selectMode", {QStringLiteral("note")}}}));
        // The call was recorded and not carried out, so the state still has Smart selected. The
        // picker shows the state and not the last click.
        QCOMPARE(page.stylePicker()->current(), QStringLiteral("Smart"));
        QCOMPARE(page.stylePicker()->title(), QStringLiteral("Style"));

        // A style the controller adds shows at once, at the end.
        modes << mode("x", "Tweet", Kind::custom, "Short");
        state.setModes(modes);
        settle();
        QCOMPARE(page.styleRows().size(), modes.size());
        QCOMPARE(page.styleRows().last()->fields().mode.name, QStringLiteral("Tweet"));
        // Every phone style has been added: the section is gone.
        QVERIFY(!sectionTitles(page).contains(StylesPage::fromPhoneTitle()));
    }

    void dictateBinding()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setModes({mode("e", "Email", Kind::custom, "Formal"), mode("n", "Note", Kind::custom, "Short")});
        // The flag is the hold setting. It is true for Email, and Note has no entry at all, so the
        // writes below start from two different cases.
        state.setModeShortcuts({{QStringLiteral("e"), ModeShortcut{rightAlt, true}}});
        state.setStyleShortcuts({{QStringLiteral("n"), ctrlAltE}});
        StylesPage page(state);
        StyleRow* email = rowOf(page, QStringLiteral("e"));
        StyleRow* note = rowOf(page, QStringLiteral("n"));
        QCOMPARE(email->fields().dictate.value(), std::optional<Hotkey>(rightAlt));
        QCOMPARE(note->fields().dictate.value(), std::nullopt);
        QCOMPARE(note->fields().rewrite->value(), std::optional<Shortcut>(ctrlAltE));

        // Three writes to Dictate: a new key keeps Email's hold setting, nullopt removes the entry
        // as a whole, and a first key for Note starts with hold off. The fourth write clears
        // Note's Rewrite.
        email->fields().dictate.write(ctrlAltKKey);
        email->fields().dictate.write(std::nullopt);
        note->fields().dictate.write(ctrlAltKKey);
        note->fields().rewrite->write(std::nullopt);
        const QList<RecordedCall> calls = recorder.take();
        QCOMPARE(calls.size(), 4);
        using Entry = std::optional<ModeShortcut>;
        // The second argument is an optional inside a QVariant, so it has to be read with exactly
        // that type.
        const auto entryOf = [&](int i) { return calls.at(i).arguments.at(1).value<Entry>(); };
        QCOMPARE(calls.at(0).name, QStringLiteral("setModeShortcut"));
        QCOMPARE(calls.at(0).arguments.at(0).toString(), QStringLiteral("e"));
        // The key is new and hold is still true. A row that wrote the key alone would have lost
        // the setting.
        QCOMPARE(entryOf(0), Entry(ModeShortcut{ctrlAltKKey, true}));
        QCOMPARE(entryOf(1), Entry());
        QCOMPARE(calls.at(2).arguments.at(0).toString(), QStringLiteral("n"));
        // Note had no entry to take the setting from, so it is false.
        QCOMPARE(entryOf(2), Entry(ModeShortcut{ctrlAltKKey, false}));
        QCOMPARE(calls.at(3).name, QStringLiteral("setStyleShortcut"));
        QCOMPARE(calls.at(3).arguments.at(1).value<std::optional<Shortcut>>(), std::optional<Shortcut>());
    }

    void newStyleOpensTheEditor()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setModes({mode("e", "Email", Kind::custom, "Formal")});
        state.setModeShortcuts({{QStringLiteral("e"), ModeShortcut{rightAlt, true}}});
        StylesPage page(state);
        page.show();
        QCOMPARE(page.newStyleButton()->text(), QStringLiteral("New Style\u2026"));
        QCOMPARE(page.newStyleButton()->symbol(), QStringLiteral("plus"));
        QVERIFY(page.newStyleButton()->isSmall());
        // The cast makes both sides a QWidget pointer, since QCOMPARE needs the same type on both.
        QCOMPARE(page.yourStylesSection()->accessory(), static_cast<QWidget*>(page.newStyleButton()));
        QTest::mouseClick(page.newStyleButton(), Qt::LeftButton);
        QVERIFY(page.editor());
        QVERIFY(page.editing());
        const DictationMode fresh = page.editor()->mode();
        // editing() holds the same style the editor was opened with, so the page and the sheet
        // agree on what is being edited.
        QCOMPARE(*page.editing(), fresh);
        // A UUID in lower case without braces: groups of 8, 4, 4, 4 and 12 hex digits. The three
        // middle groups are the repeated part of the pattern.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                     .match(fresh.id)
                     .hasMatch(),
                 qPrintable(fresh.id));
        QVERIFY(fresh.name.isEmpty());
        QCOMPARE(fresh.icon, QStringLiteral("sparkles"));
        QCOMPARE(fresh.kind, Kind::custom);
        QVERIFY(fresh.instructions.isEmpty());
        QCOMPARE(fresh.engine, PolishEngine::auto_);
        QCOMPARE(fresh.temperature, 0.3);
        QCOMPARE(fresh.context, DictationMode::Context{});
        QVERIFY(fresh.format.isEmpty() && fresh.apps.isEmpty() && !fresh.profileID);
        // A new style starts with no key and hold off, so nothing is carried over from Email,
        // which has both.
        QCOMPARE(page.editor()->shortcut(), std::nullopt);
        QVERIFY(!page.editor()->hold());
        // Each fresh style gets an id of its own. With a shared one, saving a second new style
        // would meet the first.
        QVERIFY(StylesPage::freshStyle().id != fresh.id);

        // Cancelled: nothing stored, the sheet gone.
        page.editor()->reject();
        // editing() is cleared at once, but the editor itself may go a little later, which is why
        // the next check waits.
        QVERIFY(!page.editing());
        QTRY_VERIFY(!page.editor());
        QVERIFY(recorder.calls().isEmpty());

        // Editing a style hands the editor its key and apps.
        rowOf(page, QStringLiteral("e"))->fields().edit();
        QVERIFY(page.editor());
        QCOMPARE(page.editor()->mode().id, QStringLiteral("e"));
        QCOMPARE(page.editor()->shortcut(), std::optional<Hotkey>(rightAlt));
        // The key and the hold setting are stored apart from the style, so the page has to look
        // both up and pass them to the editor.
        QVERIFY(page.editor()->hold());
        page.editor()->save();
        // Two calls, the style first and then its key, even though neither has been changed.
        QCOMPARE(recorder.names(), (QStringList{"saveMode", "setModeShortcut"}));
        QVERIFY(!page.editing());
    }

    void ctrlNOnlyOnThisPage()
    {
        AppState state;
        SettingsView view(state);
        view.show();
        view.activateWindow();
        // A window's shortcut works while that window is active. Without the wait, the first check
        // could pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        // No editor has been made yet at this point, so none may exist, not even a hidden one.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<ModeEditor*>(top));

        state.setSettingsPage(SettingsPage::styles);
        QTRY_VERIFY(qobject_cast<StylesPage*>(view.pageContent()));
        // A QPointer, because it turns null when the page is destroyed. That is how the test sees
        // below that the page has really gone.
        const QPointer<StylesPage> page = qobject_cast<StylesPage*>(view.pageContent());
        // Sent to the window, just as on the general page before, so the page shown is the one
        // difference between the two.
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(page->editor());
        QVERIFY(page->editor()->mode().name.isEmpty());
        page->editor()->reject();
        QTRY_VERIFY(!page->editor());

        state.setSettingsPage(SettingsPage::general);
        QTRY_VERIFY(!page);
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        // A closed editor may still be on its way out, so one that isn't visible is accepted here.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<ModeEditor*>(top) || !top->isVisible());
    }

    void deletion_data()
    {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The names of the calls in order. An empty list means that the answer changes nothing.
        QTest::addColumn<QStringList>("calls");
        const QString custom = QStringLiteral("Delete \u201CEmail\u201D?");
        const QString customMessage = QStringLiteral("Restore Built-in Styles brings the built-in ones back.");
        const QString phone = QStringLiteral("Remove \u201CFormal\u201D from your styles?");
        const QString phoneMessage = QStringLiteral("It stays on your ") + Edition::phone()
            + QStringLiteral(", with its Rewrite shortcut; add it back any time.");
        // A deleted style gives up both of its keys before it goes, so no shortcut is left for an
        // id that no longer exists.
        QTest::newRow("custom, Delete") << false << "Delete" << custom << customMessage
                                        << QStringList{"setModeShortcut", "setStyleShortcut", "deleteMode"};
        QTest::newRow("custom, Cancel") << false << "Cancel" << custom << customMessage << QStringList{};
        // setStyleShortcut is missing on purpose: the message promises that the Rewrite shortcut
        // stays with the phone style.
        QTest::newRow("profile, Remove") << true << "Remove" << phone << phoneMessage
                                         << QStringList{"setModeShortcut", "deleteMode"};
        QTest::newRow("profile, Cancel") << true << "Cancel" << phone << phoneMessage << QStringList{};
    }

    void deletion()
    {
        QFETCH(bool, profile);
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        state.setAiProfiles({phoneStyle("f1", "Formal")});
        const DictationMode target =
            profile ? profileMode("profile:f1", "Formal", "f1") : mode("e", "Email", Kind::custom, "Formal");
        state.setModes({DictationMode::plain(), target});
        StylesPage page(state);
        // Called directly, as the row's button and menu item would. It opens the question and
        // deletes nothing yet.
        rowOf(page, target.id)->fields().remove();
        QCOMPARE(page.confirmDelete(), std::optional<DictationMode>(target));
        QMessageBox* box = page.deleteAlert();
        QVERIFY(box);
        QCOMPARE(box->text(), title);
        QCOMPARE(box->informativeText(), message);
        QCOMPARE(box->buttons().size(), 2);
        // The button's wording depends on the kind of style, but its role is destructive for both.
        QAbstractButton* destructive = buttonOf(box, profile ? QStringLiteral("Remove") : QStringLiteral("Delete"));
        QVERIFY(destructive);
        QCOMPARE(box->buttonRole(destructive), QMessageBox::DestructiveRole);
        // Before an answer nothing may have been called, so asking and doing are seen as two
        // steps.
        QVERIFY(recorder.calls().isEmpty());
        buttonOf(box, answer)->click();
        settle();
        QCOMPARE(recorder.names(), calls);
        // Each of these calls has the style's id first. It must be the style's own id, here
        // "profile:f1", and not the phone's "f1".
        for (const RecordedCall& call : recorder.calls())
            QCOMPARE(call.arguments.at(0).toString(), target.id);
        if (!calls.isEmpty()) {
            // The key is cleared by setting it to nullopt; there is no separate call for that.
            QCOMPARE(recorder.calls().at(0).arguments.at(1).value<std::optional<ModeShortcut>>(), std::nullopt);
            if (!profile)
                QCOMPARE(recorder.calls().at(1).arguments.at(1).value<std::optional<Shortcut>>(), std::nullopt);
        }
        // Reset after either answer, so the same style can be asked about again.
        QVERIFY(!page.confirmDelete());
    }

    void restore_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Restore") << "Restore" << QStringList{"restoreModes"};
        QTest::newRow("Cancel") << "Cancel" << QStringList{};
    }

    void restore()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        StylesPage page(state);
        QCOMPARE(page.restoreButton()->text(), QStringLiteral("Restore Built-in Styles\u2026"));
        QTest::mouseClick(page.restoreButton(), Qt::LeftButton);
        // The page's state and the message box are two things: the flag is set by the click, and
        // the box is what it leads to.
        QVERIFY(page.confirmRestore());
        QMessageBox* box = page.restoreAlert();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Restore the built-in styles?"));
        // Edit comes back too, so the message names it.
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Plain, Smart, Message, Email, Note, Prompt and Edit come back as they first were; "
                                "changes you made to them are undone. Your own styles stay."));
        // Restoring undoes the user's own changes to the built-in styles, so it gets the
        // destructive role just like deletion.
        QCOMPARE(box->buttonRole(buttonOf(box, QStringLiteral("Restore"))), QMessageBox::DestructiveRole);
        buttonOf(box, answer)->click();
        settle();
        QCOMPARE(recorder.names(), calls);
        // Also after Cancel, where the recorded calls stay empty.
        QVERIFY(!page.confirmRestore());
    }

    void phoneStyles()
    {
        AppState state;
        RecordingActions recorder(state);
        // This text is the first sentence of the section's info, and the page adds the rest after
        // a space.
        state.setAiSource(QStringLiteral("Styles from your phone."));
        state.setAiProfiles({phoneStyle("f1", "Formal", "Make it formal"), phoneStyle("f2", "Friendly")});
        // Friendly gets a key and Formal none, so the two rows show both states of the field.
        state.setProfileShortcuts({{QStringLiteral("f2"), ctrlAltE}});
        state.setModes({DictationMode::plain()});
        StylesPage page(state);
        // The full order of the page. The engine sections are at the end because this state has
        // neither a key nor a ready model.
        QCOMPARE(sectionTitles(page),
                 (QStringList{"Dictation writes in", "Your styles", StylesPage::fromPhoneTitle(), "Rewrite menu",
                              "AI engine", "Groq", LocalModelSection::sectionTitle}));
        QCOMPARE(page.fromPhoneSection()->infoButton()->text(),
                 QStringLiteral("Styles from your phone. Give one a Rewrite shortcut to rewrite with it, or add it to "
                                "your styles to dictate in it too; it stays your ")
                     + Edition::phone() + QStringLiteral("'s, so editing it there changes it here."));
        QCOMPARE(page.phoneMore()->title(), QStringLiteral("2 more styles to add: Formal, Friendly"));
        // Starts folded; the title alone says how many there are and what they are called.
        QVERIFY(!page.phoneMore()->forceOpen());
        QCOMPARE(page.phoneRows().size(), 2);
        PhoneStyleRow* formal = page.phoneRows().at(0);
        PhoneStyleRow* friendly = page.phoneRows().at(1);
        QCOMPARE(formal->accessibleName(), QStringLiteral("Formal"));
        QCOMPARE(formal->nameText()->text(), QStringLiteral("Formal"));
        QCOMPARE(formal->instructionText()->text(), QStringLiteral("Make it formal"));
        QCOMPARE(formal->addButton()->text(), QStringLiteral("Add"));
        QCOMPARE(formal->addButton()->toolTip(), QStringLiteral("Add it to your styles, to dictate in it too"));
        QCOMPARE(formal->rewriteField()->accessibleName(), QStringLiteral("Rewrite in Formal"));
        QCOMPARE(formal->rewriteField()->shortcut(), std::nullopt);
        QCOMPARE(friendly->rewriteField()->shortcut(), std::optional<Shortcut>(ctrlAltE));

        // The shortcut goes to the phone style's id with setProfileShortcut. Adding is a separate
        // call and doesn't touch the keys.
        formal->fields().rewrite.write(ctrlAltK);
        QTest::mouseClick(friendly->addButton(), Qt::LeftButton);
        QCOMPARE(recorder.take(), (QList<RecordedCall>{
                                      {"setProfileShortcut", {QStringLiteral("f1"), QVariant::fromValue(std::optional<Shortcut>(ctrlAltK))}},
                                      {"setProfileMode", {QStringLiteral("f2"), true}},
                                  }));

        // The controller adds it: it leaves the list and ends "Your styles".
        state.setModes({DictationMode::plain(), profileMode("profile:f2", "Friendly", "f2")});
        settle();
        // The recorder carried nothing out, so up to here both rows were still listed. It is the
        // change of the state that moves Friendly from one list to the other.
        QCOMPARE(page.phoneRows().size(), 1);
        QCOMPARE(page.phoneMore()->title(), QStringLiteral("1 more style to add: Formal"));
        QCOMPARE(page.styleRows().last()->fields().mode.name, QStringLiteral("Friendly"));
        QVERIFY(!page.styleRows().last()->fields().edit);

        state.setModes({DictationMode::plain(), profileMode("profile:f2", "Friendly", "f2"),
                        profileMode("profile:f1", "Formal", "f1")});
        settle();
        // With none left to add, the section goes as well and isn't kept as an empty fold.
        QVERIFY(page.phoneRows().isEmpty());
        QVERIFY(!sectionTitles(page).contains(StylesPage::fromPhoneTitle()));
    }

    void rewriteMenuAndEngine()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setRewriteShortcut(ctrlAltK);
        // Not the first choice in the menu, so the picker must really have read the state.
        state.setPolishWith(PolishWith::local);
        StylesPage page(state);
        QCOMPARE(page.rewriteMenuField()->shortcut(), std::optional<Shortcut>(ctrlAltK));
        QCOMPARE(page.whereMore()->title(), QStringLiteral("Where styles run"));
        QVERIFY(!page.whereMore()->forceOpen());
        QCOMPARE(page.polishPicker()->current(), QStringLiteral("This computer"));
        page.resize(600, 800);
        page.show();
        // The menu is looked at after the click that opens it.
        page.polishPicker()->click();
        QStringList labels;
        for (QAction* action : page.polishPicker()->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"Auto (Groq online, this computer offline)", "Groq", "This computer", "Off"}));
        // The second entry, Groq. value(1) gives null for a list that is too short instead of
        // reading past its end, and the labels compared just before show that it isn't.
        page.polishPicker()->menu()->actions().value(1)->trigger();
        // Triggering an action from code doesn't close its popup, so it is hidden by hand before
        // the next picker is clicked.
        page.polishPicker()->menu()->hide();
        page.stylePicker()->click();
        labels.clear();
        for (QAction* action : page.stylePicker()->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"Plain", "Smart", "Message", "Email", "Note", "Prompt", "Edit"}));
        // The fourth entry is Email, and the call recorded for it has the id "email" and not the
        // name.
        page.stylePicker()->menu()->actions().value(3)->trigger();
        page.stylePicker()->menu()->hide();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setPolishWith", {QVariant::fromValue(PolishWith::groq)}},
                                                       {"selectMode", {QStringLiteral("email")}}}));
        // Emits the field's signal directly, because the wiring from the field to the action is
        // what counts here and not the recording of keys.
        Q_EMIT page.rewriteMenuField()->shortcutEdited(std::nullopt);
        page.switchByAppRow()->toggle()->click();
        // take() has emptied the recorder, so just the two calls made since then are left.
        QCOMPARE(recorder.names(), (QStringList{"setRewriteShortcut", "setAutoSwitchModes"}));
    }

    // The two sections show when there is no engine, when a model is downloading, or when they
    // were asked for with the button. An empty button text means that there is no button.
    void engineSections_data()
    {
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("button");
        const QString show = StylesPage::showEngineText;
        const QString hide = StylesPage::hideEngineText;
        // With no engine there is something to set up, so the sections can't be hidden and no
        // button is offered.
        QTest::newRow("no engine") << false << false << false << 0 << true << QString();
        QTest::newRow("no engine, downloading") << false << false << true << 0 << true << QString();
        QTest::newRow("a key") << true << false << false << 0 << false << show;
        QTest::newRow("a key, asked for") << true << false << false << 1 << true << hide;
        QTest::newRow("a key, asked for and hidden") << true << false << false << 2 << false << show;
        // The download keeps the sections open, but nobody asked for them, so the button still
        // offers to show them.
        QTest::newRow("a key, downloading") << true << false << true << 0 << true << show;
        // Two clicks turn the request on and off again. The sections stay for the download alone,
        // and the button reads as it did before the first click.
        QTest::newRow("a key, downloading, hidden again") << true << false << true << 2 << true << show;
        QTest::newRow("a ready model") << false << true << false << 0 << false << show;
        QTest::newRow("a ready model, asked for") << false << true << false << 1 << true << hide;
    }

    void engineSections()
    {
        QFETCH(bool, key);
        QFETCH(bool, ready);
        QFETCH(bool, downloading);
        QFETCH(int, clicks);
        QFETCH(bool, shown);
        QFETCH(QString, button);
        AppState state;
        state.setAiKey(key ? std::optional<QString>(QStringLiteral("This computer's key")) : std::nullopt);
        state.setLocalModelReady(ready);
        // Any progress value means a download is running, and nullopt means none is; the 0.4
        // itself isn't checked.
        state.setLocalModelProgress(downloading ? std::optional<double>(0.4) : std::nullopt);
        StylesPage page(state);
        // The button is asked for again on each round, so the loop doesn't depend on the page
        // keeping the same one after a click.
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(page.engineButton(), Qt::LeftButton);
        QCOMPARE(page.groqSection() != nullptr, shown);
        QCOMPARE(page.localModelSection() != nullptr, shown);
        QCOMPARE(page.engineButton() != nullptr, !button.isEmpty());
        if (page.engineButton())
            QCOMPARE(page.engineButton()->text(), button);
        const QStringList titles = sectionTitles(page);
        QCOMPARE(titles.contains(QStringLiteral("Groq")), shown);
        // mid(size - 2) is the last two titles. With seven sections it takes those at 5 and 6, so
        // Groq and the local model have to end the page in that order.
        if (shown)
            QCOMPARE(titles.mid(titles.size() - 2), (QStringList{"Groq", LocalModelSection::sectionTitle}));
    }

    void engineSectionsFollowTheState()
    {
        AppState state;
        StylesPage page(state);
        // A new state has no engine, so the sections are there without a click.
        QVERIFY(page.groqSection());
        // A key arrives: the sections fold away, and with them what was typed.
        page.groqSection()->keyField()->setText(QStringLiteral("gsk_half"));
        state.setAiKey(QStringLiteral("Your phone's key"));
        settle();
        QVERIFY(!page.groqSection());
        QVERIFY(page.engineButton());
        // Now they are there because they were asked for. The empty field shows that this is a
        // newly made section and not the old one made visible again.
        QTest::mouseClick(page.engineButton(), Qt::LeftButton);
        QVERIFY(page.groqSection());
        QVERIFY(page.groqSection()->keyField()->text().isEmpty());
        // Hidden while downloading: they stay.
        state.setLocalModelProgress(0.1);
        settle();
        // This click takes the request back, but the download still holds the sections open.
        QTest::mouseClick(page.engineButton(), Qt::LeftButton);
        QVERIFY(page.groqSection());
        state.setLocalModelProgress(std::nullopt);
        settle();
        // With the download over, the earlier click takes effect without another one.
        QVERIFY(!page.groqSection());
    }

    // The hint about adding a key belongs to the state without one; good chooses between the two
    // colours of the text.
    void groqRow_data()
    {
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("good");
        QTest::addColumn<bool>("hint");
        QTest::newRow("no key") << false << "No key yet" << false << true;
        QTest::newRow("a key") << true << "This computer's key" << true << false;
    }

    void groqRow()
    {
        QFETCH(bool, key);
        QFETCH(QString, text);
        QFETCH(bool, good);
        QFETCH(bool, hint);
        AppState state;
        // What the state holds is a description of the key, and the row shows it word for word.
        // Without one the row has a text of its own, "No key yet".
        state.setAiKey(key ? std::optional<QString>(text) : std::nullopt);
        StylesPage page(state);
        QCOMPARE(page.engineSection()->infoButton()->text(),
                 QStringLiteral("Where styles run: Groq online, or a model on this computer that works offline. The "
                                "defaults are fine; this is here if you need it."));
        QCOMPARE(page.groqRow()->labelText()->text(), QStringLiteral("Groq"));
        QVERIFY(!page.groqRow()->infoButton());
        QCOMPARE(page.aiKeyText()->text(), text);
        QCOMPARE(page.aiKeyText()->color(), good ? DivuPalette::good() : DivuPalette::muted());
        // The page isn't shown in this test, so visibility is asked relative to the row.
        QCOMPARE(page.groqRow()->hintText()->isVisibleTo(page.groqRow()), hint);
        QCOMPARE(page.groqRow()->hintText()->text(),
                 QStringLiteral("Styles other than Plain need a Groq key or this computer's model: add one below."));
        // The hint exists and keeps its text and colour while hidden, so these checks hold for
        // both rows of the table.
        QCOMPARE(page.groqRow()->hintText()->color(), DivuPalette::hot());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void renders()
    {
        QFETCH(bool, dark);
        AppState state;
        state.setAiSource(QStringLiteral("Styles from your ") + Edition::phone() + QStringLiteral("."));
        // The same number as in the status text: 1.8 of 5.15 is about 0.35. A running download
        // also keeps the engine sections on the page.
        state.setLocalModelProgress(0.35);
        state.setLocalModelStatus(QStringLiteral("Downloading\u2026 1.8 of 5.15 GB"));
        state.setAiModel(QStringLiteral("llama-3.3-70b-versatile"));
        QList<DictationMode> modes = DictationMode::builtIn();
        state.setModes(modes);
        state.setSelectedModeID(QStringLiteral("message"));
        // Email's dictate key is the rewrite menu's.
        state.setModeShortcuts({{QStringLiteral("email"), ModeShortcut{Hotkey::combo(15, {ModifierKey::leftControl, ModifierKey::leftOption}), false}},
                                {QStringLiteral("plain"), ModeShortcut{rightAlt, true}}});
        // Gives Smart a rewrite key, so the picture has a filled rewrite field that clashes with
        // nothing set here.
        state.setStyleShortcuts({{QStringLiteral("smart"), ctrlAltE}});
        // Stands in for the real check of a key and answers with an error at once. It waits for
        // nothing, so the problem is there as soon as save() returns, and the test reads it
        // without waiting.
        state.actions().saveGroqKey = [](QString) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("Groq rejected the API key. Check it in Settings \u203A Styles \u203A AI engine "
                                     "\u203A Keys and Models.");
        };
        SettingsView view(state);
        state.setSettingsPage(SettingsPage::styles);
        QTRY_VERIFY(qobject_cast<StylesPage*>(view.pageContent()));
        auto* page = qobject_cast<StylesPage*>(view.pageContent());
        // Makes sure that the picture really has what it is meant to show: a clash, and phone
        // styles that can still be added. The latter come with the new state, as none are set
        // here.
        QVERIFY(rowOf(*page, QStringLiteral("email"))->fields().clash);
        QVERIFY(!page->phoneRows().isEmpty());
        page->phoneMore()->toggle();
        page->groqSection()->keyField()->setText(QStringLiteral("gsk_wrong"));
        page->groqSection()->save();
        // Without this check, a picture lacking the error text would be kept without a word.
        QVERIFY(page->groqSection()->keyProblem());

        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(keepPicture(picture(&view, dark, SettingsView::size), QStringLiteral("styles-renders"),
                            QStringLiteral("window-") + tag));
        // The whole page, top to bottom.
        StylesPage whole(state);
        // This is a second page on the same state. The open fold, the typed text and the error
        // belong to the page and not to the state, so they have to be set up again.
        whole.phoneMore()->toggle();
        whole.groqSection()->keyField()->setText(QStringLiteral("gsk_wrong"));
        whole.groqSection()->save();
        // The window's width less the sidebar's, so the texts wrap as they do in the window.
        const int width = SettingsView::size.width() - SettingsView::sidebarWidth;
        // Tall enough for every section, the phone styles open.
        QVERIFY(keepPicture(picture(&whole, dark, QSize(width, 2000)), QStringLiteral("styles-renders"),
                            QStringLiteral("page-") + tag));
    }
};

QTEST_MAIN(TestStylesPage)
#include "TestStylesPage.moc"
