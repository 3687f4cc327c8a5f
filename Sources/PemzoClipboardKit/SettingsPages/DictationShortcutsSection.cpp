/*
 * Builds the card where each dictation action gets a key recorder, with the everyday actions in
 * plain rows and the rest inside a fold. A recorded key is not kept here: it goes out through the
 * setDictationShortcut action, and sync() then reads the bindings, clashes and watch status back
 * from AppState. That one method sets the keys, hints, notes and forced fold, so the screen
 * follows the saved state. The static helpers hold the wording and the conditions, apart from any
 * widget.
 */
#include "PemzoClipboardKit/SettingsPages/DictationShortcutsSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

struct ActionText {
    DictationAction action;
    const char* label;
    const char* info;
};

// The wording for label() and info(). An action handed to either of them needs an entry here,
// because the lookup has no fallback.
const ActionText texts[] = {
    {DictationAction::hold, "Hold to talk",
     "Talk while it's held, let go to insert. A quick tap keeps listening until you press it again."},
    {DictationAction::toggle, "Start and stop", "Press to start; press again to insert."},
    {DictationAction::cancel, "Cancel", "While listening: throw it away."},
    {DictationAction::switchMode, "Switch style", "While listening: the next style (scrolling on the pill does it too)."},
    {DictationAction::stop, "Stop and insert", "While listening: insert now."},
    {DictationAction::stopRaw, "Stop and insert as heard",
     "While listening: insert what was heard, without the style's AI."},
    {DictationAction::reinsert, "Insert the last dictation again", "Types your last dictation again where you are."},
};

// Searches the table in order and dereferences the match directly, so the action must be present
// in it.
const ActionText& textOf(DictationAction action)
{
    return *std::find_if(std::begin(texts), std::end(texts), [action](const ActionText& t) { return t.action == action; });
}

// Splits allCases in two: true gives the listed actions, false the remainder. The order comes from
// allCases, not from the list below, and an action missing from that list lands in the folded
// group.
QList<DictationAction> filtered(bool main)
{
    static const QList<DictationAction> listed{DictationAction::hold, DictationAction::toggle, DictationAction::cancel,
                                               DictationAction::switchMode};
    QList<DictationAction> group;
    for (DictationAction action : DictationActions::allCases) {
        // Equality covers both groups in one test: stop is not listed, so contains() is false and
        // it is added only when main is false.
        if (listed.contains(action) == main)
            group.append(action);
    }
    return group;
}

// A line under the card: a symbol and a wrapping text.
QWidget* note(const QString& symbol, const DivuColor& color, DivuText** text)
{
    // Made without a parent; the column layout it is added to later gives it one. The text starts
    // empty and is handed back through the pointer for the caller to fill.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(6);
    row->addWidget(new DivuSymbolView(symbol, 11.5, QFont::Normal, color), 0, Qt::AlignTop);
    *text = new DivuText(QString(), DivuFont::system(11.5), color);
    (*text)->setWrap(DivuText::Wrap::wrap);
    row->addWidget(*text, 1);
    return holder;
}

} // namespace

// Built on the first call and then shared. Callers may take begin and end from two separate calls,
// as sync() does with moreGroup(), because both return the same list.
const QList<DictationAction>& DictationShortcutsSection::mainGroup()
{
    static const QList<DictationAction> group = filtered(true);
    return group;
}

const QList<DictationAction>& DictationShortcutsSection::moreGroup()
{
    static const QList<DictationAction> group = filtered(false);
    return group;
}

QString DictationShortcutsSection::label(DictationAction action) { return QString::fromUtf8(textOf(action).label); }

QString DictationShortcutsSection::info(DictationAction action) { return QString::fromUtf8(textOf(action).info); }

QString DictationShortcutsSection::clashText(const std::optional<Hotkey>& hotkey)
{
    // With no hotkey the sentence reads "Another app already uses it: pick another."
    return QStringLiteral("Another app already uses ") + (hotkey ? hotkey->label() : QStringLiteral("it"))
        + QStringLiteral(": pick another.");
}

QString DictationShortcutsSection::levelShiftText(const Hotkey& hotkey)
{
    return QStringLiteral("On this keyboard layout ") + hotkey.label()
        + QStringLiteral(" is AltGr and types characters, so the app you're in sees it too.");
}

bool DictationShortcutsSection::needsEventTap(const Hotkey& hotkey)
{
    return hotkey.needsEventTap();
}

bool DictationShortcutsSection::showsAccessibilityNote(const DictationBindings& bindings, bool keysWatched)
{
    // One binding that needs the watch is enough to show the note, and only while the keys are not
    // watched. With no bindings the answer is false.
    return !keysWatched && std::any_of(bindings.cbegin(), bindings.cend(), &needsEventTap);
}

QString DictationShortcutsSection::secureInputNote(const QString& app)
{
    return QStringLiteral("Secure input is on in ") + app
        + QStringLiteral(": keys on their own can't be seen until it's off. Shortcuts with a key (like Ctrl+Alt+Space) "
                         "still work.");
}

