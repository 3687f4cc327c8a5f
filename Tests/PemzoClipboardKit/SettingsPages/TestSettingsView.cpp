#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/SettingsPages/AboutSection.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSections.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSidebarRow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/SettingsPages/WhatsNewSection.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>
#include <QScrollBar>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Pages = QList<SettingsPage>;
using Setup = std::function<void(AppState&)>;

// Keeps the order of the rows, so a comparison with a page list checks the order too.
Pages pagesOf(const QList<SettingsSidebarRow*>& rows)
{
    Pages pages;
    for (const SettingsSidebarRow* row : rows)
        pages << row->page();
    return pages;
}

// Reads the name that a screen reader would get. Qt keeps the interface object, so there is
// nothing to delete here.
QString accessibleName(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

// Counts the keys that a widget passes up to its parent.
class KeyProbe : public QObject {
public:
    int keys = 0;

protected:
    // Returning false lets the event go on to the widget, so the probe only watches. Key releases
    // aren't counted, so one key click adds one at most.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++keys;
        return false;
    }
};

// A changed state reaches the page area through the event loop. Tests call this between setting a
// value and looking at the page, while state.settingsPage() can be read at once.
void settle() { QCoreApplication::processEvents(); }

// A stand-in for every section, named after it.
QWidget* standIn(SettingsSection section, AppState&)
{
    // The object name holds the section's number, which sectionsOnPage() turns back into a
    // section. The two have to change together.
    auto* widget = new QWidget;
    widget->setObjectName(QString::number(int(section)));
    widget->setMinimumHeight(20);
    return widget;
}

QList<SettingsSection> sectionsOnPage(const SettingsView& view)
{
    QList<SettingsSection> list;
    // Content that isn't a settings frame gives an empty list, the same as a frame without
    // sections.
    if (auto* page = qobject_cast<DivuSettingsPage*>(view.pageContent())) {
        for (QWidget* section : page->sections())
            list << SettingsSection(section->objectName().toInt());
    }
    return list;
}

