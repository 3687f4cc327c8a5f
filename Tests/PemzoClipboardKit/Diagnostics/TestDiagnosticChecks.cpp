// The seven checks of the Advanced page as a pure function of what the
// controller read: one table per check.

#include "PemzoClipboardKit/Diagnostics/DiagnosticChecks.h"

#include <QLocale>
#include <QTest>

using namespace pemzo;

namespace {

using M = ModifierKey;
using A = DictationAction;
using P = AudioCapture::Permission;
using Inputs = DiagnosticChecks::Inputs;
using Fix = std::optional<QString>;

// A modifier on its own, which can be seen only while the key tap runs. The two below are ordinary
// combinations that work without it.
const Hotkey rightAlt = Hotkey::modifier(M::rightOption);
const Hotkey altSpace = Hotkey::combo(49, {M::leftOption});
const Hotkey escape = Hotkey::combo(53, {});

// A computer where everything works.
Inputs healthy()
{
    // The starting point for the tables: a test changes only the fields it is about, so the
    // expected text follows from those changes. Altering a value here alters the expected text of
    // many rows.
    Inputs in;
    in.permission = P::granted;
    in.inputDevice = QStringLiteral("Built-in Audio");
    in.trusted = true;
    in.hasModelFolder = true;
    in.modelLabel = QStringLiteral("Pemzo Speech");
    in.modelSize = QStringLiteral("640.2 MB");
    in.bindings = {{A::toggle, altSpace}};
    in.tapRunning = true;
    in.phoneWord = QStringLiteral("phone");
    in.linked = true;
    in.syncStatus = QStringLiteral("Connected");
    in.syncOk = true;
    in.engineNames = {DiagnosticChecks::groqEngine(QStringLiteral("openai/gpt-oss-120b"))};
    in.modeName = QStringLiteral("Smart");
    // 104857600 bytes, which the memory check writes as "100.0 MB": it counts 1024 * 1024 bytes to
    // the megabyte.
    in.appFootprint = 100 * 1024 * 1024;
    return in;
}

// Lets the rows pass plain literals for the first three texts and keeps the order of the fields in
// one place. An empty fix means that the check offers no button.
DiagnosticCheck made(QString id, QString title, QString detail, bool ok, Fix fix)
{
    return DiagnosticCheck{std::move(id), std::move(title), std::move(detail), ok, std::move(fix)};
}

} // namespace

// Needed to carry both types through the columns of the test tables.
Q_DECLARE_METATYPE(DiagnosticChecks::Inputs)
Q_DECLARE_METATYPE(DiagnosticCheck)

class TestDiagnosticChecks : public QObject {
    Q_OBJECT

    static void addColumns()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<DiagnosticCheck>("expected");
    }

    // Runs one check on the current table row and compares field by field, so a failure names the
    // field that differs. The fetches work here because Qt Test looks up the current row by column
    // name, which has to match addColumns. A failed comparison leaves only this helper, so it
    // should stay the last call in a test slot.
    static void compareRow(DiagnosticCheck (*check)(const Inputs&))
    {
        QFETCH(Inputs, inputs);
        QFETCH(DiagnosticCheck, expected);
        const DiagnosticCheck actual = check(inputs);
        QCOMPARE(actual.id, expected.id);
        QCOMPARE(actual.title, expected.title);
        QCOMPARE(actual.detail, expected.detail);
        QCOMPARE(actual.ok, expected.ok);
        QCOMPARE(actual.fix, expected.fix);
    }

