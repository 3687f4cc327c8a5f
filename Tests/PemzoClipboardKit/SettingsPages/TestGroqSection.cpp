// The Groq key section: the rows by where the key comes from, and the save
// of a key for this computer against a check the test answers.

#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/GroqSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QTest>

#include <QCoroSignal>

#include <memory>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The refusal the tests hand back. The section has to show it word for word, since saveChecksFirst
// compares both the problem and the hint with it.
const QString rejected =
    QStringLiteral("Groq rejected the API key. Check it in Settings \u203A Styles \u203A AI engine \u203A Keys and Models.");

// Turns a plain call from the test into a signal that a coroutine can await. A signal is not
// stored: an answer given before a save waits is lost, so tests start the save first.
class Gate : public QObject {
    Q_OBJECT
public:
    void answer(const std::optional<QString>& problem) { Q_EMIT answered(problem); }
Q_SIGNALS:
    void answered(std::optional<QString> problem);
};

// Plays the controller's key check: each save waits until the test answers.
struct PendingSaves {
    // Shared by all saves started through this object; one answer resumes every save that is
    // waiting at that moment.
    Gate gate;
    // The keys in the order the saves came in, noted before the wait, so a test can count the
    // saves while one is still open.
    QStringList keys;

    // The installed lambda keeps a pointer to this object, so the object must not move or go away
    // while saves can still start or wait.
    void install(AppState& state)
    {
        state.actions().saveGroqKey = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            keys << key;
            // Read before the wait. A lambda's captures live in the lambda object and not in the
            // coroutine's frame, so nothing after co_await goes back to them.
            Gate* g = &gate;
            const std::optional<QString> problem = co_await qCoro(g, &Gate::answered);
            co_return problem;
        };
    }
};

} // namespace

