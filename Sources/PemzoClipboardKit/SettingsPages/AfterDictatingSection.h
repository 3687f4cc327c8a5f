#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Dictation/AfterDictating.h"

namespace pemzo {

class AppState;
class DivuMenuPicker;
class DivuSwitch;
class DivuToggleRow;

// The Dictation page's "After dictating": what happens to the clipboard, and
// whether dictations become clips.
class AfterDictatingSection : public DivuSettingsSection {
    Q_OBJECT
public:
    explicit AfterDictatingSection(AppState& state, QWidget* parent = nullptr);

    static QString label(AfterDictating choice);

    DivuMenuPicker* picker() const { return m_picker; }
    DivuToggleRow* sendRow() const { return m_sendRow; }
    DivuSwitch* send() const;

private:
    void sync();

    AppState& m_state;
    DivuMenuPicker* m_picker = nullptr;
    DivuToggleRow* m_sendRow = nullptr;
};

} // namespace pemzo
