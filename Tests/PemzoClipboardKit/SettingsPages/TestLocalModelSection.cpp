// This computer's model: the end of the model line by download and
// readiness, the model picker, and the confirmed removal.

#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/LocalModelSection.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

// Every test fills an AppState first and builds the section on it, so the first checks read what
// the constructor made of the state. Clicks are judged by the calls a RecordingActions noted. The
// state is declared first and so destroyed last, after the recorder and the section built on it.
class TestLocalModelSection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The four rows are the four combinations of progress and readiness. Progress wins when it is
    // set; without it, readiness picks Remove or Download.
    void modelLine_data()
    {
        QTest::addColumn<std::optional<double>>("progress");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("shows");
        // Qt Test checks a streamed value against its column's type, so the optional is spelled
        // out: a bare 0.25 would be a double and not match. The string literals become QString
        // through Qt Test's own overload.
        QTest::newRow("not downloaded") << std::optional<double>() << false << "download";
        QTest::newRow("downloading") << std::optional<double>(0.25) << false << "progress";
        QTest::newRow("ready") << std::optional<double>() << true << "remove";
        // A new download over a ready file still shows its progress.
        QTest::newRow("ready and downloading") << std::optional<double>(0.5) << true << "progress";
    }

    void modelLine()
    {
        QFETCH(std::optional<double>, progress);
        QFETCH(bool, ready);
        QFETCH(QString, shows);
        AppState state;
        RecordingActions recorder(state);
        state.setLocalModelName(QStringLiteral("Gemma 4 E4B"));
        state.setLocalModelStatus(QStringLiteral("Running"));
        state.setLocalModelSize(QStringLiteral("5.15 GB"));
        state.setLocalModelProgress(progress);
        state.setLocalModelReady(ready);
        LocalModelSection section(state);
        QCOMPARE(section.titleText()->text(), QStringLiteral("This computer's model"));
        QCOMPARE(section.tile()->symbol(), QStringLiteral("cpu"));
        // The tile follows readiness alone: in the last row it is lit while the progress bar
        // shows.
        QCOMPARE(section.tile()->isLit(), ready);
        QCOMPARE(section.nameText()->text(), QStringLiteral("Gemma 4 E4B"));
        QCOMPARE(section.statusText()->text(), QStringLiteral("Running"));
        // The section isn't shown in this test, so isVisible() would be false in every row.
        // isVisibleTo() tells whether the part would show if the section did.
        QCOMPARE(section.progressBar()->isVisibleTo(&section), shows == QLatin1String("progress"));
        QCOMPARE(section.removeButton()->isVisibleTo(&section), shows == QLatin1String("remove"));
        QCOMPARE(section.downloadButton()->isVisibleTo(&section), shows == QLatin1String("download"));
        QCOMPARE(section.modelPicker()->isEnabled(), !progress.has_value());
        // Reading an empty optional is undefined, so the value is compared only in the two rows
        // that carry one.
        if (progress) {
            QCOMPARE(section.progressBar()->value(), *progress);
            QCOMPARE(section.progressBar()->accessibleName(), QStringLiteral("Download"));
        }
        // Texts and kinds are compared in every row, also where the button is hidden. The size in
        // brackets is the one set on the state.
        QCOMPARE(section.downloadButton()->text(), QStringLiteral("Download (5.15 GB)"));
        QCOMPARE(section.downloadButton()->kind(), DivuButton::Kind::primary);
        QCOMPARE(section.removeButton()->text(), QStringLiteral("Remove\u2026"));
        QCOMPARE(section.removeButton()->kind(), DivuButton::Kind::destructive);
        if (shows == QLatin1String("download")) {
            QTest::mouseClick(section.downloadButton(), Qt::LeftButton);
            // The whole list is compared, so a call made while building the section, or a second
            // one from the click, would fail here too.
            QCOMPARE(recorder.names(), QStringList{"downloadLocalModel"});
        }

        // The download ends: the line follows the state.
        state.setLocalModelProgress(std::nullopt);
        // Pending events run before the line is read again, so an update that is queued rather
        // than immediate still counts.
        QCoreApplication::processEvents();
        QVERIFY(!section.progressBar()->isVisibleTo(&section));
        // With 0.5 and ready, Remove comes back; with 0.25 and not ready, it stays hidden. The
        // rows that had no progress must simply keep their state.
        QCOMPARE(section.removeButton()->isVisibleTo(&section), ready);
        QVERIFY(section.modelPicker()->isEnabled());
    }

    void modelChoice()
    {
        AppState state;
        RecordingActions recorder(state);
        const QList<LocalLLM> catalog = LocalLLM::catalog();
        // The test uses entries 0 and 1. Starting from entry 1 makes the later pick of entry 0 a
        // real change.
        QVERIFY(catalog.size() >= 2);
        state.setLocalModelID(catalog.at(1).id);
        LocalModelSection section(state);
        QCOMPARE(section.modelRow()->labelText()->text(), QStringLiteral("Model"));
        // No status line yet: none is shown.
        QVERIFY(!section.statusText()->isVisibleTo(&section));
        QCOMPARE(section.modelRow()->infoButton()->text(), catalog.at(1).blurb);
        QCOMPARE(section.modelPicker()->current(), catalog.at(1).name + QStringLiteral(" \u00B7 ") + catalog.at(1).sizeText());
        // The options must keep the catalog's order; the pick by position further down relies on
        // it.
        const QList<DivuOption> options = LocalModelSection::modelOptions();
        QCOMPARE(options.size(), catalog.size());
        for (qsizetype i = 0; i < catalog.size(); ++i) {
            QCOMPARE(options.at(i).value.toString(), catalog.at(i).id);
            QCOMPARE(options.at(i).label, catalog.at(i).name + QStringLiteral(" \u00B7 ") + catalog.at(i).sizeText());
        }
        // The loop builds its expected labels from the same name and size functions, so this
        // literal is what pins the written form.
        QCOMPARE(LocalModelSection::optionLabel(LocalLLM::gemma4E4B()), QStringLiteral("Gemma 4 E4B \u00B7 5.15 GB"));

        section.resize(600, 200);
        section.show();
        section.modelPicker()->click();
        section.modelPicker()->menu()->actions().value(0)->trigger();
        // Triggering an action from code doesn't close an open menu, so it is hidden by hand.
        section.modelPicker()->menu()->hide();
        // The call carries the model's id, not its label or its position in the menu.
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setLocalModel", {catalog.at(0).id}}}));

        // An id the catalog doesn't know reads as the recommended model.
        state.setLocalModelID(QStringLiteral("gone-model"));
        QCoreApplication::processEvents();
        QCOMPARE(section.modelRow()->infoButton()->text(), LocalLLM::recommended().blurb);
        QCOMPARE(LocalModelSection::blurbFor(QStringLiteral("gone-model")), LocalLLM::recommended().blurb);
    }

    // The answer is the text of the button to press, and the calls are what may have been recorded
    // once it is pressed.
    void removal_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Remove") << "Remove" << QStringList{"removeLocalModel"};
        QTest::newRow("Cancel") << "Cancel" << QStringList{};
    }

    void removal()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        state.setLocalModelReady(true);
        state.setLocalModelSize(QStringLiteral("3.46 GB"));
        LocalModelSection section(state);
        // This click only asks. The flag and the box appear, while the recorder must still be
        // empty just before the answer.
        QTest::mouseClick(section.removeButton(), Qt::LeftButton);
        QVERIFY(section.confirmRemove());
        QMessageBox* box = section.alert();
        // QVERIFY leaves the test when the box is null, so the lines below can use it freely.
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Remove this computer's model?"));
        // The size in brackets comes from the state set above, so a new size there needs the same
        // change here.
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Polishing offline stops until it's downloaded again (3.46 GB)."));
        QCOMPARE(box->buttonRole(buttonOf(box, QStringLiteral("Remove"))), QMessageBox::DestructiveRole);
        QVERIFY(recorder.calls().isEmpty());
        buttonOf(box, answer)->click();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.names(), calls);
        // Both answers must end the question, not just the one that removes the model.
        QVERIFY(!section.confirmRemove());
    }
};

// Supplies main() and runs the private slots as tests. The .moc include below is needed because a
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestLocalModelSection)
#include "TestLocalModelSection.moc"
