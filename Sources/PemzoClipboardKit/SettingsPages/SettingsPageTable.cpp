/*
 * Decides which sections a settings page has, in which order, and which of them a search points
 * to. The few values that matter are first copied out of AppState into SettingsPageFacts, so that
 * sections depends on its arguments alone and two results can be compared to see whether a page
 * has changed. matchedSection then takes such a list and the query, and compares the words with
 * each section's own share of the page's search words. Those shares must be kept in step with the
 * keyword strings in the page table, or a search finds a page without finding a place on it.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoSyncCore/TextTrim.h"

#include <QStringList>

#include <algorithm>

namespace pemzo {

// Copies the values at the time of the call. A later change of the state needs a new call.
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
        // micAllowed may hold no value, and an empty optional isn't equal to true. The permissions
        // section therefore also shows while the microphone's answer is unknown, and goes once
        // both permissions are given.
        if (!(facts.micAllowed == true && facts.accessibilityAllowed))
            list.append(S::permissions);
        list.append(S::recentDictations);
        return list;
    }
    case SettingsPage::styles:
        return {S::stylesPage};
    case SettingsPage::clipboard:
        // The first place goes to one of two sections, depending on whether there is an account,
        // so phoneSync and link don't appear together.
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
    // Reached only by a value outside the enum, as each case above returns.
    return {};
}

// An unframed page has at most one section, whose view fills the whole page. SettingsView relies
// on this when it builds such a page from the first section alone.
bool SettingsPageTable::framed(SettingsPage page)
{
    return page != SettingsPage::account && page != SettingsPage::styles && page != SettingsPage::words;
}

QString SettingsPageTable::keywords(SettingsSection section)
{
    // Together a page's sections hold every word of its keyword string.
    using S = SettingsSection;
    switch (section) {
    case S::accountPage:
        return QStringLiteral("account sign in google apple pair pairing code devices sign out recovery key");
    case S::general:
        return QStringLiteral("login startup appearance dark light tray icon insights recording pill theme paper felt "
                              "noir orange amber");
    case S::sounds:
        return QStringLiteral("sounds volume tick");
    case S::dictationShortcuts:
        return QStringLiteral("shortcut key hotkey hold talk toggle cancel esc stop option space");
    case S::afterDictating:
        return QStringLiteral("after dictating paste copy restore clipboard send phone");
    case S::microphone:
        return QStringLiteral("microphone mic input level noise background fan test voice processing isolation");
    case S::permissions:
        return QStringLiteral("permissions microphone mic");
    case S::recentDictations:
        return QStringLiteral("recent recordings keep retention");
    case S::stylesPage:
        return QStringLiteral("style styles mode modes plain smart message email note prompt rewrite selection "
                              "shortcut instructions profile fold ai groq key model polish local offline this computer "
                              "download gemma switch app");
    // These two stand in for each other on the Clipboard page, so a search finds whichever is
    // there by the same words.
    case S::phoneSync:
    case S::link:
        return QStringLiteral("sync link fold phone code unlink share");
    case S::history:
        return QStringLiteral("history shortcut");
    case S::pasting:
        return QStringLiteral("paste pasting accessibility");
    case S::vocabulary:
        return QStringLiteral("vocabulary words names heard as say it spelling train");
    case S::voiceModel:
        return QStringLiteral("voice model original parakeet version trainer loaded memory unload");
    case S::storage:
        return QStringLiteral("storage disk space size clear images history dictations recordings");
    case S::backup:
        return QStringLiteral("backup restore cloud new computer");
    case S::diagnostics:
        return QStringLiteral("diagnostics logs export errors problem memory");
    case S::about:
        return QStringLiteral("about version privacy changelog what's new");
    }
    return {};
}

// For Advanced and the query "advanced memory clear", the title takes away "advanced". No section
// holds both "memory" and "clear", so the second pass takes the first section holding either:
// voiceModel for "memory", or diagnostics when a problem has moved it to the top.
std::optional<SettingsSection> SettingsPageTable::matchedSection(SettingsPage page,
                                                                 const QList<SettingsSection>& sections,
                                                                 const QString& query)
{
    // The words as the sidebar's search splits them.
    const QString title = SettingsPages::title(page).toLower();
    QStringList words;
    for (const QString& word : TextTrim::spacesAndTabs(query).toLower().split(u' ', Qt::SkipEmptyParts)) {
        // Part of the title is enough to drop a word: "adv" goes for Advanced just as "advanced"
        // does.
        if (!title.contains(word))
            words.append(word);
    }
    // Without this return, all_of over no words would be true and the first section would match
    // each time.
    if (words.isEmpty())
        return std::nullopt;
    const auto holds = [&words](SettingsSection section, bool all) {
        const QString own = keywords(section);
        const auto in = [&own](const QString& word) { return own.contains(word); };
        return all ? std::all_of(words.cbegin(), words.cend(), in) : std::any_of(words.cbegin(), words.cend(), in);
    };
    // All sections are tried for the full set of words before any is tried for a single one, so a
    // full match lower on the page wins over a partial one above it.
    for (bool all : {true, false}) {
        for (SettingsSection section : sections) {
            if (holds(section, all))
                return section;
        }
    }
    return std::nullopt;
}

} // namespace pemzo
