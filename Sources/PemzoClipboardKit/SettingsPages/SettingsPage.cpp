/*
 * Keeps one table with each settings page's id, title, symbol and search words, and answers the
 * sidebar's questions from it. Lookups by page use the enum's value as an index into the table, so
 * the table's rows must stand in the enum's order. allCases turns the rows into a list, shown
 * drops Account from it where it doesn't belong, and pages, step and picked filter or move within
 * the list they are handed. The current page and the query come in as arguments, so nothing here
 * remembers a selection.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"

#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/TextTrim.h"

#include <QStringList>

#include <algorithm>

namespace pemzo {

namespace {

struct PageInfo {
    SettingsPage page;
    const char* raw;
    const char* title;
    const char* symbol;
    const char* keywords;
};

const PageInfo infos[] = {
    {SettingsPage::account, "account", "Account", "person.crop.circle",
     "account sign in google apple pair pairing code devices sign out recovery key"},
    {SettingsPage::general, "general", "General", "gearshape",
     "login startup appearance dark light tray icon insights recording pill theme paper felt noir orange amber sounds "
     "volume tick"},
    {SettingsPage::dictation, "dictation", "Dictation", "waveform",
     "shortcut key hotkey hold talk toggle cancel esc stop option space after dictating paste copy restore clipboard "
     "send phone microphone mic input level noise background fan test voice processing isolation permissions recent "
     "recordings keep retention"},
    {SettingsPage::styles, "styles", "Styles", "wand.and.stars",
     "style styles mode modes plain smart message email note prompt rewrite selection shortcut instructions profile "
     "fold ai groq key model polish local offline this computer download gemma switch app"},
    {SettingsPage::clipboard, "clipboard", "Clipboard", "doc.on.clipboard",
     "sync link fold phone code unlink history paste pasting accessibility share shortcut"},
    {SettingsPage::words, "words", "Vocabulary", "character.book.closed",
     "vocabulary words names heard as say it spelling train"},
    {SettingsPage::advanced, "advanced", "Advanced", "slider.horizontal.3",
     "voice model original parakeet version trainer loaded memory unload storage disk space size clear images history "
     "dictations recordings backup restore cloud new computer diagnostics logs export errors problem"},
    {SettingsPage::about, "about", "About", "info.circle", "about version privacy changelog what's new"},
};

// The index isn't checked. A page added to or moved in the enum needs its row at the same place in
// infos, or lookups return another page's strings or read past the array.
const PageInfo& info(SettingsPage page) { return infos[int(page)]; }

bool matches(SettingsPage page, const QStringList& words)
{
    const QString title = SettingsPages::title(page).toLower();
    const QString keywords = SettingsPages::keywords(page);
    // Each word may be found in a different place, and as part of a longer word: "mic" matches
    // "microphone". The title is lower-cased for this but the keywords are compared as written, so
    // they must be lower-case in the table.
    return std::all_of(words.cbegin(), words.cend(),
                       [&](const QString& word) { return title.contains(word) || keywords.contains(word); });
}

} // namespace

const QList<SettingsPage>& SettingsPages::allCases()
{
    // Built on the first call; later calls return the same list by reference.
    static const QList<SettingsPage> all = [] {
        QList<SettingsPage> list;
        for (const PageInfo& i : infos)
            list.append(i.page);
        return list;
    }();
    return all;
}

QString SettingsPages::rawValue(SettingsPage page) { return QString::fromLatin1(info(page).raw); }

std::optional<SettingsPage> SettingsPages::fromRawValue(const QString& raw)
{
    for (const PageInfo& i : infos) {
        if (raw == QLatin1String(i.raw))
            return i.page;
    }
    return std::nullopt;
}

QString SettingsPages::title(SettingsPage page) { return QString::fromLatin1(info(page).title); }

QString SettingsPages::symbol(SettingsPage page) { return QString::fromLatin1(info(page).symbol); }

QString SettingsPages::keywords(SettingsPage page) { return QString::fromLatin1(info(page).keywords); }

QList<SettingsPage> SettingsPages::shown(bool publicEdition)
{
    // A copy, so removing Account leaves the shared list of allCases whole.
    QList<SettingsPage> list = allCases();
    if (!publicEdition)
        list.removeAll(SettingsPage::account);
    return list;
}

QList<SettingsPage> SettingsPages::shown() { return shown(Edition::current().isPublic()); }

QList<SettingsPage> SettingsPages::pages(const QString& query, const QList<SettingsPage>& shown)
{
    const QString text = TextTrim::spacesAndTabs(query).toLower();
    if (text.isEmpty())
        return shown;
    // Split at spaces only: a tab inside the query belongs to its word.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<SettingsPage> kept;
    for (SettingsPage page : shown) {
        if (matches(page, words))
            kept.append(page);
    }
    return kept;
}

std::optional<SettingsPage> SettingsPages::step(const QList<SettingsPage>& pages, SettingsPage current, int delta)
{
    if (pages.isEmpty())
        return std::nullopt;
    // indexOf gives -1 for a page the search has filtered out, and max turns that into 0. With
    // three pages, such a current page and delta 1, the step goes from 0 to pages[1]. From the
    // last page, 2 + 1 = 3 is clamped back to 2.
    const qsizetype at = std::max<qsizetype>(pages.indexOf(current), 0);
    const qsizetype to = std::clamp<qsizetype>(at + delta, 0, pages.size() - 1);
    return pages[to];
}

std::optional<SettingsPage> SettingsPages::picked(const QList<SettingsPage>& pages)
{
    if (pages.isEmpty())
        return std::nullopt;
    return pages.first();
}

} // namespace pemzo
