/*
 * Maps each section of the page table to the widget that shows it. SettingsView takes make as its
 * default section maker and calls it when it builds a page or when a section joins the page on
 * display. Most sections need only the state; the two account sections also need the account model
 * and give null without one.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsSections.h"

#include "PemzoClipboardKit/AccountView/AccountPage.h"
#include "PemzoClipboardKit/AccountView/PhoneSyncSection.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/SettingsPages/AboutSection.h"
#include "PemzoClipboardKit/SettingsPages/AfterDictatingSection.h"
#include "PemzoClipboardKit/SettingsPages/BackupSection.h"
#include "PemzoClipboardKit/SettingsPages/DiagnosticsSections.h"
#include "PemzoClipboardKit/SettingsPages/DictationShortcutsSection.h"
#include "PemzoClipboardKit/SettingsPages/GeneralSection.h"
#include "PemzoClipboardKit/SettingsPages/HistorySection.h"
#include "PemzoClipboardKit/SettingsPages/LinkSection.h"
#include "PemzoClipboardKit/SettingsPages/MicrophoneSection.h"
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"
#include "PemzoClipboardKit/SettingsPages/PermissionsSection.h"
#include "PemzoClipboardKit/SettingsPages/RecentDictationsSection.h"
#include "PemzoClipboardKit/SettingsPages/SoundsSection.h"
#include "PemzoClipboardKit/SettingsPages/StorageSection.h"
#include "PemzoClipboardKit/SettingsPages/StylesPage.h"
#include "PemzoClipboardKit/SettingsPages/VoiceModelSection.h"
#include "PemzoClipboardKit/VocabularyView/VocabularySettings.h"

namespace pemzo {

// Each call makes a new widget and passes it no parent, so the caller must place it in a page or
// delete it. SettingsView keeps what it gets by section, which spares a second call while that
// section stays on the page.
QWidget* SettingsSections::make(SettingsSection section, AppState& state)
{
    switch (section) {
    case SettingsSection::accountPage:
        // The page takes the account by reference, so the pointer must be tested before it is
        // dereferenced. The page table leaves this section out when there is no account, but make
        // can be called with any section.
        return state.account() ? new AccountPage(*state.account(), state) : nullptr;
    case SettingsSection::phoneSync:
        return state.account() ? new PhoneSyncSection(*state.account(), state) : nullptr;
    case SettingsSection::general:
        return new GeneralSection(state);
    case SettingsSection::sounds:
        return new SoundsSection(state);
    case SettingsSection::dictationShortcuts:
        return new DictationShortcutsSection(state);
    case SettingsSection::afterDictating:
        return new AfterDictatingSection(state);
    case SettingsSection::microphone:
        return new MicrophoneSection(state);
    case SettingsSection::permissions:
        return new PermissionsSection(state);
    case SettingsSection::recentDictations:
        return new RecentDictationsSection(state);
    case SettingsSection::link:
        return new LinkSection(state);
    case SettingsSection::history:
        return new HistorySection(state);
    case SettingsSection::pasting:
        return new PastingSection(state);
    case SettingsSection::about:
        return new AboutSection(state);
    case SettingsSection::stylesPage:
        return new StylesPage(state);
    case SettingsSection::vocabulary:
        return new VocabularySettings(state);
    case SettingsSection::diagnostics:
        return new DiagnosticsSections(state);
    case SettingsSection::voiceModel:
        return new VoiceModelSection(state);
    case SettingsSection::storage:
        return new StorageSection(state);
    case SettingsSection::backup:
        return new BackupSection(state);
    // Because of this default, a section added to the enum without a case here still compiles and
    // gives null. On a framed page SettingsView then skips the section; a page of its own shows
    // just its title.
    default:
        return nullptr;
    }
}

} // namespace pemzo
