// The Vocabulary page: the search over words and heard-as spellings, the
// empty states, its rows and their actions, the sheets and Ctrl+N.

#include "PemzoClipboardKit/DivuTestHelpers.h"
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/VocabularyView/VocabularySettings.h"
#include "PemzoClipboardKit/VocabularyView/WordEditor.h"
#include "PemzoClipboardKit/VocabularyView/WordListRow.h"
#include "PemzoSyncCore/Edition.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::testing;

namespace {

using Calls = QList<RecordedCall>;

// Tests pick rows by index, so order and content matter: row 0 has two spellings, row 1 has one,
// row 2 has none. The fields are the word, what it's heard as, and its source.
QList<WordRow> sampleWords()
{
    return {
        {QStringLiteral("Kubernetes"), {QStringLiteral("kuber netties"), QStringLiteral("cube nettys")}, QStringLiteral("Dodu and Mac")},
        {QStringLiteral("quinoa"), {QStringLiteral("keen wa")}, QStringLiteral("Dodu")},
        {QStringLiteral("Siobh\u00E1n"), {}, QStringLiteral("Mac")},
    };
}

// Reads the words from the row widgets rather than the state, so a comparison covers what the page
// lists and in which order.
QStringList textsOf(const QList<WordListRow*>& rows)
{
    QStringList texts;
    for (const WordListRow* row : rows)
        texts.append(row->row().text);
    return texts;
}

} // namespace

