/*
 * Drives a whole VoiceController through a VoiceControllerRig, whose key source, hot keys, clock,
 * scheduler and system events the tests work by hand. A test plants defaults, calls make() to
 * build the controller, usually calls start() to make it listen, and then presses keys or raises
 * events. Keys reach the state machine in keys(), which sends its commands to the controller
 * through perform, and the controller registers the hot keys that fit the new state. The tests
 * check that state, the commands, the registered keys and the stored settings. Hot key presses
 * take effect on a later turn of the event loop, so settle() or a QTRY macro has to come before
 * the check.
 */
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "VoiceControllerRig.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using State = DictationKeys::State;

// Mac key codes, the numbering that Hotkey::combo and the rig's hot keys both take.
constexpr quint16 space = 49, esc = 53, keyD = 2, keyF = 3;
// Hot key masks do not tell left from right: a shortcut on Left Control and Left Option is looked
// up as control | option.
constexpr quint32 option = Shortcut::optionKey, shift = Shortcut::shiftKey, control = Shortcut::controlKey;

const QString bindingsKey = QStringLiteral("dictation.bindings");

// Names a command and adds its flag only when it departs from the usual case, so that a test can
// compare a whole run as a list of words. A stop with polish is "stop", one without it is
// "stop(raw)".
QString describe(const DictationKeys::Command& command)
{
    using Kind = DictationKeys::Command::Kind;
    // There is no default branch, so a compiler that checks switches can point out a kind added
    // later.
    switch (command.kind) {
    case Kind::start: return command.quiet ? QStringLiteral("start(quiet)") : QStringLiteral("start");
    case Kind::stop: return command.polish ? QStringLiteral("stop") : QStringLiteral("stop(raw)");
    case Kind::cancel: return command.silent ? QStringLiteral("cancel(silent)") : QStringLiteral("cancel");
    case Kind::confirm: return QStringLiteral("confirm");
    case Kind::latch: return QStringLiteral("latch");
    case Kind::reinsert: return QStringLiteral("reinsert");
    case Kind::switchMode: return QStringLiteral("switchMode");
    }
    return {};
}

// Notes every command on its way to the controller.
QStringList* noteCommands(VoiceController& controller)
{
    // The caller owns this list. The handler below writes to it through the bare pointer, so no
    // command may come once it is deleted.
    auto* noted = new QStringList;
    // Copied before perform is replaced. Reading it inside the new handler would make the handler
    // call itself, and without the forwarding the controller would no longer act on commands.
    auto forward = controller.keys().perform;
    controller.keys().perform = [noted, forward](const DictationKeys::Command& command) {
        noted->append(describe(command));
        forward(command);
    };
    return noted;
}

// The hot keys' handlers run on a later turn of the event loop.
void settle()
{
    // The second turn picks up whatever the handlers run in the first one have queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

ModeShortcut modeKey(quint16 key, ModifierSet modifiers, bool hold)
{
    return ModeShortcut{Hotkey::combo(key, modifiers), hold};
}

const ModifierSet controlOption{ModifierKey::leftControl, ModifierKey::leftOption};

} // namespace

// These let the test data columns carry the types.
Q_DECLARE_METATYPE(pemzo::DictationKeys::State)
Q_DECLARE_METATYPE(pemzo::PillTheme)
Q_DECLARE_METATYPE(pemzo::DictationRetention)
Q_DECLARE_METATYPE(pemzo::Hotkey)

