#pragma once

#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

class QWidget;

namespace pemzo {

class AppState;

// Makes the view of one section of the page table.
class SettingsSections {
public:
    // Null for a section that has no view yet; its page then shows without it.
    static QWidget* make(SettingsSection section, AppState& state);
};

} // namespace pemzo