// AppState holds the words and the current settings page; VocabularySettings turns the words into
// WordListRow widgets, filtered by its query, or into an empty state. Row buttons, menus and keys
// lead either to an action of the state, which RecordingActions notes, or to a WordEditor sheet.
// Where a change reaches a living page through the state, tests retry until it shows; the effects
// of setQuery() and of clicks are read at once.
class TestVocabularySettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{QStringLiteral("Kubernetes"), QStringLiteral("quinoa"), QStringLiteral("Siobh\u00E1n")};
        QTest::newRow("empty") << QString() << all;
        // The query is trimmed before matching, so white space alone counts as no query and not as
        // a search for spaces.
        QTest::newRow("spaces and tabs show all, in order") << QStringLiteral(" \t  ") << all;
        QTest::newRow("case on both sides") << QStringLiteral("KUBE") << QStringList{QStringLiteral("Kubernetes")};
        // No word contains "keen w"; the row is found through its spelling "keen wa", with case
        // ignored.
        QTest::newRow("a heard-as spelling only") << QStringLiteral("Keen W") << QStringList{QStringLiteral("quinoa")};
        // After trimming, "nett" occurs in both spellings of Kubernetes, yet the row is listed
        // once.
        QTest::newRow("trimmed query") << QStringLiteral("\tnett ") << QStringList{QStringLiteral("Kubernetes")};
        // The letter occurs in all three words, so the result shows that matches keep the list's
        // order and aren't ranked.
        QTest::newRow("several rows keep their order") << QStringLiteral("n") << all;
        QTest::newRow("no match") << QStringLiteral("zebra") << QStringList{};
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        AppState state;
        state.setWords(sampleWords());
        VocabularySettings page(state);
        page.setQuery(query);
        QCOMPARE(textsOf(page.rows()), expected);
        // The empty state exists exactly when no row does, so the two can't show together.
        QCOMPARE(page.emptyState() != nullptr, expected.isEmpty());
    }

    void noWordsYet()
    {
        AppState state;
        VocabularySettings page(state);
        QCOMPARE(page.titleText()->text(), QStringLiteral("Vocabulary"));
        QCOMPARE(page.wordsSection()->titleText()->text(), QStringLiteral("Your words"));
        QCOMPARE(VocabularySettings::info(), QStringLiteral("Dictation listens for them and writes them your way; "
                                                            "rewrites keep their spelling. Shared with your ")
                                                 + Edition::phone() + QStringLiteral("'s My words."));
        QCOMPARE(page.searchField()->placeholderText(), QStringLiteral("Search"));
        QCOMPARE(page.searchField()->accessibleName(), QStringLiteral("Search your words"));
        QVERIFY(page.rows().isEmpty());
        QVERIFY(page.emptyState());
        QCOMPARE(page.emptyState()->titleText()->text(), QStringLiteral("No words yet"));
        QCOMPARE(page.emptyState()->messageText()->text(),
                 QStringLiteral("Add names and terms you use; dictation writes them your way."));
        // Any query on no words still says there are none.
        page.setQuery(QStringLiteral("kube"));
        QCOMPARE(page.emptyState()->titleText()->text(), QStringLiteral("No words yet"));
    }

    void placeholderCountsTheWords_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("placeholder");
        // Nothing to count gives the bare word, and a count of one takes the singular.
        QTest::newRow("none") << qsizetype(0) << "Search";
        QTest::newRow("one") << qsizetype(1) << "Search 1 word";
        QTest::newRow("two") << qsizetype(2) << "Search 2 words";
    }

    void placeholderCountsTheWords()
    {
        QFETCH(qsizetype, count);
        // QTEST compares with the current row's column of that name, so the expected text needs no
        // QFETCH.
        QTEST(VocabularySettings::placeholder(count), "placeholder");
    }

    void noMatchQuotesTheQueryAsTyped()
    {
        AppState state;
        state.setWords(sampleWords());
        VocabularySettings page(state);
        // Matching ignores the outer spaces, but the title repeats the query with its two leading
        // spaces and its trailing one.
        page.setQuery(QStringLiteral("  zebra "));
        QVERIFY(page.rows().isEmpty());
        QCOMPARE(page.emptyState()->titleText()->text(), QStringLiteral("Nothing matches \u201C  zebra \u201D"));
        QCOMPARE(page.emptyState()->messageText()->text(), QStringLiteral("Try part of the word, or how it's heard."));
    }

    void theListFollowsTheState()
    {
        AppState state;
        VocabularySettings page(state);
        QList<WordRow> twelve;
        // The words run from "word 0" to "word 11", so "word 1" matches three of them as a
        // substring.
        for (int i = 0; i < 12; ++i)
            twelve.append({QStringLiteral("word %1").arg(i), {}, QStringLiteral("Mac")});
        state.setWords(twelve);
        // The page may rebuild its rows in a later turn of the event loop, so the test retries
        // before it reads the rest.
        QTRY_COMPARE(page.rows().size(), 12);
        QCOMPARE(page.searchField()->placeholderText(), QStringLiteral("Search 12 words"));
        QVERIFY(!page.emptyState());
        page.setQuery(QStringLiteral("word 1"));
        QCOMPARE(textsOf(page.rows()), (QStringList{QStringLiteral("word 1"), QStringLiteral("word 10"), QStringLiteral("word 11")}));
        // A rebuilt list keeps the query.
        twelve.removeAt(10);
        // Index 10 held "word 10", so the kept query now leaves "word 1" and "word 11". Two rows
        // instead of eleven prove that the filter was applied again, not just that its text was
        // kept.
        state.setWords(twelve);
        QTRY_COMPARE(page.rows().size(), 2);
        QCOMPARE(page.query(), QStringLiteral("word 1"));
    }

    void aRowShowsItsWordSpellingsAndSource()
    {
        AppState state;
        state.setWords(sampleWords());
        VocabularySettings page(state);
        WordListRow* kube = page.rows().at(0);
        QCOMPARE(kube->wordText()->text(), QStringLiteral("Kubernetes"));
        QCOMPARE(kube->heardText()->text(), QStringLiteral("heard as \u201Ckuber netties\u201D, \u201Ccube nettys\u201D"));
        QCOMPARE(kube->sourceText()->text(), QStringLiteral("Dodu and Mac"));
        // A word without spellings has one line.
        QVERIFY(!page.rows().at(2)->heardText());
        // The id here is the word in lower case, with its accented letter kept.
        QCOMPARE(page.rows().at(2)->row().id(), QStringLiteral("siobh\u00E1n"));
    }

    void hoverSwapsTheSourceForEditAndRemove()
    {
        AppState state;
        state.setWords(sampleWords());
        VocabularySettings page(state);
        page.resize(560, 600);
        // isVisible() is false while the page itself isn't shown, so the checks below need a real
        // show.
        page.show();
        WordListRow* row = page.rows().at(0);
        QVERIFY(row->sourceText()->isVisible());
        QVERIFY(!row->editButton()->isVisible());
        hoverOn(row);
        QVERIFY(row->isHovered());
        QVERIFY(!row->sourceText()->isVisible());
        QVERIFY(row->editButton()->isVisible());
        QVERIFY(row->removeButton()->isVisible());
        // The text may sit in the tooltip or in the accessible name; the tooltip is compared when
        // there is one.
        QCOMPARE(row->removeButton()->toolTip().isEmpty() ? row->removeButton()->accessibleName()
                                                          : row->removeButton()->toolTip(),
                 QStringLiteral("Remove (here and on your ") + Edition::phone() + QStringLiteral(")"));
        QCOMPARE(row->backgroundColor(), DivuPalette::raised().resolve(row));
        hoverOff(row);
        QVERIFY(row->sourceText()->isVisible());
        QCOMPARE(row->backgroundColor(), QColor(Qt::transparent));
    }

    // A click leads straight to the action, with no question first. Comparing the whole list of
    // calls also shows that one click makes exactly one call.
    void removeCallsRemoveWordAtOnce()
    {
        AppState state;
        state.setWords(sampleWords());
        RecordingActions recorder(state);
        VocabularySettings page(state);
        page.show();
        WordListRow* row = page.rows().at(1);
        hoverOn(row);
        QTest::mouseClick(row->removeButton(), Qt::LeftButton);
        QCOMPARE(recorder.calls(), (Calls{{QStringLiteral("removeWord"), {QStringLiteral("quinoa")}}}));
        // The context menu's Remove too, and its Edit… opens the sheet.
        QMenu* menu = page.rows().at(0)->makeContextMenu();
        const QList<QAction*> items = menu->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("Edit\u2026"));
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2]->text(), QStringLiteral("Remove"));
        // Triggering the action takes the menu's path without opening the menu, which would wait
        // for a user.
        items[2]->trigger();
        QCOMPARE(recorder.calls().last(), (RecordedCall{QStringLiteral("removeWord"), {QStringLiteral("Kubernetes")}}));
        items[0]->trigger();
        QVERIFY(page.editSheet());
        delete menu;
    }

    void editOpensTheSheetWithTheSpellingsJoined()
    {
        AppState state;
        state.setWords(sampleWords());
        RecordingActions recorder(state);
        // A parent window gives the sheet something to be modal to, and owns the page.
        QWidget window;
        auto* page = new VocabularySettings(state, &window);
        window.resize(600, 600);
        window.show();
        QTest::mouseDClick(page->rows().at(0), Qt::LeftButton);
        WordEditor* sheet = page->editSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->original(), std::optional<QString>(QStringLiteral("Kubernetes")));
        QCOMPARE(sheet->word(), QStringLiteral("Kubernetes"));
        QCOMPARE(sheet->heard(), QStringLiteral("kuber netties, cube nettys"));
        QCOMPARE(page->editing()->text, QStringLiteral("Kubernetes"));
        // The sheet asked for its model's wiring when shown.
        QVERIFY(recorder.calls().contains(RecordedCall{QStringLiteral("prepareSayIt"), {QVariant::fromValue(static_cast<void*>(&sheet->say()))}}));
        // save() clears editing at once, while the sheet itself may go later, hence the retrying
        // check after it.
        sheet->save();
        QVERIFY(!page->editing());
        QCOMPARE(recorder.calls().last().name, QStringLiteral("saveWord"));
        QTRY_VERIFY(!page->editSheet());

        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        QVERIFY(page->adding());
        WordEditor* adding = page->addSheet();
        QVERIFY(adding);
        // An original without a value is what tells adding from editing.
        QCOMPARE(adding->original(), std::nullopt);
        QVERIFY(adding->word().isEmpty());
        QVERIFY(adding->heard().isEmpty());
        adding->reject();
        QVERIFY(!page->adding());
    }

    void ctrlNAddsOnlyOnThisPage()
    {
        AppState state;
        state.setWords(sampleWords());
        SettingsView view(state);
        view.show();
        view.activateWindow();
        // Shortcuts fire only in an active window, so without this wait the check that nothing
        // opens would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Sent to the QWindow rather than to a widget, so the key goes through Qt's shortcut
        // handling.
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(view.findChildren<WordEditor*>().isEmpty());
        QVERIFY(QApplication::topLevelWidgets().size() > 0);
        // A sheet is a window of its own, so it's looked for among the top-level widgets as well
        // as among the view's children.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<WordEditor*>(top));

        state.setSettingsPage(SettingsPage::words);
        QTRY_VERIFY(qobject_cast<VocabularySettings*>(view.pageContent()));
        // The QPointer turns null when the page is destroyed. That is awaited below, so the last
        // key press can't reach a page on its way out.
        const QPointer<VocabularySettings> page = qobject_cast<VocabularySettings*>(view.pageContent());
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(page->addSheet());
        page->addSheet()->reject();
        QTRY_VERIFY(!page->addSheet());

        state.setSettingsPage(SettingsPage::about);
        QTRY_VERIFY(!qobject_cast<VocabularySettings*>(view.pageContent()));
        QTRY_VERIFY(!page);
        QTest::keyClick(view.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        // A closed sheet may exist until its deletion, so a hidden one is allowed.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<WordEditor*>(top) || !top->isVisible());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("words");
        QTest::newRow("light") << false << 3;
        QTest::newRow("dark") << true << 3;
        QTest::newRow("empty-light") << false << 0;
        QTest::newRow("empty-dark") << true << 0;
    }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, words);
        AppState state;
        // mid(0, 0) gives an empty list, which puts the page in its empty state.
        state.setWords(sampleWords().mid(0, words));
        SettingsView view(state);
        state.setSettingsPage(SettingsPage::words);
        QTRY_VERIFY(qobject_cast<VocabularySettings*>(view.pageContent()));
        auto* page = qobject_cast<VocabularySettings*>(view.pageContent());
        // Row 1 exists only when words were given; hovering brings its buttons into the picture.
        if (words)
            hoverOn(page->rows().at(1));
        const QImage image = picture(&view, dark, SettingsView::size);
        // The data row's tag becomes part of the picture's name, so renaming a row renames its
        // picture.
        QVERIFY(keepPicture(image, QStringLiteral("vocabulary-renders"),
                            QStringLiteral("page-") + QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestVocabularySettings)
#include "TestVocabularySettings.moc"
