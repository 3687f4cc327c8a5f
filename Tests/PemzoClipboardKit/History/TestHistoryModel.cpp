/*
 * Checks what HistoryModel shows for given clips and dictations: which rows, in what order, under
 * which section titles, and which row is selected. Items, filter and query go in through setters,
 * and a test reads visible, sections, total and selectedID straight afterwards. Search uses
 * prepared texts that the model caches and, for larger histories, prepares in the background, so
 * some tests wait for isIndexing to end. The last large tests apply changes to an open list and
 * compare it with a model built anew from the same clips.
 */
#include "PemzoClipboardKit/History/HistoryModel.h"

#include "PemzoSyncCore/Edition.h"
#include "Support/FakeClock.h"
#include "PemzoClipboardKit/HistoryTestItems.h"

#include <QLocale>
#include <QTest>

#include <random>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Clip times are in milliseconds, so the day and hour steps are too.
constexpr qint64 hour = 3'600'000;
constexpr qint64 day = 24 * hour;

// Fixes the time zone and the language, so that day limits and titles come out the same on any
// machine. UTC also lets a test find midnight by a plain remainder.
RelativeCalendar utc()
{
    return RelativeCalendar{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
}

// Gives each section as its title and row count, such as "Today:2", so that one comparison covers
// both.
QStringList sectionTitles(const HistoryModel& model)
{
    QStringList titles;
    for (const HistoryModel::Section& section : model.sections())
        titles.append(section.title + u':' + QString::number(section.rows.size()));
    return titles;
}

// The same clips with fields of their own, so a model given them shares
// nothing with the list it had and builds its rows anew.
QList<HistoryItem> unshared(const QList<HistoryItem>& items)
{
    QList<HistoryItem> out;
    // Copying the Fields value and wrapping it again gives equal content in separate storage;
    // copying the item itself would keep the two lists sharing it.
    for (const HistoryItem& item : items)
        out.append(HistoryItem(HistoryItem::Fields(item.fields())));
    return out;
}

// What the list shows, as a user sees it.
QStringList shownState(const HistoryModel& model)
{
    QStringList out = sectionTitles(model);
    out.append(idsOf(model.visible()));
    // Total counts the matches and shown the rows built so far, so two lists that page differently
    // also compare unequal.
    out.append(QStringLiteral("total %1, shown %2, selected %3")
                   .arg(model.total())
                   .arg(model.shown())
                   .arg(model.selectedID().value_or(QStringLiteral("none"))));
    return out;
}

} // namespace

class TestHistoryModel : public QObject {
    Q_OBJECT

    FakeClock m_clock;
    // Read once after m_clock exists, which is why it is declared below it. The tests here do not
    // advance the clock, so it stays the model's present.
    qint64 m_now = m_clock.nowMillis();

    // A new model for each use, on the shared clock but with nothing carried over from another
    // test.
    std::unique_ptr<HistoryModel> makeModel()
    {
        auto model = std::make_unique<HistoryModel>(thisMac, m_clock, m_clock);
        model->setCalendar(utc());
        return model;
    }

    // One sample set for every filter; newest first, as the engine keeps it.
    QList<HistoryItem> sampleItems() const
    {
        // The pinned clip is deliberately one of the oldest, so that its place on top can come
        // from the pin alone. The two phone clips differ in kind, which keeps the phone filter
        // apart from the text and image filters.
        return {
            textClip("text", "hello there", m_now - 1 * hour),
            textClip("link", "https://example.com/page", m_now - 2 * hour),
            imageClip("image", 640, 480, m_now - 3 * hour, QStringLiteral("jpeg")),
            filesClip("files", {"/home/u/report.pdf"}, m_now - 4 * hour),
            textClip("phone", "from the phone", m_now - 5 * hour, phoneDevice),
            textClip("pinned", "pinned note", m_now - 6 * hour, thisMac, m_now - 100),
            imageClip("phoneImage", 10, 10, m_now - 7 * hour, std::nullopt, phoneDevice),
        };
    }
    QList<HistoryItem> sampleDictations() const
    {
        // The first lies at 1.5 hours, between "text" at 1 and "link" at 2, and the second is
        // older than all the clips.
        return {dictationItem("d1", "dictated words", m_now - 90 * 60 * 1000),
                dictationItem("d2", "older dictation", m_now - 8 * hour)};
    }

private slots:
    // The match count title is asked for with a number alone, so its digit grouping, as in
    // "1,234", needs a fixed default locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void filters_data()
    {
        QTest::addColumn<HistoryFilter>("filter");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("all: pinned first, dictations merged by time")
            << HistoryFilter::all
            << QStringList{"pinned", "text", "dictation-d1", "link", "image", "files", "phone", "phoneImage", "dictation-d2"};
        QTest::newRow("pinned") << HistoryFilter::pinned << QStringList{"pinned"};
        // A link is stored as a text clip too, yet this filter leaves it out.
        QTest::newRow("text: no links, with dictations")
            << HistoryFilter::text << QStringList{"pinned", "text", "dictation-d1", "phone", "dictation-d2"};
        QTest::newRow("links") << HistoryFilter::links << QStringList{"link"};
        QTest::newRow("images") << HistoryFilter::images << QStringList{"image", "phoneImage"};
        QTest::newRow("files") << HistoryFilter::files << QStringList{"files"};
        QTest::newRow("from the phone") << HistoryFilter::phone << QStringList{"phone", "phoneImage"};
        // Dictations count as made on this machine, so they pass here along with its own clips.
        QTest::newRow("from this machine")
            << HistoryFilter::mac
            << QStringList{"pinned", "text", "dictation-d1", "link", "image", "files", "dictation-d2"};
        QTest::newRow("dictations") << HistoryFilter::dictations << QStringList{"dictation-d1", "dictation-d2"};
    }
    void filters()
    {
        QFETCH(HistoryFilter, filter);
        QFETCH(QStringList, ids);
        auto model = makeModel();
        model->setItems(sampleItems());
        model->setDictations(sampleDictations());
        model->setFilter(filter);
        QCOMPARE(idsOf(model->visible()), ids);
        // The lists fit in one page, so the total and the rows shown must agree.
        QCOMPARE(model->total(), ids.size());
    }