private Q_SLOTS:
    // The expected texts hold numbers such as "100.0 MB", so the default locale is fixed before
    // the first test; another language could write a decimal comma.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void microphone_data()
    {
        addColumns();
        const QString title = QStringLiteral("Microphone");
        // The permission is still granted, so the text begins with "Allowed", yet the check fails:
        // it takes both a permission and a device to pass.
        Inputs noDevice = healthy();
        noDevice.inputDevice.reset();
        QTest::newRow("granted, no device")
            << noDevice << made("mic", title, "Allowed · no input device.", false, QStringLiteral("Test"));
        QTest::newRow("granted with a device")
            << healthy() << made("mic", title, "Allowed · Built-in Audio.", true, QStringLiteral("Test"));
        Inputs noise = healthy();
        noise.reduceNoise = true;
        QTest::newRow("noise reduced") << noise
                                       << made("mic", title, "Allowed · Built-in Audio · background noise reduced.",
                                               true, QStringLiteral("Test"));
        // No fix is offered, as the permission is given in the desktop's settings. An undetermined
        // permission, further down, does get a button.
        Inputs denied = healthy();
        denied.permission = P::denied;
        QTest::newRow("denied") << denied
                                << made("mic", title,
                                        "Not allowed: dictation can't hear you. Allow the microphone for Pemzo in "
                                        "your desktop's privacy settings.",
                                        false, std::nullopt);
        Inputs undetermined = healthy();
        undetermined.permission = P::undetermined;
        QTest::newRow("undetermined")
            << undetermined
            << made("mic", title, "Not asked yet: you're asked the first time you dictate.", false,
                    QStringLiteral("Allow…"));
    }
    void microphone() { compareRow(&DiagnosticChecks::microphone); }

    void accessibility_data()
    {
        addColumns();
        QTest::newRow("trusted") << healthy()
                                 << made("accessibility", "Accessibility",
                                         "Allowed: Pemzo can paste for you and see keys on their own.", true,
                                         std::nullopt);
        // The check fails but has no button either: the text explains how to get by, by pasting
        // with Ctrl+V.
        Inputs untrusted = healthy();
        untrusted.trusted = false;
        QTest::newRow("not trusted") << untrusted
                                     << made("accessibility", "Accessibility",
                                             "Not available: this display takes no synthetic key presses (XTest), "
                                             "so choosing a clip only copies it for you to paste with Ctrl+V.",
                                             false, std::nullopt);
    }
    void accessibility() { compareRow(&DiagnosticChecks::accessibility); }

    void voiceModel_data()
    {
        addColumns();
        const QString title = QStringLiteral("Voice model");
        QTest::newRow("ready, loads later")
            << healthy() << made("model", title, "Pemzo Speech · 640.2 MB · loads when you dictate.", true, std::nullopt);
        Inputs loaded = healthy();
        loaded.engineLoaded = true;
        QTest::newRow("loaded") << loaded
                                << made("model", title, "Pemzo Speech · 640.2 MB · loaded.", true, std::nullopt);
        // An engine problem replaces the whole line, including the label and the size, although
        // the model folder is there.
        Inputs engine = healthy();
        engine.engineProblem = QStringLiteral("The speech engine couldn't be loaded.");
        QTest::newRow("engine problem")
            << engine << made("model", title, "The speech engine couldn't be loaded.", false, QStringLiteral("Repair"));
        // The label and size from healthy() are still set, but without a folder they aren't shown.
        Inputs none = healthy();
        none.hasModelFolder = false;
        QTest::newRow("no folder") << none
                                   << made("model", title, "Not on this computer yet: about 680 MB, once.", false,
                                           QStringLiteral("Download"));
        // Starts from the case without a folder. While the download runs the check still fails,
        // but the button is gone, so a second download isn't offered.
        Inputs coming = none;
        coming.modelComing = true;
        QTest::newRow("no folder, downloading")
            << coming << made("model", title, "Downloading now: about 680 MB, once.", false, std::nullopt);
        // The damaged files are named in the given order, joined by commas, and the fix turns to
        // Repair.
        Inputs damaged = healthy();
        damaged.damagedFiles = QStringList{"encoder.int8.onnx", "tokens.txt"};
        QTest::newRow("damaged names")
            << damaged
            << made("model", title,
                    "Pemzo Speech is damaged (encoder.int8.onnx, tokens.txt): repair downloads it again.", false,
                    QStringLiteral("Repair"));
        // The reported failure wins over an otherwise healthy folder and is shown word for word.
        Inputs failed = healthy();
        failed.modelFailure = QStringLiteral("The model server said 503.");
        QTest::newRow("failed phase over a healthy model")
            << failed << made("model", title, "The model server said 503.", false, QStringLiteral("Repair"));
        // The same kind of failure without a folder offers Download instead of Repair: the text
        // comes from the failure, the button from whether there is a folder.
        Inputs failedNone = none;
        failedNone.modelFailure = QStringLiteral("You're offline.");
        QTest::newRow("failed phase without a folder")
            << failedNone << made("model", title, "You're offline.", false, QStringLiteral("Download"));
    }
    void voiceModel() { compareRow(&DiagnosticChecks::voiceModel); }

    void shortcuts_data()
    {
        addColumns();
        const QString title = QStringLiteral("Shortcuts");
        const Fix fix = DiagnosticChecks::shortcutsFix;
        QTest::newRow("working") << healthy() << made("keys", title, "Working.", true, std::nullopt);

        Inputs twoTaken = healthy();
        twoTaken.bindings = {{A::toggle, altSpace}};
        // Both actions are reported as taken, but only toggle has a binding, so only its label can
        // appear in the text.
        twoTaken.taken = {A::hold, A::toggle};
        QTest::newRow("two taken, one bound")
            << twoTaken
            << made("keys", title, "Another app already uses " + altSpace.label() + ": pick another in Shortcuts.",
                    false, fix);
        // Starts from the case above and binds cancel as well, so both taken actions have a label
        // to show.
        Inputs bothBound = twoTaken;
        bothBound.bindings.insert(A::cancel, escape);
        bothBound.taken = {A::toggle, A::cancel};
        QTest::newRow("two taken, both bound")
            << bothBound
            << made("keys", title,
                    "Another app already uses " + altSpace.label() + ", " + escape.label()
                        + ": pick another in Shortcuts.",
                    false, fix);
        // Nothing to name: the next case speaks.
        Inputs unbound = healthy();
        unbound.taken = {A::hold};
        QTest::newRow("taken without a binding") << unbound << made("keys", title, "Working.", true, std::nullopt);

        // Secure input is on too, but the missing tap is what gets reported: it comes first in the
        // order of the cases.
        Inputs noTap = healthy();
        noTap.bindings = {{A::hold, rightAlt}};
        noTap.tapRunning = false;
        noTap.secureInput = true;
        QTest::newRow("modifier-only hold, no tap, secure input on")
            << noTap << made("keys", title, "Keys on their own and keys in a row need Accessibility.", false, fix);
        Inputs modeNeedsTap = healthy();
        // The same chord twice, Control with no other key, makes a double tap. The dictation
        // binding is still Alt+Space, so only the mode's shortcut needs the tap here.
        modeNeedsTap.modeHotkeys = {Hotkey{KeyChord{{M::leftControl}, std::nullopt}, KeyChord{{M::leftControl}, std::nullopt}}};
        modeNeedsTap.tapRunning = false;
        QTest::newRow("a mode's double tap, no tap")
            << modeNeedsTap << made("keys", title, "Keys on their own and keys in a row need Accessibility.", false, fix);
        // Alt+Space works without the tap, so a tap that isn't running is no problem by itself.
        Inputs chordsNoTap = healthy();
        chordsNoTap.tapRunning = false;
        QTest::newRow("chords only, no tap") << chordsNoTap << made("keys", title, "Working.", true, std::nullopt);

        // The text warns about keys on their own, but the check still passes because a dictation
        // shortcut is bound.
        Inputs secure = healthy();
        secure.secureInput = true;
        secure.secureApp = QStringLiteral("KeePassXC");
        QTest::newRow("secure input on")
            << secure
            << made("keys", title, "Secure input is on in KeePassXC: keys on their own can't be seen until it's off.",
                    true, std::nullopt);
        // Two things differ from the case above: without an app name the text says "another app",
        // and without a binding the same warning counts as a problem. The warning also comes
        // before "No dictation shortcut set."
        Inputs secureUnbound = healthy();
        secureUnbound.bindings.clear();
        secureUnbound.secureInput = true;
        QTest::newRow("secure input, no binding")
            << secureUnbound
            << made("keys", title, "Secure input is on in another app: keys on their own can't be seen until it's off.",
                    false, fix);
        Inputs none = healthy();
        none.bindings.clear();
        QTest::newRow("no binding") << none << made("keys", title, "No dictation shortcut set.", false, fix);
    }
    void shortcuts() { compareRow(&DiagnosticChecks::shortcuts); }

    void sync_data()
    {
        addColumns();
        const QString title = QStringLiteral("Sync with your phone");
        QTest::newRow("linked, connected") << healthy() << made("sync", title, "Connected", true, std::nullopt);
        // The detail is the sync status as it stands; whether the check passes comes from syncOk,
        // which stays true here. A pause is thus not a problem.
        Inputs paused = healthy();
        paused.syncStatus = QStringLiteral("Paused");
        QTest::newRow("linked, paused") << paused << made("sync", title, "Paused", true, std::nullopt);
        Inputs connecting = healthy();
        connecting.syncStatus = QStringLiteral("Connecting…");
        connecting.syncOk = false;
        QTest::newRow("linked, connecting")
            << connecting << made("sync", title, "Connecting…", false, QStringLiteral("Sync Now"));
        // The status is still "Connected" and syncOk still true, but a missing link overrides
        // both.
        Inputs unlinked = healthy();
        unlinked.linked = false;
        QTest::newRow("unlinked") << unlinked << made("sync", title, "Not linked.", false, QStringLiteral("Link…"));
    }
    void sync() { compareRow(&DiagnosticChecks::sync); }

    void polishing_data()
    {
        addColumns();
        const QString title = QStringLiteral("Polishing");
        // Having no engine is a problem only while polishing is on: with polishing off the check
        // passes even with an empty list.
        Inputs off = healthy();
        off.polishOff = true;
        off.engineNames.clear();
        QTest::newRow("off, no engine")
            << off << made("polish", title, "Off: every style types what was heard.", true, std::nullopt);
        QTest::newRow("one engine")
            << healthy()
            << made("polish", title, "Polishing with Groq (openai/gpt-oss-120b). Style in use: Smart.", true,
                    std::nullopt);
        // The order of the list shows in the text: the first engine is named first and the next
        // follows after "then".
        Inputs both = healthy();
        both.engineNames.append(DiagnosticChecks::localEngine(QStringLiteral("Qwen3 4B")));
        QTest::newRow("two engines")
            << both
            << made("polish", title,
                    "Polishing with Groq (openai/gpt-oss-120b), then this computer (Qwen3 4B). Style in use: Smart.",
                    true, std::nullopt);
        Inputs none = healthy();
        none.engineNames.clear();
        QTest::newRow("none")
            << none
            << made("polish", title,
                    "Nothing to polish with: add a Groq key or download this computer's model. Styles type what was "
                    "heard meanwhile.",
                    false, QStringLiteral("Styles…"));
    }
    void polishing() { compareRow(&DiagnosticChecks::polishing); }

    void memory_data()
    {
        addColumns();
        const QString title = QStringLiteral("Memory");
        QTest::newRow("nothing to free") << healthy() << made("memory", title, "Pemzo 100.0 MB.", true, std::nullopt);
        // The app's footprint is unchanged; the loaded voice model alone brings up the Free Memory
        // button.
        Inputs engine = healthy();
        engine.engineLoaded = true;
        QTest::newRow("voice model loaded")
            << engine
            << made("memory", title, "Pemzo 100.0 MB (the voice model is loaded).", true, QStringLiteral("Free Memory"));
        Inputs local = engine;
        // 2.5 * 1024^3 is 2684354560 bytes, more than a 32-bit int holds, so it is computed as a
        // double and stored in 64 bits. It reads "2.5 GB" where the app's 100 MB stays in
        // megabytes.
        local.localModelFootprint = qint64(2.5 * 1024 * 1024 * 1024);
        QTest::newRow("both")
            << local
            << made("memory", title, "Pemzo 100.0 MB, this computer's model 2.5 GB (the voice model is loaded).",
                    true, QStringLiteral("Free Memory"));
    }
    void memory() { compareRow(&DiagnosticChecks::memory); }

    // The labels are the PC's keys, never the Mac's glyphs.
    void takenKeysAreNamedWithThePCsKeys()
    {
        // Uses one modifier alone and one combination, so both ways of writing a label are
        // covered. The expected text is spelled out here, while the table above builds it with
        // label() and so couldn't notice a wrong label.
        Inputs in = healthy();
        in.bindings = {{A::hold, rightAlt}, {A::toggle, altSpace}};
        in.taken = {A::hold, A::toggle};
        QCOMPARE(DiagnosticChecks::shortcuts(in).detail,
                 QStringLiteral("Another app already uses Right Alt, Alt+Space: pick another in Shortcuts."));
    }

    void theListIsInOrderAndCountsItsProblems()
    {
        Inputs in = healthy();
        QList<DiagnosticCheck> checks = DiagnosticChecks::make(in);
        QStringList ids;
        for (const DiagnosticCheck& check : checks)
            ids.append(check.id);
        // The order is compared as well as the ids, so moving a check in the list fails here. The
        // extra parentheses keep the macro from splitting the braces at their commas.
        QCOMPARE(ids, (QStringList{"mic", "accessibility", "model", "keys", "sync", "polish", "memory"}));
        QCOMPARE(DiagnosticChecks::problems(checks), 0);
        in.linked = false;
        in.trusted = false;
        // Two of the seven checks now fail, sync for the missing link and accessibility for the
        // missing trust. The list is made again because the earlier results don't follow changes
        // to the inputs.
        QCOMPARE(DiagnosticChecks::problems(DiagnosticChecks::make(in)), 2);
    }
};

// Runs without an application object, which is enough here because the checks only turn values
// into values: no widgets, windows or event loop.
QTEST_APPLESS_MAIN(TestDiagnosticChecks)
#include "TestDiagnosticChecks.moc"
