#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"

#include <QList>
#include <QMap>
#include <QWidget>

#include <optional>

namespace pemzo {

class AppState;
class DivuMore;
class DivuSettingsRow;
class DivuSettingsSection;
class DivuText;
class HotkeyRecorder;

// The Dictation page's "Shortcuts": a key recorder per dictation action, the
// rarely needed ones folded under "More shortcuts", and the notes on keys the
// keyboard watch must see.
class DictationShortcutsSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString accessibilityNoteText = QStringLiteral(
        "Keys on their own (Right Alt) and keys in a row need Accessibility: Settings › Clipboard › Accessibility.");

    explicit DictationShortcutsSection(AppState& state, QWidget* parent = nullptr);

    static const QList<DictationAction>& mainGroup();
    static const QList<DictationAction>& moreGroup();
    static QString label(DictationAction action);
    static QString info(DictationAction action);
    static QString clashText(const std::optional<Hotkey>& hotkey);
    // Beside a modifier key alone that the layout makes AltGr.
    static QString levelShiftText(const Hotkey& hotkey);
    // A second chord, no key or fn: only the keyboard watch sees such a key.
    static bool needsEventTap(const Hotkey& hotkey);
    static bool showsAccessibilityNote(const DictationBindings& bindings, bool keysWatched);
    static QString secureInputNote(const QString& app);

    DivuSettingsSection* section() const { return m_section; }
    DivuSettingsRow* row(DictationAction action) const { return m_rows.value(action); }
    HotkeyRecorder* recorder(DictationAction action) const { return m_recorders.value(action); }
    // The clash text of a row; none when hidden.
    std::optional<QString> hint(DictationAction action) const;
    DivuMore* more() const { return m_more; }
    // The notes under the card; none while hidden.
    std::optional<QString> accessibilityNote() const;
    std::optional<QString> secureNote() const;

private:
    void sync();
    DivuSettingsRow* makeRow(DictationAction action);

    AppState& m_state;
    DivuSettingsSection* m_section = nullptr;
    QMap<DictationAction, DivuSettingsRow*> m_rows;
    QMap<DictationAction, HotkeyRecorder*> m_recorders;
    DivuMore* m_more = nullptr;
    QWidget* m_accessNote = nullptr;
    QWidget* m_secureNote = nullptr;
    DivuText* m_secureText = nullptr;
};

} // namespace pemzo
