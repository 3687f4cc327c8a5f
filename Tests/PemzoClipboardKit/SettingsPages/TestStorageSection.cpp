// Storage: the sizes and counts as shown, when each clean-up is offered, and
// the three confirmations, which act only on "Clear" and always reset.

#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/StorageSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QAbstractButton>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Delivers pending events, so that rows and alerts have caught up before they are read.
void settle() { QCoreApplication::processEvents(); }

// Closes the open confirmation the way a row names.
void answer(QMessageBox* box, const QString& how)
{
    // "Escape" and "closed" are reserved words here; any other value is taken as the label of a
    // button, which must exist in the box because the result is used at once.
    if (how == QLatin1String("Escape"))
        QTest::keyClick(box, Qt::Key_Escape);
    else if (how == QLatin1String("closed"))
        box->close();
    else
        buttonOf(box, how)->click();
    // Callers compare the recorded calls and the section's flags right after this returns, so the
    // effects of the answer have to be delivered first.
    settle();
}

} // namespace

// Most tests fill an AppState, attach a RecordingActions to it and build a StorageSection over it.
// The section reads its values from the state, and what it asks for ends up in the recorder, so an
// empty call list proves that nothing was cleared. The state is declared first and therefore
// outlives both the recorder and the section.
class TestStorageSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The expected texts contain "1,204", so the grouping separator must not depend on the
        // machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Fixes the edition for the whole run, since the confirmation texts include
        // Edition::phone().
        Edition::setCurrentForTesting(Edition::personal());
    }
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void texts_data()
    {
        // The shown column is filled by calling the text functions here, while the table is built.
        // Qt Test runs initTestCase() before this, so the locale is already set. Plain literals in
        // the rows are read as UTF-8 and stored as QString, matching the column type.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("history, grouped") << StorageSection::historyText(1204, QStringLiteral("48.2 MB"))
                                          << "1,204 clips \u00B7 48.2 MB";
        QTest::newRow("history, empty") << StorageSection::historyText(0, QStringLiteral("Zero KB"))
                                        << "0 clips \u00B7 Zero KB";
        // The same number that the history row shows as "1,204" stays "1204" here; only the clip
        // and insights counts are grouped.
        QTest::newRow("dictations, not grouped") << StorageSection::dictationsText(1204, QStringLiteral("3.4 MB"))
                                                 << "1204 \u00B7 3.4 MB";
        // An empty size stands for no recordings and is replaced by words, so the row never ends
        // in a bare separator.
        QTest::newRow("dictations, no recordings") << StorageSection::dictationsText(12, QString())
                                                   << "12 \u00B7 no recordings";
        // The ready flag decides: a size is passed here as well, but it is not shown while the
        // model is missing.
        QTest::newRow("polish model missing") << StorageSection::polishModelText(false, QStringLiteral("5.15 GB"))
                                              << "Not downloaded";
        QTest::newRow("polish model ready") << StorageSection::polishModelText(true, QStringLiteral("5.15 GB"))
                                            << "5.15 GB";
        QTest::newRow("insights counted") << StorageSection::insightsText(1204)
                                          << "1,204 dictations counted, no words";
        QTest::newRow("insights empty") << StorageSection::insightsText(0) << "Nothing counted yet";
        QTest::newRow("info names the phone")
            << StorageSection::infoFor(QStringLiteral("iPhone")) << "Everything here is encrypted at rest except the "
                                                                    "models. Your iPhone and the cloud keep their own "
                                                                    "copies of clips.";
        QTest::newRow("history message") << StorageSection::historyMessage(QStringLiteral("phone"))
                                         << "Every clip except pinned ones is removed from this computer. Your phone "
                                            "and the cloud keep theirs.";
    }

    void texts()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    void rowsFollowTheState()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setClipCount(1204);
        state.setHistoryDiskSize(QStringLiteral("48.2 MB"));
        state.setDictationCount(12);
        state.setVoiceModelsSize(QStringLiteral("681 MB"));
        state.setLocalModelReady(false);
        state.setInsightsCount(1204);
        // Built after the setters above, so the first group of checks covers the values read at
        // construction. The setters further down run with the section alive and cover the updates.
        StorageSection section(state);
        QCOMPARE(section.titleText()->text(), QStringLiteral("Storage"));
        QCOMPARE(StorageSection::valueOf(section.historyRow()), QStringLiteral("1,204 clips \u00B7 48.2 MB"));
        // No recordings size has been set yet, which gives the same wording as an empty size in
        // texts_data().
        QCOMPARE(StorageSection::valueOf(section.dictationsRow()), QStringLiteral("12 \u00B7 no recordings"));
        QCOMPARE(StorageSection::valueOf(section.voiceModelsRow()), QStringLiteral("681 MB"));
        QCOMPARE(section.polishModelRow()->labelText()->text(), QStringLiteral("This computer's polish model"));
        QCOMPARE(StorageSection::valueOf(section.polishModelRow()), QStringLiteral("Not downloaded"));
        QCOMPARE(section.insightsLine()->text(), QStringLiteral("1,204 dictations counted, no words"));

        state.setRecordingsSize(QStringLiteral("3.4 MB"));
        state.setLocalModelReady(true);
        state.setLocalModelSize(QStringLiteral("5.15 GB"));
        state.setInsightsCount(0);
        // The updated rows are read after pending events have run, so the section may refresh
        // either at once or through a posted event.
        settle();
        QCOMPARE(StorageSection::valueOf(section.dictationsRow()), QStringLiteral("12 \u00B7 3.4 MB"));
        QCOMPARE(StorageSection::valueOf(section.polishModelRow()), QStringLiteral("5.15 GB"));
        QCOMPARE(section.insightsLine()->text(), QStringLiteral("Nothing counted yet"));
        // Showing the state asks for nothing.
        QVERIFY(recorder.calls().isEmpty());
    }

    void buttons()
    {
        AppState state;
        StorageSection section(state);
        for (DivuButton* b : {section.clearImagesButton(), section.clearHistoryButton(), section.clearInsightsButton()})
            QCOMPARE(b->kind(), DivuButton::Kind::destructive);
        QCOMPARE(section.clearImagesButton()->text(), QStringLiteral("Clear Images\u2026"));
        QCOMPARE(section.clearHistoryButton()->text(), QStringLiteral("Clear History\u2026"));
        QCOMPARE(section.clearInsightsButton()->text(), QStringLiteral("Clear\u2026"));
        // The visible label is shortened to "Clear…", so the accessible name has to say what would
        // be cleared.
        QCOMPARE(section.clearInsightsButton()->accessibleName(), QStringLiteral("Clear Insights\u2026"));
        QStringList items;
        for (QAction* action : section.clearImagesMenu()->actions())
            items << action->text();
        // The order matters beyond looks: clearingImages() triggers these items by index, 0 for a
        // week up to 3 for a year.
        QCOMPARE(items, (QStringList{"Older than a week", "Older than a month", "Older than 3 months",
                                     "Older than a year"}));
    }

    void offered_data()
    {
        // The counts are qint64, so each value in the rows is wrapped explicitly; a plain int
        // would not match the column type.
        QTest::addColumn<qint64>("images");
        QTest::addColumn<qint64>("clips");
        QTest::addColumn<qint64>("pinned");
        QTest::addColumn<qint64>("insights");
        QTest::addColumn<bool>("imagesOn");
        QTest::addColumn<bool>("historyOn");
        QTest::addColumn<bool>("insightsOn");
        // Clear History depends on clips that are not pinned: 10 - 2 leaves 8 to remove, so it is
        // offered.
        QTest::newRow("everything") << qint64(3) << qint64(10) << qint64(2) << qint64(5) << true << true << true;
        QTest::newRow("no images") << qint64(0) << qint64(10) << qint64(2) << qint64(5) << false << true << true;
        // 4 clips less 4 pinned leaves nothing to remove, so history is off although clips exist.
        // Images are judged by their own count of 1 and stay on.
        QTest::newRow("all clips pinned") << qint64(1) << qint64(4) << qint64(4) << qint64(5) << true << false << true;
        QTest::newRow("no clips") << qint64(0) << qint64(0) << qint64(0) << qint64(5) << false << false << true;
        QTest::newRow("no insights") << qint64(3) << qint64(10) << qint64(0) << qint64(0) << true << true << false;
    }

    void offered()
    {
        QFETCH(qint64, images);
        QFETCH(qint64, clips);
        QFETCH(qint64, pinned);
        QFETCH(qint64, insights);
        QFETCH(bool, imagesOn);
        QFETCH(bool, historyOn);
        QFETCH(bool, insightsOn);
        AppState state;
        RecordingActions recorder(state);
        state.setImageCount(images);
        state.setClipCount(clips);
        state.setPinnedCount(pinned);
        state.setInsightsCount(insights);
        StorageSection section(state);
        section.resize(600, 400);
        section.show();
        // Each button is checked twice, first through its enabled flag and then by clicking it and
        // looking at what opened.
        QCOMPARE(section.clearImagesButton()->isEnabled(), imagesOn);
        QCOMPARE(section.clearHistoryButton()->isEnabled(), historyOn);
        QCOMPARE(section.clearInsightsButton()->isEnabled(), insightsOn);
        // A disabled button opens nothing.
        section.clearImagesButton()->click();
        QCOMPARE(section.clearImagesMenu()->isVisible(), imagesOn);
        // Closed again so that the menu is not left open while the confirmations are tried.
        section.clearImagesMenu()->hide();
        section.clearHistoryButton()->click();
        // The alert and the confirmClear() flag have to agree: both are set when the button is
        // enabled, and neither when it is not.
        QCOMPARE(section.alert() != nullptr, historyOn);
        QCOMPARE(section.confirmClear(), historyOn);
        // The alert is cancelled before the next button is clicked, so that the history box cannot
        // be mistaken for the insights one.
        if (section.alert())
            answer(section.alert(), QStringLiteral("Cancel"));
        section.clearInsightsButton()->click();
        QCOMPARE(section.confirmInsights(), insightsOn);
        if (section.alert())
            answer(section.alert(), QStringLiteral("Cancel"));
        // Opening the menu and cancelling both confirmations must leave no request behind.
        QVERIFY(recorder.calls().isEmpty());
    }

    void clearingImages_data()
    {
        // The item column is an index into the menu, and -1 means the age is handed to
        // pickImageAge() directly. The label is the phrase expected in the message, and clears
        // tells whether a request should follow.
        QTest::addColumn<int>("item");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("clears");
        // Traced through: item 2 sets the pending age to 90, the message says "more than 3 months
        // ago", and Clear records clearImages with 90.
        QTest::newRow("3 months, Clear") << 2 << qint64(90) << "Clear" << "3 months" << true;
        QTest::newRow("a week, Clear") << 0 << qint64(7) << "Clear" << "a week" << true;
        QTest::newRow("a year, Cancel") << 3 << qint64(365) << "Cancel" << "a year" << false;
        QTest::newRow("a month, Escape") << 1 << qint64(30) << "Escape" << "a month" << false;
        QTest::newRow("a month, closed") << 1 << qint64(30) << "closed" << "a month" << false;
        // Days no item offers.
        QTest::newRow("45 days, Clear") << -1 << qint64(45) << "Clear" << "that long" << true;
        QTest::newRow("45 days, Cancel") << -1 << qint64(45) << "Cancel" << "that long" << false;
    }

    void clearingImages()
    {
        QFETCH(int, item);
        QFETCH(qint64, days);
        QFETCH(QString, how);
        QFETCH(QString, label);
        QFETCH(bool, clears);
        AppState state;
        RecordingActions recorder(state);
        state.setImageCount(4);
        StorageSection section(state);
        QVERIFY(!section.clearImagesDays());
        // trigger() fires the action without opening the menu, so this path tests the wiring from
        // each item to its number of days.
        if (item >= 0)
            section.clearImagesMenu()->actions().at(item)->trigger();
        else
            section.pickImageAge(days);
        // The age is held here while the question is open, and has to be empty again once it is
        // answered.
        QCOMPARE(section.clearImagesDays(), std::optional<qint64>(days));
        QMessageBox* box = section.alert();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Clear older images?"));
        QCOMPARE(box->informativeText(), QStringLiteral("Images last used more than ") + label
                                             + QStringLiteral(" ago are removed from this computer, except pinned "
                                                              "ones. Your ")
                                             + Edition::phone() + QStringLiteral(" and the cloud keep theirs."));
        QCOMPARE(box->buttonRole(buttonOf(box, QStringLiteral("Clear"))), QMessageBox::DestructiveRole);
        // Picking an age only asks the question; the request may not go out before the answer.
        QVERIFY(recorder.calls().isEmpty());
        answer(box, how);
        // Stays empty for Cancel, Escape and closing. For Clear it holds one call, whose argument
        // is a qint64 in a QVariant to match what the recorder stores.
        QList<RecordedCall> calls;
        if (clears)
            calls.append({QStringLiteral("clearImages"), {QVariant::fromValue(days)}});
        QCOMPARE(recorder.calls(), calls);
        // Checked for every answer, since a leftover age or alert would mean the question was
        // still pending.
        QVERIFY(!section.clearImagesDays());
        QVERIFY(!section.alert());
    }

    void confirmations_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("how");
        // An empty list means that the answer must produce no request at all.
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("history, Clear") << "history" << "Clear" << QStringList{"clearHistory"};
        QTest::newRow("history, Cancel") << "history" << "Cancel" << QStringList{};
        QTest::newRow("history, Escape") << "history" << "Escape" << QStringList{};
        QTest::newRow("insights, Clear") << "insights" << "Clear" << QStringList{"clearInsights"};
        QTest::newRow("insights, Cancel") << "insights" << "Cancel" << QStringList{};
        QTest::newRow("insights, closed") << "insights" << "closed" << QStringList{};
    }

    void confirmations()
    {
        QFETCH(QString, which);
        QFETCH(QString, how);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        // Both counts are above zero and no clip is pinned, so both buttons are enabled and their
        // clicks take effect.
        state.setClipCount(10);
        state.setInsightsCount(10);
        StorageSection section(state);
        const bool history = which == QLatin1String("history");
        (history ? section.clearHistoryButton() : section.clearInsightsButton())->click();
        // Exactly one of the two flags may be set, so a button wired to the other question fails
        // here.
        QCOMPARE(section.confirmClear(), history);
        QCOMPARE(section.confirmInsights(), !history);
        QMessageBox* box = section.alert();
        QVERIFY(box);
        QCOMPARE(box->text(), history ? QStringLiteral("Clear history on this computer?")
                                      : QStringLiteral("Clear Insights?"));
        QCOMPARE(box->informativeText(),
                 history ? StorageSection::historyMessage(Edition::phone())
                         : QStringLiteral("Insights starts counting again from the dictations still kept. Nothing "
                                          "else changes."));
        QVERIFY(recorder.calls().isEmpty());
        answer(box, how);
        // Comparing the whole list of names also catches a second request or one for the wrong
        // data.
        QCOMPARE(recorder.names(), calls);
        // Both flags are checked whatever was asked, so the reset holds after Clear as well as
        // after a refusal.
        QVERIFY(!section.confirmClear());
        QVERIFY(!section.confirmInsights());
    }

    void viewStateEndsWithTheSection()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setImageCount(1);
        // Declared outside the inner block so that it can still be asked about the box once the
        // section is gone.
        QPointer<QMessageBox> box;
        {
            // The block ends the section's life while its question is still open; the state and
            // the recorder live on to be checked.
            StorageSection section(state);
            section.pickImageAge(90);
            box = section.alert();
            QVERIFY(box);
        }
        settle();
        // The QPointer is null once the box has been destroyed, so this fails if the alert
        // outlives its section.
        QVERIFY(!box);
        // Tearing down an open question must not count as agreeing to it.
        QVERIFY(recorder.calls().isEmpty());
    }
};

QTEST_MAIN(TestStorageSection)
#include "TestStorageSection.moc"
