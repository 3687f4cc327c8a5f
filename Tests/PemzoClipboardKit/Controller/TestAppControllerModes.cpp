// Dictation modes, the polishing choice and this computer's model through
// the application controller: the actions, the mode store's and the local
// model's callbacks, and what the pages show.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Polish/LocalModelStatus.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "Support/LocalServerStandIn.h"
#include "Support/ProcessAlive.h"
#include "Support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace pemzo;

// Checks that a change made through the controller's actions, or behind its back in the defaults
// or on disk, reaches the mode store, the rewrite controller or the local model, and then the
// state the pages show. Rig launches a controller over fakes, with a hook for defaults and files
// that must exist before it is made. Most tests trigger an action and compare the state with the
// object that owns the data. The folder scan and the end of the server process come later, so
// those checks poll. A few settings are static and shared by the whole process, so cleanup()
// resets them.
Q_DECLARE_METATYPE(pemzo::PolishWith)

namespace {

// Carbon modifiers of the hot-key stand-ins.
constexpr quint32 controlOption = Shortcut::controlKey | Shortcut::optionKey;

// Builds a style whose prompt follows from its name: "Brief" gives "Write it as Brief."
AIProfile style(const QString& id, const QString& name, const QString& icon)
{
    return AIProfile{id, name, QString(), QStringLiteral("Write it as ") + name + QStringLiteral("."), 0.4, icon};
}

// Creates missing parent folders first. The file is closed on return, so its bytes are on disk
// before the caller goes on. A failed QVERIFY leaves only this helper: the test is marked as
// failed, but its caller continues.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A launched controller; `before` runs on the fakes before it is made.
class Rig {
public:
    explicit Rig(const std::function<void(test::ControllerFakes&)>& before = {})
    {
        // Most rigs pass no hook, and calling an empty std::function would throw.
        if (before)
            before(fakes);
        controller = std::make_unique<AppController>(fakes.tracedServices());
        controller->applicationDidFinishLaunching();
    }

    // The phone's record in the AI side's cache, for a link to nowhere.
    void share(const QList<AIProfile>& styles)
    {
        const LinkCode link{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("t"), QByteArray(32, '\x42'), 1};
        // The same link is used to set the engine up, to seal the record and to load it; a record
        // sealed for another link couldn't be opened. The file has to be in the data folder before
        // load() reads it.
        QVERIFY(controller->engine().setLink(link));
        AISettings settings;
        settings.updated = 1;
        settings.profiles = styles;
        write(QDir(controller->dataFolder()).filePath(AISettingsStore::fileName), settings.seal(link));
        controller->ai().store().load(link);
    }

    AppState& state() { return controller->state(); }
    AppState::Actions& actions() { return controller->state().actions(); }
    ModeStore& modes() { return controller->modes(); }

    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

// The rows the page should show, in the order of the styles, with the last field set for those
// whose id is in `used`.
QList<PhoneProfileRow> rowsOf(const QList<AIProfile>& styles, const QStringList& used)
{
    QList<PhoneProfileRow> rows;
    for (const AIProfile& each : styles)
        rows.append(PhoneProfileRow{each.id, each.name, AIProfiles::symbol(each), used.contains(each.id)});
    return rows;
}

} // namespace

class TestAppControllerModes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        LocalModel::serverOverride.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    // The launch, the settings window and the menu-bar window show the AI
    // side, the modes and this computer's model as they are.
    void theWindowsOpenOnCurrentState()
    {
        Rig rig;
        // With no link, the built-in styles are offered and none of them is in use.
        QCOMPARE(rig.state().phoneProfiles(), rowsOf(AIProfiles::defaults(), {}));
        QCOMPARE(rig.state().localModelID(), LocalLLM::recommended().id);
        QCOMPARE(rig.state().localModelStatus(), LocalModelStatus::notBundled);
        QVERIFY(rig.state().aiSource().startsWith(QStringLiteral("Link with your ")));
        // The size comes from a folder scan that finishes after the launch, so the test lets the
        // event loop run until it arrives.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().voiceModelsSize().isEmpty(), 20000);

        // Changed behind the controller's back: an opening shows it.
        rig.fakes.defaults.set(PolishWithValues::key(), QStringLiteral("off"));
        rig.controller->toggleMenuPanel();
        QCOMPARE(rig.state().polishWith(), PolishWith::off);
        rig.fakes.defaults.set(PolishWithValues::key(), QStringLiteral("local"));
        // Both keys are written straight to the defaults, past the actions, so only a fresh read
        // when the settings open can show them.
        rig.fakes.defaults.set(AIController::smartDictationKey, true);
        rig.controller->showSettings();
        QCOMPARE(rig.state().polishWith(), PolishWith::local);
        QVERIFY(rig.state().smartDictation());
    }

