#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

#include "PemzoClipboardKit/Controller/AppState.h"

namespace pemzo {

SettingsPageFacts SettingsPageFacts::of(const AppState& state)
{
    SettingsPageFacts facts;
    facts.problems = state.problems();
    facts.micAllowed = state.micAllowed();
    facts.accessibilityAllowed = state.accessibilityAllowed();
    facts.backupAvailable = state.backupAvailable();
    facts.hasAccount = state.account() != nullptr;
    return facts;
}

QList<SettingsSection> SettingsPageTable::sections(SettingsPage page, const SettingsPageFacts& facts)
{
    using S = SettingsSection;
    switch (page) {
    case SettingsPage::account:
        // The personal edition has no account model: an empty page.
        if (!facts.hasAccount)
            return {};
        return {S::accountPage};
    case SettingsPage::general:
        return {S::general, S::sounds};
    case SettingsPage::dictation: {
        QList<S> list{S::dictationShortcuts, S::afterDictating, S::microphone};
        if (!(facts.micAllowed == true && facts.accessibilityAllowed))
            list.append(S::permissions);
        list.append(S::recentDictations);
        return list;
    }
    case SettingsPage::styles:
        return {S::stylesPage};
    case SettingsPage::clipboard:
        return {facts.hasAccount ? S::phoneSync : S::link, S::history, S::pasting};
    case SettingsPage::words:
        return {S::vocabulary};
    case SettingsPage::advanced: {
        // The checks lead while one fails and close the page when all pass.
        QList<S> list;
        if (facts.problems >= 1)
            list.append(S::diagnostics);
        list << S::voiceModel << S::storage;
        if (facts.backupAvailable)
            list.append(S::backup);
        if (facts.problems < 1)
            list.append(S::diagnostics);
        return list;
    }
    case SettingsPage::about:
        return {S::about};
    }
    return {};
}

bool SettingsPageTable::framed(SettingsPage page)
{
    return page != SettingsPage::account && page != SettingsPage::styles && page != SettingsPage::words;
}

} // namespace pemzo
