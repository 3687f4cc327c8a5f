/*
 * Builds a voice model row from a state value and checks what it shows: which button, whether the
 * status and the progress bar appear, whether the tile is lit, and the texts and colours. A table
 * pairs each state with the expected parts, and one test function reads every row of it. A second
 * test keeps a single row alive and moves it from nothing yet through downloading to ready with
 * setState, clicking the offered button at both ends to see that the matching callback runs. The
 * row is laid out through the shared picture helper before it is inspected or clicked.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

#include <QAccessible>
#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {
// The button a state is expected to offer. One value instead of two flags means a table row can't
// ask for both buttons at once; none expects both to be hidden.
enum class Button { none, check, download };
}

// Both types travel through the test table as QVariant values, which needs them registered with
// Qt's meta-type system.
Q_DECLARE_METATYPE(DivuVoiceModelState)
Q_DECLARE_METATYPE(Button)

class TestDivuVoiceModelRow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void states_data()
    {
        QTest::addColumn<DivuVoiceModelState>("state");
        QTest::addColumn<Button>("button");
        QTest::addColumn<bool>("statusShown");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<bool>("lit");
        const QString name = QStringLiteral("Voice model");
        const QString detail = QStringLiteral("About 600 MB");
        // Stands for a missing gain or a missing status. The typed optional is reused in the rows,
        // while the missing fraction is written as std::nullopt.
        const auto none = std::optional<QString>();
        QTest::newRow("nothing yet offers a download") << DivuVoiceModelState{false, false, name, none, detail, none, std::nullopt, false} << Button::download << false << false << false;
        // Only this row has a fraction, and only here is the bar expected. A status without a
        // fraction, as in the next row, shows the text alone.
        QTest::newRow("downloading with a fraction") << DivuVoiceModelState{false, false, name, none, detail, QStringLiteral("Downloading…"), 0.4, false} << Button::none << true << true << false;
        QTest::newRow("downloading without a fraction") << DivuVoiceModelState{false, false, name, none, detail, QStringLiteral("Unpacking…"), std::nullopt, false} << Button::none << true << false << false;
        QTest::newRow("ready") << DivuVoiceModelState{true, false, name, none, detail, none, std::nullopt, false} << Button::check << false << false << true;
        QTest::newRow("ready with a status") << DivuVoiceModelState{true, false, name, none, detail, QStringLiteral("Checking…"), std::nullopt, false} << Button::check << true << false << true;
        // A tuned version offers the check even though it isn't ready, but the tile stays unlit:
        // the button and the light follow different conditions. This is also the only row with a
        // gain to show.
        QTest::newRow("a tuned version, not ready") << DivuVoiceModelState{false, true, name, QStringLiteral("+12%"), detail, none, std::nullopt, false} << Button::check << false << false << false;
        // No download runs any more: another can be asked for.
        QTest::newRow("failed") << DivuVoiceModelState{false, false, name, none, detail, QStringLiteral("The download failed."), std::nullopt, true} << Button::download << true << false << false;
    }

    void states()
    {
        QFETCH(DivuVoiceModelState, state);
        QFETCH(Button, button);
        QFETCH(bool, statusShown);
        QFETCH(bool, barShown);
        QFETCH(bool, lit);
        DivuMotion::setReduceMotion(true);
        DivuVoiceModelRow row(state);
        picture(&row, false, {420, 90});
        // isVisibleTo asks whether the button would show if the row did, so the answer doesn't
        // depend on the row being open on screen.
        QCOMPARE(row.checkButton()->isVisibleTo(&row), button == Button::check);
        QCOMPARE(row.downloadButton()->isVisibleTo(&row), button == Button::download);
        QCOMPARE(row.checkButton()->text(), QStringLiteral("Check Now"));
        QCOMPARE(row.downloadButton()->text(), QStringLiteral("Download…"));
        QCOMPARE(row.downloadButton()->kind(), DivuButton::Kind::primary);
        QVERIFY(!row.downloadButton()->isSmall());
        QCOMPARE(row.statusBlock()->isVisibleTo(&row), statusShown);
        QCOMPARE(row.progressBar()->isVisibleTo(&row), barShown);
        QCOMPARE(row.tile()->isLit(), lit);
        QCOMPARE(row.tile()->symbol(), QStringLiteral("waveform"));
        QCOMPARE(row.tile()->side(), 34.0);
        QCOMPARE(row.modelText()->text(), state.model);
        QCOMPARE(row.gainText()->isVisibleTo(&row), state.gain.has_value());
        QCOMPARE(row.gainText()->color(), DivuPalette::good());
        QCOMPARE(row.detailText()->text(), state.detail);
        if (statusShown) {
            // The status is dereferenced, so a table row that sets statusShown must also carry a
            // status. The same holds for barShown and the progress below.
            QCOMPARE(row.statusText()->text(), *state.status);
            // The text of a failed state is coloured differently, so the failed flag matters even
            // where the status text is the same.
            QCOMPARE(row.statusText()->color(), state.failed ? DivuPalette::hot() : DivuPalette::muted());
        }
        if (barShown) {
            QCOMPARE(row.progressBar()->value(), *state.progress);
            QCOMPARE(row.progressBar()->barHeight(), 5.0);
            // The bar shows no words, so its accessible name is read through the interface that
            // assistive tools use.
            QCOMPARE(QAccessible::queryAccessibleInterface(row.progressBar())->text(QAccessible::Name), QStringLiteral("Voice model download"));
        }
        DivuMotion::setReduceMotion(false);
    }

    void buttonsCallTheActions()
    {
        int checks = 0;
        int downloads = 0;
        DivuVoiceModelRow row({false, false, QStringLiteral("Voice model"), std::nullopt, QString(), std::nullopt, std::nullopt, false});
        // The callbacks capture the counters by reference; these are declared before the row and
        // so outlive it.
        row.onCheck = [&] { ++checks; };
        row.onDownload = [&] { ++downloads; };
        picture(&row, false, {420, 60});
        DivuButton* download = row.downloadButton();
        // Clicks the middle of the button, which has a real size only after the row was laid out
        // by the call above.
        QTest::mouseClick(download, Qt::LeftButton, {}, download->rect().center());
        QCOMPARE(downloads, 1);
        // Once a download runs its status shows and the button goes away.
        row.setState({false, false, QStringLiteral("Voice model"), std::nullopt, QString(), QStringLiteral("Downloading…"), std::nullopt, false});
        picture(&row, false, {420, 80});
        // Checks the pointer taken before the state changed, so the row has to keep and hide its
        // button rather than delete it.
        QVERIFY(!download->isVisibleTo(&row));
        QVERIFY(row.statusBlock()->isVisibleTo(&row));
        row.setState({true, false, QStringLiteral("Voice model"), std::nullopt, QString(), std::nullopt, std::nullopt, false});
        picture(&row, false, {420, 60});
        DivuButton* check = row.checkButton();
        QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
        QCOMPARE(checks, 1);
        // The download count is still 1, so the second click reached the check callback alone.
        QCOMPARE(downloads, 1);
    }
};

QTEST_MAIN(TestDivuVoiceModelRow)
#include "TestDivuVoiceModelRow.moc"
