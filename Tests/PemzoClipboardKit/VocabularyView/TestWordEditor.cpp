// The word editor: its titles and checks, Add These and Save, its keys, the
// Say-it box in each phase, and a take that is stopped when the sheet closes.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/VocabularyView/LevelMeter.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"
#include "PemzoClipboardKit/VocabularyView/WordEditor.h"
#include "Support/FakeClock.h"

#include <QShortcut>
#include <QTest>

#include <QCoroSignal>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::testing;

namespace {

using Phase = SayItModel::Phase;
using Clip = SayItModel::Clip;

// Keeps hear suspended so a test can look at the listening phase; opened is a signal because hear
// awaits it as one. An open() before hear is waiting has no effect.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Plays the controller's prepareSayIt: scripted closures, counted.
struct Controller {
    int prepared = 0;
    int starts = 0;
    int stops = 0;
    QStringList answer;
    Gate* gate = nullptr;
    bool startFails = false;

    // Copies the current actions, replaces two and puts the set back, so the others stay as they
    // were. The closures capture this Controller, which therefore has to outlive their use by the
    // state and the editors. Installing again for a second editor keeps the counts, since they
    // live here.
    void install(AppState& state)
    {
        AppState::Actions actions = state.actions();
        actions.prepareSayIt = [this](SayItModel& model) {
            ++prepared;
            model.start = [this](const SayItModel::LevelCallback& onLevel) {
                // Counted before the throw, so refused starts are included.
                ++starts;
                if (startFails)
                    throw VoiceController::Busy();
                // The first level arrives while start is still running, before the model has been
                // given its clip.
                onLevel(0.05f);
                return std::make_shared<Clip>();
            };
            // The clip is ignored: these tests ask how often stop runs, not which clip it gets.
            model.stop = [this](const std::shared_ptr<Clip>&) {
                ++stops;
                return QList<float>{0.1f};
            };
            model.hear = [this](QList<float>) -> QCoro::Task<QStringList> {
                // Without a gate this runs through at once, so finish() ends in done within the
                // same call.
                if (gate)
                    co_await qCoro(gate, &Gate::opened);
                co_return answer;
            };
        };
        actions.saveWord = [this](const std::optional<QString>& original, const QString& word, const QStringList& heard) {
            saved.append({original, word, heard});
        };
        state.setActions(std::move(actions));
    }

    struct Saved {
        // Has no value when a word is added; otherwise it's the text the edit began with.
        std::optional<QString> original;
        QString word;
        QStringList heard;
    };
    QList<Saved> saved;
};

// Counts how often the editor reports that it closed. The editor's callback holds it by reference,
// so it must outlive the editor.
struct Closed {
    int count = 0;
};

} // namespace

// shown() installs the scripted Controller, builds an editor on a fake clock and shows it, which
// wires the editor's own SayItModel. From there the word goes from the field into the model at
// Record, the take's answer comes back as candidates to tick, and Add These copies the ticked ones
// into the heard field. Save sends the fields to the state's saveWord and closes the sheet. The
// Controller notes starts, stops and saves, so tests can compare what the editor asked for with
// what it displays.
class TestWordEditor : public QObject {
    Q_OBJECT

    // A shown editor over the scripted controller.
    std::unique_ptr<WordEditor> shown(AppState& state, Controller& controller, Closed& closed, FakeClock& clock,
                                      std::optional<QString> original = std::nullopt, const QString& word = {},
                                      const QString& heard = {})
    {
        // The actions must be in place before show(), since that is when the editor has its model
        // wired.
        controller.install(state);
        auto editor = std::make_unique<WordEditor>(state, std::move(original), word, heard,
                                                   [&closed] { ++closed.count; }, nullptr, &clock);
        editor->show();
        return editor;
    }

private Q_SLOTS:
    void titlesAndStartingTexts()
    {
        AppState state;
        Controller controller;
        Closed closed;
        FakeClock clock;
        auto adding = shown(state, controller, closed, clock);
        QCOMPARE(adding->titleText()->text(), QStringLiteral("Add a word"));
        QVERIFY(adding->wordField()->text().isEmpty());
        QVERIFY(adding->heardField()->text().isEmpty());
        QCOMPARE(adding->width(), 460);
        QCOMPARE(adding->heardField()->placeholderText(), QStringLiteral("What dictation writes instead, with commas"));
        auto editing = shown(state, controller, closed, clock, QStringLiteral("Kubernetes"), QStringLiteral("Kubernetes"),
                             QStringLiteral("kuber netties, cube nettys"));
        QCOMPARE(editing->titleText()->text(), QStringLiteral("Edit \u201CKubernetes\u201D"));
        QCOMPARE(editing->wordField()->text(), QStringLiteral("Kubernetes"));
        QCOMPARE(editing->heardField()->text(), QStringLiteral("kuber netties, cube nettys"));
        // Each editor wires its own model, once, when shown.
        QCOMPARE(controller.prepared, 2);
        // Showing a sheet again must not wire it twice, which would replace the closures its model
        // already uses.
        editing->hide();
        editing->show();
        QCOMPARE(controller.prepared, 2);
    }

