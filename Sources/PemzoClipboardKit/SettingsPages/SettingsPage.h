#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// The page the settings window shows, in the sidebar's order.
enum class SettingsPage { account, general, dictation, styles, clipboard, words, advanced, about };

// The pages' names, symbols and search words, and the sidebar's search and
// arrow keys, as plain functions of their inputs.
struct SettingsPages {
    static const QList<SettingsPage>& allCases();
    // The raw value is the page's id: the case name.
    static QString rawValue(SettingsPage page);
    // Exact, case-sensitive; any other text gives none.
    static std::optional<SettingsPage> fromRawValue(const QString& raw);
    static QString title(SettingsPage page);
    static QString symbol(SettingsPage page);
    // Lower-case words, one space apart, that the search matches besides the title.
    static QString keywords(SettingsPage page);

    // The pages the sidebar offers: every page, Account only in the public edition.
    static QList<SettingsPage> shown(bool publicEdition);
    // The same for this process's edition.
    static QList<SettingsPage> shown();

    // The pages of `shown` that a search keeps, in their order: every word of
    // the query (trimmed of spaces and tabs, lower-cased, split at spaces)
    // must occur in the title or the keywords.
    static QList<SettingsPage> pages(const QString& query, const QList<SettingsPage>& shown);
    // The page an arrow key moves to from `current` (the list's first when
    // `current` is not in it), clamped to the list's ends; none for an empty
    // list, which leaves the key to the field.
    static std::optional<SettingsPage> step(const QList<SettingsPage>& pages, SettingsPage current, int delta);
    // The page Return picks: the list's first; none when it is empty.
    static std::optional<SettingsPage> picked(const QList<SettingsPage>& pages);
};

} // namespace pemzo
