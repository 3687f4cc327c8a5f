#pragma once

#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"

#include <QList>

#include <optional>

namespace pemzo {

class AppState;

// The sections a settings page is made of, top to bottom.
enum class SettingsSection {
    accountPage,
    general,
    sounds,
    dictationShortcuts,
    afterDictating,
    microphone,
    permissions,
    recentDictations,
    stylesPage,
    phoneSync,
    link,
    history,
    pasting,
    vocabulary,
    diagnostics,
    voiceModel,
    storage,
    backup,
    about,
};

// What of the state decides a page's sections.
struct SettingsPageFacts {
    qint64 problems = 0;
    std::optional<bool> micAllowed;
    bool accessibilityAllowed = false;
    bool backupAvailable = false;
    bool hasAccount = false;

    static SettingsPageFacts of(const AppState& state);
};

class SettingsPageTable {
public:
    // The sections of a page for these facts, in order.
    static QList<SettingsSection> sections(SettingsPage page, const SettingsPageFacts& facts);
    // Whether the page sits in a titled settings page frame; the others
    // (account, styles, vocabulary) are whole pages of their own.
    static bool framed(SettingsPage page);
};

} // namespace pemzo