// Sets the edition for the whole process, so it has to run before the view is built.
void useEdition(bool publicEdition)
{
    Edition edition = publicEdition ? Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests")) : Edition::personal();
    Edition::setCurrentForTesting(edition);
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test and each data row, so a test that switches to the
    // personal edition doesn't affect the next one.
    void init() { useEdition(true); }
    // Takes the override away after the last test.
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void typingNarrowsTheRows()
    {
        AppState state;
        RecordingActions recorder(state);
        SettingsView view(state);
        QCOMPARE(pagesOf(view.shownRows()), SettingsPages::allCases());
        // The view is never shown in this test, so isVisible() would be false for everything.
        // isVisibleTo(&view) tells whether the text would show if the view did.
        QVERIFY(view.noMatchText()->isHidden() || !view.noMatchText()->isVisibleTo(&view));

        QTest::keyClicks(view.searchField(), QStringLiteral("tr"));
        QCOMPARE(view.query(), QStringLiteral("tr"));
        // "tr" is in dictation's "restore", styles' "instructions" …
        QCOMPARE(pagesOf(view.shownRows()), SettingsPages::pages(QStringLiteral("tr"), SettingsPages::shown()));
        // These letters are added to "tr", so the query is now "train".
        QTest::keyClicks(view.searchField(), QStringLiteral("ain"));
        QCOMPARE(pagesOf(view.shownRows()), (Pages{SettingsPage::words, SettingsPage::advanced}));

        view.searchField()->clear();
        QTest::keyClicks(view.searchField(), QStringLiteral("  dark mode "));
        QVERIFY(view.shownRows().isEmpty());
        QVERIFY(view.noMatchText()->isVisibleTo(&view));
        // The message quotes the query as it was typed, with its outer spaces, although the search
        // ignores those.
        QCOMPARE(view.noMatchText()->text(), QStringLiteral("No page matches “  dark mode ”"));

        view.searchField()->clear();
        QCOMPARE(view.shownRows().size(), 8);
        QVERIFY(!view.noMatchText()->isVisibleTo(&view));
        QVERIFY(recorder.calls().isEmpty());
    }

    void personalEditionHasNoAccountRow()
    {
        useEdition(false);
        AppState state;
        SettingsView view(state);
        // row() gives null for a page that the edition doesn't have.
        QVERIFY(!view.row(SettingsPage::account));
        QCOMPARE(pagesOf(view.shownRows()), SettingsPages::shown(false));
        QTest::keyClicks(view.searchField(), QStringLiteral("google"));
        QVERIFY(view.shownRows().isEmpty());
    }

    void arrowsReturnAndClicksChooseThePage()
    {
        AppState state;
        RecordingActions recorder(state);
        SettingsView view(state);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.pageShown(), SettingsPage::general);

        // General is filtered out: the page in view stays until a key picks one.
        QTest::keyClicks(view.searchField(), QStringLiteral("unlink"));
        settle();
        QCOMPARE(view.pageShown(), SettingsPage::general);
        QVERIFY(view.row(SettingsPage::general)->isHidden());
        // Clipboard is the only row left, so Down lands on it although the current page isn't in
        // the list.
        QTest::keyClick(view.searchField(), Qt::Key_Down);
        QCOMPARE(state.settingsPage(), SettingsPage::clipboard);
        settle();
        QCOMPARE(view.pageShown(), SettingsPage::clipboard);
        QVERIFY(view.row(SettingsPage::clipboard)->isOn());

        // Return picks the first match, Vocabulary, and not the page nearest to the current one.
        view.searchField()->setText(QStringLiteral("train"));
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QCOMPARE(state.settingsPage(), SettingsPage::words);
        QTest::keyClick(view.searchField(), Qt::Key_Down);
        QCOMPARE(state.settingsPage(), SettingsPage::advanced);
        // Advanced is the last match, so a second Down stays there.
        QTest::keyClick(view.searchField(), Qt::Key_Down);
        QCOMPARE(state.settingsPage(), SettingsPage::advanced);
        QTest::keyClick(view.searchField(), Qt::Key_Up);
        QCOMPARE(state.settingsPage(), SettingsPage::words);

        // "train" hides the About row, so the search is cleared before the row is clicked.
        view.searchField()->clear();
        QTest::mouseClick(view.row(SettingsPage::about), Qt::LeftButton);
        QCOMPARE(state.settingsPage(), SettingsPage::about);
        settle();
        QCOMPARE(view.pageShown(), SettingsPage::about);
        QVERIFY(view.row(SettingsPage::about)->isOn());
        QVERIFY(!view.row(SettingsPage::words)->isOn());
        // The selection has to reach screen readers too, not just the drawing of the row.
        QVERIFY(QAccessible::queryAccessibleInterface(view.row(SettingsPage::about))->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(view.row(SettingsPage::words))->state().selected);

        // The sidebar writes the page itself: no action is asked for.
        QVERIFY(recorder.calls().isEmpty());
    }

    // A page the search picks opens scrolled to the first section the words
    // point to; a page matched by its title alone opens at its top.
    void searchOpensThePageWhereItMatched_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("how");
        QTest::addColumn<SettingsPage>("page");
        QTest::addColumn<std::optional<SettingsSection>>("section");
        using S = SettingsSection;
        QTest::newRow("backup, Return") << "backup" << "return" << SettingsPage::advanced << std::optional(S::backup);
        QTest::newRow("backup, a click") << "backup" << "click" << SettingsPage::advanced << std::optional(S::backup);
        // Both words belong to the storage section, so the page opens there.
        QTest::newRow("two words, one section") << "clear images" << "return" << SettingsPage::advanced
                                                << std::optional(S::storage);
        // Sounds is the second section on General, so the page has to scroll to reach it.
        QTest::newRow("sounds") << "volume" << "down" << SettingsPage::general << std::optional(S::sounds);
        // An empty section means that the page opens at its top.
        QTest::newRow("the title alone") << "advanced" << "return" << SettingsPage::advanced
                                         << std::optional<S>();
    }

    void searchOpensThePageWhereItMatched()
    {
        QFETCH(QString, query);
        QFETCH(QString, how);
        QFETCH(SettingsPage, page);
        QFETCH(std::optional<SettingsSection>, section);
        AppState state;
        // Without this the advanced page has no backup section to scroll to.
        state.setBackupAvailable(true);
        // No row expects About, so each one has to change the page.
        state.setSettingsPage(SettingsPage::about);
        // Sections as tall as real ones, so the page has to scroll.
        SettingsView view(state, [](SettingsSection s, AppState& st) {
            QWidget* widget = standIn(s, st);
            widget->setMinimumHeight(420);
            return widget;
        });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.searchField()->setText(query);
        if (how == u"return")
            QTest::keyClick(view.searchField(), Qt::Key_Return);
        else if (how == u"down")
            QTest::keyClick(view.searchField(), Qt::Key_Down);
        else
            QTest::mouseClick(view.row(page), Qt::LeftButton);
        // Keeps the event loop running until the page has changed or the wait times out.
        QTRY_COMPARE(view.pageShown(), page);
        auto* frame = qobject_cast<DivuSettingsPage*>(view.pageContent());
        QVERIFY(frame);
        QCOMPARE(view.matchedSection(), section);
        // Leaves time for layout and scrolling once the page is in view.
        QTest::qWait(20);
        if (!section) {
            QCOMPARE(frame->verticalScrollBar()->value(), 0);
            return;
        }
        QWidget* shown = view.section(*section);
        // Measured from the top edge of the visible part: 0 is right at the top, and a negative
        // value means scrolled past.
        const int top = shown->mapTo(frame->viewport(), QPoint()).y();
        // At the top of the view, or as near as the end of the page lets it come.
        const bool atTop = top >= 0 && top <= 30;
        // A section near the end can't always reach the top, because the bar stops at its maximum
        // first. Then it is enough that it starts inside the view with more than 100 pixels below
        // its upper edge: in a view 600 high, a top of 450 passes and one of 550 doesn't.
        const bool atEnd = frame->verticalScrollBar()->value() == frame->verticalScrollBar()->maximum()
            && top >= 0 && top + 100 < frame->viewport()->height();
        QVERIFY2(atTop || atEnd, qPrintable(QStringLiteral("the section starts at %1").arg(top)));
        // A section that happened to be in view without any scrolling isn't enough.
        QVERIFY(frame->verticalScrollBar()->value() > 0);
    }

    void keysGoOnToTheFieldWhenNothingMatches()
    {
        AppState state;
        SettingsView view(state);
        KeyProbe probe;
        // A key the field leaves alone travels up to its parent.
        view.searchField()->parentWidget()->installEventFilter(&probe);

        QTest::keyClick(view.searchField(), Qt::Key_Down);
        // The view used the key to move from General to Dictation, so the parent never saw it.
        QCOMPARE(probe.keys, 0);
        QCOMPARE(state.settingsPage(), SettingsPage::dictation);

        QTest::keyClicks(view.searchField(), QStringLiteral("zzz"));
        // Typed letters may reach the parent as well, so the count is taken here and only the two
        // arrow keys are expected on top of it.
        const int typed = probe.keys;
        QTest::keyClick(view.searchField(), Qt::Key_Down);
        QTest::keyClick(view.searchField(), Qt::Key_Up);
        QCOMPARE(probe.keys, typed + 2);
        // With no match Return has no page to pick, and the current one stays.
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QCOMPARE(state.settingsPage(), SettingsPage::dictation);
    }

    void problemBadgeOnlyOnAdvanced_data()
    {
        QTest::addColumn<qint64>("problems");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << qint64(0) << "Advanced";
        QTest::newRow("one") << qint64(1) << "Advanced, 1 problem";
        QTest::newRow("three") << qint64(3) << "Advanced, 3 problems";
    }

    void problemBadgeOnlyOnAdvanced()
    {
        QFETCH(qint64, problems);
        QFETCH(QString, name);
        AppState state;
        SettingsView view(state);
        // Set after the view is built, so the badge has to follow a change and not just a starting
        // value.
        state.setProblems(problems);
        settle();
        for (SettingsPage page : SettingsPages::allCases()) {
            SettingsSidebarRow* row = view.row(page);
            const bool advanced = page == SettingsPage::advanced;
            // The other rows keep a count of 0 and hide their badge, and their spoken name is the
            // plain title.
            QCOMPARE(row->badge(), advanced ? problems : 0);
            QCOMPARE(row->showsBadge(), advanced && problems >= 1);
            QCOMPARE(accessibleName(row), advanced ? name : SettingsPages::title(page));
        }
    }

    void fieldChangesKeepTheSections()
    {
        AppState state;
        SettingsView view(state);
        // The pointers are kept to compare identity: a section that was rebuilt would be a
        // different widget.
        QWidget* general = view.section(SettingsSection::general);
        QWidget* sounds = view.section(SettingsSection::sounds);
        QVERIFY(general && sounds);
        state.setLaunchAtLogin(true);
        state.setSoundsOn(false);
        state.setProblems(2);
        settle();
        QCOMPARE(view.section(SettingsSection::general), general);
        QCOMPARE(view.section(SettingsSection::sounds), sounds);

        // Only another page makes the page afresh.
        state.setSettingsPage(SettingsPage::about);
        settle();
        QVERIFY(view.section(SettingsSection::about));
        QVERIFY(!view.section(SettingsSection::general));
        state.setSettingsPage(SettingsPage::general);
        settle();
        // Only checked for being there. The old pointer belongs to a widget that went with its
        // page, and a new one could even get the same address.
        QVERIFY(view.section(SettingsSection::general) != nullptr);
    }

    void sectionsComeAndGoInPlace()
    {
        using S = SettingsSection;
        AppState state;
        state.setSettingsPage(SettingsPage::advanced);
        state.setBackupAvailable(true);
        SettingsView view(state, standIn);
        QCOMPARE(sectionsOnPage(view), (QList<S>{S::voiceModel, S::storage, S::backup, S::diagnostics}));
        QWidget* page = view.pageContent();
        QWidget* diagnostics = view.section(S::diagnostics);
        QWidget* storage = view.section(S::storage);

        // Both changes come before one settle(), so diagnostics moves to the top and the backup
        // goes before the page is looked at again.
        state.setProblems(2);
        state.setBackupAvailable(false);
        settle();
        QCOMPARE(sectionsOnPage(view), (QList<S>{S::diagnostics, S::voiceModel, S::storage}));
        // The same page and the same sections, moved; only the backup went.
        QCOMPARE(view.pageContent(), page);
        QCOMPARE(view.section(S::diagnostics), diagnostics);
        QCOMPARE(view.section(S::storage), storage);
        QVERIFY(!view.section(S::backup));

        state.setSettingsPage(SettingsPage::dictation);
        // The microphone alone isn't enough. The permissions stay until accessibility is allowed
        // too, a few lines down.
        state.setMicAllowed(true);
        settle();
        QVERIFY(sectionsOnPage(view).contains(S::permissions));
        QWidget* shortcuts = view.section(S::dictationShortcuts);
        state.setAccessibilityAllowed(true);
        settle();
        QVERIFY(!sectionsOnPage(view).contains(S::permissions));
        QCOMPARE(view.section(S::dictationShortcuts), shortcuts);
    }

    // A page's own shortcut lives with its page: the same keys on two pages
    // reach only the page in view.
    void pageShortcutsOnlyWhileTheirPageShows()
    {
        AppState state;
        QStringList fired;
        // The lambda refers to the list, which is declared before the view and so outlives it.
        auto withShortcut = [&fired](SettingsSection section, AppState& s) -> QWidget* {
            QWidget* widget = standIn(section, s);
            if (section == SettingsSection::general || section == SettingsSection::about) {
                // The shortcut is a child of the section and goes when the section does. If two
                // with the same keys were active at once, Qt would report them as ambiguous and
                // activated would not fire.
                auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), widget);
                QObject::connect(shortcut, &QShortcut::activated, [&fired, section] {
                    fired << (section == SettingsSection::general ? QStringLiteral("general") : QStringLiteral("about"));
                });
            }
            return widget;
        };
        SettingsView view(state, withShortcut);
        view.show();
        // Shortcuts like these work only in the active window, so the test waits for that before
        // it sends a key.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        state.setSettingsPage(SettingsPage::about);
        settle();
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        state.setSettingsPage(SettingsPage::clipboard);
        settle();
        // Clipboard has no such shortcut, so the third press must add nothing to the list.
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(fired, (QStringList{"general", "about"}));
    }

    void pagesToComeShowTheirTitle()
    {
        AppState state;
        // A whole page whose view isn't made yet.
        SettingsView view(state, [](SettingsSection, AppState&) -> QWidget* { return nullptr; });
        state.setSettingsPage(SettingsPage::styles);
        settle();
        auto* page = qobject_cast<DivuSettingsPage*>(view.pageContent());
        QVERIFY(page);
        QCOMPARE(page->titleText()->text(), QStringLiteral("Styles"));
        QVERIFY(page->sections().isEmpty());
    }

    void accountPageIsEmptyWithoutAnAccount()
    {
        useEdition(false);
        AppState state;
        SettingsView view(state);
        state.setSettingsPage(SettingsPage::account);
        settle();
        // The page table lists nothing for Account here, so the content is a bare widget: no
        // frame, no title and no children.
        QVERIFY(!qobject_cast<DivuSettingsPage*>(view.pageContent()));
        QVERIFY(view.pageContent()->findChildren<QWidget*>().isEmpty());
    }

    void footNamesTheAppAndVersion()
    {
        AppState state;
        SettingsView view(state);
        QCOMPARE(view.footText()->text(), Edition::current().appName + QLatin1Char(' ') + state.version());
    }

    void renders_data()
    {
        QTest::addColumn<SettingsPage>("page");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("dark");
        // Each row carries a function that prepares its state. renders() calls it after this slot
        // has returned, which works because none of these lambdas captures a local.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("height");
        const Setup plain = [](AppState&) {};
        // A dictation page with a test running, a taken key and nothing allowed yet.
        const Setup testing = [](AppState& s) {
            InputLevels levels;
            // Every third block is loud: 0, 3, 6 and 9 get 0.3 and the other eight get 0.05, so
            // the meter has peaks to draw.
            for (int i = 0; i < 12; ++i)
                levels.add(QList<float>(512, i % 3 ? 0.05f : 0.3f));
            s.setMicLevels(levels);
            s.setMicDevice(QStringLiteral("Built-in Audio Analog Stereo"));
            s.setTakenShortcuts({DictationAction::stop});
            s.setDictationCount(12);
            s.setRecordingsSize(QStringLiteral("3.4 MB"));
        };
        const Setup linked = [](AppState& s) {
            s.setLinked(true);
            s.setStatus({QStringLiteral("Connected"), StatusLine::Tone::good});
            s.setPhoneLine(Edition::phone() + QStringLiteral(" · active now"));
            s.setServer(QStringLiteral("sync.example.org"));
            s.setClipCount(1204);
            s.setPinnedCount(3);
            s.setHistoryDiskSize(QStringLiteral("48.2 MB"));
            s.setAccessibilityAllowed(true);
        };
        // The built-in modes and every built-in style taken as a mode, each with its symbol.
        const Setup styles = [](AppState& s) {
            UserDefaults defaults{QString()};
            ModeStore store(defaults);
            // The store gets its styles through this function, so it is set before the loop turns
            // them into modes.
            store.profiles = [] { return AIProfiles::defaults(); };
            QList<PhoneProfileRow> rows;
            for (const AIProfile& style : AIProfiles::defaults()) {
                store.setProfile(style.id, true);
                rows.append({style.id, style.name, AIProfiles::symbol(style), true});
            }
            s.setModes(store.all());
            s.setPhoneProfiles(rows);
        };
        // The row names become file names, so the light or dark ending keeps the second round from
        // writing over the first.
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            // Rows with this height draw the whole window. A greater height draws the page by
            // itself at that height.
            const int standard = SettingsView::size.height();
            QTest::addRow("styles-%s", scheme) << SettingsPage::styles << "" << dark << styles << 1640;
            QTest::addRow("general-search-%s", scheme) << SettingsPage::general << "sound" << dark << plain << standard;
            QTest::addRow("about-search-%s", scheme) << SettingsPage::about << "version" << dark << plain << standard;
            QTest::addRow("about-no-match-%s", scheme) << SettingsPage::about << "dark mode" << dark << plain
                                                       << standard;
            QTest::addRow("dictation-%s", scheme) << SettingsPage::dictation << "" << dark << plain << 1700;
            QTest::addRow("dictation-testing-%s", scheme) << SettingsPage::dictation << "" << dark << testing << 1700;
            QTest::addRow("clipboard-not-linked-%s", scheme) << SettingsPage::clipboard << "" << dark << plain
                                                             << standard;
            QTest::addRow("clipboard-linked-%s", scheme) << SettingsPage::clipboard << "" << dark << linked
                                                         << standard;
            QTest::addRow("clipboard-linked-whole-%s", scheme) << SettingsPage::clipboard << "" << dark << linked
                                                               << 800;
        }
    }

    void renders()
    {
        QFETCH(SettingsPage, page);
        QFETCH(QString, query);
        QFETCH(bool, dark);
        QFETCH(Setup, setup);
        QFETCH(int, height);
        // Fixes how numbers are written, so the pictures don't depend on the machine's language.
        // It comes before any widget is made.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        AppState state;
        state.setProblems(2);
        setup(state);
        state.setSettingsPage(page);
        SettingsView view(state);
        view.searchField()->setText(query);
        // A long page is drawn whole, without the window around it; a page
        // that frames itself is its one section.
        std::unique_ptr<QWidget> whole;
        // The view above is built in either case, but a tall row doesn't draw it.
        if (height > SettingsView::size.height()) {
            // Asks the same table and facts that decide the sections in the window, so the page
            // drawn here has the same ones in the same order.
            const QList<SettingsSection> sections = SettingsPageTable::sections(page, SettingsPageFacts::of(state));
            if (SettingsPageTable::framed(page)) {
                auto* framed = new DivuSettingsPage(SettingsPages::title(page));
                for (SettingsSection section : sections)
                    framed->addSection(SettingsSections::make(section, state));
                // From here the pointer owns the frame. It is declared after the state, so the
                // page is deleted while the state still exists.
                whole.reset(framed);
            } else {
                whole.reset(SettingsSections::make(sections.value(0), state));
            }
        }
        const auto png = whole ? Snapshot::png(whole.get(), QSize(600, height), dark)
                               : Snapshot::png(&view, SettingsView::size, dark);
        QVERIFY(png && !png->isEmpty());
        // The pictures land in a folder next to the test program, and a new run replaces those
        // with the same names.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/settings-renders");
        QVERIFY(QDir().mkpath(folder));
        // The row's name is the file's name, as in styles-light.png.
        QFile file(folder + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
    }
};

QTEST_MAIN(TestSettingsView)
#include "TestSettingsView.moc"