    void filterNames()
    {
        // Names read back from storage must match exactly; an unknown one gives nullopt and no
        // default filter.
        QCOMPARE(HistoryFilters::allCases().size(), 9);
        QCOMPARE(HistoryFilters::fromRaw("From your Dodu"), HistoryFilter::phone);
        // Only the title follows the edition; the stored name never does.
        QCOMPARE(HistoryFilters::fromRaw("From your phone"), std::nullopt);
        QCOMPARE(HistoryFilters::fromRaw("Nope"), std::nullopt);
        QCOMPARE(HistoryFilters::title(HistoryFilter::phone), "From your " + Edition::phone());
    }

    void browsingSections()
    {
        // Days in UTC begin at whole multiples of 24 hours since the epoch, so the remainder is
        // the time since midnight.
        const qint64 startOfToday = m_now - (m_now % day);
        auto model = makeModel();
        // Each clip sits on a limit. Midnight itself is still today and 1 ms earlier is yesterday,
        // which reaches back to its own midnight. Exactly six days before now is "Earlier", and 1
        // ms later is "This week". A time in the future counts as today, and time 0 as "Earlier".
        // "today2" comes last to show that the list is not sorted by time.
        model->setItems({
            textClip("future", "a", m_now + hour),
            textClip("today", "b", startOfToday),
            textClip("yesterday", "c", startOfToday - 1),
            textClip("yesterdayStart", "d", startOfToday - day),
            textClip("week", "e", m_now - 6 * day + 1),
            textClip("sixDays", "f", m_now - 6 * day),
            textClip("pin2", "g", m_now - 7 * day, thisMac, m_now - 10),
            textClip("pin1", "h", m_now - 8 * day, thisMac, m_now - 20),
            textClip("never", "i", 0),
            textClip("today2", "j", m_now - hour),
        });
        // Pinned clips go by when they were pinned, the earliest first: "pin1" was pinned 20 ms
        // ago and "pin2" 10 ms ago.
        QCOMPARE(idsOf(model->visible()), (QStringList{"pin1", "pin2", "future", "today", "yesterday", "yesterdayStart",
                                                         "week", "sixDays", "never", "today2"}));
        // The age titles follow the list's order; a title that comes back starts a new section.
        QCOMPARE(sectionTitles(*model), (QStringList{"Pinned:2", "Today:2", "Yesterday:2", "This week:1", "Earlier:2",
                                                      "Today:1"}));
        // Row indexes run through the whole list and do not start again in each section, so the
        // first row after two pinned ones has index 2.
        QCOMPARE(model->sections()[1].rows[0].index, 2);
        // The first row that isn't pinned is selected when browsing all clips.
        QCOMPARE(model->selectedID(), QString("future"));
    }

    // While browsing all clips the pinned group is sorted by pin time, earliest first. Under the
    // pinned filter the clips keep the list's own order, newest first, so the same two come out
    // the other way round.
    void pinnedFilterHasNoSeparateGroup()
    {
        auto model = makeModel();
        model->setItems({textClip("late", "a", m_now, thisMac, m_now - 10), textClip("early", "b", m_now - 1, thisMac, m_now - 20)});
        QCOMPARE(idsOf(model->visible()), (QStringList{"early", "late"}));
        model->setFilter(HistoryFilter::pinned);
        QCOMPARE(idsOf(model->visible()), (QStringList{"late", "early"}));
        QCOMPARE(sectionTitles(*model), QStringList{"Pinned:2"});
    }

    // Spaces hold no words to search for, so the browsing list stays, pinned group included. The
    // query is still not empty, though, and the selection then goes to the first row, pinned or
    // not.
    void spacesOnlyQueryBrowsesButSelectsFirstRow()
    {
        auto model = makeModel();
        model->setItems({textClip("pin", "a", m_now, thisMac, m_now), textClip("plain", "b", m_now - 1)});
        QCOMPARE(model->selectedID(), QString("plain"));
        model->setQuery("   ");
        QCOMPARE(idsOf(model->visible()), (QStringList{"pin", "plain"}));
        QCOMPARE(model->selectedID(), QString("pin"));
    }