class TestVoiceController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The edition is set for the whole process, not for one controller, so every test and data row
    // starts from the personal one. cleanup() runs after a failed test too, so an override does
    // not leak into the next.
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    // make() alone puts the settings in place and applies them, without start(). The first half
    // reads them from the defaults and the second half from the parts they govern: 5 minutes
    // becomes an idle release of 300 seconds, and the volume 0.6 reaches the sounds as a float.
    void aFreshInstall()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();

        QCOMPARE(rig.defaults->boolValue("dictation.sounds"), true);
        QCOMPARE(rig.defaults->doubleValue("dictation.volume"), 0.6);
        QCOMPARE(rig.defaults->boolValue("dictation.keepWarm"), false);
        QCOMPARE(rig.defaults->integer("dictation.unloadAfterMinutes"), qint64(5));
        QCOMPARE(rig.defaults->boolValue("dictation.reduceNoise"), true);
        QCOMPARE(rig.defaults->boolValue("dictation.voiceProcessing"), false);
        QCOMPARE(rig.defaults->string("dictation.retention").value_or(QString()), QStringLiteral("forever"));
        QCOMPARE(rig.defaults->string("dictation.retentionMigrated").value_or(QString()), QStringLiteral("0.10"));

        QCOMPARE(c.bindings(), DictationActions::defaults());
        QVERIFY(c.taken().isEmpty());
        QVERIFY(!c.engineProblem());
        QVERIFY(!c.dictating());
        QCOMPARE(c.mic(), AudioCapture::Permission::granted);
        QCOMPARE(c.keys().state, State::idle);
        QCOMPARE(c.pill().model().theme(), PillTheme::paper);
        QCOMPARE(c.host().idleRelease(), 300.0);
        QVERIFY(!c.host().keepWarm());
        QCOMPARE(c.history().retention(), DictationRetention::forever_);
        QCOMPARE(c.history().directory(), rig.dir.path());
        QVERIFY(!c.capture().voiceProcessing());
        QVERIFY(c.sounds().enabled);
        QCOMPARE(c.sounds().volume, 0.6f);
        QVERIFY(!c.sounds().insertedTick);
        QCOMPARE(c.hintKey(), DictationActions::defaults().value(DictationAction::hold).label());
        QCOMPARE(c.activeMode().id, DictationMode::plain().id);
        QVERIFY(!c.manualMode());
    }

    // The hint names the hold key, then the toggle key if hold is unbound, and plain words if
    // neither is bound, so it is never empty.
    void hintKeyFallsBack()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        c.setBinding(std::nullopt, DictationAction::hold);
        QCOMPARE(c.hintKey(), DictationActions::defaults().value(DictationAction::toggle).label());
        c.setBinding(std::nullopt, DictationAction::toggle);
        QCOMPARE(c.hintKey(), QStringLiteral("the shortcut"));
    }

    // The setting is in minutes and the host takes seconds: 5 gives 300. One minute is the least,
    // so 0 gives 60 and not an immediate release.
    void unloadAfter_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<double>("seconds");
        QTest::newRow("0 counts as 1") << 0 << 60.0;
        QTest::newRow("1") << 1 << 60.0;
        QTest::newRow("5") << 5 << 300.0;
    }

    void unloadAfter()
    {
        QFETCH(int, minutes);
        QFETCH(double, seconds);
        VoiceControllerRig rig;
        rig.defaults->set("dictation.unloadAfterMinutes", minutes);
        QCOMPARE(rig.make().host().idleRelease(), seconds);
    }

    // Text that does not match a theme as it is written falls back to paper, without an error.
    void pillTheme_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<PillTheme>("theme");
        QTest::newRow("rado") << "rado" << PillTheme::rado;
        QTest::newRow("capitalised") << "Divu" << PillTheme::paper;
        QTest::newRow("paper") << "paper" << PillTheme::paper;
    }

    void pillTheme()
    {
        QFETCH(QString, stored);
        QFETCH(PillTheme, theme);
        VoiceControllerRig rig;
        rig.defaults->set("dictation.pillTheme", stored);
        QCOMPARE(rig.make().pill().model().theme(), theme);
    }

    // In the personal edition a stored month without the marker becomes forever, once. The marker
    // is written whatever was stored, so a month found next to it is taken as a later choice and
    // kept. The public edition neither changes the value nor writes the marker.
    void retentionMigration_data()
    {
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("retention");
        QTest::addColumn<QString>("markerAfter");
        QTest::addColumn<DictationRetention>("inForce");

        QTest::newRow("personal month moves to forever")
            << false << "month" << "" << "forever" << "0.10" << DictationRetention::forever_;
        QTest::newRow("personal week stays, marked") << false << "week" << "" << "week" << "0.10"
                                                     << DictationRetention::week;
        QTest::newRow("a later month is kept") << false << "month" << "0.10" << "month" << "0.10"
                                               << DictationRetention::month;
        QTest::newRow("public never migrates") << true << "month" << "" << "month" << "" << DictationRetention::month;
        // The unknown text stays in the defaults as it is; just the retention in force falls back
        // to forever, which deletes nothing for age.
        QTest::newRow("unknown text is forever") << false << "fortnight" << "0.10" << "fortnight" << "0.10"
                                                 << DictationRetention::forever_;
    }

    void retentionMigration()
    {
        QFETCH(bool, isPublic);
        QFETCH(QString, stored);
        QFETCH(QString, marker);
        QFETCH(QString, retention);
        QFETCH(QString, markerAfter);
        QFETCH(DictationRetention, inForce);

        // The edition has to be set before make(), because the migration runs while the controller
        // is built and goes by the edition at that moment.
        if (isPublic)
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        VoiceControllerRig rig;
        rig.defaults->set("dictation.retention", stored);
        if (!marker.isEmpty())
            rig.defaults->set("dictation.retentionMigrated", marker);
        VoiceController& c = rig.make();

        QCOMPARE(rig.defaults->string("dictation.retention").value_or(QString()), retention);
        QCOMPARE(rig.defaults->string("dictation.retentionMigrated").value_or(QString()), markerAfter);
        QCOMPARE(c.history().retention(), inForce);
    }

    // A missing speech library is reported as an engine problem, once, and the timers still start
    // and the key tap is still looked after.
    void withoutTheSpeechLibraryEverythingElseRuns()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        // Drops what make() scheduled, so that the list below holds the requests of start() alone.
        rig.scheduler.requests.clear();
        QSignalSpy problem(&c, &VoiceController::engineProblemChanged);

        c.start();

        QCOMPARE(c.engineProblem().value_or(QString()), Sherpa::LoadError::notFoundIn(rig.libraryFolders).description());
        QCOMPARE(problem.count(), 1);
        const QStringList requests{"after 4", "every 120 ~60", "every 3 ~1", "after 2", "after 90"};
        QCOMPARE(rig.scheduler.requests, requests);

        // The tap dies before the clock moves, so it is one of the timed checks that has to revive
        // it. Over 360 seconds the 120-second timer runs 3 times, the 3-second one 120 times, and
        // the single-shot ones once each.
        rig.keySource->die();
        rig.clock.advance(360);
        QCOMPARE(rig.scheduler.runs.value("after 4"), 1);
        QCOMPARE(rig.scheduler.runs.value("after 2"), 1);
        QCOMPARE(rig.scheduler.runs.value("after 90"), 1);
        QCOMPARE(rig.scheduler.runs.value("every 120 ~60"), 3);
        QCOMPARE(rig.scheduler.runs.value("every 3 ~1"), 120);
        // The health check brought the dead tap back.
        QVERIFY(rig.keySource->isRunning());
        QCOMPARE(c.preloads(), 1);
    }

    // Preloading follows a real change of the word list: the first list counts, an equal one does
    // not, and emptying it counts again.
    void anEqualWordListPreloadsNothing()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        const QList<VocabEntry> words{VocabEntry{QStringLiteral("Pemzo"), {}, true}};
        c.setWords(words);
        QCOMPARE(c.preloads(), 1);
        c.setWords(words);
        QCOMPARE(c.preloads(), 1);
        c.setWords({});
        QCOMPARE(c.preloads(), 2);
    }

    // The counterpart of lockAndWake: wake and unlock events act only after a sleep or lock was
    // seen. Without that condition a stray event would end the running dictation and restart the
    // key source.
    void aWakeWithoutSleepChangesNothing()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.start();
        c.toggle();
        const int starts = rig.keySource->startCount();

        rig.events.systemWoke();
        rig.events.screenUnlocked();

        QCOMPARE(c.keys().state, State::toggled);
        QCOMPARE(rig.keySource->startCount(), starts);
        QVERIFY(rig.ownHotKeys.isRegistered(esc, 0));
    }

    // What a lock does depends on how far the dictation has come. A hold key that was just pressed
    // is dropped without a sound, while a running dictation is stopped and keeps its words,
    // unpolished. Sleep and lock act alike.
    void lockAndWake_data()
    {
        QTest::addColumn<bool>("toggled");
        QTest::addColumn<bool>("bySleep");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<State>("locked");
        QTest::newRow("lock while pending") << false << false << QStringList{"start(quiet)", "cancel(silent)"}
                                            << State::idle;
        QTest::newRow("lock while toggled") << true << false << QStringList{"start", "stop(raw)"} << State::finishing;
        QTest::newRow("sleep while toggled") << true << true << QStringList{"start", "stop(raw)"} << State::finishing;
    }

    void lockAndWake()
    {
        QFETCH(bool, toggled);
        QFETCH(bool, bySleep);
        QFETCH(QStringList, commands);
        QFETCH(State, locked);

        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.start();
        // Attached after start() and before the first key, so the list begins with the command
        // that starts the dictation.
        std::unique_ptr<QStringList> noted(noteCommands(c));
        if (toggled)
            c.toggle();
        else
            c.keys().handle(KeyTrigger::pressed(DictationAction::hold));
        // Esc is registered in both cases, since cancel listens during a dictation, a pending one
        // included.
        QVERIFY(rig.ownHotKeys.isRegistered(esc, 0));

        bySleep ? rig.events.systemWillSleep() : rig.events.screenLocked();
        QCOMPARE(*noted, commands);
        QCOMPARE(c.keys().state, locked);
        QVERIFY(c.sleeping());
        // The stopped or cancelled dictation ends; without an engine it fails.
        // Its take finishes after the hand-off: until then Esc may cancel it.
        for (const auto& load : std::as_const(rig.loads))
            load.second(nullptr, std::make_exception_ptr(std::runtime_error("no engine here")));
        // The ending comes over the event loop, so this waits for it. Waking earlier would meet a
        // take that is still finishing, and the idle state checked below could not be told from
        // its end.
        QTRY_VERIFY(!c.hasSession() && !c.keys().finishingElsewhere());

        const int starts = rig.keySource->startCount();
        bySleep ? rig.events.systemWoke() : rig.events.screenUnlocked();
        QVERIFY(!c.sleeping());
        QCOMPARE(c.keys().state, State::idle);
        // Waking starts the key source exactly once more, whether or not it was still running.
        QCOMPARE(rig.keySource->startCount(), starts + 1);
        QVERIFY(rig.keySource->isRunning());
        // Registered again for the machine at rest.
        QVERIFY(!rig.ownHotKeys.isRegistered(esc, 0));
        // Waking resets and registers but sends no command, so a dictation cut off by the lock
        // does not resume.
        QCOMPARE(*noted, commands);
    }

    // Stored bindings are read member by member. A null means the user cleared the action, so it
    // stays unbound; an absent member gets its default, if the action has one. Data that is no
    // JSON object gives all the defaults.
    void loadBindings_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("bound");

        const QStringList defaults{"hold", "toggle", "cancel", "switchMode"};
        QTest::newRow("no data") << QByteArray() << defaults;
        QTest::newRow("bad JSON") << QByteArray("{\"hold\":") << defaults;
        QTest::newRow("not an object") << QByteArray("[1]") << defaults;
        QTest::newRow("a stored null clears the default")
            << QByteArray(R"({"hold":null,"toggle":null,"stop":null,"stopRaw":null,"cancel":null,)"
                          R"("reinsert":null,"switchMode":null})")
            << QStringList{};
        QTest::newRow("no switchMode gets its default")
            << QByteArray(R"({"hold":null,"toggle":null,"stop":null,"stopRaw":null,"cancel":null,"reinsert":null})")
            << QStringList{"switchMode"};
        // The hold key is cleared by its null, and toggle, cancel and switchMode are absent and so
        // get their defaults. The unknown member neither binds anything nor spoils the rest.
        QTest::newRow("an unknown member is ignored")
            << QByteArray(R"({"hold":null,"dance":{"first":{"modifiers":["fn"]}}})")
            << QStringList{"toggle", "cancel", "switchMode"};
    }

    void loadBindings()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, bound);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("d.json"));
        // A null byte array stands for nothing stored, which is a different case from storing
        // empty data.
        if (!stored.isNull())
            defaults.set(bindingsKey, stored);
        const auto bindings = VoiceController::loadBindings(defaults);
        QStringList actions;
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
            actions.append(DictationActions::rawValue(it.key()));
            // No row stores a chord for a known action, so whatever is bound must be the default.
            QCOMPARE(it.value(), DictationActions::defaults().value(it.key()));
        }
        QCOMPARE(actions, bound);
    }

    void aChordMovesToTheActionBoundLast()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        c.start();
        // While a dictation listens, so that stop wants its key at once.
        c.keys().state = State::latched;
        // Writing the state directly sends no command, so the pass that registers the keys for it
        // has to be asked for.
        c.applyBindings();
        QSignalSpy changed(&c, &VoiceController::bindingsChanged);
        const Hotkey toggleChord = DictationActions::defaults().value(DictationAction::toggle);

        // One chord serves one action. Giving toggle's chord to stop clears toggle in the same
        // step, so one signal covers both changes.
        c.setBinding(toggleChord, DictationAction::stop);

        QVERIFY(!c.bindings().contains(DictationAction::toggle));
        QCOMPARE(c.bindings().value(DictationAction::stop), toggleChord);
        QCOMPARE(changed.count(), 1);
        // Toggle's hot key was let go first, so stop got the chord.
        QVERIFY(c.taken().isEmpty());
        QVERIFY(rig.ownHotKeys.isRegistered(space, control | option));
        const QJsonObject stored = QJsonDocument::fromJson(*rig.defaults->data(bindingsKey)).object();
        // All seven actions are written, the unbound ones as null. That matters at the next load,
        // where an absent toggle would get its default chord back. isNull() is false for an absent
        // member, so the next check tells the two apart.
        QCOMPARE(stored.size(), 7);
        QVERIFY(stored.value("toggle").isNull());
        QVERIFY(Hotkey::fromJson(stored.value("stop").toObject()) == toggleChord);
        // After a restart the cleared binding stays cleared.
        QVERIFY(!VoiceController::loadBindings(*rig.defaults).contains(DictationAction::toggle));

        // Stop listens only during a dictation, so at rest the chord is free.
        c.keys().reset();
        c.applyBindings();
        QVERIFY(!rig.ownHotKeys.isRegistered(space, control | option));
    }

    // At rest only the toggle chord is registered, which leaves Esc to other programs. Starting a
    // dictation adds Esc for cancel and Option+Shift+Space for switching modes, and its end takes
    // them away again.
    void listeningKeysFollowTheMachine()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.start();
        QVERIFY(rig.ownHotKeys.isRegistered(space, control | option));
        QVERIFY(!rig.ownHotKeys.isRegistered(esc, 0));
        QVERIFY(!rig.ownHotKeys.isRegistered(space, option | shift));
        QVERIFY(!c.tap().wanted().contains(DictationAction::cancel));

        // press() reports whether anyone holds the chord; the handler itself has not run yet,
        // hence settle() before the state is read.
        QVERIFY(rig.ownHotKeys.press(space, control | option));
        settle();
        QCOMPARE(c.keys().state, State::toggled);
        QVERIFY(rig.ownHotKeys.isRegistered(esc, 0));
        QVERIFY(rig.ownHotKeys.isRegistered(space, option | shift));
        QVERIFY(c.tap().wanted().contains(DictationAction::stop));

        QVERIFY(rig.ownHotKeys.press(esc, 0));
        settle();
        QCOMPARE(c.keys().state, State::idle);
        QVERIFY(!rig.ownHotKeys.isRegistered(esc, 0));
        QVERIFY(!rig.ownHotKeys.isRegistered(space, option | shift));
        QVERIFY(rig.ownHotKeys.isRegistered(space, control | option));
    }

    void aPassWithNothingChangedRegistersNothing()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.start();
        c.toggle();
        // Registering a hot key uses up an id, so an unchanged next id proves that nothing was let
        // go and registered again. Counting registrations alone would miss a key that was swapped
        // for itself.
        const quint32 next = HotKey::nextID();
        const int starts = rig.keySource->startCount();
        c.applyBindings();
        c.applyBindings();
        QCOMPARE(HotKey::nextID(), next);
        // The toggle, cancel and switchMode chords. The hold key is a modifier alone and goes to
        // the tap.
        QCOMPARE(rig.ownHotKeys.registrationCount(), 3);
        // The tap keeps its matchers, and so the keys held now.
        QCOMPARE(rig.keySource->startCount(), starts);
    }

    // A chord that another program holds puts its action in taken(). The signal follows changes of
    // that set: a second refused pass leaves it equal and stays silent, and a free chord empties
    // it and signals again.
    void aRefusedChordIsTakenUntilAPassSucceeds()
    {
        VoiceControllerRig rig;
        // Marked before the controller exists, so its first attempt to register is refused.
        rig.ownHotKeys.markTaken(space, control | option);
        VoiceController& c = rig.make();
        QSignalSpy taken(&c, &VoiceController::takenChanged);
        c.start();
        QCOMPARE(c.taken(), QSet<DictationAction>{DictationAction::toggle});
        QCOMPARE(taken.count(), 1);
        c.applyBindings();
        QCOMPARE(taken.count(), 1);

        c.setBinding(Hotkey::combo(keyD, controlOption), DictationAction::toggle);
        QVERIFY(c.taken().isEmpty());
        QCOMPARE(taken.count(), 2);
        QVERIFY(rig.ownHotKeys.isRegistered(keyD, control | option));
    }

    void whileAShortcutIsRecordedNothingListens()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        const QString modeID = c.modes().modes().first().id;
        // A modifier alone cannot be a hot key, so this shortcut goes to the tap, and both ways of
        // listening are in use when recording begins.
        c.modes().setShortcut(ModeShortcut{Hotkey::modifier(ModifierKey::rightControl), true}, modeID);
        c.start();
        QVERIFY(c.tap().hasBindings());
        QCOMPARE(rig.ownHotKeys.registrationCount(), 1);

        // raise() and drop() belong to the class, not to this controller, which follows them at
        // once; no turn of the event loop is needed in between. Everything must be let go, or
        // pressing a bound chord to record it would set off its action.
        ShortcutRecording::raise();
        QCOMPARE(rig.ownHotKeys.registrationCount(), 0);
        QVERIFY(!c.tap().hasBindings());
        QVERIFY(c.tap().modeMatcherIds().isEmpty());
        // The toggle chord starts nothing meanwhile: it is nobody's.
        QVERIFY(!rig.ownHotKeys.press(space, control | option));

        ShortcutRecording::drop();
        // All that was let go comes back by itself: the toggle chord with the hot keys and the
        // mode's matcher on the tap.
        QCOMPARE(rig.ownHotKeys.registrationCount(), 1);
        QCOMPARE(c.tap().modeMatcherIds(), QStringList{modeID});
    }

    // A modifier key bound alone is kept from the app in front while it is
    // bound, unless the layout makes it AltGr; nothing else is held.
    void aModifierAloneIsHeldFromTheAppInFront_data()
    {
        QTest::addColumn<Hotkey>("hold");
        QTest::addColumn<bool>("altGr");
        QTest::addColumn<bool>("held");
        const Hotkey rightAlt = Hotkey::modifier(ModifierKey::rightOption);
        Hotkey twice = Hotkey::modifier(ModifierKey::rightOption);
        // A double press has the same first chord as the single key, but the then part makes it a
        // sequence, and so the key is not held.
        twice.then = twice.first;
        QTest::newRow("Right Alt") << rightAlt << false << true;
        QTest::newRow("Right Alt as AltGr") << rightAlt << true << false;
        QTest::newRow("Right Alt twice in a row") << twice << false << false;
        QTest::newRow("two modifiers together")
            << Hotkey{KeyChord{{ModifierKey::rightOption, ModifierKey::rightShift}, std::nullopt}, std::nullopt}
            << false << false;
    }
    void aModifierAloneIsHeldFromTheAppInFront()
    {
        QFETCH(Hotkey, hold);
        QFETCH(bool, altGr);
        QFETCH(bool, held);
        // The Mac key code of ModifierKey::rightOption, the key used in all the rows.
        constexpr quint16 rightOption = 61;
        VoiceControllerRig rig;
        // Says whether the layout uses the key to reach another level of characters, as AltGr
        // does. It is set before start(), so the first pass already takes it into account.
        rig.ownHotKeys.setShiftsLevel(rightOption, altGr);
        VoiceController& c = rig.make();
        c.setBinding(hold, DictationAction::hold);
        c.start();
        QCOMPARE(rig.ownHotKeys.isHeld(rightOption), held);
        // levelShifts() names the actions whose key is AltGr in this layout, so the reason for not
        // holding it can be seen.
        QCOMPARE(c.levelShifts().contains(DictationAction::hold), altGr);

        // Recording a shortcut, the recorder gets the key.
        ShortcutRecording::raise();
        QVERIFY(!rig.ownHotKeys.isHeld(rightOption));
        ShortcutRecording::drop();
        QCOMPARE(rig.ownHotKeys.isHeld(rightOption), held);

        // The layout changes under it: AltGr no longer, or now.
        if (held || altGr) {
            // Turning the layout round must turn the holding round, without a call to
            // applyBindings(). With Right Alt held, altGr is false, so the key is let go; in the
            // AltGr row it is held from now on. The other two rows have nothing that could change.
            QSignalSpy shifts(&c, &VoiceController::levelShiftsChanged);
            rig.ownHotKeys.setShiftsLevel(rightOption, !altGr);
            QCOMPARE(rig.ownHotKeys.isHeld(rightOption), altGr);
            QCOMPARE(shifts.count(), 1);
        }

        // Another shortcut lets it go.
        c.setBinding(Hotkey::modifier(ModifierKey::rightControl), DictationAction::hold);
        QVERIFY(!rig.ownHotKeys.isHeld(rightOption));
        // 62 is Right Control, the key bound just before.
        QVERIFY(rig.ownHotKeys.isHeld(62));
    }

    void aDeletedModesShortcutIsOnNeither()
    {
        VoiceControllerRig rig;
        const QString kept = DictationMode::builtIn().first().id;
        // Shortcuts stored for modes that aren't there, one for the hot keys and one for the tap.
        const QJsonObject stored{
            {"gone", modeKey(keyD, controlOption, false).toJson()},
            {"gone-too", ModeShortcut{Hotkey::modifier(ModifierKey::rightShift), true}.toJson()},
            {kept, modeKey(keyF, controlOption, false).toJson()},
        };
        rig.defaults->set(QStringLiteral("modes.shortcuts"), QJsonDocument(stored).toJson(QJsonDocument::Compact));
        VoiceController& c = rig.make();
        // The store keeps all three, known mode or not. It is the controller that passes over
        // those without a mode when it registers keys.
        QCOMPARE(c.modes().shortcuts().size(), 3);
        c.start();

        QVERIFY(!rig.ownHotKeys.isRegistered(keyD, control | option));
        QVERIFY(rig.ownHotKeys.isRegistered(keyF, control | option));
        // The second orphan is a modifier alone and would have gone to the tap, so both ways of
        // listening have to be checked.
        QVERIFY(c.tap().modeMatcherIds().isEmpty());
    }

    // Takes the mode keys through three dictations: one held and cancelled, one held and released,
    // and one switched on and off. The mode belonging to a key is a choice for the next start,
    // which the start uses up, so it must not linger and colour a later dictation.
    void modeKeys()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        const QList<DictationMode> modes = c.modes().all();
        QVERIFY(modes.size() >= 3);
        // Three different modes, so that activeMode() shows which key was used.
        const QString holdMode = modes.at(1).id, toggleA = modes.at(2).id, toggleB = modes.at(0).id;
        const ModeShortcut holdKey = modeKey(keyD, controlOption, true);
        c.modes().setShortcut(holdKey, holdMode);
        c.modes().setShortcut(modeKey(keyF, controlOption, false), toggleA);
        c.modes().setShortcut(modeKey(keyF, {ModifierKey::leftControl, ModifierKey::leftShift}, false), toggleB);
        c.start();
        std::unique_ptr<QStringList> noted(noteCommands(c));

        // A hold mode key while idle: push-to-talk in that mode.
        QVERIFY(rig.ownHotKeys.press(keyD, control | option));
        // The key's handler is still queued after press(), and without this turn the machine would
        // be idle below.
        settle();
        QCOMPARE(c.keys().state, State::holding);
        // The start took the choice.
        QCOMPARE(c.activeMode().id, holdMode);
        QVERIFY(!c.manualMode());
        QVERIFY(!c.pendingHoldChord());
        // Let go with the machine idle: the choice is dropped.
        c.keys().fire(DictationAction::cancel);
        // The dictation is cancelled while the key is down, so the release finds an idle machine.
        // It must send no command, which the list at the end confirms.
        rig.clock.advance(0.5);
        QVERIFY(rig.ownHotKeys.release(keyD, control | option));
        settle();
        QVERIFY(!c.manualMode());
        QVERIFY(!c.pendingHoldChord());

        // Held long, let go: it stops, and the choice is dropped once finishing.
        // The stopped session's end hands it off, which resets the machine.
        QVERIFY(rig.ownHotKeys.press(keyD, control | option));
        settle();
        // Held for a full second, so the release counts as the end of push-to-talk and sends a
        // stop.
        rig.clock.advance(1);
        QVERIFY(rig.ownHotKeys.release(keyD, control | option));
        settle();
        QCOMPARE(noted->last(), QStringLiteral("stop"));
        QVERIFY(!c.manualMode());
        // The session ends over the event loop. The next key has to wait for it, or it would meet
        // a machine that is still finishing.
        QTRY_VERIFY(!c.hasSession());
        QCOMPARE(c.keys().state, State::idle);

        // A toggle mode key starts; another one during the dictation toggles it off.
        QVERIFY(rig.ownHotKeys.press(keyF, control | option));
        settle();
        QCOMPARE(c.keys().state, State::toggled);
        QCOMPARE(c.activeMode().id, toggleA);
        QVERIFY(rig.ownHotKeys.press(keyF, control | shift));
        settle();
        QCOMPARE(noted->last(), QStringLiteral("stop"));
        // The second key only ends the dictation; its own mode is not applied to the words already
        // spoken.
        QCOMPARE(c.activeMode().id, toggleA);
        QTRY_VERIFY(!c.hasSession());
        QCOMPARE(c.keys().state, State::idle);

        // Three starts and three endings. The release after the cancel has left no entry.
        const QStringList expected{"start", "cancel", "start", "stop", "start", "stop"};
        QCOMPARE(*noted, expected);
    }

    void aModifierOnlyModeKeyOnTheTap()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        const QString modeID = c.modes().all().at(1).id;
        c.modes().setShortcut(ModeShortcut{Hotkey::modifier(ModifierKey::rightControl), true}, modeID);
        c.start();
        // A modifier alone is matched by the tap, so the events below go through the key source
        // and not through the hot keys.
        QCOMPARE(c.tap().modeMatcherIds(), QStringList{modeID});

        // Right Control: Mac key code 62.
        QVERIFY(rig.keySource->play({true, 62, false, 10.0}));
        // The tap reports over the event loop, so the state is waited for. A hold key on the tap
        // begins as pending, whereas the mode chord in modeKeys() goes straight to holding.
        QTRY_COMPARE(c.keys().state, State::pending);
        QCOMPARE(c.activeMode().id, modeID);
        // Released 0.05 seconds after the press, going by the times in the two events.
        QVERIFY(rig.keySource->play({false, 62, false, 10.05}));
        // Let go within the confirmation: hands-free, the mode kept.
        QTRY_COMPARE(c.keys().state, State::latched);
        QCOMPARE(c.activeMode().id, modeID);
    }

    // The rig is not made startable here, so toggling leaves no session. Asking for another mode,
    // directly or by the action, must then leave the mode and the pill as they are.
    void switchModeWithoutASessionDoesNothing()
    {
        VoiceControllerRig rig;
        VoiceController& c = rig.make();
        c.start();
        c.toggle();
        // Created after toggle(), so what the toggle itself did to the pill is not counted.
        QSignalSpy pill(&c.pill().model(), &PillModel::changed);
        c.switchMode(1);
        c.keys().fire(DictationAction::switchMode);
        QCOMPARE(c.activeMode().id, DictationMode::plain().id);
        QCOMPARE(pill.count(), 0);
    }

    // The pill's buttons work through the same state machine as the keys. Cancel is still accepted
    // after stop, while the machine is finishing, and brings it back to idle.
    void thePillsButtonsReachTheMachine()
    {
        VoiceControllerRig rig;
        rig.startable = true;
        VoiceController& c = rig.make();
        c.start();
        c.toggle();
        c.pill().model().onStop();
        QCOMPARE(c.keys().state, State::finishing);
        c.pill().model().onCancel();
        QCOMPARE(c.keys().state, State::idle);
    }
};

// Unlike the two store and shortcut tests, this one gets a full application object and not just
// the core one; its event loop is what settle() and the QTRY macros turn.
QTEST_MAIN(TestVoiceController)
#include "TestVoiceController.moc"
