#include "PemzoClipboardKit/SettingsPages/SettingsSections.h"

#include "PemzoClipboardKit/SettingsPages/AboutSection.h"
#include "PemzoClipboardKit/SettingsPages/GeneralSection.h"
#include "PemzoClipboardKit/SettingsPages/SoundsSection.h"

namespace pemzo {

QWidget* SettingsSections::make(SettingsSection section, AppState& state)
{
    switch (section) {
    case SettingsSection::general:
        return new GeneralSection(state);
    case SettingsSection::sounds:
        return new SoundsSection(state);
    case SettingsSection::about:
        return new AboutSection(state);
    default:
        return nullptr;
    }
}

} // namespace pemzo
