#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QGridLayout;
class QMenu;
class QPlainTextEdit;

namespace pemzo {

class AppChips;
class AppState;
class DivuButton;
class DivuCheckBox;
class DivuField;
class DivuMenuPicker;
class DivuSlider;
class DivuText;
class HotkeyRecorder;

// The sheet that creates or edits one style. It edits a copy of the style,
// with the style's own dictate key and the apps it turns on in, and stores
// nothing until Save, which hands the style to `saveMode` and then the key to
// `setModeShortcut`. Cancel, Escape or closing the window drops every
// change. Open it with open(), window-modal over its parent; `done` runs once
// when it closes, however it closes.
class ModeEditor final : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 600;
    static inline const QString newTitle = QStringLiteral("New style");
    static inline const QString pressText = QStringLiteral("Press to start and stop");
    static inline const QString holdText = QStringLiteral("Hold to talk");

    // The symbols a style's icon is chosen from, in menu order.
    static const QStringList& icons();
    // "Edit “name”", or "New style" while the name is empty (spaces count).
    static QString titleFor(const QString& name);
    // A name of only spaces and tabs can't be saved.
    static bool canSave(const QString& name);

    ModeEditor(AppState& state, DictationMode mode, std::optional<Hotkey> shortcut, bool hold, QStringList apps,
               std::function<void()> done, QWidget* parent = nullptr);
    ~ModeEditor() override;

    // The copy being edited.
    const DictationMode& mode() const { return m_mode; }
    const std::optional<Hotkey>& shortcut() const { return m_shortcut; }
    bool hold() const { return m_hold; }
    const QStringList& apps() const { return m_apps; }

    // The labels of the rows shown, top to bottom; the kind decides them.
    const QStringList& rowLabels() const { return m_rowLabels; }

    DivuText* titleText() const { return m_title; }
    DivuField* nameField() const { return m_name; }
    DivuButton* iconButton() const { return m_iconButton; }
    QMenu* iconMenu() const { return m_iconMenu; }
    // The rows of a custom style only; null for other kinds.
    QPlainTextEdit* instructionsEditor() const { return m_instructions; }
    DivuField* formatField() const { return m_format; }
    const QList<DivuCheckBox*>& contextBoxes() const { return m_context; }
    // Null for a plain style.
    DivuMenuPicker* enginePicker() const { return m_engine; }
    DivuSlider* temperatureSlider() const { return m_temperature; }
    DivuText* temperatureText() const { return m_temperatureText; }
    HotkeyRecorder* shortcutField() const { return m_shortcutField; }
    DivuMenuPicker* holdPicker() const { return m_holdPicker; }
    AppChips* appChips() const { return m_chips; }
    DivuButton* cancelButton() const { return m_cancel; }
    DivuButton* saveButton() const { return m_save; }

    // What the Save button does; nothing while the name is blank.
    void save();
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addRow(const QString& label, QWidget* control, bool top = false);
    QWidget* makeNameRow();
    QWidget* makeInstructions();
    QWidget* makeRunsOn();
    QWidget* makeSendAlong();
    QWidget* makeShortcutRow();
    void nameChanged(const QString& name);
    void shortcutChanged();
    // As tall as the rows need at the sheet's width; the chips wrap onto more lines.
    void fitHeight();

    QPointer<AppState> m_state;
    DictationMode m_mode;
    std::optional<Hotkey> m_shortcut;
    bool m_hold;
    QStringList m_apps;
    std::function<void()> m_done;
    bool m_finished = false;

    QStringList m_rowLabels;
    QGridLayout* m_grid = nullptr;
    DivuText* m_title = nullptr;
    DivuField* m_name = nullptr;
    DivuButton* m_iconButton = nullptr;
    QMenu* m_iconMenu = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    DivuField* m_format = nullptr;
    QList<DivuCheckBox*> m_context;
    DivuMenuPicker* m_engine = nullptr;
    DivuSlider* m_temperature = nullptr;
    DivuText* m_temperatureText = nullptr;
    HotkeyRecorder* m_shortcutField = nullptr;
    DivuMenuPicker* m_holdPicker = nullptr;
    AppChips* m_chips = nullptr;
    DivuButton* m_cancel = nullptr;
    DivuButton* m_save = nullptr;
};

} // namespace pemzo
