/*
 * Declares a settings section that fills itself in its constructor and keeps pointers to the four
 * controls it offers. Three of them mirror values in AppState and are refreshed together by a
 * private sync(); the fourth only opens another view.
 */
#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AppState;
class DivuButton;
class DivuSegmented;
class DivuSwitch;
class SettingsSync;

// The General page's first section, without a title: open at login, the
// appearance, the recording pill's look and the way into insights.
class GeneralSection : public DivuSettingsSection {
    Q_OBJECT
public:
    // Shown as the info text of the pill row, so it has to match the two themes offered there.
    static inline const QString pillInfo = QStringLiteral(
        "How the pill at the top of the screen looks while you dictate. Paper: grainy blue felt with a warm glow that "
        "follows your voice. Divu: black glass with an amber glow. Picking one shows it for a moment.");
    static inline const QString insightsInfo = QStringLiteral(
        "How much you dictate and copy, how fast, and how your voice model has improved. Kept on this computer only.");

    explicit GeneralSection(AppState& state, QWidget* parent = nullptr);

    DivuSwitch* openAtLogin() const { return m_login; }
    DivuSegmented* appearance() const { return m_appearance; }
    DivuSegmented* pillTheme() const { return m_pill; }
    DivuButton* insights() const { return m_insights; }

private:
    // Asks the three bound controls to update from their bindings.
    void sync();

    // Set once in the constructor, so the accessors return non-null pointers afterwards.
    DivuSwitch* m_login = nullptr;
    DivuSegmented* m_appearance = nullptr;
    DivuSegmented* m_pill = nullptr;
    DivuButton* m_insights = nullptr;
};

} // namespace pemzo
