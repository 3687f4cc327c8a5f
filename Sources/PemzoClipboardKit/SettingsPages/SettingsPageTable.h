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
    // The words of the page's search that belong to this section, so that a
    // search can show where on the page it matched.
    static QString keywords(SettingsSection section);
    // The first of the sections (in their order) that the query's words,
    // those not in the page's title, point to: the section holding them all,
    // else the first holding one. None when the title alone matched or no
    // section holds a word.
    static std::optional<SettingsSection> matchedSection(SettingsPage page, const QList<SettingsSection>& sections,
                                                         const QString& query);
};

} // namespace pemzo
