#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AppState;
class DivuButton;
class DivuCardRow;
class DivuProgressBar;
class DivuSettingsRow;
class DivuSwitch;
class DivuText;

// The Advanced page's "Cloud backup": the two switches, the last backup's
// line, the bar while one runs, and "Restore…" and "Back Up Now". It reads
// the state and acts only through its actions; a switch shows the field,
// which follows once the action's owner writes it back.
class BackupSection final : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString sectionTitle = QStringLiteral("Cloud backup");
    static inline const QString infoText = QStringLiteral(
        "Clipboard history, dictations, My words, settings, shortcuts and styles, encrypted with your link code on "
        "your sync server, once a day on power and Wi\u2011Fi. A new computer: install, enter the link code, Restore.");
    static inline const QString restoreText = QStringLiteral("Restore\u2026");
    static inline const QString backUpNowText = QStringLiteral("Back Up Now");

    explicit BackupSection(AppState& state, QWidget* parent = nullptr);

    DivuSwitch* autoSwitch() const { return m_auto; }
    DivuSwitch* recordingsSwitch() const { return m_recordings; }
    DivuSettingsRow* lastBackupRow() const { return m_last; }
    DivuText* summaryText() const { return m_summary; }
    DivuCardRow* progressRow() const { return m_progressRow; }
    DivuProgressBar* bar() const { return m_bar; }
    DivuButton* restoreButton() const { return m_restore; }
    DivuButton* backUpNowButton() const { return m_backUpNow; }

private:
    void sync();

    AppState& m_state;
    DivuSwitch* m_auto = nullptr;
    DivuSwitch* m_recordings = nullptr;
    DivuSettingsRow* m_last = nullptr;
    DivuText* m_summary = nullptr;
    DivuCardRow* m_progressRow = nullptr;
    DivuProgressBar* m_bar = nullptr;
    DivuButton* m_restore = nullptr;
    DivuButton* m_backUpNow = nullptr;
};

} // namespace pemzo
