#pragma once

#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

namespace pemzo {

class AppState;
class DivuMenuPicker;
class DivuSettingsRow;
class DivuSwitch;
class DivuToggleRow;

// The Advanced page's "Your voice model": the model's status row, the choice
// between the trained version and the original model, and how long the model
// stays in memory. It reads the state and calls its actions.
class VoiceModelSection final : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString sectionTitle = QStringLiteral("Your voice model");
    static inline const QString useOriginalLabel = QStringLiteral("Use the original model");
    static inline const QString keepLoadedLabel = QStringLiteral("Keep the model loaded");
    static inline const QString unloadLabel = QStringLiteral("Unload it after");
    // The delays offered, in minutes.
    static inline const QList<qint64> unloadDelays{1, 5, 15, 60};

    explicit VoiceModelSection(AppState& state, QWidget* parent = nullptr);

    // The section's "i", by edition.
    static QString infoFor(bool publicEdition, const QString& phone);
    // "1 minute unused", "15 minutes unused".
    static QString delayLabel(qint64 minutes);
    static QList<DivuOption> delayOptions();
    // What the status row shows of the state.
    static DivuVoiceModelState rowState(const AppState& state);

    DivuVoiceModelRow* modelRow() const { return m_model; }
    DivuToggleRow* useOriginalRow() const { return m_originalRow; }
    DivuSwitch* useOriginalSwitch() const;
    DivuSwitch* keepLoadedSwitch() const;
    DivuSettingsRow* unloadRow() const { return m_unloadRow; }
    DivuMenuPicker* unloadPicker() const { return m_unload; }
    // The red note; hidden while there is no problem.
    QWidget* noteLine() const;

private:
    void sync();

    AppState& m_state;
    DivuVoiceModelRow* m_model = nullptr;
    DivuToggleRow* m_originalRow = nullptr;
    DivuToggleRow* m_keepRow = nullptr;
    DivuSettingsRow* m_unloadRow = nullptr;
    DivuMenuPicker* m_unload = nullptr;
};

} // namespace pemzo
