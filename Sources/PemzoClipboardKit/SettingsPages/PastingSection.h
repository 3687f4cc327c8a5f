#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AppState;
class DivuButton;
class DivuSwitch;

// The Accessibility permission: "Allowed", or a way to allow it. Also on the
// Dictation page.
class AccessibilityRow : public DivuSettingsRow {
    Q_OBJECT
public:
    static QString infoText();

    explicit AccessibilityRow(AppState& state, QWidget* parent = nullptr);

    QWidget* allowedLabel() const { return m_allowed; }
    QWidget* notAllowed() const { return m_notAllowed; }
    DivuButton* allowButton() const { return m_allow; }

private:
    void sync();

    AppState& m_state;
    QWidget* m_allowed = nullptr;
    QWidget* m_notAllowed = nullptr;
    DivuButton* m_allow = nullptr;
};

// The Clipboard page's "Pasting": direct pasting and Accessibility.
class PastingSection : public DivuSettingsSection {
    Q_OBJECT
public:
    explicit PastingSection(AppState& state, QWidget* parent = nullptr);

    DivuSwitch* pasteDirectly() const { return m_paste; }
    AccessibilityRow* accessibility() const { return m_accessibility; }

private:
    DivuSwitch* m_paste = nullptr;
    AccessibilityRow* m_accessibility = nullptr;
};

// A value that reads "Allowed" after a green check.
QWidget* allowedValue();

} // namespace pemzo