    void searchTies()
    {
        auto model = makeModel();
        // Three clips with the same text score alike, and "miss" is the newest so that it would
        // come first if it were let through.
        model->setItems({textClip("newer", "apple pie", m_now - 10), textClip("same", "apple pie", m_now - 50),
                         textClip("older", "apple pie", m_now - 100), textClip("miss", "banana", m_now)});
        model->setDictations({dictationItem("d", "apple pie", m_now - 50)});
        model->setQuery("apple");
        // Equal scores: newer first; equal time: the clip before the dictation item.
        QCOMPARE(idsOf(model->visible()), (QStringList{"newer", "same", "dictation-d", "older"}));
        QCOMPARE(sectionTitles(*model), QStringList{"4 matches:4"});
        model->setQuery("banana");
        QCOMPARE(sectionTitles(*model), QStringList{"1 match:1"});
        model->setQuery("cherry");
        QCOMPARE(model->total(), 0);
        // Without matches there is no section at all, not one titled "0 matches", and nothing is
        // selected.
        QVERIFY(model->sections().isEmpty());
        QCOMPARE(model->selectedID(), std::nullopt);
    }

    // A pinned clip gets extra score in a search. Two clips with a small gap in score show it:
    // pinned, the weaker match comes first, and without the pin it falls back behind.
    void pinnedBonusInSearch()
    {
        const HistoryItem near = textClip("near", "x apple", m_now);
        // The 400 letters push the word far into the text, which lowers its score against a match
        // near the start.
        const HistoryItem far = textClip("far", QString(400, u'x') + " apple", m_now - 10, thisMac, m_now);
        const ClipSearch::Query query(ClipSearch::words(u"apple"));
        const int nearScore = *query.score(HistoryModel::makeHaystack(near, thisMac, std::nullopt));
        const int farScore = *query.score(HistoryModel::makeHaystack(far, thisMac, std::nullopt));
        // The unpinned scores must favour "near" by less than 60, or the order below would say
        // nothing about the bonus; a change in scoring shows up here first.
        QVERIFY2(nearScore > farScore && nearScore - farScore < 60, "the fixture needs scores less than 60 apart");

        auto model = makeModel();
        model->setItems({near, far});
        model->setQuery("apple");
        // The pinned clip is not gathered on top; its bonus moves it past the nearer match.
        QCOMPARE(idsOf(model->visible()), (QStringList{"far", "near"}));
        // A copy is edited, so "far" itself keeps its pin.
        HistoryItem unpinned = far;
        unpinned.edit().pinnedAt.reset();
        model->setItems({near, unpinned});
        QCOMPARE(idsOf(model->visible()), (QStringList{"near", "far"}));
    }

