/*
 * Tests the rules behind the settings window without any widgets: which pages an edition has,
 * which of them a search keeps, where the arrow keys and Return lead, and which sections a page
 * lists. Search results feed the stepping tests, so those depend on the keywords as well as on the
 * stepping. The section table is a plain function of the page and a small set of facts, and its
 * order matters as much as its content.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

#include <QTest>

using namespace pemzo;

using Pages = QList<SettingsPage>;
using Sections = QList<SettingsSection>;
using Step = std::optional<SettingsPage>;

namespace {

// Short names for the tables below. The dictation and styles pages have none and are written out
// in full.
constexpr auto account = SettingsPage::account;
constexpr auto general = SettingsPage::general;
constexpr auto clipboard = SettingsPage::clipboard;
constexpr auto words = SettingsPage::words;
constexpr auto advanced = SettingsPage::advanced;
constexpr auto about = SettingsPage::about;

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValuesAndTitles()
    {
        QCOMPARE(SettingsPages::allCases().size(), 8);
        // Each page must survive the way to its raw value and back.
        for (SettingsPage page : SettingsPages::allCases())
            QCOMPARE(SettingsPages::fromRawValue(SettingsPages::rawValue(page)), std::optional(page));
        QCOMPARE(SettingsPages::title(words), QStringLiteral("Vocabulary"));
        QCOMPARE(SettingsPages::rawValue(words), QStringLiteral("words"));
        // Raw values match exactly: another case, the page's title or a trailing space gives no
        // page at all.
        QCOMPARE(SettingsPages::fromRawValue(QStringLiteral("Words")), std::nullopt);
        QCOMPARE(SettingsPages::fromRawValue(QStringLiteral("vocabulary")), std::nullopt);
        QCOMPARE(SettingsPages::fromRawValue(QStringLiteral("general ")), std::nullopt);
    }

    void shownByEdition()
    {
        QCOMPARE(SettingsPages::shown(true), SettingsPages::allCases());
        Pages personal = SettingsPages::allCases();
        // Account is the first page, and the only one the personal edition lacks.
        personal.removeFirst();
        QCOMPARE(SettingsPages::shown(false), personal);
    }

    void pages_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Pages>("kept");
        const Pages all = SettingsPages::shown(true);
        const Pages allPersonal = SettingsPages::shown(false);
        // The rows in this loop run once for each edition. The edition goes into the row's name so
        // that the names stay distinct.
        for (const bool pub : {true, false}) {
            const char* e = pub ? "public" : "personal";
            QTest::addRow("%s: empty", e) << pub << "" << (pub ? all : allPersonal);
            // A query of nothing but spaces and tabs keeps every page, just as an empty one does.
            QTest::addRow("%s: spaces and tabs", e) << pub << " \t  \t" << (pub ? all : allPersonal);
            QTest::addRow("%s: DARK", e) << pub << "DARK" << Pages{general};
            QTest::addRow("%s: dark in spaces", e) << pub << "  dark " << Pages{general};
            // Every word of the query has to match. "dark" alone finds General, but "mode" rules
            // it out again, so the result is empty.
            QTest::addRow("%s: dark mode", e) << pub << "dark mode" << Pages{};
            QTest::addRow("%s: vocab by title", e) << pub << "vocab" << Pages{words};
            // A match may start or end inside a word, so a few typed letters are enough.
            QTest::addRow("%s: train inside trainer", e) << pub << "train" << Pages{words, advanced};
            QTest::addRow("%s: app", e) << pub << "app"
                                        << (pub ? Pages{account, general, SettingsPage::styles}
                                                : Pages{general, SettingsPage::styles});
            QTest::addRow("%s: tick", e) << pub << "tick" << Pages{general};
            QTest::addRow("%s: unlink", e) << pub << "unlink" << Pages{clipboard};
            // One word from the title, one from the keywords.
            QTest::addRow("%s: title and keyword", e) << pub << "about  changelog" << Pages{about};
            // With a tab between the two words no page is left, though "dark" by itself finds
            // General.
            QTest::addRow("%s: tab inside a word", e) << pub << "dark\tlight" << Pages{};
        }
        // In the personal edition Account isn't among the pages searched, so its words find
        // nothing.
        QTest::newRow("account words only in public") << false << "google" << Pages{};
    }

    void pages()
    {
        QFETCH(bool, publicEdition);
        QFETCH(QString, query);
        QFETCH(Pages, kept);
        QCOMPARE(SettingsPages::pages(query, SettingsPages::shown(publicEdition)), kept);
    }

    void stepAndReturn_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<SettingsPage>("current");
        QTest::addColumn<int>("delta");
        QTest::addColumn<Step>("stepped");
        QTest::addColumn<Step>("returned");
        // "stepped" is the page an arrow key leads to, with -1 for up and 1 for down. "returned"
        // is the page Return picks, which is the first one kept, wherever the current page is.
        QTest::newRow("up from advanced") << "" << advanced << -1 << Step(words) << Step(account);
        // Steps stop at both ends of the list and don't wrap round.
        QTest::newRow("down from about stays") << "" << about << 1 << Step(about) << Step(account);
        QTest::newRow("up from the first stays") << "" << account << -1 << Step(account) << Step(account);
        QTest::newRow("general filtered out, down") << "unlink" << general << 1 << Step(clipboard) << Step(clipboard);
        QTest::newRow("general filtered out, up") << "unlink" << general << -1 << Step(clipboard) << Step(clipboard);
        // When the current page is filtered out, the results are those of a step from the first
        // kept page. "train" keeps Vocabulary and Advanced: down goes from 0 to 1, Advanced, and
        // up stays at 0, Vocabulary.
        QTest::newRow("filtered out, down to the second") << "train" << general << 1 << Step(advanced) << Step(words);
        QTest::newRow("filtered out, up to the first") << "train" << general << -1 << Step(words) << Step(words);
        // With no page kept there is nowhere to go, so both results are empty rather than the
        // current page.
        QTest::newRow("nothing kept") << "dark mode" << general << 1 << Step() << Step();
    }

    void stepAndReturn()
    {
        QFETCH(QString, query);
        QFETCH(SettingsPage, current);
        QFETCH(int, delta);
        QFETCH(Step, stepped);
        QFETCH(Step, returned);
        const Pages kept = SettingsPages::pages(query, SettingsPages::shown(true));
        QCOMPARE(SettingsPages::step(kept, current, delta), stepped);
        QCOMPARE(SettingsPages::picked(kept), returned);
    }

    void pageTable_data()
    {
        using S = SettingsSection;
        QTest::addColumn<SettingsPage>("page");
        QTest::addColumn<qint64>("problems");
        QTest::addColumn<std::optional<bool>>("mic");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<bool>("hasAccount");
        QTest::addColumn<Sections>("sections");
        const auto none = std::optional<bool>();
        QTest::newRow("general") << general << qint64(0) << none << false << false << false
                                 << Sections{S::general, S::sounds};
        // Any problem moves diagnostics to the top of the page. With none, as in the third
        // advanced row, it comes last, after the backup if there is one.
        QTest::newRow("advanced, 2 problems, no backup")
            << advanced << qint64(2) << none << false << false << false
            << Sections{S::diagnostics, S::voiceModel, S::storage};
        QTest::newRow("advanced, 1 problem, backup")
            << advanced << qint64(1) << none << false << true << false
            << Sections{S::diagnostics, S::voiceModel, S::storage, S::backup};
        QTest::newRow("advanced, all pass, backup")
            << advanced << qint64(0) << none << false << true << false
            << Sections{S::voiceModel, S::storage, S::backup, S::diagnostics};
        const Sections withPermissions{S::dictationShortcuts, S::afterDictating, S::microphone, S::permissions,
                                       S::recentDictations};
        const Sections withoutPermissions{S::dictationShortcuts, S::afterDictating, S::microphone,
                                          S::recentDictations};
        // A microphone that was never asked for counts like a refused one: the permissions stay on
        // the page even though accessibility is allowed.
        QTest::newRow("dictation, mic not asked, accessibility allowed")
            << SettingsPage::dictation << qint64(0) << none << true << false << false << withPermissions;
        QTest::newRow("dictation, mic refused") << SettingsPage::dictation << qint64(0) << std::optional(false) << true
                                                << false << false << withPermissions;
        QTest::newRow("dictation, no accessibility") << SettingsPage::dictation << qint64(0) << std::optional(true)
                                                     << false << false << false << withPermissions;
        QTest::newRow("dictation, both allowed") << SettingsPage::dictation << qint64(0) << std::optional(true) << true
                                                 << false << false << withoutPermissions;
        // An account decides the first section: phone sync with one, the link without. The other
        // two sections stay as they are.
        QTest::newRow("clipboard with an account") << clipboard << qint64(0) << none << false << false << true
                                                   << Sections{S::phoneSync, S::history, S::pasting};
        QTest::newRow("clipboard without") << clipboard << qint64(0) << none << false << false << false
                                           << Sections{S::link, S::history, S::pasting};
        // Without an account the page has no sections at all, and the list is empty.
        QTest::newRow("account, personal edition")
            << account << qint64(0) << none << false << false << false << Sections{};
        QTest::newRow("account, public edition")
            << account << qint64(0) << none << false << false << true << Sections{S::accountPage};
        // Three problems change nothing here, since diagnostics belongs to the advanced page
        // alone.
        QTest::newRow("about") << about << qint64(3) << none << false << false << false << Sections{S::about};
    }

    void pageTable()
    {
        QFETCH(SettingsPage, page);
        QFETCH(qint64, problems);
        QFETCH(std::optional<bool>, mic);
        QFETCH(bool, accessibility);
        QFETCH(bool, backup);
        QFETCH(bool, hasAccount);
        QFETCH(Sections, sections);
        // The values go in by position. Three bools stand side by side, so a swapped pair would
        // still compile.
        const SettingsPageFacts facts{problems, mic, accessibility, backup, hasAccount};
        const Sections got = SettingsPageTable::sections(page, facts);
        QCOMPARE(got, sections);
        // Diagnostics has two possible places on the advanced page, so this makes sure that it
        // appears in exactly one of them, and on no other page.
        QCOMPARE(got.count(SettingsSection::diagnostics), page == advanced ? 1 : 0);
    }
};

// No application object is made, so nothing in this class may create a widget or need an event
// loop.
QTEST_APPLESS_MAIN(TestSettingsPage)
#include "TestSettingsPage.moc"