class TestGroqSection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The last two columns are what should be visible. Remove is offered for a key kept on this
    // computer, the entry row for the other two cases, so a phone's key can be seen here but not
    // removed, and another can still be entered.
    void rows_data()
    {
        QTest::addColumn<std::optional<QString>>("aiKey");
        QTest::addColumn<bool>("onMac");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("entry");
        // The phone's name comes from the edition, so the expected text is put together the same
        // way and holds for either name.
        const QString phone = QStringLiteral("Your ") + Edition::phone() + QStringLiteral("'s key");
        QTest::newRow("no key anywhere") << std::optional<QString>() << false << false << true;
        QTest::newRow("the phone's key") << std::optional<QString>(phone) << false << false << true;
        QTest::newRow("this computer's key")
            << std::optional<QString>(QStringLiteral("This computer's key")) << true << true << false;
    }

    void rows()
    {
        QFETCH(std::optional<QString>, aiKey);
        QFETCH(bool, onMac);
        QFETCH(bool, remove);
        QFETCH(bool, entry);
        AppState state;
        RecordingActions recorder(state);
        // The state is filled before the section is built, so the checks up to the click cover
        // what the section reads at construction. The change at the end covers later updates.
        state.setAiKey(aiKey);
        state.setAiKeyOnMac(onMac);
        state.setAiModel(QStringLiteral("llama-3.3-70b-versatile"));
        GroqSection section(state);
        QCOMPARE(section.titleText()->text(), QStringLiteral("Groq"));
        QCOMPARE(section.infoButton()->text(),
                 QStringLiteral("A key saved here stays in this computer's keyring and wins over one your ")
                     + Edition::phone()
                     + QStringLiteral(" shares (Pemzo \u203A AI rewrite \u203A \u201CUse my AI key on my Mac\u201D)."));
        QCOMPARE(section.keyRow()->labelText()->text(), QStringLiteral("Groq key"));
        QCOMPARE(section.keyRow()->infoButton()->text(), QStringLiteral("For polishing online and for rewrites."));
        // The key in use and the "None yet" text exclude each other, and only the presence of
        // aiKey decides between them. The section is not shown, hence isVisibleTo().
        QCOMPARE(section.keyInUse()->isVisibleTo(&section), aiKey.has_value());
        QCOMPARE(section.noneYetText()->isVisibleTo(&section), !aiKey.has_value());
        if (aiKey) {
            QCOMPARE(section.keyInUseText()->text(), *aiKey);
            QCOMPARE(section.keyInUseText()->color(), DivuPalette::good());
        } else {
            QCOMPARE(section.noneYetText()->text(), QStringLiteral("None yet"));
            QCOMPARE(section.noneYetText()->color(), DivuPalette::muted());
        }
        QCOMPARE(section.removeButton()->isVisibleTo(&section), remove);
        QCOMPARE(section.entryRow()->isVisibleTo(&section), entry);
        QCOMPARE(section.entryRow()->labelText()->text(), QStringLiteral("Key for this computer"));
        QCOMPARE(section.modelRow()->labelText()->text(), QStringLiteral("Model"));
        QCOMPARE(section.modelText(), QStringLiteral("llama-3.3-70b-versatile"));

        // The field masks what is typed.
        DivuField* field = section.keyField();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QVERIFY(field->isMonospaced());
        QCOMPARE(field->placeholderText(), QStringLiteral("gsk_\u2026"));
        QCOMPARE(field->accessibleName(), QStringLiteral("Groq key for this computer"));
        QCOMPARE(field->width(), GroqSection::fieldWidth);

        if (remove) {
            // At once, without confirmation.
            QTest::mouseClick(section.removeButton(), Qt::LeftButton);
            // A single mouse click has to produce the call; a question in between would leave this
            // list empty.
            QCOMPARE(recorder.names(), QStringList{"removeGroqKey"});
        }
        // The controller moves the key: the rows follow.
        state.setAiKeyOnMac(!onMac);
        QCoreApplication::processEvents();
        // The field now holds !onMac, and the entry row shows while it is false, so its visibility
        // equals the old onMac. For this computer's key, true becomes false and the row appears;
        // in the other rows it disappears.
        QCOMPARE(section.entryRow()->isVisibleTo(&section), onMac);
    }

    // Spaces and tabs around the text do not count when deciding whether there is a key, but a
    // line break does. So " \t  \t" leaves Save disabled while "\n" enables it.
    void saveNeedsAKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces and tabs") << QStringLiteral(" \t  \t") << false;
        QTest::newRow("a key") << QStringLiteral("gsk_abc") << true;
        QTest::newRow("a key in spaces") << QStringLiteral("  gsk_abc\t") << true;
        // Line breaks are the action's to trim.
        QTest::newRow("a line break") << QStringLiteral("\n") << true;
    }

    void saveNeedsAKey()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        AppState state;
        RecordingActions recorder(state);
        GroqSection section(state);
        section.keyField()->setText(typed);
        QCOMPARE(section.saveButton()->text(), QStringLiteral("Save"));
        QCOMPARE(section.saveButton()->isEnabled(), enabled);
        // Called directly and not through the button, because a disabled button would swallow the
        // click. This way save() itself has to turn an empty key away.
        section.save();
        QCOMPARE(recorder.names(), enabled ? QStringList{"saveGroqKey"} : QStringList{});
    }

    // Follows one section through a refused save and then an accepted one. The gate holds each
    // save open, which lets the test look at the state in between.
    void saveChecksFirst()
    {
        AppState state;
        PendingSaves saves;
        saves.install(state);
        GroqSection section(state);
        section.keyField()->setText(QStringLiteral(" gsk_wrong "));
        QTest::mouseClick(section.saveButton(), Qt::LeftButton);
        // The key goes as typed; the action trims it.
        QCOMPARE(saves.keys, QStringList{" gsk_wrong "});
        // The click returns while the save waits at the gate, so the busy state can be checked
        // without any timing.
        QVERIFY(section.checking());
        QCOMPARE(section.saveButton()->text(), QStringLiteral("Checking\u2026"));
        QVERIFY(!section.saveButton()->isEnabled());
        // No second save while one runs.
        section.save();
        QCOMPARE(saves.keys.size(), 1);

        // Refused: the sentence in red, the key kept.
        saves.gate.answer(rejected);
        // The answer resumes the waiting coroutine, and the section may finish in a later turn of
        // the event loop, so this polls instead of checking once.
        QTRY_VERIFY(!section.checking());
        QCOMPARE(section.keyProblem(), std::optional<QString>(rejected));
        QCOMPARE(section.entryRow()->hintText()->text(), rejected);
        QVERIFY(section.entryRow()->hintText()->isVisibleTo(&section));
        QCOMPARE(section.entryRow()->hintText()->color(), DivuPalette::hot());
        // The text comes back with its spaces, so the user can correct what was typed instead of
        // entering it again.
        QCOMPARE(section.keyField()->text(), QStringLiteral(" gsk_wrong "));
        QCOMPARE(section.saveButton()->text(), QStringLiteral("Save"));
        QVERIFY(section.saveButton()->isEnabled());

        // A second save clears the old problem first.
        section.keyField()->setText(QStringLiteral("gsk_right"));
        section.save();
        QVERIFY(section.checking());
        // Checked while the second save is still open: the old problem has to go when the save
        // starts, not when its answer arrives.
        QCOMPARE(section.keyProblem(), std::nullopt);
        QVERIFY(!section.entryRow()->hintText()->isVisibleTo(&section));
        saves.gate.answer(std::nullopt);
        QTRY_VERIFY(!section.checking());
        QCOMPARE(section.keyProblem(), std::nullopt);
        // No problem means the key was accepted. The field is emptied, and the empty field in turn
        // disables Save, though nothing is being checked any more.
        QVERIFY(section.keyField()->text().isEmpty());
        QVERIFY(!section.saveButton()->isEnabled());
        QCOMPARE(saves.keys, (QStringList{" gsk_wrong ", "gsk_right"}));
    }

    void sectionClosedMidSave()
    {
        AppState state;
        PendingSaves saves;
        saves.install(state);
        // Held by pointer so that the test can destroy the section while its save is still
        // waiting.
        auto section = std::make_unique<GroqSection>(state);
        section->keyField()->setText(QStringLiteral("gsk_abc"));
        section->save();
        QVERIFY(section->checking());
        // The gate and the state outlive the section, so the answer below resumes a save whose
        // section is gone.
        section.reset();
        // The answer finds nobody and writes nothing.
        saves.gate.answer(rejected);
        // Gives anything the answer queued a chance to run before the test ends. Code that still
        // reached for the section would do so here.
        QCoreApplication::processEvents();
        QCOMPARE(saves.keys.size(), 1);
    }

    // Nothing is installed in the state's actions, so the save runs with what AppState brings
    // along. It ends before save() returns, with the same result as an accepted key: field
    // emptied, no problem.
    void withoutAControllerTheSaveIsDone()
    {
        AppState state;
        GroqSection section(state);
        section.keyField()->setText(QStringLiteral("gsk_abc"));
        section.save();
        QVERIFY(!section.checking());
        QVERIFY(section.keyField()->text().isEmpty());
        QCOMPARE(section.keyProblem(), std::nullopt);
    }
};

// The moc file below serves both Q_OBJECT classes defined here, Gate and TestGroqSection.
QTEST_MAIN(TestGroqSection)
#include "TestGroqSection.moc"