    void matchTitles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::newRow("one") << 1 << "1 match";
        QTest::newRow("zero") << 0 << "0 matches";
        QTest::newRow("two") << 2 << "2 matches";
        QTest::newRow("grouped") << 1234 << "1,234 matches";
    }
    void matchTitles()
    {
        QFETCH(int, count);
        QFETCH(QString, title);
        QCOMPARE(HistoryModel::matchTitle(count), title);
    }

    // The searched text holds more than the clip's content: words for its kind, an image's format
    // and size, the device and the app's name.
    void searchTextNamesKindDeviceAndApp_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // Neither image holds this word itself; it comes from the kind.
        QTest::newRow("image word") << "screenshot" << QStringList{"image", "phoneImage"};
        QTest::newRow("format") << "jpeg" << QStringList{"image"};
        QTest::newRow("size") << "640×480" << QStringList{"image"};
        QTest::newRow("file word and name") << "report file" << QStringList{"files"};
        // Each word must be found, in different parts if need be. "phoneImage" comes from the same
        // device but lacks the second word, so the device alone is not enough.
        QTest::newRow("phone device") << "pixel phone" << QStringList{"phone"};
        QTest::newRow("app name") << "notes" << QStringList{"text"};
    }
    void searchTextNamesKindDeviceAndApp()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        auto model = makeModel();
        // Turns the stored app ID into the name a user would type; nullopt means that the app has
        // no known name.
        model->setAppNameLookup([](const QString& id) {
            return id == u"org.notes" ? std::optional<QString>("Notes") : std::nullopt;
        });
        QList<HistoryItem> items = sampleItems();
        items[0].edit().app = QStringLiteral("org.notes");
        model->setItems(items);
        model->setQuery(query);
        QStringList found = idsOf(model->visible());
        // Sorted on both sides, because this test is about what is found and not about rank.
        found.sort();
        ids.sort();
        QCOMPARE(found, ids);
    }

    // A clip whose text changed under the same id is found by its new text only.
    void searchCacheFollowsContent()
    {
        auto model = makeModel();
        // Set before the clips, so that each setItems below searches at once and fills the cache
        // with the text it is given.
        model->setQuery("apple");
        model->setItems({textClip("a", "apple", m_now)});
        QCOMPARE(model->total(), 1);
        // Same ID and time, so a cache that went by those alone would still find "apple" here.
        model->setItems({textClip("a", "banana", m_now)});
        QCOMPARE(model->total(), 0);
        model->setQuery("banana");
        QCOMPARE(model->total(), 1);

        // Dictation items have no fingerprint; processing one again changes its text.
        model->setDictations({dictationItem("d", "first words", m_now)});
        model->setQuery("first");
        QCOMPARE(idsOf(model->visible()), QStringList{"dictation-d"});
        model->setDictations({dictationItem("d", "second words", m_now)});
        QCOMPARE(model->total(), 0);
    }

    // A new history shifted by arriving clips reuses prepared texts, but never a changed one.
    void searchAcrossNewClips()
    {
        auto model = makeModel();
        QList<HistoryItem> items = numberedClips(300, m_now);
        model->setItems(items);
        // Waits until all 300 texts are cached, so that the search after the change has old
        // entries it could wrongly reuse.
        QTRY_VERIFY(!model->isIndexing());
        model->setQuery("number 42");
        QCOMPARE(idsOf(model->visible()).first(), QString("c42"));
        items.prepend(textClip("fresh", "number 42 again", m_now + 10));
        // After the prepend each old clip sits one place further down, so c42 is at index 43. It
        // keeps its ID and time and changes its text alone.
        items[43] = textClip("c42", "changed", m_now - 42'000);
        model->setItems(items);
        QCOMPARE(idsOf(model->visible()).first(), QString("fresh"));
        QVERIFY(!idsOf(model->visible()).contains("c42"));
        // The text of this clip holds "42" within "142"; it must still be found after its place in
        // the list has shifted.
        QVERIFY(idsOf(model->visible()).contains("c142"));
    }

    // Rows are built 400 at a time. With no argument showMore adds a page, and with a row index it
    // builds up to that row; neither goes beyond the total.
    void paging()
    {
        auto model = makeModel();
        model->setItems(numberedClips(700, m_now));
        QCOMPARE(model->total(), 700);
        QCOMPARE(model->visible().size(), 400);
        model->showMore();
        // Another 400 would make 800, but there are just 700 clips.
        QCOMPARE(model->visible().size(), 700);
        model->showMore(999);
        QCOMPARE(model->visible().size(), 700);

        model->setItems(numberedClips(2000, m_now));
        QCOMPARE(model->visible().size(), 700); // a kept selection keeps the page
        // A new query starts again from the first page.
        model->setQuery("clip");
        QCOMPARE(model->visible().size(), 400);
        model->showMore(999);
        // Index 999 is the 1000th row, so exactly 1000 are built, and the next call adds 400 to
        // that.
        QCOMPARE(model->visible().size(), 1000);
        model->showMore();
        QCOMPARE(model->visible().size(), 1400);
    }

    // A selected row stays built when the list changes, even if it lies beyond the page.
    void keptSelectionGrowsPage()
    {
        auto model = makeModel();
        const QList<HistoryItem> items = numberedClips(1000, m_now);
        model->setItems(items);
        QCOMPARE(model->shown(), 400);
        model->setSelectedID(QStringLiteral("c650"));
        // Added at the end with an old time, so that c650 keeps its index and the expected count
        // is 650 + 1.
        model->setItems(items + QList<HistoryItem>{textClip("new", "new", m_now - 10'000'000)});
        QCOMPARE(model->shown(), 651);
        QCOMPARE(model->selectedID(), QString("c650"));
        QCOMPARE(model->visible().size(), 651);
        // Unlike new items, a new filter drops the page and the selection, though c650 would pass
        // it too.
        model->setFilter(HistoryFilter::text);
        QCOMPARE(model->shown(), 400);
        QCOMPARE(model->selectedID(), QString("c0"));
    }

    void selectionFallsBackWhenClipLeaves()
    {
        auto model = makeModel();
        model->setItems(numberedClips(3, m_now));
        model->setSelectedID(QStringLiteral("c1"));
        model->setItems({textClip("c0", "clip number 0", m_now), textClip("c2", "clip number 2", m_now - 2000)});
        // The selection goes to the first row and not to "c2", which took the lost clip's place.
        // Choosing a neighbour is part of the delete command and not of setItems.
        QCOMPARE(model->selectedID(), QString("c0"));
    }

    // More than 200 items are prepared in the background; 200 or fewer wait for the first search.
    void indexingThresholds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("background");
        QTest::newRow("200 prepared by the next search") << 200 << false;
        QTest::newRow("201 prepared in the background") << 201 << true;
    }
    void indexingThresholds()
    {
        QFETCH(int, count);
        QFETCH(bool, background);
        auto model = makeModel();
        model->setItems(numberedClips(count, m_now));
        QCOMPARE(model->isIndexing(), background);
        if (!background) {
            // Nothing has been searched, so nothing may have been prepared yet.
            QCOMPARE(model->cachedHaystacks(), 0);
            return;
        }
        // A rebuild while it runs starts no second task.
        model->setFilter(HistoryFilter::text);
        QVERIFY(model->isIndexing());
        QTRY_VERIFY(!model->isIndexing());
        QCOMPARE(model->cachedHaystacks(), count);
        model->setQuery("number 17");
        QCOMPARE(idsOf(model->visible()).first(), QString("c17"));
        // The texts are all cached by now, so the search has no reason to start the work again.
        QVERIFY(!model->isIndexing());
    }

    // The limit applies to clips and dictations together: 150 alone stay below it, and 51 more
    // make 201.
    void indexingCountsDictationsToo()
    {
        auto model = makeModel();
        model->setItems(numberedClips(150, m_now));
        QVERIFY(!model->isIndexing());
        QList<HistoryItem> dictations;
        for (int i = 0; i < 51; ++i)
            dictations.append(dictationItem(QString::number(i), "words", m_now - i));
        model->setDictations(dictations);
        QVERIFY(model->isIndexing());
        QTRY_VERIFY(!model->isIndexing());
        QCOMPARE(model->cachedHaystacks(), 201);
    }

    // With tens of thousands of matches the pages shown are those of one
    // stable sort of every match by score, then time.
    void manyMatchesPageLikeOneSort()
    {
        const QStringList vocabulary = {"tea", "team", "steam", "meat", "eat", "seat", "tame", "mate", "a"};
        // A fixed seed, so that a failure can be repeated with the same clips.
        std::mt19937 random(7);
        std::uniform_int_distribution<qsizetype> word(0, vocabulary.size() - 1);
        // Times out of list order, so that the best matches lie all over the
        // list, and a dozen clips to each time, so that list order settles ties.
        std::uniform_int_distribution<qint64> age(0, 4999);
        QList<HistoryItem> items;
        for (int i = 0; i < 60'000; ++i) {
            QStringList words;
            // One to four words by position, so that the scores vary between the texts.
            for (int w = 0, n = 1 + i % 4; w < n; ++w)
                words.append(vocabulary[word(random)]);
            items.append(textClip(QStringLiteral("c%1").arg(i), words.join(u' '), m_now - age(random) * 1000));
        }
        auto model = makeModel();
        model->setItems(items);
        // Preparing 60,000 texts can take far longer than the default wait of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isIndexing(), 120'000);
        for (const QString query : {"ea", "t", "tea", "e t"}) {
            QList<std::pair<int, qsizetype>> matches;
            for (qsizetype i = 0; i < items.size(); ++i) {
                // Scores each clip by itself, without the model's cache or paging, to get an
                // answer the model had no part in.
                const auto score =
                    ClipSearch::score(ClipSearch::words(query), HistoryModel::makeHaystack(items[i], thisMac, std::nullopt));
                if (score)
                    matches.append({*score, i});
            }
            // The stable sort keeps clips equal in score and time in list order, which is the
            // order the model must give them as well.
            std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
                if (a.first != b.first)
                    return a.first > b.first;
                return items[a.second].sortTime() > items[b.second].sortTime();
            });
            QStringList expected;
            for (const auto& [score, i] : matches)
                expected.append(items[i]->id);
            // Makes sure that the words chosen really give each query a match list this large, as
            // a small one would not test what is meant here.
            QVERIFY2(expected.size() > 32'768, qPrintable(query));

            model->setQuery(query);
            QCOMPARE(model->total(), expected.size());
            QCOMPARE(idsOf(model->visible()), expected.first(HistoryModel::page));
            model->showMore();
            // The second page must go on where the first stopped, with no row repeated or left out
            // at the seam.
            QCOMPARE(idsOf(model->visible()), expected.first(2 * HistoryModel::page));
        }
    }

    // The texts prepared in the background arrive after a search prepared
    // some itself, and perhaps after a clip changed: the search goes by each
    // clip's present text, never by the text the background work saw.
    void backgroundTextsArriveAfterASearch_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("pinnedOnly");
        QTest::newRow("changed, every clip searched meanwhile") << true << false;
        QTest::newRow("changed, one pinned clip searched meanwhile") << true << true;
        QTest::newRow("unchanged, every clip searched meanwhile") << false << false;
        QTest::newRow("unchanged, one pinned clip searched meanwhile") << false << true;
    }
    void backgroundTextsArriveAfterASearch()
    {
        QFETCH(bool, changed);
        QFETCH(bool, pinnedOnly);
        // Pins c5 alone, so that under the pinned filter the search prepares just that one text
        // and leaves the other 299 to the background work.
        const std::optional<qint64> pin = pinnedOnly ? std::optional<qint64>(m_now) : std::nullopt;
        auto model = makeModel();
        QList<HistoryItem> items = numberedClips(300, m_now);
        items[5] = textClip("c5", "clip number 5", m_now - 5'000, thisMac, pin);
        model->setItems(items);
        // The work must have begun with the old text of c5 for the change below to come in
        // between.
        QVERIFY(model->isIndexing());
        if (changed) {
            // Keeps the ID, time and pin, so that the text is the one thing by which old and new
            // differ.
            items[5] = textClip("c5", "changed words", m_now - 5'000, thisMac, pin);
            model->setItems(items);
        }
        if (pinnedOnly)
            model->setFilter(HistoryFilter::pinned);
        const QString word = changed ? QStringLiteral("changed") : QStringLiteral("number 5");
        model->setQuery(word);
        // Searched without waiting for the background work, so the model has to prepare the text
        // of c5 itself.
        QCOMPARE(idsOf(model->visible()).first(), QString("c5"));
        QTRY_VERIFY(!model->isIndexing());
        // One text for each clip: the late results neither add a second entry for c5 nor leave one
        // out.
        QCOMPARE(model->cachedHaystacks(), 300);

        model->setFilter(HistoryFilter::all);
        // A different query makes the model search again, now with the background texts in the
        // cache. The added "w" fits "changed words" but nothing in "clip number 5".
        model->setQuery(word + QStringLiteral(" w"));
        QCOMPARE(idsOf(model->visible()).contains("c5"), changed);
        model->setQuery("number 5");
        // Finding c5 by "number 5" after its change would mean that the old text had replaced the
        // newer one.
        QCOMPARE(idsOf(model->visible()).contains("c5"), !changed);
        QVERIFY(idsOf(model->visible()).contains("c50"));
    }

    void cachePruning_data()
    {
        QTest::addColumn<int>("cached");
        QTest::addColumn<int>("after");
        QTest::newRow("250 entries for 100 clips stay") << 250 << 350;
        QTest::newRow("251 entries are pruned") << 251 << 100;
    }
    // The old entries are weighed against the new list before its own are added. With 250 for 100
    // clips they stay, making 250 + 100 = 350; with 251 they go, and the 100 new ones remain.
    void cachePruning()
    {
        QFETCH(int, cached);
        QFETCH(int, after);
        auto model = makeModel();
        // With a query set, setItems prepares the texts itself, so the counts can be read at once,
        // even above 200 clips.
        model->setQuery("clip");
        model->setItems(numberedClips(cached, m_now, "old"));
        QCOMPARE(model->cachedHaystacks(), cached);
        model->setItems(numberedClips(100, m_now, "new"));
        QCOMPARE(model->cachedHaystacks(), after);
    }

    // Joins two lists, each newest first, into one in the same order. At time 20 the clip "b"
    // comes before the dictation "x", and either list may be empty.
    void merged()
    {
        const QList<HistoryItem> clips{textClip("a", "a", 30), textClip("b", "b", 20), textClip("c", "c", 10)};
        const QList<HistoryItem> dictations{dictationItem("x", "x", 20), dictationItem("y", "y", 5)};
        QCOMPARE(idsOf(HistoryModel::merged(clips, {})), (QStringList{"a", "b", "c"}));
        QCOMPARE(idsOf(HistoryModel::merged({}, dictations)), (QStringList{"dictation-x", "dictation-y"}));
        QCOMPARE(idsOf(HistoryModel::merged(clips, dictations)),
                 (QStringList{"a", "b", "dictation-x", "c", "dictation-y"}));
    }

    // Dictations set while the filter hides them leave the rows alone, but they must be kept, so
    // that switching to a filter that shows them brings them in.
    void dictationsRebuildOnlyWhenShown()
    {
        auto model = makeModel();
        model->setItems({imageClip("img", 1, 1, m_now)});
        model->setFilter(HistoryFilter::images);
        model->setDictations({dictationItem("d", "words", m_now + 1)});
        QCOMPARE(idsOf(model->visible()), QStringList{"img"});
        model->setFilter(HistoryFilter::all);
        QCOMPARE(idsOf(model->visible()), (QStringList{"dictation-d", "img"}));
    }

    // The rows also show which state wins when several hold. A dictation is one whatever the other
    // flags say; for files from another device, their kind outranks where they came from; a clip
    // from the phone is never called pending.
    void syncState_data()
    {
        QTest::addColumn<HistoryItem>("item");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("state");
        const HistoryItem mine = textClip("m", "x", 1);
        QTest::newRow("dictation") << dictationItem("d", "x", 1) << true << true << false << "Dictated · stays on this computer";
        QTest::newRow("files from another device")
            << filesClip("f", {"/a"}, 1, phoneDevice) << false << false << true << "This computer only. Files don't sync.";
        QTest::newRow("from the phone") << textClip("p", "x", 1, phoneDevice) << true << false << true << "From your Pixel";
        // A paused sync changes the message of a waiting clip; the same clip without the pause is
        // "Waiting to send".
        QTest::newRow("pending while paused") << mine << true << true << true << "Not sent. Syncing is paused.";
        QTest::newRow("pending") << mine << true << false << true << "Waiting to send";
        QTest::newRow("unlinked") << mine << false << false << false << "This computer only";
    }
    void syncState()
    {
        QFETCH(HistoryItem, item);
        QFETCH(bool, pending);
        QFETCH(bool, paused);
        QFETCH(bool, linked);
        QFETCH(QString, state);
        auto model = makeModel();
        if (pending)
            model->pendingIDs.insert(item->id);
        model->paused = paused;
        model->linked = linked;
        QCOMPARE(model->syncState(item), state);
    }
    void syncStateSent()
    {
        auto model = makeModel();
        // A new model starts out linked, not paused and with nothing pending, which makes its own
        // clip count as sent.
        QCOMPARE(model->syncState(textClip("m", "x", 1)), "Sent to your " + model->phoneName());
    }

    // A clip arriving, pinned, deleted, used again or changed, with the list
    // open, leaves the rows, the page and the selection as a list built anew
    // from the same clips would show them, for every filter and with or
    // without a search; the common changes touch only their own rows.
    void changesInPlaceMatchRebuilding_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<HistoryFilter>("filter");
        QTest::addColumn<bool>("withDictations");
        QTest::addColumn<int>("clips");
        QTest::newRow("browsing") << "" << HistoryFilter::all << false << 40;
        QTest::newRow("browsing with dictations") << "" << HistoryFilter::all << true << 40;
        QTest::newRow("pinned filter") << "" << HistoryFilter::pinned << false << 40;
        QTest::newRow("text filter with dictations") << "" << HistoryFilter::text << true << 40;
        QTest::newRow("phone filter") << "" << HistoryFilter::phone << false << 40;
        QTest::newRow("dictations filter") << "" << HistoryFilter::dictations << true << 40;
        QTest::newRow("searching") << "apple" << HistoryFilter::all << false << 40;
        QTest::newRow("searching two words with dictations") << "pie ap" << HistoryFilter::all << true << 40;
        QTest::newRow("searching a fuzzy word") << "apl" << HistoryFilter::mac << false << 40;
        // More matches than a page: most stay unsorted below the rows shown.
        QTest::newRow("browsing past a page") << "" << HistoryFilter::all << false << 1200;
        QTest::newRow("searching past a page") << "apple" << HistoryFilter::all << false << 1200;
    }
    void changesInPlaceMatchRebuilding()
    {
        QFETCH(QString, query);
        QFETCH(HistoryFilter, filter);
        QFETCH(bool, withDictations);
        QFETCH(int, clips);
        // A fixed seed makes the same 300 changes on each run, so the step number in a failure
        // message can be looked up again.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> percent(0, 99);
        const QStringList texts{"apple pie", "banana", "pie crust", "an apple", "grape", "a-p-p-l-e", "pineapple"};
        qint64 time = m_now - 1000 * 1000;
        int next = 0;
        const auto makeClip = [&] {
            const QString id = QStringLiteral("c%1").arg(next++);
            const QString& text = texts[percent(random) % texts.size()];
            // Each clip is one second newer than the last, and since clips are prepended the list
            // stays newest first.
            time += 1000;
            // Now and then two clips share a time, to try the tie order.
            if (percent(random) < 30)
                time -= 1000;
            return percent(random) < 10 ? imageClip(id, 10, 10, time)
                                        : textClip(id, text, time, percent(random) < 30 ? phoneDevice : thisMac,
                                                   percent(random) < 10 ? std::optional<qint64>(time) : std::nullopt);
        };
        QList<HistoryItem> items;
        for (int i = 0; i < clips; ++i)
            items.prepend(makeClip());
        QList<HistoryItem> dictations;
        if (withDictations) {
            // The times fall as i rises, from 72 s after the starting point down to 12 s, so this
            // list is newest first as well.
            for (int i = 0; i < 6; ++i)
                dictations.append(dictationItem(QString::number(i), texts[i], m_now - 1000 * 1000 + 12'000 * (6 - i)));
        }

        auto model = makeModel();
        model->setItems(items);
        model->setDictations(dictations);
        model->setFilter(filter);
        model->setQuery(query);
        // The same changes told as the engine's steps instead of a new list to compare.
        auto stepped = makeModel();
        stepped->setItems(items);
        stepped->setDictations(dictations);
        stepped->setFilter(filter);
        stepped->setQuery(query);
        using Step = HistoryVersions::Step;
        // Count the changes made without a rebuild; without these figures the test would also pass
        // if both models rebuilt every time.
        int inPlace = 0;
        int steppedInPlace = 0;
        for (int step = 0; step < 300; ++step) {
            QList<HistoryItem> changed = items;
            QList<Step> steps;
            // Scales 0 to 99 to the list's length, so the index is always valid: with 40 clips the
            // highest is 99 * 40 / 100 = 39.
            const qsizetype at = percent(random) * changed.size() / 100;
            const int kind = percent(random);
            QString what;
            if (kind < 30) {
                what = "new clip";
                changed.prepend(makeClip());
                // Steps are told in order, and each index refers to the list as the steps before
                // it have left it.
                steps.append({Step::Kind::insert, 0, changed.first()});
                if (changed.size() > clips + 5) {
                    changed.removeLast(); // the history's limit
                    // The size after the removal is the index the last clip had, so this names the
                    // clip that was dropped.
                    steps.append({Step::Kind::remove, changed.size(), {}});
                }
            } else if (kind < 45) {
                what = "pin or unpin";
                HistoryItem& item = changed[at];
                item.edit().pinnedAt = item.isPinned() ? std::nullopt : std::optional<qint64>(m_now + step);
                // A changed clip is told as taken out and put back at the same place; there is no
                // step kind for an edit here.
                steps.append({Step::Kind::remove, at, {}});
                steps.append({Step::Kind::insert, at, item});
            } else if (kind < 60) {
                what = "delete";
                changed.remove(at);
                steps.append({Step::Kind::remove, at, {}});
            } else if (kind < 75) {
                what = "used again";
                HistoryItem item = changed.takeAt(at);
                time += 1000;
                item.edit().usedAt = time;
                changed.prepend(item);
                // The removal comes first, as its index is the one from before the clip moves to
                // the front.
                steps.append({Step::Kind::remove, at, {}});
                steps.append({Step::Kind::insert, 0, item});
            } else if (kind < 85) {
                what = "text changed";
                HistoryItem& item = changed[at];
                // For an image nothing changes and no step is told, so both models are also given
                // an unchanged list now and then.
                if (item->kind.type == HistoryItem::Kind::Case::text) {
                    item.edit().kind = HistoryItem::Kind::makeText(texts[percent(random) % texts.size()]);
                    // Changed content needs a new fingerprint, and here it has to be set by hand;
                    // the step number keeps it from repeating an earlier one.
                    item.edit().fingerprint = QStringLiteral("fp-%1-%2").arg(item->id).arg(step);
                    steps.append({Step::Kind::remove, at, {}});
                    steps.append({Step::Kind::insert, at, item});
                }
            } else if (kind < 92) {
                what = "selection moved";
                // Moves the selection on model alone; the other two take it over from there before
                // their own change.
                if (!model->visible().isEmpty())
                    model->setSelectedID(model->visible()[percent(random) % model->visible().size()]->id);
            } else {
                what = "two clips at once";
                changed.prepend(makeClip());
                steps.append({Step::Kind::insert, 0, changed.first()});
                changed.prepend(makeClip());
                // Index 0 again, since the second clip goes in front of the first.
                steps.append({Step::Kind::insert, 0, changed.first()});
            }
            // An emptied list is passed over and items is kept as it was, so the next step starts
            // from a list with at least one clip.
            if (changed.isEmpty())
                continue;

            // Given the old clips and the selection first and then the new ones, because what
            // stays selected and how far the page reaches depend on the state before the change.
            auto rebuilt = makeModel();
            rebuilt->setItems(unshared(items));
            rebuilt->setDictations(dictations);
            rebuilt->setFilter(filter);
            rebuilt->setQuery(query);
            rebuilt->setSelectedID(model->selectedID());
            rebuilt->setItems(unshared(changed));
            // Makes sure that the model used as the yardstick did not itself take the way that is
            // being tested.
            QVERIFY(rebuilt->lastChange().rebuilt);

            model->setItems(changed);
            // Adds 1 for a change made in place, as the negated flag counts as 0 or 1.
            inPlace += !model->lastChange().rebuilt;
            stepped->setSelectedID(model->selectedID());
            stepped->setItems(changed, steps);
            steppedInPlace += !stepped->lastChange().rebuilt;
            // The stepped model is checked first and names itself in its message, so a failure
            // tells which of the two ways went wrong.
            if (shownState(*stepped) != shownState(*rebuilt))
                QFAIL(qPrintable(QStringLiteral("step %1, %2, told as steps:\n  in place %3\n  rebuilt  %4")
                                     .arg(step)
                                     .arg(what, shownState(*stepped).join(u' '), shownState(*rebuilt).join(u' '))));
            if (shownState(*model) != shownState(*rebuilt))
                QFAIL(qPrintable(QStringLiteral("step %1, %2:\n  in place %3\n  rebuilt  %4")
                                     .arg(step)
                                     .arg(what, shownState(*model).join(u' '), shownState(*rebuilt).join(u' '))));
            items = changed;
        }
        // At least 101 of the 300 steps have to be made in place, for each filter and query.
        QVERIFY2(inPlace > 100, qPrintable(QStringLiteral("only %1 changes were made in place").arg(inPlace)));
        // Being told the steps must never lead to more rebuilding than finding them by comparing
        // the lists.
        QVERIFY2(steppedInPlace >= inPlace,
                 qPrintable(QStringLiteral("only %1 of %2 steps were made in place").arg(steppedInPlace).arg(inPlace)));
        // Every row, past the pages shown too.
        auto rebuilt = makeModel();
        rebuilt->setItems(unshared(items));
        rebuilt->setDictations(dictations);
        rebuilt->setFilter(filter);
        rebuilt->setQuery(query);
        rebuilt->setSelectedID(model->selectedID());
        // Asking for a row past the last builds them all, so rows that were out of sight during
        // the steps are compared too.
        model->showMore(model->total());
        stepped->showMore(stepped->total());
        rebuilt->showMore(rebuilt->total());
        QCOMPARE(shownState(*model), shownState(*rebuilt));
        QCOMPARE(shownState(*stepped), shownState(*rebuilt));
    }

    // The changes a user makes most touch only their rows, and keep the
    // selected row selected.
    void touchedRows_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("browsing") << "";
        QTest::newRow("searching") << "clip";
    }
    void touchedRows()
    {
        QFETCH(QString, query);
        auto model = makeModel();
        // The model and this list share their clips, which is how the model can tell the untouched
        // ones when the list comes back changed.
        QList<HistoryItem> items = numberedClips(300, m_now);
        model->setItems(items);
        model->setQuery(query);
        model->setSelectedID(QStringLiteral("c7"));
        const QList<HistoryItem> before = model->visible();

        items.prepend(textClip("fresh", "clip number fresh", m_now + 10));
        model->setItems(items);
        // The lists after the flag hold the IDs of rows that were added, that left, and that
        // stayed but changed.
        QCOMPARE(model->lastChange(), (HistoryModel::Change{false, {"fresh"}, {}, {}}));
        QCOMPARE(model->selectedID(), QString("c7"));
        // One new row on top moves the rest down by one, so the old rows 0 to 19 are now rows 1 to
        // 20.
        QCOMPARE(idsOf(model->visible()).mid(1, 20), idsOf(before).mid(0, 20));

        // Index 10 is c9, because "fresh" has taken index 0. Pinning is reported as a change to
        // that one row, not as a removal and an insertion.
        items[10].edit().pinnedAt = m_now + 20;
        model->setItems(items);
        QCOMPARE(model->lastChange(), (HistoryModel::Change{false, {}, {}, {"c9"}}));
        QCOMPARE(model->selectedID(), QString("c7"));

        // Index 3 is c2, after "fresh", c0 and c1.
        items.removeAt(3);
        model->setItems(items);
        QCOMPARE(model->lastChange(), (HistoryModel::Change{false, {}, {"c2"}, {}}));
        QCOMPARE(model->selectedID(), QString("c7"));
        QVERIFY(!idsOf(model->visible()).contains("c2"));

        // A different history is built anew.
        model->setItems(numberedClips(50, m_now, "other"));
        QVERIFY(model->lastChange().rebuilt);
    }

    // Records are looked up by the item's full ID, prefix included. A dictation without a record
    // and an ordinary clip both give nullopt, even if the clip's ID resembles a dictation's.
    void records()
    {
        auto model = makeModel();
        DictationRecord record{.id = "d", .text = "words", .created = 5};
        model->setDictationRecords({{"dictation-d", record}});
        QCOMPARE(model->record(dictationItem("d", "words", 5)), record);
        QCOMPARE(model->record(dictationItem("other", "words", 5)), std::nullopt);
        HistoryItem clip = textClip("dictation", "x", 1);
        QCOMPARE(model->record(clip), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestHistoryModel)
#include "TestHistoryModel.moc"