    void thePhonesStylesOrTheBuiltInsAreOffered_data()
    {
        QTest::addColumn<QString>("record"); // "none", "empty", "two"
        QTest::newRow("no record") << "none";
        QTest::newRow("an empty style list") << "empty";
        QTest::newRow("two styles") << "two";
    }

    // A missing record and a record with an empty list both fall back to the built-in styles; only
    // a list with entries replaces them.
    void thePhonesStylesOrTheBuiltInsAreOffered()
    {
        QFETCH(QString, record);
        Rig rig;
        const QList<AIProfile> two{style("brief", "Brief", "scissors"), style("warm", "Warm", "smile")};
        if (record != u"none")
            rig.share(record == u"two" ? two : QList<AIProfile>{});
        const QList<AIProfile> offered = record == u"two" ? two : AIProfiles::defaults();
        // The last style is switched on, so a mark put on the first row by mistake would fail. For
        // the row "two" that is "warm", and the rows expected are brief unused, warm used.
        const QString usedID = offered.last().id;
        rig.actions().setProfileMode(usedID, true);
        QCOMPARE(rig.modes().profileModes(), QStringList{usedID});
        QCOMPARE(rig.state().phoneProfiles(), rowsOf(offered, {usedID}));
        // The style in use is a mode now.
        QVERIFY(rig.state().modes().contains(*rig.modes().mode(ModeStore::profilePrefix() + usedID)));
        rig.actions().setProfileMode(usedID, false);
        QCOMPARE(rig.state().phoneProfiles(), rowsOf(offered, {}));
    }

    void thePolishingChoiceReadsAutoUnlessKnown_data()
    {
        QTest::addColumn<QString>("stored"); // "-": absent
        // QTest keeps column values in a QVariant, which is why PolishWith is declared as a
        // metatype at the top.
        QTest::addColumn<PolishWith>("shown");
        QTest::newRow("absent") << "-" << PolishWith::auto_;
        QTest::newRow("turbo") << "turbo" << PolishWith::auto_;
        QTest::newRow("local") << "local" << PolishWith::local;
        QTest::newRow("off") << "off" << PolishWith::off;
    }

    void thePolishingChoiceReadsAutoUnlessKnown()
    {
        QFETCH(QString, stored);
        QFETCH(PolishWith, shown);
        // The value has to be stored before the controller is made, because the first comparison
        // looks at what the launch read.
        Rig rig([&](test::ControllerFakes& fakes) {
            if (stored != u"-")
                fakes.defaults.set(PolishWithValues::key(), stored);
        });
        QCOMPARE(rig.state().polishWith(), shown);
        // A choice made through the action is stored under its name and shown at once, whatever
        // was stored before, an unknown value included.
        rig.actions().setPolishWith(PolishWith::groq);
        QCOMPARE(rig.fakes.defaults.string(PolishWithValues::key()), std::optional<QString>("groq"));
        QCOMPARE(rig.state().polishWith(), PolishWith::groq);
    }