    void aBlankWordCantBeSavedOrRecorded_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces and tabs") << QStringLiteral("  \t ") << false;
        QTest::newRow("a word") << QStringLiteral(" quinoa ") << true;
    }

    void aBlankWordCantBeSavedOrRecorded()
    {
        QFETCH(QString, word);
        QFETCH(bool, enabled);
        AppState state;
        Controller controller;
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        editor->wordField()->setText(word);
        QCOMPARE(editor->saveButton()->isEnabled(), enabled);
        QCOMPARE(editor->recordButton()->isEnabled(), enabled);
        QCOMPARE(editor->recordShortcut()->isEnabled(), enabled);
        // Called directly because a disabled button or shortcut would hide the question: both
        // methods have to refuse a blank word themselves.
        editor->pressRecord();
        editor->save();
        QCOMPARE(controller.starts, enabled ? 1 : 0);
        QCOMPARE(controller.saved.size(), enabled ? 1 : 0);
        // An accepted save also closes the sheet; a refused one doesn't report a close.
        QCOMPARE(closed.count, enabled ? 1 : 0);
    }

    void saveKeepsThePiecesSpacesAndCloses()
    {
        AppState state;
        Controller controller;
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock, QStringLiteral("Kubernetes"), QStringLiteral("Kubernetes"));
        editor->wordField()->setText(QStringLiteral("Kubernetes "));
        editor->heardField()->setText(QStringLiteral(", a,, b ,"));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QCOMPARE(controller.saved.size(), 1);
        QCOMPARE(controller.saved[0].original, std::optional<QString>(QStringLiteral("Kubernetes")));
        QCOMPARE(controller.saved[0].word, QStringLiteral("Kubernetes "));
        // Split at commas, the text gives "", " a", "", " b " and ""; the empty pieces go and the
        // others keep their spaces, as the word does.
        QCOMPARE(controller.saved[0].heard, (QStringList{QStringLiteral(" a"), QStringLiteral(" b ")}));
        QCOMPARE(closed.count, 1);
        QVERIFY(!editor->isVisible());
    }

    void addTheseAppendsTheTickedSpellingsInOrder()
    {
        AppState state;
        Controller controller;
        // Heard in the order d, c, e: the boxes keep that order, while Add These appends the
        // ticked ones sorted, so c comes before d.
        controller.answer = {QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("e")};
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        editor->wordField()->setText(QStringLiteral("quinoa"));
        editor->heardField()->setText(QStringLiteral("a, b"));
        editor->pressRecord();
        // pressRecord() hands the field's text to the model as part of starting the take.
        QCOMPARE(editor->say().word(), QStringLiteral("quinoa"));
        QTest::mouseClick(editor->doneButton(), Qt::LeftButton);
        QCOMPARE(editor->say().phase(), Phase::done());
        QCOMPARE(editor->candidateBoxes().size(), 3);
        QCOMPARE(editor->candidateBoxes()[2]->label(), QStringLiteral("\u201C" "e" "\u201D"));
        // Unticking "e" takes it out of the chosen spellings.
        QTest::mouseClick(editor->candidateBoxes()[2], Qt::LeftButton);
        QCOMPARE(editor->say().chosen(), (QSet<QString>{QStringLiteral("c"), QStringLiteral("d")}));
        QVERIFY(!editor->candidateBoxes()[2]->isOn());
        QTest::mouseClick(editor->addTheseButton(), Qt::LeftButton);
        QCOMPARE(editor->heardField()->text(), QStringLiteral("a, b, c, d"));
        // Nothing is de-duplicated, and the button stays for another press.
        QTest::mouseClick(editor->addTheseButton(), Qt::LeftButton);
        QCOMPARE(editor->heardField()->text(), QStringLiteral("a, b, c, d, c, d"));
        QCOMPARE(editor->say().phase(), Phase::done());
    }

    void withChosen_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("expected");
        // d, c goes in and c, d comes out: the chosen spellings are sorted, so the text doesn't
        // depend on the order in which a set yields them.
        QTest::newRow("appended in order") << QStringLiteral("a, b") << QStringList{QStringLiteral("d"), QStringLiteral("c")}
                                           << QStringLiteral("a, b, c, d");
        // Unlike save(), this trims the pieces, and a piece of spaces and a tab counts as blank.
        QTest::newRow("pieces trimmed, blanks dropped")
            << QStringLiteral(" a ,, \t ,b") << QStringList{QStringLiteral("c")} << QStringLiteral("a, b, c");
        QTest::newRow("empty text") << QString() << QStringList{QStringLiteral("x")} << QStringLiteral("x");
    }

    void withChosen()
    {
        QFETCH(QString, heard);
        QFETCH(QStringList, chosen);
        QFETCH(QString, expected);
        QCOMPARE(WordEditor::withChosen(heard, chosen), expected);
    }

    void returnSavesEscapeCancelsCtrlRRecords()
    {
        AppState state;
        Controller controller;
        controller.answer = {QStringLiteral("keen wa")};
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        editor->activateWindow();
        // Ctrl+R is a shortcut and needs the active window.
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        editor->wordField()->setFocus();
        QTest::keyClicks(editor->wordField(), QStringLiteral("quinoa"));
        // Typing has just enabled the shortcut, since the word is no longer blank. The field holds
        // the focus, so the key has to work from there.
        QTest::keyClick(editor->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(controller.starts, 1);
        QCOMPARE(editor->say().phase(), Phase::recording());
        // Only the ready phase has it.
        QTest::keyClick(editor->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        editor->say().finish();
        QCOMPARE(editor->say().phase(), Phase::done());
        QTest::keyClick(editor->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        // Still one start: the key did nothing while recording and nothing in done, where a new
        // take has its own button.
        QCOMPARE(controller.starts, 1);
        QTest::keyClick(editor->wordField(), Qt::Key_Return);
        QCOMPARE(controller.saved.size(), 1);
        QCOMPARE(controller.saved[0].word, QStringLiteral("quinoa"));
        QCOMPARE(closed.count, 1);

        // The controller and the close count are shared with the first editor, so the numbers
        // below carry on from one.
        auto other = shown(state, controller, closed, clock);
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other.get()));
        // Return with a blank word saves nothing; Escape cancels.
        QTest::keyClick(other->wordField(), Qt::Key_Return);
        QCOMPARE(controller.saved.size(), 1);
        QVERIFY(other->isVisible());
        QTest::keyClick(other->wordField(), Qt::Key_Escape);
        QCOMPARE(controller.saved.size(), 1);
        // One close from the save and one from Escape; the refused Return added none.
        QCOMPARE(closed.count, 2);
        QCOMPARE(other->result(), int(QDialog::Rejected));
    }

    void theDonePhaseWithoutCandidates()
    {
        AppState state;
        Controller controller;
        // Without its full stop and with case ignored this is the word itself, so no candidate is
        // left.
        controller.answer = {QStringLiteral("Quinoa.")};
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        editor->wordField()->setText(QStringLiteral("quinoa"));
        editor->pressRecord();
        editor->say().finish();
        QCOMPARE(editor->say().phase(), Phase::done());
        QCOMPARE(editor->sayTexts(), QStringList{QStringLiteral("Your voice model already writes \u201Cquinoa\u201D right.")});
        // The button is absent in this state, not disabled, so the accessor returns null and a
        // caller has to check for it.
        QVERIFY(!editor->addTheseButton());
        QVERIFY(editor->candidateBoxes().isEmpty());
        QVERIFY(editor->againButton());
        QCOMPARE(editor->againButton()->text(), QStringLiteral("Say it again"));
        // Say it again judges against the word given at Record, not the field's.
        editor->wordField()->setText(QStringLiteral("Quinoa bowl"));
        QTest::mouseClick(editor->againButton(), Qt::LeftButton);
        QCOMPARE(editor->say().phase(), Phase::recording());
        QCOMPARE(editor->say().word(), QStringLiteral("quinoa"));
    }

    void eachPhaseShowsItsContent()
    {
        AppState state;
        Controller controller;
        Gate gate;
        // With this gate the take rests in listening until the test opens it.
        controller.gate = &gate;
        controller.answer = {QStringLiteral("Keen wa.")};
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        QCOMPARE(editor->sayTexts(), QStringList{WordEditor::readyText});
        editor->wordField()->setText(QStringLiteral("quinoa"));
        editor->pressRecord();
        QCOMPARE(editor->sayTexts(), QStringList{QStringLiteral("Say \u201Cquinoa\u201D three times\u2026")});
        QVERIFY(editor->levelMeter());
        // 0.05 was reported from within start, so a level that comes that early must still reach
        // the meter.
        QCOMPARE(editor->levelMeter()->level(), 0.05f);
        editor->say().finish();
        QCOMPARE(editor->sayTexts(), QStringList{QStringLiteral("Listening to it\u2026")});
        gate.open();
        // The full stop that was heard is gone from the sentences: they're built from the
        // candidate, not from the raw text. The second space after "After:" makes that label as
        // long as "Before:" with its single space.
        QTRY_COMPARE(editor->sayTexts(),
                 (QStringList{QStringLiteral("Your voice model heard:"), QStringLiteral("Before: I'll call Keen wa tomorrow."),
                              QStringLiteral("After:  I'll call quinoa tomorrow.")}));
        // start reads the flag at each call, so the next press fails without installing again.
        controller.startFails = true;
        QTest::mouseClick(editor->againButton(), Qt::LeftButton);
        QCOMPARE(editor->sayTexts(), QStringList{QStringLiteral("Finish the dictation first.")});
        QCOMPARE(editor->againButton()->text(), QStringLiteral("Try again"));
    }

    void closingDuringATakeStopsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("save") << QStringLiteral("save");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("deleted") << QStringLiteral("delete");
    }

    // The capture has to stop exactly once whichever way the sheet goes: by a button, save(),
    // close() or the destructor.
    void closingDuringATakeStopsIt()
    {
        QFETCH(QString, how);
        AppState state;
        Controller controller;
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock);
        editor->wordField()->setText(QStringLiteral("quinoa"));
        editor->pressRecord();
        QCOMPARE(editor->say().phase(), Phase::recording());
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        else if (how == QLatin1String("save"))
            editor->save();
        else if (how == QLatin1String("close"))
            editor->close();
        else
            editor.reset();
        QCOMPARE(controller.stops, 1);
        QCOMPARE(clock.pendingCount(), 0);
        // Runs beyond the 10 s limit of a take, to show that no later stop follows.
        clock.advance(20);
        QCOMPARE(controller.stops, 1);
        // Destroying the editor stops the take but doesn't report a close; the other three ways
        // report it once.
        QCOMPARE(closed.count, how == QLatin1String("delete") ? 0 : 1);
    }

    void renders_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("dark");
        // "right" is no phase of its own: it's done with no candidates, which has its own text.
        for (const char* phase : {"ready", "recording", "listening", "done", "right", "failed"}) {
            QTest::addRow("%s-light", phase) << QString::fromLatin1(phase) << false;
            QTest::addRow("%s-dark", phase) << QString::fromLatin1(phase) << true;
        }
    }

    void renders()
    {
        QFETCH(QString, phase);
        QFETCH(bool, dark);
        AppState state;
        Controller controller;
        Gate gate;
        // The gate is never opened here, so the picture is taken while listening. For the other
        // names hear, when it's reached, answers at once.
        controller.gate = phase == QLatin1String("listening") ? &gate : nullptr;
        // Answering with the word itself leaves no candidates.
        controller.answer = phase == QLatin1String("right")
            ? QStringList{QStringLiteral("Kubernetes")}
            : QStringList{QStringLiteral("kuber netties"), QStringLiteral("cube nettys")};
        controller.startFails = phase == QLatin1String("failed");
        Closed closed;
        FakeClock clock;
        auto editor = shown(state, controller, closed, clock, QStringLiteral("Kubernetes"), QStringLiteral("Kubernetes"),
                            QStringLiteral("kuber netties"));
        if (phase != QLatin1String("ready"))
            editor->pressRecord();
        // finish() moves the take on to listening or done. For "failed" the start threw, so there
        // is no take to finish.
        if (phase != QLatin1String("ready") && phase != QLatin1String("recording"))
            editor->say().finish();
        const QImage image = picture(editor.get(), dark, editor->size());
        QVERIFY(keepPicture(image, QStringLiteral("vocabulary-renders"),
                            QStringLiteral("editor-") + QString::fromLatin1(QTest::currentDataTag())));
        // The sheet is as tall as its content: the buttons are inside it.
        const QPoint saveAt = editor->saveButton()->mapTo(editor.get(), QPoint(0, 0));
        // mapTo gives the button's top in the editor's coordinates, so top plus height is its
        // lower edge.
        QVERIFY(saveAt.y() + editor->saveButton()->height() <= editor->height());
    }
};

QTEST_MAIN(TestWordEditor)
#include "TestWordEditor.moc"
