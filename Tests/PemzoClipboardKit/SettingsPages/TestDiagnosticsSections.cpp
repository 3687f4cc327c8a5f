// The diagnostics: each check's mark and fix button, the empty list, the
// microphone test while it has levels, the recent problems or their empty
// state, and the memory row's actions.

#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/DiagnosticsSections.h"
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"
#include "PemzoSyncCore/Edition.h"

#include <QShortcut>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// Qt's meta-type system has to know this type, because the "fix" column of checkRow_data stores it
// in a QVariant and QFETCH reads it back. It stands above the first use, as a template
// specialization must.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Handles the events already queued, without waiting for new ones. Tests that change AppState
// under a living view call it before looking, so that updates the view has queued are in place.
void settle() { QCoreApplication::processEvents(); }

// Derives both texts from the id, so a row's expected texts are known in advance: "model" gives
// "model title" and "model detail.". Without a fix the check holds nullopt, for which a row must
// show no button.
DiagnosticCheck check(const QString& id, bool ok, const std::optional<QString>& fix = std::nullopt)
{
    return {id, id + QStringLiteral(" title"), id + QStringLiteral(" detail."), ok, fix};
}

} // namespace

class TestDiagnosticsSections : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // recentProblems and memoryAndLogs build expected texts from Edition::current().appName.
    // Fixing the edition keeps that name the same throughout the run; cleanupTestCase clears it
    // afterwards.
    void initTestCase() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void checkRow_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::optional<QString>>("fix");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("markName");
        QTest::addColumn<int>("kind"); // -1: no button
        const int primary = int(DivuButton::Kind::primary);
        const int secondary = int(DivuButton::Kind::secondary);
        // The mark and its name follow ok alone, and whether there is a button follows fix alone.
        // Where there is one, its kind follows ok: "Test" on a passing check is secondary,
        // "Repair" on a failing one primary.
        QTest::newRow("passing with a fix") << true << std::optional<QString>(QStringLiteral("Test"))
                                            << "checkmark.circle.fill" << "OK" << secondary;
        QTest::newRow("passing without a fix") << true << std::optional<QString>() << "checkmark.circle.fill" << "OK"
                                               << -1;
        QTest::newRow("failing with a fix") << false << std::optional<QString>(QStringLiteral("Repair"))
                                            << "exclamationmark.triangle.fill" << "Problem" << primary;
        QTest::newRow("failing without a fix") << false << std::optional<QString>()
                                               << "exclamationmark.triangle.fill" << "Problem" << -1;
    }

    void checkRow()
    {
        QFETCH(bool, ok);
        QFETCH(std::optional<QString>, fix);
        QFETCH(QString, mark);
        QFETCH(QString, markName);
        QFETCH(int, kind);
        AppState state;
        RecordingActions recorder(state);
        // Set before the view exists, so the row has to come from the constructor and no settle()
        // is needed.
        state.setChecks({check(QStringLiteral("model"), ok, fix)});
        DiagnosticsSections view(state);
        QCOMPARE(view.checkRows().size(), 1);
        DiagnosticCheckRow* row = view.checkRows().first();
        QCOMPARE(row->mark()->name(), mark);
        QCOMPARE(row->mark()->accessibleName(), markName);
        QCOMPARE(row->mark()->parentWidget(), row);
        QCOMPARE(row->titleText()->text(), QStringLiteral("model title"));
        QCOMPARE(row->detailText()->text(), QStringLiteral("model detail."));
        // The child search also catches a button that exists while fixButton() returns null.
        // Returning here keeps *fix below from being read while it is empty.
        if (kind < 0) {
            QVERIFY(!row->fixButton());
            QVERIFY(row->findChildren<DivuButton*>().isEmpty());
            return;
        }
        QVERIFY(row->fixButton());
        QCOMPARE(row->fixButton()->text(), *fix);
        QCOMPARE(int(row->fixButton()->kind()), kind);
        QVERIFY(row->fixButton()->isSmall());
        row->fixButton()->click();
        // The view is given only the state, so the click reaches the recorder through it. The call
        // must carry the check's id, "model", and neither its title nor the label on the button.
        QCOMPARE(recorder.calls(), (QList<RecordedCall>{{"fixCheck", {QStringLiteral("model")}}}));
    }

    void checksInOrder()
    {
        AppState state;
        RecordingActions recorder(state);
        // Passing and failing checks are mixed and one has no fix, so a view that sorted by result
        // or dropped rows without a button would give another list.
        const QList<DiagnosticCheck> checks{check(QStringLiteral("mic"), true, QStringLiteral("Test")),
                                            check(QStringLiteral("keys"), false, QStringLiteral("Shortcuts…")),
                                            check(QStringLiteral("memory"), true)};
        state.setChecks(checks);
        DiagnosticsSections view(state);
        QList<DiagnosticCheck> shown;
        for (DiagnosticCheckRow* row : view.checkRows())
            shown << row->check();
        QCOMPARE(shown, checks);
        QCOMPARE(view.checksSection()->card()->rows().size(), 3);
        view.checkRows().at(1)->fixButton()->click();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"fixCheck", {QStringLiteral("keys")}}}));

        // The same list again leaves the rows as they are; a new one replaces them.
        DiagnosticCheckRow* first = view.checkRows().first();
        // The empty list lies between two equal ones, and no events run until both are set. The
        // view has to compare with the list as it stands when it updates: rebuilding at each
        // change would replace the first row, which the pointer comparison is there to notice.
        state.setChecks({});
        state.setChecks(checks);
        settle();
        QCOMPARE(view.checkRows().first(), first);
        state.setChecks({check(QStringLiteral("sync"), false, QStringLiteral("Link…"))});
        settle();
        QCOMPARE(view.checkRows().size(), 1);
        QCOMPARE(view.checksSection()->card()->rows().size(), 1);
        QCOMPARE(view.checkRows().first()->titleText()->text(), QStringLiteral("sync title"));
    }

    void noChecks()
    {
        AppState state;
        RecordingActions recorder(state);
        DiagnosticsSections view(state);
        view.resize(600, 800);
        // isVisible() below is true only when the widget and its ancestors up to the window are
        // shown, so this page is really shown. Tests that ask isVisibleTo(&view) can leave theirs
        // hidden.
        view.show();
        QCOMPARE(view.checksSection()->titleText()->text(), QStringLiteral("Diagnostics"));
        QVERIFY(view.checkRows().isEmpty());
        DivuButton* again = view.checkAgainButton();
        QCOMPARE(view.checksSection()->accessory(), again);
        QVERIFY(again->isVisible());
        QCOMPARE(again->text(), QStringLiteral("Check Again"));
        QCOMPARE(again->symbol(), QStringLiteral("arrow.clockwise"));
        QCOMPARE(again->kind(), DivuButton::Kind::secondary);
        QVERIFY(again->isSmall());
        QCOMPARE(view.checkAgainShortcut()->key(), QKeySequence(Qt::CTRL | Qt::Key_R));
        again->click();
        QCOMPARE(recorder.names(), QStringList{"runChecks"});
    }

    void longTexts()
    {
        const QString longText = QStringLiteral(
            "Polishing with Groq (llama-3.3-70b-versatile), then this computer (Gemma 4 E4B). Style in use: Email. "
            "The quick brown fox jumps over the lazy dog, again and again, until the line has to wrap several times.");
        AppState state;
        // One text goes to both a check and a problem, because the two treat length differently:
        // the detail grows as tall as it needs, while the problem stops at problemLines.
        state.setChecks({{QStringLiteral("polish"), QStringLiteral("Polishing"), longText, true, std::nullopt}});
        state.setLastErrors({QStringLiteral("09:15:02  voice: ") + longText});
        DiagnosticsSections view(state);
        const int narrow = 180;
        DivuText* detail = view.checkRows().first()->detailText();
        const QStringList detailLines = detail->linesAt(narrow);
        // More than two lines are required first, or the comparisons below could pass on a text
        // that never wrapped. On failure the message prints the real count.
        QVERIFY2(detailLines.size() > 2, qPrintable(QString::number(detailLines.size())));
        // Every word is there: the detail is never cut.
        QCOMPARE(detailLines.join(QLatin1Char(' ')).simplified(), longText.simplified());
        // The height must hold every line at the font's own height, with one pixel of slack: five
        // lines of 16 pixels would need at least 79.
        QVERIFY(detail->heightForWidth(narrow) >= detailLines.size() * QFontMetrics(detail->textFont()).height() - 1);

        QCOMPARE(view.problemTexts().size(), 1);
        DivuText* problem = view.problemTexts().first();
        QCOMPARE(problem->linesAt(narrow).size(), DiagnosticsSections::problemLines);
        QCOMPARE(problem->textFont().styleHint(), QFont::Monospace);
        QCOMPARE(problem->textFont().pointSizeF(), DivuFont::system(11.5).pointSizeF());
    }

    void recentProblems()
    {
        AppState state;
        DiagnosticsSections view(state);
        QCOMPARE(view.problemsSection()->titleText()->text(), QStringLiteral("Recent problems"));
        // The cast gives null if another kind of widget stands here, and QVERIFY then leaves the
        // test before the pointer is used. The same pointer is read again after problems come and
        // go, so the view has to hide and show this one widget rather than replace it.
        auto* empty = qobject_cast<DivuEmptyState*>(view.emptyState());
        QVERIFY(empty);
        QVERIFY(empty->isVisibleTo(&view));
        QCOMPARE(empty->titleText()->text(), QStringLiteral("No problems"));
        QCOMPARE(empty->messageText()->text(),
                 QStringLiteral("Nothing has gone wrong since ") + Edition::current().appName
                     + QStringLiteral(" started."));
        QVERIFY(!empty->action());
        QVERIFY(view.problemTexts().isEmpty());

        const QStringList lines{QStringLiteral("09:15:02  sync: The server is unreachable."),
                                QStringLiteral("09:14:40  voice: The microphone stopped."),
                                QStringLiteral("09:14:40  voice: The microphone stopped.")};
        state.setLastErrors(lines);
        settle();
        QVERIFY(!empty->isVisibleTo(&view));
        QStringList shown;
        for (DivuText* text : view.problemTexts())
            shown << text->text();
        // In the given order, the same line twice kept twice.
        QCOMPARE(shown, lines);

        state.setLastErrors({});
        settle();
        QVERIFY(empty->isVisibleTo(&view));
        QVERIFY(view.problemTexts().isEmpty());
    }

    void microphoneTest_data()
    {
        QTest::addColumn<int>("clipped");
        QTest::addColumn<bool>("red");
        QTest::newRow("clean") << 0 << false;
        QTest::newRow("one clipped window") << 1 << true;
        QTest::newRow("many clipped") << 40 << true;
    }

    void microphoneTest()
    {
        QFETCH(int, clipped);
        QFETCH(bool, red);
        AppState state;
        DiagnosticsSections view(state);
        QVERIFY(!view.micTestSection()->isVisibleTo(&view));

        // A test starts with fresh levels, then they fill.
        state.setMicLevels(InputLevels{});
        settle();
        QVERIFY(view.micTestSection()->isVisibleTo(&view));
        QCOMPARE(view.micTestSection()->titleText()->text(), QStringLiteral("Microphone test"));
        QCOMPARE(view.verdictText()->text(), QStringLiteral("Listening…"));
        const InputLevels levels = heard(clipped);
        state.setMicLevels(levels);
        settle();
        QCOMPARE(view.meter()->levels(), levels);
        // The expected verdict comes from the levels themselves, so its wording isn't fixed here.
        // The colour is: one clipped window is already enough for hot.
        QCOMPARE(view.verdictText()->text(), levels.verdict());
        QCOMPARE(view.verdictText()->color(), red ? DivuPalette::hot() : DivuPalette::muted());

        // The test ends: its result stays, and the page opened again shows it.
        state.setMicLevels(std::nullopt);
        settle();
        QVERIFY(view.micTestSection()->isVisibleTo(&view));
        QCOMPARE(view.verdictText()->text(), levels.verdict());
        // This second view shares only the state with the first, so AppState must keep the
        // finished test's levels even though they were last set to nullopt.
        DiagnosticsSections reopened(state);
        QVERIFY(reopened.micTestSection()->isVisibleTo(&reopened));
        QCOMPARE(reopened.meter()->levels(), levels);
    }

    // "Test" with no input device, or one that won't open: the section says why.
    void aTestThatCouldntRunSaysWhy()
    {
        AppState state;
        // Leaves a finished result in the state before the view is built, so the message set below
        // has an old meter to displace.
        state.setMicLevels(heard(0));
        state.setMicLevels(std::nullopt);
        DiagnosticsSections view(state);
        state.setMicTestVerdict(QStringLiteral("No microphone"));
        settle();
        QVERIFY(view.micTestSection()->isVisibleTo(&view));
        QVERIFY(!view.meter()->isVisibleTo(&view));
        QCOMPARE(view.verdictText()->text(), QStringLiteral("No microphone"));
        QCOMPARE(view.verdictText()->color(), DivuPalette::hot());

        // A test that runs takes its place with its levels.
        state.setMicTestVerdict(std::nullopt);
        const InputLevels levels = heard(0);
        state.setMicLevels(levels);
        settle();
        QVERIFY(view.meter()->isVisibleTo(&view));
        QCOMPARE(view.verdictText()->text(), levels.verdict());
    }

    void memoryAndLogs()
    {
        AppState state;
        RecordingActions recorder(state);
        // Set once before the view is built and again below while it lives, which covers both ways
        // the figure reaches the row.
        state.setMemoryText(QStringLiteral("412.3 MB"));
        DiagnosticsSections view(state);
        QCOMPARE(view.memorySection()->titleText()->text(), QStringLiteral("Memory and logs"));
        QCOMPARE(view.memorySection()->infoButton()->text(),
                 QStringLiteral("Logs say what ") + Edition::current().appName
                     + QStringLiteral(" did and when, never what you copied or said."));
        QCOMPARE(view.memoryText()->text(), QStringLiteral("412.3 MB"));
        QCOMPARE(view.freeMemoryButton()->text(), QStringLiteral("Free Memory"));
        QCOMPARE(view.exportLogsButton()->text(), QStringLiteral("Export Logs…"));
        view.freeMemoryButton()->click();
        view.exportLogsButton()->click();
        QCOMPARE(recorder.names(), (QStringList{"freeMemory", "exportLogs"}));

        state.setMemoryText(QStringLiteral("1.2 GB"));
        settle();
        QCOMPARE(view.memoryText()->text(), QStringLiteral("1.2 GB"));
    }
};

// QTEST_MAIN supplies a main() with the application object that widgets need. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDiagnosticsSections)
#include "TestDiagnosticsSections.moc"