    // The store's change re-binds the dictation keys and the rewrite keys
    // before the pages show it.
    void aModeChangeBindsTheKeysThenRefreshes()
    {
        // Two registries are involved: the dictation keys go to the voice fakes' hotKeys, the
        // rewrite keys to the controller fakes' own. Setting a mode's shortcut has to bring both
        // up to date.
        Rig rig;
        const QString modeID = rig.modes().modes().first().id;
        // A picker key written behind the rewrite controller's back registers only when asked.
        const Shortcut picker{5, Shortcut::controlKey | Shortcut::shiftKey};
        rig.fakes.defaults.set(RewriteController::pickerShortcutKey,
                               QJsonDocument(picker.toJson()).toJson(QJsonDocument::Compact));
        // Confirms the starting point: the picker key is stored but not registered, so finding it
        // registered later proves that the change made the rewrite controller read its keys again.
        QVERIFY(!rig.fakes.hotKeys.isRegistered(5, picker.modifiers));

        int refreshes = 0;
        bool keysFirst = false;
        // Both registries are looked at from inside the signal, because after the action has
        // returned, the order of binding and refreshing could no longer be seen.
        connect(&rig.state(), &AppState::modeShortcutsWillChange, this, [&] {
            ++refreshes;
            keysFirst = rig.fakes.voice.hotKeys.isRegistered(3, controlOption) &&
                        rig.fakes.hotKeys.isRegistered(5, picker.modifiers);
        });
        // The combination names the left-hand modifiers, while the registry knows only the plain
        // mask, so key 3 with left control and left option is looked up as key 3 with
        // controlOption.
        const ModeShortcut shortcut{Hotkey::combo(3, {ModifierKey::leftControl, ModifierKey::leftOption}), false};
        rig.actions().setModeShortcut(modeID, shortcut);
        // One action gives exactly one refresh; a second would mean that the pages are told twice
        // about the same change.
        QCOMPARE(refreshes, 1);
        QVERIFY(keysFirst);
        QCOMPARE(rig.state().modeShortcuts(), (AppState::ModeShortcutMap{{modeID, shortcut}}));
    }

    void theModeActionsReachTheStore()
    {
        Rig rig;
        AppState::Actions& actions = rig.actions();
        // Starts from the plain mode and changes only what sets this one apart. The state must
        // then contain an equal mode, not just one with the same id.
        DictationMode mine = DictationMode::plain();
        mine.id = QStringLiteral("mine");
        mine.name = QStringLiteral("Mine");
        mine.kind = DictationMode::Kind::custom;
        actions.saveMode(mine);
        QVERIFY(rig.state().modes().contains(mine));

        actions.selectMode(QStringLiteral("mine"));
        QCOMPARE(rig.state().selectedModeID(), QStringLiteral("mine"));
        QCOMPARE(rig.fakes.defaults.string(QStringLiteral("modes.selected")), std::optional<QString>("mine"));

        actions.setAutoSwitchModes(true);
        QVERIFY(rig.state().autoSwitchModes());
        QVERIFY(rig.fakes.defaults.boolValue(QStringLiteral("modes.autoSwitch")));

        actions.deleteMode(QStringLiteral("mine"));
        QVERIFY(!rig.modes().mode(QStringLiteral("mine")));
        QVERIFY(!rig.state().modes().contains(mine));

        // Built-in modes can be deleted like custom ones, but restoreModes() brings them back. At
        // the end the whole list is compared with the store's, so a page left with an old list
        // would fail.
        const QString builtIn = QStringLiteral("email");
        QVERIFY(rig.modes().mode(builtIn));
        actions.deleteMode(builtIn);
        QVERIFY(!rig.modes().mode(builtIn));
        actions.restoreModes();
        QVERIFY(rig.modes().mode(builtIn));
        QCOMPARE(rig.state().modes(), rig.modes().all());
    }

    void aStyleShortcutNeedsAKnownMode()
    {
        Rig rig;
        const Shortcut key{11, controlOption};
        // Left stale on purpose: a refresh would put the modes back.
        rig.state().setModes({});
        // An unknown mode id is dropped without effect: no shortcut is kept, and the emptied mode
        // list stays empty because nothing was refreshed.
        rig.actions().setStyleShortcut(QStringLiteral("no-such-mode"), key);
        QVERIFY(rig.state().modes().isEmpty());
        QVERIFY(rig.controller->rewrite().styleShortcuts().isEmpty());

        const QString modeID = QStringLiteral("email");
        rig.actions().setStyleShortcut(modeID, key);
        QCOMPARE(rig.controller->rewrite().styleShortcuts().value(modeID), key);
        QCOMPARE(rig.state().styleShortcuts(), rig.controller->rewrite().styleShortcuts());
        // The known mode causes a refresh, which fills the list emptied above from the store
        // again.
        QCOMPARE(rig.state().modes(), rig.modes().all());
    }