DictationShortcutsSection::DictationShortcutsSection(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_section = new DivuSettingsSection(
        QStringLiteral("Shortcuts"),
        QStringLiteral("Click a shortcut, then press a key on its own, several together, or two in a row (Ctrl Ctrl). "
                       "Backspace clears. A style's own shortcuts are in Styles."),
        std::nullopt, DivuPalette::muted());
    for (DictationAction action : mainGroup())
        m_section->addRow(makeRow(action));
    // The fold takes a single content widget, so its rows are gathered in one with no margins or
    // spacing.
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (DictationAction action : moreGroup())
        rows->addWidget(makeRow(action));
    m_more = new DivuMore(QStringLiteral("More shortcuts"), false, content);
    m_section->addRow(m_more);
    column->addWidget(m_section);

    // This wording is fixed, so its text widget is not kept. The secure input text goes into a
    // member because sync() rewrites it with the app's name.
    DivuText* accessText = nullptr;
    m_accessNote = note(QStringLiteral("exclamationmark.triangle.fill"), DivuPalette::hot(), &accessText);
    accessText->setText(accessibilityNoteText);
    column->addWidget(m_accessNote);
    m_secureNote = note(QStringLiteral("lock.fill"), DivuPalette::amberInk(), &m_secureText);
    column->addWidget(m_secureNote);

    // Later changes arrive through the callback; the direct call fills the rows before the
    // constructor returns. It has to come last, since sync() uses the recorders, the fold and both
    // notes.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

DivuSettingsRow* DictationShortcutsSection::makeRow(DictationAction action)
{
    auto* recorder = new HotkeyRecorder;
    // Escape may be recorded only for the cancel action.
    recorder->setAllowEscape(action == DictationAction::cancel);
    recorder->setAccessibleName(label(action));
    // Sends the edit on, then queues a sync() rather than calling it, because sync() leaves a
    // recorder alone while it is still recording. With this section as the context object, Qt
    // drops the queued call if the section is destroyed first.
    connect(recorder, &HotkeyRecorder::hotkeyEdited, this, [this, action](const std::optional<Hotkey>& hotkey) {
        m_state.forwarding(&AppState::Actions::setDictationShortcut)(action, hotkey);
        // The row shows the saved key, not the recorded one, once the recording has ended.
        QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
    });
    // An empty hint, shown only while the key clashes or is AltGr.
    auto* row = new DivuSettingsRow(label(action), info(action), QString(), DivuPalette::hot(), recorder);
    // Both maps get the same key together: sync() walks the rows and uses the matching recorder
    // without a null check.
    m_rows.insert(action, row);
    m_recorders.insert(action, recorder);
    return row;
}

std::optional<QString> DictationShortcutsSection::hint(DictationAction action) const
{
    // The action must have a row. isHidden() reports the hint's own hidden flag, so the result is
    // right even while the page itself is not on screen.
    const DivuText* text = m_rows.value(action)->hintText();
    if (text->isHidden())
        return std::nullopt;
    return text->text();
}

std::optional<QString> DictationShortcutsSection::accessibilityNote() const
{
    if (m_accessNote->isHidden())
        return std::nullopt;
    return accessibilityNoteText;
}

std::optional<QString> DictationShortcutsSection::secureNote() const
{
    if (m_secureNote->isHidden())
        return std::nullopt;
    return m_secureText->text();
}

void DictationShortcutsSection::sync()
{
    const DictationBindings& bindings = m_state.dictationBindings();
    const QSet<DictationAction>& taken = m_state.takenShortcuts();
    const QSet<DictationAction>& levelShifts = m_state.levelShiftShortcuts();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const DictationAction action = it.key();
        // An unbound action becomes an empty optional; value() alone would return a default Hotkey
        // that looks like a binding.
        const std::optional<Hotkey> key =
            bindings.contains(action) ? std::optional<Hotkey>(bindings.value(action)) : std::nullopt;
        HotkeyRecorder* recorder = m_recorders.value(action);
        // A sync can arrive in the middle of a recording, and setting the key then would disturb
        // what the user is pressing.
        if (!recorder->recording().recording())
            recorder->setHotkey(key);
        DivuText* hint = it.value()->hintText();
        // A clash wins over the AltGr hint: an action in both sets shows the clash text in the hot
        // colour. Testing the key first also makes the dereference below valid.
        const bool shifts = key && !taken.contains(action) && levelShifts.contains(action);
        hint->setText(shifts ? levelShiftText(*key) : clashText(key));
        hint->setColor(shifts ? DivuPalette::muted() : DivuPalette::hot());
        hint->setVisible(taken.contains(action) || shifts);
    }
    // Only a clash inside the fold holds it open, so its hint can be seen. A taken reinsert opens
    // it; a taken hold does not, and neither does an AltGr hint.
    m_more->setForceOpen(std::any_of(moreGroup().cbegin(), moreGroup().cend(),
                                     [&](DictationAction action) { return taken.contains(action); }));
    m_accessNote->setVisible(showsAccessibilityNote(bindings, m_state.keysWatched()));
    m_secureNote->setVisible(m_state.secureInputApp().has_value());
    // Without an app the note is hidden, and the empty fallback just lets the text be built.
    m_secureText->setText(secureInputNote(m_state.secureInputApp().value_or(QString())));
}

} // namespace pemzo
