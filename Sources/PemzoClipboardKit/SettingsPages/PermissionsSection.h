#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AccessibilityRow;
class AppState;
class DivuButton;
class DivuSettingsRow;

// The Dictation page's "Permissions": the microphone and Accessibility, shown
// while either is not allowed.
class PermissionsSection : public DivuSettingsSection {
    Q_OBJECT
public:
    // Under a denied microphone: where the desktop allows it.
    static QString deniedHint();

    explicit PermissionsSection(AppState& state, QWidget* parent = nullptr);

    DivuSettingsRow* microphoneRow() const { return m_mic; }
    QWidget* allowedLabel() const { return m_allowed; }
    QWidget* deniedValue() const { return m_denied; }
    QWidget* notAskedValue() const { return m_notAsked; }
    DivuButton* allowButton() const { return m_allow; }
    AccessibilityRow* accessibility() const { return m_accessibility; }

private:
    void sync();

    AppState& m_state;
    DivuSettingsRow* m_mic = nullptr;
    QWidget* m_allowed = nullptr;
    QWidget* m_denied = nullptr;
    QWidget* m_notAsked = nullptr;
    DivuButton* m_allow = nullptr;
    AccessibilityRow* m_accessibility = nullptr;
};

} // namespace pemzo