    void anUnknownLocalModelIsTheRecommendedOneStoredAsGiven()
    {
        Rig rig;
        rig.actions().setLocalModel(LocalLLM::gemma4E2B().id);
        QCOMPARE(rig.state().localModelID(), LocalLLM::gemma4E2B().id);
        QCOMPARE(rig.state().localModelName(), LocalLLM::gemma4E2B().name);
        QCOMPARE(rig.state().localModelSize(), LocalLLM::gemma4E2B().sizeText());
        // The unknown id is kept in the defaults as it was given, while the model in use and the
        // id shown fall back to the recommended one. Code that needs the effective model must
        // therefore ask the local model and not read the key.
        rig.actions().setLocalModel(QStringLiteral("gemma9"));
        QCOMPARE(rig.controller->localModel().model(), LocalLLM::recommended());
        QCOMPARE(rig.fakes.defaults.string(QStringLiteral("polish.localModel")), std::optional<QString>("gemma9"));
        QCOMPARE(rig.state().localModelID(), LocalLLM::recommended().id);
    }

    void readyNeedsTheFileAndItsStamp_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("stamp");
        QTest::newRow("neither") << false << false;
        QTest::newRow("the file alone") << true << false;
        QTest::newRow("the file and its stamp") << true << true;
    }

    // A model file without its stamp doesn't count as ready, so a file that merely exists is not
    // enough. The stamp is written after the file, the same order as in
    // aRunningModelShowsItsMemoryAndIdleStop.
    void readyNeedsTheFileAndItsStamp()
    {
        QFETCH(bool, file);
        QFETCH(bool, stamp);
        Rig rig;
        LocalModel& local = rig.controller->localModel();
        if (file)
            write(local.modelPath(), "a model");
        if (stamp)
            local.writeStamp();
        // The files were put there without the controller's knowledge, so it has to be asked to
        // look again.
        rig.controller->refreshLocalModel();
        QCOMPARE(rig.state().localModelReady(), file && stamp);
        // No server program in this build.
        if (!file)
            QCOMPARE(rig.state().localModelStatus(), LocalModelStatus::notBundled);
        QCOMPARE(rig.state().localModelProgress(), std::nullopt);

        // Removing it shows at once.
        rig.actions().removeLocalModel();
        QVERIFY(!rig.state().localModelReady());
        QCOMPARE(rig.state().localModelStatus(), LocalModelStatus::notBundled);
    }

    void theUnloadMinutesStopTheLocalModel_data()
    {
        // The number -1000 only tells the test to leave the key unset; it is never stored. Zero
        // and negative values are raised to one minute, while 7 is taken as it is.
        QTest::addColumn<int>("stored"); // -1000: not set
        QTest::addColumn<int>("minutes");
        // The dictation controller registers 5 for a key never set.
        QTest::newRow("not set") << -1000 << 5;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-3") << -3 << 1;
        QTest::newRow("7") << 7 << 7;
    }

    void theUnloadMinutesStopTheLocalModel()
    {
        QFETCH(int, stored);
        QFETCH(int, minutes);
        Rig rig([&](test::ControllerFakes& fakes) {
            if (stored != -1000)
                fakes.defaults.set(QStringLiteral("dictation.unloadAfterMinutes"), stored);
        });
        QCOMPARE(rig.controller->localModel().idleMinutes(), minutes);
    }

    // The server's stand-in runs under its guard: the status names its memory
    // and when it stops; the model's own change callback keeps it current.
    void aRunningModelShowsItsMemoryAndIdleStop()
    {
        QTemporaryDir logs;
        // Made before the rig, so it is destroyed after it, and the log folder goes last of all.
        test::LocalServerStandIn standIn(logs.filePath(QStringLiteral("server.log")));
        // Has to be set before the launch: without a server program the status would read
        // notBundled, even with the model in place.
        LocalModel::serverOverride = test::LocalServerStandIn::program();
        Rig rig([](test::ControllerFakes& fakes) {
            fakes.defaults.set(QStringLiteral("dictation.unloadAfterMinutes"), 7);
            // In place before the model is made, as a download leaves it.
            const QString folder = QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("LLM"));
            write(QDir(folder).filePath(LocalModel::modelFile(LocalLLM::recommended())), "a model for the stand-in");
            LocalModel(LocalLLM::recommended(), folder).writeStamp();
        });
        LocalModel& local = rig.controller->localModel();
        QCOMPARE(rig.state().localModelStatus(), LocalModelStatus::readyText);
        QVERIFY(rig.state().localModelReady());

        // Asking for the endpoint is what starts the server; runTask returns when the task is
        // done, and by then the process has an id.
        test::runTask(local.endpoint());
        // Zero replaces a missing id, so the check below fails cleanly when no server was started.
        const qint32 server = local.serverProcessID().value_or(0);
        QVERIFY(server > 0);
        const QString status = rig.state().localModelStatus();
        // The memory figure between the two ends changes from run to run, so only the start and
        // the end are compared. The 7 comes from the minutes stored before the launch.
        QVERIFY2(status.startsWith(QStringLiteral("Running · ")), qPrintable(status));
        QVERIFY2(status.endsWith(QStringLiteral(" · stops after 7 idle minutes")), qPrintable(status));
        local.stop();
        QCOMPARE(rig.state().localModelStatus(), LocalModelStatus::readyText);
        // The status changes as soon as stop() is called, but the process may take a while to end,
        // so its disappearance is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(server), 12000);
    }

    void theScanCountsEveryReadableFileBelowTheFolder()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Voice"));
        // Files at different depths, hidden files and files in hidden folders all count towards
        // the total.
        write(root + "/stock/encoder.onnx", QByteArray(1000, 'e'));
        write(root + "/stock/deep/er/tokens.txt", QByteArray(20, 't'));
        write(root + "/.hidden", QByteArray(300, 'h'));
        write(root + "/.partial/part", QByteArray(4, 'p'));
        // Its bytes can't be read, but its size can.
        write(root + "/closed", QByteArray(7, 'c'));
        QFile::setPermissions(root + "/closed", {});
        // Links lead nowhere the scan goes: back up (a loop) and out.
        write(dir.filePath(QStringLiteral("outside")), QByteArray(50'000, 'o'));
        QVERIFY(QFile::link(root, root + "/stock/loop"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), root + "/outside"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), root + "/dangling"));
        // This makes 1331 bytes. Following the link out of the folder would add 50000, and
        // following the loop would count the same files again.
        qint64 expected = 1000 + 20 + 300 + 4 + 7;
        // A folder that can't be searched: its file's size can't be read.
        write(root + "/locked/inside", QByteArray(90, 'l'));
        QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner);
        // The superuser reads it all the same.
        if (::geteuid() == 0)
            expected += 90;
        QCOMPARE(AppController::folderBytes(root), expected);
        // Gives the owner full access again, so that the temporary folder can be removed when the
        // test ends.
        QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A folder that doesn't exist counts as zero bytes and not as an error.
        QCOMPARE(AppController::folderBytes(dir.filePath(QStringLiteral("none"))), qint64(0));
    }

    void theVoiceModelsSizeArrivesFromTheScan()
    {
        Rig rig;
        const QString root = rig.controller->voice().store().root();
        // Written after the launch, so the size from the launch's own scan may leave it out. The
        // refresh starts another scan, and the polling passes over an older figure until the new
        // one arrives.
        write(root + "/some-model/encoder.int8.onnx", QByteArray(12'345, 'e'));
        rig.controller->refreshLocalModel();
        // The expected text is worked out from the folder itself, since it may hold more than this
        // file. Alone, 12345 bytes would read 12.3 kB in an English locale.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().voiceModelsSize(),
                                  QLocale().formattedDataSize(AppController::folderBytes(root), 1,
                                                              QLocale::DataSizeSIFormat),
                                  20000);
        // Guards the comparison above, which would also hold if the scan missed the new file on
        // both sides.
        QVERIFY(AppController::folderBytes(root) >= 12'345);
    }
};

QTEST_MAIN(TestAppControllerModes)
#include "TestAppControllerModes.moc"
