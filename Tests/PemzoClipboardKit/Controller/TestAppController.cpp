/*
 * Drives a whole AppController over in-memory fakes and checks what comes out: the steps it
 * traces, its state, the clipboard, the hot keys and the windows. A Rig sets the process-wide data
 * folder and edition, then makes the controller; a test launches it, acts through the controller
 * or the state's actions, and compares. Timers run on the rig's fake clock and fire when a test
 * advances it, while disk, network and window work runs in real time and is waited for with QTRY.
 * Tests usually clear the trace after launch, so that it holds their own steps alone.
 */
#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/AccountView/AccountPage.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Rewrite/RewriteController.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/ClipList.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/MenuBarApplication.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoClipboardKit/Tray/StatusIcon.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoPlatform/Accessibility/MemoryWindowSystem.h"
#include "PemzoPlatform/Desktop/Appearance.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/System/TerminationSignal.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/Keyboard/HotKeyChoice.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/DrawnTexts.h"
#include "Support/FakeClock.h"
#include "Support/ModelFileServer.h"
#include "Support/SyncEngineRig.h"
#include "Support/SyncTestServer.h"

#include <QAction>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

using namespace pemzo;

namespace {

// The seeded link code and the edition both use this keychain service name. If they differed, the
// controller wouldn't find the seeded link.
const QString testService = QStringLiteral("app.pemzo.mac.tests");

// Points at this computer, so a linked rig without a server of its own sends nothing outside.
// Equal values come back on each call, which lets tests compare the link in use with a fresh copy.
LinkCode loopbackLink()
{
    LinkCode link;
    link.url = QUrl("http://127.0.0.1:9");
    link.token = "token";
    link.key = QByteArray(32, '\x07');
    return link;
}

// The id serves as the fingerprint too, so clips with different ids count as different content.
// The creation time is the same for each clip; a test that depends on the order has to shift it,
// as the one with a thousand clips does.
HistoryItem clip(const QString& id, HistoryItem::Kind kind, std::optional<qint64> pinnedAt = std::nullopt)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = std::move(kind);
    item.edit().fingerprint = id;
    item.edit().device = "Mac";
    item.edit().created = 1'750'000'000'000;
    item.edit().pinnedAt = pinnedAt;
    return item;
}

// A controller over fakes, in a private data folder, in the chosen edition.
class Rig {
public:
    // The environment variable and the edition belong to the whole process and are set before the
    // controller is made, which finds its data folder and keychain service through them. One Rig
    // at a time, then: a second would change both under the first.
    explicit Rig(bool publicEdition, bool linkInKeychain = false, const LinkCode& link = loopbackLink())
        : m_oldData(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        // The personal edition isn't handed the test's service name, so the name is set here for
        // both editions, together with the folder.
        Edition edition = publicEdition ? Edition::publicEdition(testService) : Edition::personal();
        edition.keychainService = testService;
        edition.folderName = "Pemzo Tests";
        Edition::setCurrentForTesting(edition);
        // Stored before the controller exists, so that launch finds it as a link from an earlier
        // run.
        if (linkInKeychain)
            QVERIFY(keychain.write(testService, "link-code", link.encoded().toUtf8()));

        AppController::Services services = fakes();
        // Read at each check, so a test can change `trusted` while the controller runs. This
        // function and those below hold the rig's address, which is why the controller has to go
        // before the rig's members do.
        services.accessibilityTrusted = [this] {
            ++accessChecks;
            return trusted;
        };
        services.trace = [this](const QString& step) { trace.append(step); };
        services.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        services.pressPaste = [this] { ++pastes; };
        controller = std::make_unique<AppController>(std::move(services));
        // Opens no dialog: it notes the button's label and returns no files, as if the user had
        // cancelled. It hangs on the controller's transcription part, so it can be set only once
        // the controller is made.
        controller->transcription().chooseFiles = [this](const TranscriptionWindows::ChooseRequest& request) {
            chooserButtons.append(request.confirm);
            return QList<QUrl>();
        };
    }

    // The rig's fakes alone, for a controller made anew over the same data.
    AppController::Services fakes()
    {
        // Hands out pointers to the rig's members, so whatever is made from them must not outlive
        // the rig. The trace, the link opener, the paste key and the accessibility answer aren't
        // included: a controller made from these alone writes no steps to `trace`.
        AppController::Services services;
        services.defaults = &defaults;
        services.keychain = &keychain;
        services.pasteboard = &pasteboard;
        services.loginItem = &loginItem;
        services.hotKeys = &hotKeys;
        services.clock = &clock;
        services.scheduler = &clock;
        services.observeSystem = false;
        services.makeVoice = voice.maker(&clock, keychain);
        return services;
    }

    ~Rig()
    {
        // Goes first, while its fakes, its edition and its data folder are still in place. After
        // that the process-wide settings are put back for the next test.
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
        qputenv("XDG_DATA_HOME", m_oldData);
    }

    // The history's size on disk reaches the state some time after launch returns. Waiting for it
    // here keeps that late change out of tests that clear the trace, count changes or compare
    // steps.
    void launch()
    {
        controller->applicationDidFinishLaunching();
        QTRY_VERIFY(!controller->state().historyDiskSize().isEmpty());
    }

    // Steps only, without the icon, size and check notes.
    QStringList steps() const
    {
        // Leaves out the four notes so that the lists in the tests can be exact. Tests about the
        // icon or the disk size read `trace` itself.
        QStringList out;
        for (const QString& step : trace) {
            if (!step.startsWith("icon ") && step != "diskSize" && step != "refreshVoice" && step != "runChecks")
                out.append(step);
        }
        return out;
    }

    // Puts the text on the clipboard as another program would and moves the clock on by one poll,
    // so two calls in a row give two clips. The history may take the clip in later, so callers
    // wait for its size before they go on.
    void copyText(const QString& text)
    {
        PasteboardItem item;
        item.setData(PasteboardType::string, text.toUtf8());
        pasteboard.setItems({item});
        clock.advance(SyncEngine::pollInterval);
    }

    QTemporaryDir m_data;
    QByteArray m_oldData;
    UserDefaults defaults{QString()};
    MemoryKeychain keychain;
    MemoryPasteboard pasteboard;
    MemoryLoginItem loginItem;
    MemoryGlobalHotKeys hotKeys;
    test::FakeClock clock;
    test::MemoryVoice voice;
    bool trusted = true;
    // Counts the questions, not the answers, so a test can tell a check that found nothing new
    // from one that never ran.
    int accessChecks = 0;
    QList<QUrl> opened;
    int pastes = 0;
    // The file chooser's confirm button, each time it opened.
    QStringList chooserButtons;
    // Holds the steps in the order the controller reports them, from construction on.
    QStringList trace;
    // Declared after the fakes it points to, so it would be destroyed before them even without the
    // reset in the destructor.
    std::unique_ptr<AppController> controller;
};

// Differs from the first link in its token alone, with the same address and key; that is enough to
// count as another link.
LinkCode otherLink()
{
    LinkCode link = loopbackLink();
    link.token = "other token";
    return link;
}

using Act = std::function<void(AppState::Actions&)>;
using Check = std::function<void(Rig&)>;

} // namespace

// The settings table below keeps functions in its columns, which needs both types known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(Check)

class TestAppController : public QObject {
    Q_OBJECT

    // The model hub, with no files: no download leaves this computer.
    QTemporaryDir m_hubFolder;
    std::unique_ptr<test::ModelFileServer> m_hub;

private Q_SLOTS:
    // Has to run before any controller is made. The folder behind the server is empty, so a
    // download is answered with 404, the very text that the "local model: download" row expects.
    // The server is started before its address is handed on.
    void initTestCase()
    {
        m_hub = std::make_unique<test::ModelFileServer>(m_hubFolder.path());
        QVERIFY(m_hub->start());
        qputenv("PEMZO_MODEL_HUB", m_hub->url().toString().toUtf8());
    }

    // The variable is withdrawn first, so it doesn't go on naming a server that has stopped.
    void cleanupTestCase()
    {
        qunsetenv("PEMZO_MODEL_HUB");
        m_hub.reset();
    }

    // `editionSteps` holds what launch does between registering the hot key and "launch.backups".
    // A personal edition with a link adds nothing there; one without a link asks for it.
    void constructionAndLaunchOrder_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("linkInKeychain");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QStringList>("editionSteps");
        // The public edition keeps its link in memory, whatever the keychain holds.
        QTest::newRow("public, keychain holds a link") << true << true << false << QStringList{"startPublic", "showOnboarding"};
        QTest::newRow("personal, keychain holds a link") << false << true << true << QStringList{};
        QTest::newRow("personal, no link: the link window") << false << false << false << QStringList{"showLink"};
    }

    // Compares twice without clearing the trace: first the parts made by the constructor, then the
    // same list followed by the steps of launch. A part made late or a step out of turn changes
    // one of the two lists.
    void constructionAndLaunchOrder()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, linkInKeychain);
        QFETCH(bool, linked);
        QFETCH(QStringList, editionSteps);
        Rig rig(publicEdition, linkInKeychain);
        // Both editions make the same ten parts in the same order and differ in the last one: the
        // account in the public edition, the backups in the personal one.
        const QStringList made = QStringList{"transcription", "state", "engine", "voice", "ai", "rewrite", "localModel", "polisher", "insights", "model"}
            + (publicEdition ? QStringList{"account"} : QStringList{"backup"});
        QCOMPARE(rig.steps(), made);
        // The backups only in the personal edition.
        QCOMPARE(rig.controller->backup() != nullptr, !publicEdition);
        rig.launch();
        QCOMPARE(rig.controller->engine().isLinked(), linked);
        // The order is part of what is tested. The link code is imported before the engine starts,
        // so the engine starts with it, and the old hot-key setting is carried over before
        // "launch.hotKey" registers a key.
        const QStringList expected = made + QStringList{"launch.importLinkCode", "launch.migrateHotKey",
                                                 "launch.appearance", "launch.statusItem", "prepare",
                                                 "launch.engine.start", "launch.voice.start", "launch.ai.start", "launch.refresh", "launch.loginItem",
                                                 "launch.hotKey"}
            + editionSteps + QStringList{"launch.backups", "launch.accessTimer", "launch.announceUpdate", "launch.openFiles", "launch.done"};
        QCOMPARE(rig.steps(), expected);
        // On a first run, with nothing in the defaults, launch turns on opening at login and notes
        // that it has done so.
        QVERIFY(rig.loginItem.isEnabled());
        QVERIFY(rig.defaults.boolValue("loginItemInitialized"));
        // The default, control-command-V. The modifiers are bits added up: with 0x900 for
        // option-command, 0x300 for shift-command and 0x1800 for control-option, command is 0x100
        // and control 0x1000, which makes 0x1100.
        QVERIFY(rig.hotKeys.isRegistered(9, 0x1100));
        // The rewrite picker's Ctrl+Alt+R.
        QVERIFY(rig.hotKeys.isRegistered(15, 0x1800));
        QCOMPARE(rig.controller->state().linked(), linked);
        QCOMPARE(rig.controller->state().server().has_value(), linked);
    }

    // No refresh or relaunch comes between the new word and the check, so the change itself has to
    // carry the word from the AI side to the dictation.
    void aiChangeHandsTheVocabulary()
    {
        Rig rig(false);
        rig.launch();
        rig.controller->ai().macWords().set("Kessa", {"kesa"});
        QCOMPARE(rig.controller->voice().words(), (QList<VocabEntry>{VocabEntry{"Kessa", {"kesa"}, true}}));
        QCOMPARE(rig.controller->polisher().label(DictationMode::plain()), std::nullopt);
    }

    // Follows the shortcut through three places that must agree: the stored setting, the
    // registered keys and the state that the settings page shows.
    void rewriteShortcutsFollowTheSettingsAndTheAISide()
    {
        Rig rig(false);
        rig.launch();
        RewriteController& rewrite = rig.controller->rewrite();
        QCOMPARE(rig.controller->state().rewriteShortcut(), std::optional<Shortcut>(Shortcut::rewriteDefault));
        // Slot 41 stores the picker's key, registers it and shows it.
        const Shortcut other{3, Shortcut::controlKey | Shortcut::shiftKey};
        // A change has to let go of the old key as well as register the new one, or both would
        // open the picker.
        rig.controller->state().actions().setRewriteShortcut(other);
        QVERIFY(rig.hotKeys.isRegistered(3, other.modifiers));
        QVERIFY(!rig.hotKeys.isRegistered(15, 0x1800));
        QCOMPARE(rig.controller->state().rewriteShortcut(), std::optional<Shortcut>(other));
        // No shortcut is a choice of its own: the state then holds no value and doesn't fall back
        // to the default it showed at launch.
        rig.controller->state().actions().setRewriteShortcut(std::nullopt);
        QVERIFY(!rig.hotKeys.isRegistered(3, other.modifiers));
        QCOMPARE(rig.controller->state().rewriteShortcut(), std::optional<Shortcut>());

        // The wiring: the dictation settings, the modes and the polisher.
        QCOMPARE(rewrite.after(), AfterDictating::pasteAndKeep);
        // The setting is written without a refresh and the next question already gives the new
        // answer, so the value is read from the defaults when asked for, not kept from launch.
        rig.defaults.set("dictation.after", "copyOnly");
        QCOMPARE(rewrite.after(), AfterDictating::copyOnly);
        QVERIFY(!rewrite.asClip());
        rig.defaults.set("dictation.sendToPhone", true);
        QVERIFY(rewrite.asClip());
        QCOMPARE(rewrite.modes(), rig.controller->modes().all());
        QVERIFY(!rewrite.modes().isEmpty());
        // Compares addresses: the rewriting must use the controller's own polisher, not a second
        // one. The cast gives both sides the same pointer type.
        QCOMPARE(rewrite.polisher.get(), static_cast<Polisher*>(&rig.controller->polisher()));

        // A mode's key held back while the AI side changes comes in with its onChange.
        const QString smartID = DictationMode::smart().id;
        // Written straight into the defaults, past the state's actions, so nothing registers it
        // yet. The modifiers in the JSON are decimal: 6144 is 4096 + 2048, the same 0x1800 that
        // the checks below use.
        rig.defaults.set(RewriteController::modeShortcutsKey,
                         QByteArray(R"({")" + smartID.toUtf8() + R"(":{"keyCode":4,"modifiers":6144}})"));
        QVERIFY(!rig.hotKeys.isRegistered(4, 0x1800));
        // Any change on the AI side will do here; the word has nothing to do with the shortcut.
        rig.controller->ai().macWords().set("Kessa", {"kesa"});
        QVERIFY(rig.hotKeys.isRegistered(4, 0x1800));
    }

    void linkCodeFileIsImportedBeforeTheEngineStarts()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("code"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The spaces and line breaks around the code stand for a file written by hand or by a
        // script; they must not keep it from being read.
        file.write("\n  " + loopbackLink().encoded().toUtf8() + "\n");
        file.close();
        Rig rig(false);
        // The arguments are read at launch; a fresh rig takes them from its services.
        AppController::Services services = rig.fakes();
        services.arguments = {"pemzo", "--link-code-file", file.fileName()};
        rig.controller = std::make_unique<AppController>(std::move(services));
        rig.controller->applicationDidFinishLaunching();
        // Checked right after launch, without waiting, so the import is finished by the time
        // launch returns.
        QVERIFY(rig.controller->engine().isLinked());
        QCOMPARE(rig.controller->state().server(), std::optional<QString>("127.0.0.1"));
    }

    void countsOverTheWholeHistory()
    {
        Rig rig(true);
        rig.launch();
        SyncEngine& engine = rig.controller->engine();
        // Clips 0 to 2 are images and 8 and 9 are pinned, with no overlap. The three counts come
        // out as 10, 2 and 3, so a mix-up between them can't go unnoticed.
        for (int i = 0; i < 10; ++i) {
            const bool image = i < 3;
            const bool pinned = i >= 8;
            SyncEngineProbe::insert(engine,
                                    clip(QString("c%1").arg(i),
                                         image ? HistoryItem::Kind::makeImage("f.bin", 4, 4)
                                               : HistoryItem::Kind::makeText(QString("text %1").arg(i)),
                                         pinned ? std::optional<qint64>(100 + i) : std::nullopt));
        }
        // The clips were put in behind the controller's back, so the state's counts need a refresh
        // to catch up.
        rig.controller->refresh();
        QCOMPARE(rig.controller->state().clipCount(), 10);
        QCOMPARE(rig.controller->state().pinnedCount(), 2);
        QCOMPARE(rig.controller->state().imageCount(), 3);
        QCOMPARE(rig.controller->state().historyLimit(), engine.historyLimit());
    }

    // A large history shows its first screen at launch and fills in after,
    // with the rows shown first kept where they are.
    void launchShowsTheFirstScreenThenTheWholeHistory()
    {
        Rig rig(true);
        rig.launch();
        // Raised first, so that the thousand clips fit and none is dropped for being over the
        // limit.
        rig.controller->engine().setHistoryLimit(5000);
        QList<HistoryItem> clips;
        for (int i = 0; i < 1000; ++i) {
            HistoryItem item = clip(QString("c%1").arg(i), HistoryItem::Kind::makeText(QString("text %1").arg(i)));
            // Gives each clip a later time than the one before, which makes c999 the newest and so
            // the first row.
            item.edit().created += i;
            clips.append(item);
        }
        SyncEngineProbe::insertAll(rig.controller->engine(), clips);
        // Stops the first controller in the orderly way and lets go of it, so that the second one
        // reads the clips back from the data folder and has the folder to itself.
        rig.controller->applicationWillTerminate();
        rig.controller.reset();

        AppController::Services services = rig.fakes();
        rig.controller = std::make_unique<AppController>(std::move(services));
        // Called directly and not through the rig's launch(), which waits with the event loop
        // running. The rest of the history could arrive during that wait, and the half-loaded
        // moment below would be missed.
        rig.controller->applicationDidFinishLaunching();
        const HistoryModel& model = rig.controller->model();
        QVERIFY(rig.controller->engine().historyLoading());
        QVERIFY(model.items().size() < clips.size());
        QCOMPARE(model.visible().size(), HistoryModel::page);
        QCOMPARE(model.visible().first()->id, QStringLiteral("c999"));
        // A copy, taken while the history is still loading, so the later comparison is with what
        // the user saw first.
        const QList<HistoryItem> shownFirst = model.visible();

        QTRY_VERIFY(!rig.controller->engine().historyLoading());
        QCOMPARE(model.items().size(), clips.size());
        QCOMPARE(model.total(), int(clips.size()));
        // The rows on screen must be the same ones in the same order, and still one page of them,
        // although the model now holds a thousand.
        QCOMPARE(model.visible(), shownFirst);
        QCOMPARE(rig.controller->state().clipCount(), qint64(clips.size()));
    }

    // A public edition without an account is not linked. The tool tip carries the same status text
    // as the state, on a second line under the name.
    void statusLineAndToolTipFollowTheEngine()
    {
        Rig rig(true);
        rig.launch();
        QCOMPARE(rig.controller->state().status().text, StatusLine::notLinkedText);
        QCOMPARE(rig.controller->statusItem()->toolTip(), "Pemzo Clipboard\n" + StatusLine::notLinkedText);
    }

    // A history that no longer reads as a database is set aside at launch; the
    // status says so until a window that showed it closes.
    void damagedHistoryShowsInTheStatusOnce()
    {
        // The constructor hasn't opened the history yet: the bad file is put in place between
        // making the controller and launching it.
        Rig rig(true);
        const QString folder = HistoryStore::defaultDirectory();
        QVERIFY(QDir().mkpath(folder));
        QFile damaged(folder + "/history.sqlite");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // An SQLite file begins with a fixed header text. These bytes don't have it, so the file
        // can't be opened as a database.
        damaged.write(QByteArray(8192, '\xa5'));
        damaged.close();
        rig.launch();
        const StatusLine repaired{SyncEngine::historyRepairedText.arg(0), StatusLine::Tone::bad};
        QCOMPARE(rig.controller->state().status(), repaired);

        // The first click opens the window, where the message can be read, and the message stays
        // while the window is open. The second click closes the window and the status goes back to
        // the usual text.
        rig.controller->statusClicked(QSystemTrayIcon::Trigger);
        QVERIFY(rig.controller->menuPanel()->isVisible());
        QCOMPARE(rig.controller->state().status(), repaired);
        rig.controller->statusClicked(QSystemTrayIcon::Trigger);
        QCOMPARE(rig.controller->state().status().text, StatusLine::notLinkedText);
        // The unreadable file is kept under a new name, not deleted.
        QVERIFY(!QDir(folder).entryList({"history.sqlite.damaged-*"}, QDir::Files).isEmpty());
    }

    void refreshWithNothingChangedWritesNothing()
    {
        Rig rig(true);
        rig.launch();
        // Lets the state take in whatever is still new after launch, so the spy sees the second
        // refresh alone.
        rig.controller->refresh();
        QSignalSpy changes(&rig.controller->state(), &AppState::objectWillChange);
        rig.controller->refresh();
        // The signal must be held back when a value is set to what it already is; otherwise each
        // refresh would redraw the windows that watch the state.
        QCOMPARE(changes.count(), 0);
    }

    void settingsFieldsFollowTheDefaults()
    {
        Rig rig(true);
        rig.launch();
        rig.defaults.set("hotKey", "shift-cmd-v");
        // The stored form is "dark" in lower case, so this spelling isn't recognised and the
        // appearance comes out as the system's.
        rig.defaults.set("appearance", "Dark");
        rig.defaults.set("pasteDirectly", false);
        rig.controller->refresh();
        QCOMPARE(rig.controller->state().hotKey(), HotKeyChoice::shiftCommandV);
        QCOMPARE(rig.controller->state().appearance(), AppearanceChoice::system);
        QVERIFY(!rig.controller->state().pasteDirectly());
        // No choice goes by this name. An unknown value gives the default key, not the last good
        // one and not "off".
        rig.defaults.set("hotKey", "cmd-v");
        rig.controller->refresh();
        QCOMPARE(rig.controller->state().hotKey(), HotKeyChoice::controlCommandV);
    }

    // Launch computes the size once at the start. A refresh after 1 s is too early, and so is one
    // at exactly 3 s, as the spacing has to be exceeded; at 3.5 s the second computation runs.
    void diskSizeIsComputedAtMostEveryThreeSeconds()
    {
        Rig rig(true);
        rig.launch();
        auto computations = [&rig] { return rig.trace.count("diskSize"); };
        QCOMPARE(computations(), 1);
        rig.clock.advance(1);
        rig.controller->refresh();
        QCOMPARE(computations(), 1);
        rig.clock.advance(2); // exactly 3 s after the first
        rig.controller->refresh();
        QCOMPARE(computations(), 1);
        rig.clock.advance(0.5);
        rig.controller->refresh();
        QCOMPARE(computations(), 2);
    }

    // A new flash restarts the time. The second one comes at 1 s and lasts 1.2 s: the icon is
    // still lit at 2.1 s and back to normal at 2.2 s, where the first flash alone would have ended
    // earlier.
    void flashLastsPastTheLastIncomingClip()
    {
        Rig rig(true);
        rig.launch();
        QVERIFY(rig.controller->statusItem());
        rig.controller->flashIcon();
        QVERIFY(rig.controller->flashing());
        QCOMPARE(rig.trace.last(), QStringLiteral("icon doc.on.clipboard.fill"));
        rig.clock.advance(1);
        rig.controller->flashIcon();
        rig.clock.advance(1.1); // 2.1 s after the first
        QVERIFY(rig.controller->flashing());
        rig.clock.advance(0.1); // 2.2 s
        QVERIFY(!rig.controller->flashing());
        QCOMPARE(rig.trace.last(), QStringLiteral("icon doc.on.clipboard dimmed"));
    }

    // Calls the engine's callbacks by hand, as the engine does when something arrives, so no
    // server is needed to check that the controller has connected them.
    void engineCallbacksReachTheController()
    {
        Rig rig(true);
        rig.launch();
        SyncEngine& engine = rig.controller->engine();
        engine.onApplied(clip("x", HistoryItem::Kind::makeText("from the phone")));
        QVERIFY(rig.controller->flashing());
        rig.trace.clear();
        // Without an app's name the notice says the code came from the phone; with one it names
        // the app.
        engine.onCode("123456", std::nullopt);
        engine.onCode("654321", QString("Messages"));
        QCOMPARE(rig.steps(), (QStringList{"notice key.fill: Code 123456 from phone. Press Ctrl+V.",
                                           "notice key.fill: Code 654321 from Messages. Press Ctrl+V."}));
    }

    void copiedLinkCodeOpensTheLinkWindow_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("opens");
        QTest::newRow("personal, not linked") << false << false << true;
        QTest::newRow("personal, linked") << false << true << false;
        QTest::newRow("public") << true << false << false;
    }

    // A copied code opens the window in one case alone: the personal edition without a link. A
    // linked computer isn't asked to replace its link just because a code was copied.
    void copiedLinkCodeOpensTheLinkWindow()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, linked);
        QFETCH(bool, opens);
        Rig rig(publicEdition, linked);
        rig.launch();
        rig.trace.clear();
        // Goes in at the callback, past the clipboard, so the test is about the controller's
        // decision and not about how a code is recognised.
        rig.controller->engine().onLinkCodeCopied(loopbackLink());
        QCOMPARE(rig.steps().contains("showLink prefilled"), opens);
    }

    void codeNotice()
    {
        QCOMPARE(AppController::codeNotice("123456", "Messages"), QStringLiteral("Code 123456 from Messages. Press Ctrl+V."));
    }

    void accessIsCheckedEveryFifteenSeconds()
    {
        Rig rig(true);
        rig.trusted = false;
        rig.launch();
        QVERIFY(!rig.controller->state().accessibilityAllowed());
        // Launch does its own checks, and how many doesn't matter here: the timer's checks are
        // counted from this number on.
        const int atLaunch = rig.accessChecks;
        rig.trusted = true;
        rig.clock.advance(14.9);
        QCOMPARE(rig.accessChecks, atLaunch);
        // 14.9 s and 0.1 s make the full 15. The new permission shows in the state with this
        // check, and the next one follows 15 s later, so the timer repeats.
        rig.clock.advance(0.1);
        QCOMPARE(rig.accessChecks, atLaunch + 1);
        QVERIFY(rig.controller->state().accessibilityAllowed());
        rig.clock.advance(15);
        QCOMPARE(rig.accessChecks, atLaunch + 2);
    }

    void launchAtLoginSlotShowsTheRealState()
    {
        Rig rig(true);
        rig.launch();
        // The desktop turns the change down. The state must then show what is really registered,
        // not what the user asked for, and a notice says why the switch didn't move.
        rig.loginItem.refuse = true;
        rig.trace.clear();
        rig.controller->state().actions().setLaunchAtLogin(false);
        QCOMPARE(rig.steps(), QStringList{"notice exclamationmark.triangle: Couldn't change Open at Login"});
        QVERIFY(rig.controller->state().launchAtLogin()); // still registered from the first run
        rig.loginItem.refuse = false;
        rig.controller->state().actions().setLaunchAtLogin(false);
        QVERIFY(!rig.controller->state().launchAtLogin());
    }

    // One choice has to reach three places: the stored setting, the appearance forced on the
    // application, and the state.
    void appearanceSlot()
    {
        Rig rig(true);
        rig.launch();
        rig.controller->state().actions().setAppearance(AppearanceChoice::dark);
        QCOMPARE(rig.defaults.string("appearance"), std::optional<QString>("dark"));
        QCOMPARE(Appearance::shared().forced(), std::optional(Appearance::Scheme::dark));
        QCOMPARE(rig.controller->state().appearance(), AppearanceChoice::dark);
        // The forced appearance is shared by the whole process, so going back to the system's also
        // leaves it as the next test expects it.
        rig.controller->state().actions().setAppearance(AppearanceChoice::system);
        QVERIFY(!Appearance::shared().forced());
    }

    void hotKeyFollowsTheSetting()
    {
        Rig rig(true);
        // The older on/off setting, stored before launch. Launch turns its "false" into "off" in
        // the newer setting, and no history key is registered.
        rig.defaults.set("historyHotKey", false);
        rig.launch();
        QCOMPARE(rig.defaults.string("hotKey"), std::optional<QString>("off"));
        QVERIFY(!rig.controller->hotKey());
        // Only the rewrite picker's Ctrl+Alt+R.
        QCOMPARE(rig.hotKeys.registrationCount(), 1);
        QVERIFY(rig.hotKeys.isRegistered(15, 0x1800));
        rig.defaults.set("hotKey", "opt-cmd-v");
        rig.controller->updateHotKey();
        QVERIFY(rig.hotKeys.isRegistered(9, 0x900));
        // Makes the key look taken by another program. Registering it then fails, and the former
        // option-command-V must not stay behind: the picker's key is the one registration left.
        rig.hotKeys.markTaken(9, 0x300);
        rig.defaults.set("hotKey", "shift-cmd-v");
        rig.controller->updateHotKey();
        QVERIFY(!rig.controller->hotKey());
        // Only the rewrite picker's Ctrl+Alt+R.
        QCOMPARE(rig.hotKeys.registrationCount(), 1);
        QVERIFY(rig.hotKeys.isRegistered(15, 0x1800));
    }

    // The clips stand at the top with the newest first, followed by the application's own entries.
    void menuListsTheRecordedClips()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("first copy");
        rig.copyText("second copy");
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        QTRY_COMPARE(rig.controller->state().clipCount(), 2);
        // Every refresh rebuilds the closed menu, so hosts that read it ahead see the clips.
        QCOMPARE(rig.controller->menu().actions().value(0)->text(), QStringLiteral("second copy"));
        // Sent by hand, as when the user opens the menu. It may build the entries anew, so the
        // list of actions is fetched after it.
        Q_EMIT rig.controller->menu().aboutToShow();
        const QList<QAction*> actions = rig.controller->menu().actions();
        QCOMPARE(actions.at(0)->text(), QStringLiteral("second copy"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("first copy"));
        QCOMPARE(actions.at(2)->text(), QStringLiteral("Start Dictation"));
        QCOMPARE(actions.last()->text(), QStringLiteral("Quit Pemzo"));
    }

    // A copy whose owner names no app is the app in front's; a named owner wins.
    void aCopyWithoutANamedOwnerIsTheFrontApps()
    {
        MemoryWindowSystem windows;
        // The app recorded for the clip is "org.gnome.TextEditor", not the readable name, the
        // program's name or the window's title. The 42 ties this entry to the setActive call.
        windows.addApp({42, QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"),
                        QStringLiteral("gnome-text-editor")},
                       7, QStringLiteral("notes.txt"));
        windows.setActive(42);
        DeliveryServices services;
        services.windows = &windows;
        DeliveryServices::setForTesting(services);
        // The services are shared by the whole process and point to the local `windows`. The guard
        // resets them even when a failed check returns early, and it runs after the rig has gone
        // and before `windows` does.
        const auto reset = qScopeGuard([] { DeliveryServices::resetForTesting(); });
        Rig rig(true);
        rig.launch();
        rig.copyText("from the editor");
        QTRY_COMPARE(rig.controller->engine().history().size(), 1);
        QCOMPARE(rig.controller->engine().history().first()->app, std::optional<QString>("org.gnome.TextEditor"));

        PasteboardItem named;
        named.setData(PasteboardType::string, QByteArrayLiteral("from xterm"));
        // The clipboard itself names its owner here, and that name counts although the editor is
        // still the active app.
        named.setData(PasteboardType::source, QByteArrayLiteral("xterm"));
        rig.pasteboard.setItems({named});
        rig.clock.advance(SyncEngine::pollInterval);
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        QCOMPARE(rig.controller->engine().history().first()->app, std::optional<QString>("xterm"));

        // With no active app and no named owner the app stays unknown; the one seen last isn't
        // used again.
        windows.clearActive();
        rig.copyText("with nothing in front");
        QTRY_COMPARE(rig.controller->engine().history().size(), 3);
        QCOMPARE(rig.controller->engine().history().first()->app, std::nullopt);
    }

    void choosingAClipPutsItBackOnTheClipboard()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("older");
        rig.copyText("newer");
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        // The entries carry their own actions, so one can be run without opening a menu. The
        // newest is at 0, which makes 1 the older clip.
        const auto items = rig.controller->menuItems();
        items.at(1).action();
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("older"));
    }

    // Each row acts through the state's actions, the way the settings pages do, and then looks at
    // the result. `steps` is the exact list of what may be traced: an empty one also says that no
    // notice and no window appeared.
    void settingsSlots_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<Act>("act");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QStringList>("steps");

        QTest::newRow("pause") << false << true << Act([](auto& a) { a.setPaused(true); })
                               << Check([](Rig& r) {
                                      QVERIFY(r.controller->engine().paused());
                                      QVERIFY(r.controller->state().paused());
                                  })
                               << QStringList();
        // A limit under the smallest allowed is raised to it, not refused.
        QTest::newRow("history limit below the floor")
            << false << false << Act([](auto& a) { a.setHistoryLimit(5); }) << Check([](Rig& r) {
                   QCOMPARE(r.controller->engine().historyLimit(), SyncEngine::minimumHistoryLimit);
               })
            << QStringList();
        QTest::newRow("hot key off") << false << false << Act([](auto& a) { a.setHotKey(HotKeyChoice::off); })
                                     << Check([](Rig& r) {
                                            QCOMPARE(r.defaults.string("hotKey"), std::optional<QString>("off"));
                                            QVERIFY(!r.controller->hotKey());
                                            // Only the rewrite picker's Ctrl+Alt+R.
                                            QCOMPARE(r.hotKeys.registrationCount(), 1);
                                            QVERIFY(r.hotKeys.isRegistered(15, 0x1800));
                                            QCOMPARE(r.controller->state().hotKey(), HotKeyChoice::off);
                                        })
                                     << QStringList();
        QTest::newRow("hot key option") << false << false
                                        << Act([](auto& a) { a.setHotKey(HotKeyChoice::optionCommandV); })
                                        << Check([](Rig& r) { QVERIFY(r.hotKeys.isRegistered(9, 0x900)); })
                                        << QStringList();
        QTest::newRow("paste directly off") << false << false << Act([](auto& a) { a.setPasteDirectly(false); })
                                            << Check([](Rig& r) {
                                                   QCOMPARE(r.defaults.boolValue("pasteDirectly"), false);
                                                   QVERIFY(!r.controller->state().pasteDirectly());
                                               })
                                            << QStringList();
        // Turned off first, so that the check proves the button turns it on again. Access is
        // granted in this rig, so no notice comes; the case without it has its own test below.
        QTest::newRow("allow pasting") << false << false << Act([](auto& a) {
            a.setPasteDirectly(false);
            a.allowPasting();
        }) << Check([](Rig& r) {
            QVERIFY(r.defaults.boolValue("pasteDirectly"));
            QVERIFY(r.defaults.boolValue("accessibilityPrompted"));
            QVERIFY(r.controller->state().pasteDirectly());
        }) << QStringList();
        QTest::newRow("copy link code, linked")
            << false << true << Act([](auto& a) { a.copyLinkCode(); }) << Check([](Rig& r) {
                   QCOMPARE(r.pasteboard.string(), std::optional<QString>(loopbackLink().encoded()));
               })
            << QStringList{"notice key.fill: Link code copied. It isn't synced."};
        QTest::newRow("copy link code, not linked")
            << false << false << Act([](auto& a) { a.copyLinkCode(); })
            << Check([](Rig& r) { QCOMPARE(r.pasteboard.string(), std::nullopt); }) << QStringList();
        QTest::newRow("show link, personal") << false << false << Act([](auto& a) { a.showLink(); })
                                             << Check([](Rig&) {}) << QStringList{"showLink"};
        // The public edition has no link window: the same action leads to the account page of the
        // settings.
        QTest::newRow("show link, public") << true << false << Act([](auto& a) { a.showLink(); })
                                           << Check([](Rig& r) {
                                                  QCOMPARE(r.controller->state().settingsPage(), SettingsPage::account);
                                              })
                                           << QStringList{"showSettings"};
        QTest::newRow("unlink") << false << true << Act([](auto& a) { a.unlink(); }) << Check([](Rig& r) {
            QVERIFY(!r.controller->engine().isLinked());
            QVERIFY(!r.controller->state().linked());
        }) << QStringList();
        QTest::newRow("clear images, none old enough")
            << false << false << Act([](auto& a) { a.clearImages(30); }) << Check([](Rig&) {})
            << QStringList{"notice photo: No images that old"};
        QTest::newRow("clear history keeps nothing unpinned")
            << false << false << Act([](auto& a) { a.clearHistory(); })
            << Check([](Rig& r) { QVERIFY(r.controller->engine().history().isEmpty()); }) << QStringList();
        // Nothing is done here, and the check puts the questions itself. The answer is yes only
        // for a readable code that differs from the present link: the same code replaces nothing,
        // and neither does a text that is no code.
        QTest::newRow("replaces link: same link") << false << true << Act([](auto&) {}) << Check([](Rig& r) {
            QVERIFY(!r.controller->state().actions().replacesLink(loopbackLink().encoded()));
            QVERIFY(r.controller->state().actions().replacesLink(otherLink().encoded()));
            QVERIFY(!r.controller->state().actions().replacesLink("no code"));
        }) << QStringList();
        // With no link yet there is nothing to replace, even for a good code.
        QTest::newRow("replaces link: none yet") << false << false << Act([](auto&) {}) << Check([](Rig& r) {
            QVERIFY(!r.controller->state().actions().replacesLink(otherLink().encoded()));
        }) << QStringList();
        QTest::newRow("settings page") << false << false
                                       << Act([](auto& a) { a.openSettingsPage(SettingsPage::advanced); })
                                       << Check([](Rig& r) {
                                              QCOMPARE(r.controller->state().settingsPage(), SettingsPage::advanced);
                                          })
                                       << QStringList{"showSettings"};
        QTest::newRow("transcribe file") << false << false << Act([](auto& a) { a.transcribeFile(); })
                                         << Check([](Rig& r) { QCOMPARE(r.chooserButtons, QStringList{"Transcribe"}); })
                                         << QStringList{"transcribeFile"};
        // The choice is stored and used at once, and the model's folder lies inside the history's
        // data folder, so the rig's temporary directory holds it.
        QTest::newRow("local model: another")
            << false << false << Act([](auto& a) { a.setLocalModel("gemma4-e2b-q4_0"); }) << Check([](Rig& r) {
                   QCOMPARE(r.controller->localModel().model(), LocalLLM::gemma4E2B());
                   QCOMPARE(r.defaults.string("polish.localModel"), std::optional<QString>("gemma4-e2b-q4_0"));
                   QCOMPARE(r.controller->localModel().directory(), HistoryStore::defaultDirectory() + "/LLM");
               })
            << QStringList();
        // An id of a later or earlier version is kept as it came.
        QTest::newRow("local model: unknown")
            << false << false << Act([](auto& a) { a.setLocalModel("gemma9"); }) << Check([](Rig& r) {
                   // The id isn't known, so the recommended model is used, while the setting keeps
                   // the text it was given.
                   QCOMPARE(r.controller->localModel().model(), LocalLLM::recommended());
                   QCOMPARE(r.defaults.string("polish.localModel"), std::optional<QString>("gemma9"));
               })
            << QStringList();
        QTest::newRow("local model: download")
            << false << false << Act([](auto& a) { a.downloadLocalModel(); }) << Check([](Rig& r) {
                   // The downloader's tries wait on the rig's clock.
                   const LocalModel& model = r.controller->localModel();
                   // Two clocks run here. The short waits let the server's answers arrive in real
                   // time, and each turn moves the fake clock by 2 s so that the pauses between
                   // tries pass. The 20 s are real time and end the loop if the download never
                   // finishes.
                   QDeadlineTimer deadline(20000);
                   while (model.state().type == LocalModel::State::Case::downloading && !deadline.hasExpired()) {
                       QTest::qWait(5);
                       r.clock.advance(2);
                   }
                   QCOMPARE(model.state().message, "Couldn't download it: The server answered 404.");
               })
            << QStringList();
        QTest::newRow("local model: remove") << false << false << Act([](auto& a) {
            // Puts a file into the model folder first, so there is something to remove. The folder
            // may not exist yet, so it is made before the file is opened.
            QFile file(HistoryStore::defaultDirectory() + "/LLM/gemma4-e4b-q4_0.gguf");
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly));
            a.removeLocalModel();
        }) << Check([](Rig& r) {
            QCOMPARE(r.controller->localModel().state(), LocalModel::State::notDownloaded());
            QVERIFY(!QFileInfo::exists(r.controller->localModel().modelPath()));
        }) << QStringList();
    }

    // The link state is confirmed before the action runs, so a row that starts from the wrong
    // state fails here and not in its own check. The trace is cleared after launch, which leaves
    // the action's steps alone.
    void settingsSlots()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, linked);
        QFETCH(Act, act);
        QFETCH(Check, check);
        QFETCH(QStringList, steps);
        Rig rig(publicEdition, linked);
        rig.launch();
        QCOMPARE(rig.controller->engine().isLinked(), linked);
        rig.trace.clear();
        act(rig.controller->state().actions());
        check(rig);
        QCOMPARE(rig.steps(), steps);
    }

    // Without synthetic keys nothing can be allowed: the button says why,
    // and the state and the check report that a chosen clip is only copied.
    void allowingPastingWithoutSyntheticKeysSaysWhy()
    {
        Rig rig(false);
        rig.trusted = false;
        rig.launch();
        QVERIFY(!rig.controller->state().accessibilityAllowed());
        rig.trace.clear();
        // The wish is still stored: "pasteDirectly" is on afterwards although nothing can be
        // pasted yet.
        rig.controller->state().actions().allowPasting();
        QVERIFY(rig.defaults.boolValue("pasteDirectly"));
        QCOMPARE(rig.steps(), QStringList{"notice exclamationmark.triangle: " + AppController::noSyntheticKeysNotice});
        // Run by hand, as the checks are kept in the state and not worked out when read. The entry
        // is found by its id, so the order of the checks is free to change.
        rig.controller->runChecks();
        const QList<DiagnosticCheck> checks = rig.controller->state().checks();
        const auto access = std::find_if(checks.cbegin(), checks.cend(),
                                         [](const DiagnosticCheck& c) { return c.id == u"accessibility"; });
        QVERIFY(access != checks.cend() && !access->ok);
    }

    void clearImagesNotice_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "No images that old";
        QTest::newRow("one") << 1 << "Cleared 1 image";
        QTest::newRow("three") << 3 << "Cleared 3 images";
    }

    void clearImagesNotice()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(AppController::clearedImagesNotice(count), text);
    }

    // No message means success, also for the link already in use. Every other failure keeps the
    // old link, so `otherLinked` is true for the last row alone.
    void linkAction_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("writesFail");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<bool>("otherLinked");

        QTest::newRow("no code") << "hello" << false
                                 << std::optional(LinkCode::ParseError(LinkCode::ParseError::missingPrefix).description())
                                 << false;
        QTest::newRow("same link") << loopbackLink().encoded() << false << std::optional<QString>() << false;
        QTest::newRow("keychain refuses") << otherLink().encoded() << true
                                          << std::optional<QString>("The keyring wouldn't store the code. Try again.")
                                          << false;
        QTest::newRow("new link") << otherLink().encoded() << false << std::optional<QString>() << true;
    }

    void linkAction()
    {
        QFETCH(QString, code);
        QFETCH(bool, writesFail);
        QFETCH(std::optional<QString>, message);
        QFETCH(bool, otherLinked);
        // Starts linked to the first link, which is what the rows then try to replace.
        Rig rig(false, true);
        rig.launch();
        // Refused from here on and not earlier, so that storing and reading the first link still
        // work.
        rig.keychain.setWritesFail(writesFail);
        QList<VoiceController::ModelCheck> checks;
        // Takes the place of the real model check: it notes what was asked for and looks for
        // nothing over the network.
        rig.controller->voice().runModelCheck = [&checks](const VoiceController::ModelCheck& check) {
            checks.append(check);
        };
        rig.trace.clear();
        QCOMPARE(rig.controller->state().actions().link(code), message);
        // A new link's voice models are checked at once.
        QCOMPARE(checks.size(), otherLinked ? 1 : 0);
        if (otherLinked)
            QVERIFY(checks.first().force && !checks.first().stockOnly);
        // A link is there in every row. A bad code or a refusing keychain must not leave the
        // computer without the one it had.
        QVERIFY(rig.controller->engine().isLinked());
        QCOMPARE(rig.controller->engine().isCurrentLink(otherLink()), otherLinked);
        QCOMPARE(rig.controller->engine().isCurrentLink(loopbackLink()), !otherLinked);
        // Only a new link refreshes the visible state (and so redraws the icon).
        QCOMPARE(!rig.trace.isEmpty(), otherLinked);
    }

    void checkingTheVoiceForcesACheck()
    {
        Rig rig(false, true);
        rig.launch();
        QList<VoiceController::ModelCheck> checks;
        rig.controller->voice().runModelCheck = [&checks](const VoiceController::ModelCheck& check) {
            checks.append(check);
        };
        // Asking for a check is not leave to download: the check is forced, but the setting that
        // allows downloads stays off.
        rig.controller->state().actions().checkVoice();
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().force);
        QVERIFY(!rig.defaults.boolValue("voice.downloadAllowed"));
    }

    // A link opens when its scheme is http or https, in any letter case, and it names a host.
    // "http:relative" has the right scheme and no host, so it is refused like the others.
    void onlyWebLinksOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/a?b=c" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "steam://run/1" << false;
        QTest::newRow("http without host") << "http:relative" << false;
        QTest::newRow("empty") << "" << false;
    }

    // Checks the answer and the opener together: a refused link must not reach the desktop at all.
    // No launch is needed for this.
    void onlyWebLinksOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        Rig rig(false);
        QCOMPARE(rig.controller->openLink(QUrl(url)), opens);
        QCOMPARE(rig.opened.size(), opens ? 1 : 0);
    }

    // Pasting needs three things at once: the setting on, access allowed and no wish to copy only.
    // The copy-only row says just "Copied", as the user chose that; the other two tell the user
    // which key to press.
    void choosing_data()
    {
        QTest::addColumn<bool>("pasteDirectly");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("copyOnly");
        QTest::addColumn<int>("pastes");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("pastes") << true << true << false << 1 << QStringList{"paste"};
        QTest::newRow("copy only") << true << true << true << 0
                                   << QStringList{"notice doc.on.clipboard: Copied"};
        QTest::newRow("not trusted") << true << false << false << 0
                                     << QStringList{"notice doc.on.clipboard: Copied. Press Ctrl+V to paste."};
        QTest::newRow("pasting off") << false << true << false << 0
                                     << QStringList{"notice doc.on.clipboard: Copied. Press Ctrl+V to paste."};
    }

    void choosing()
    {
        QFETCH(bool, pasteDirectly);
        QFETCH(bool, trusted);
        QFETCH(bool, copyOnly);
        QFETCH(int, pastes);
        QFETCH(QStringList, steps);
        Rig rig(true);
        rig.launch();
        rig.copyText("older");
        rig.copyText("newer");
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        // Changed after launch without a refresh, so choosing a clip has to read both the setting
        // and the permission at that moment.
        rig.defaults.set("pasteDirectly", pasteDirectly);
        rig.trusted = trusted;
        rig.trace.clear();
        rig.controller->choose(rig.controller->engine().history().at(1), false, copyOnly);
        // The clipboard is written at once; it is the key press that waits.
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("older"));
        // Not before the focus is back in the app behind.
        rig.clock.advance(AppController::pasteDelay - 0.01);
        // 0.01 s before the delay is over nothing has been pressed. The next step goes to 0.01 s
        // past it, where the press is due, if there is one.
        QCOMPARE(rig.pastes, 0);
        rig.clock.advance(0.02);
        QCOMPARE(rig.pastes, pastes);
        QCOMPARE(rig.steps(), steps);
    }

    void choosingAGoneClipWarns()
    {
        Rig rig(true);
        rig.launch();
        rig.trace.clear();
        // The clip names an image file that was never stored. Nothing is copied, so nothing may be
        // pasted either, or the app in front would get whatever the clipboard held before.
        rig.controller->choose(clip("gone", HistoryItem::Kind::makeImage("gone.png", 4, 4)), false, false);
        rig.clock.advance(1);
        QCOMPARE(rig.pastes, 0);
        QCOMPARE(rig.steps(), QStringList{"notice exclamationmark.triangle: That clip can't be read any more"});
    }

    void trayClickTogglesTheMenuPanel()
    {
        Rig rig(true);
        rig.launch();
        rig.controller->statusClicked(QSystemTrayIcon::Trigger);
        MenuBarPanel* panel = rig.controller->menuPanel();
        QVERIFY(panel && panel->isVisible());
        rig.controller->statusClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!panel->isVisible());
        // The click that closed it must not reopen it at once.
        rig.clock.advance(0.29);
        // Closed 0.29 s ago, so this is ignored; at 0.31 s the next one opens the window. Without
        // the pause, a click on the icon that closes the window by taking its focus would open it
        // again.
        rig.controller->toggleMenuPanel();
        QVERIFY(!panel->isVisible());
        rig.clock.advance(0.02);
        rig.controller->toggleMenuPanel();
        QVERIFY(panel->isVisible());
        // The same window object is shown again, not a new one.
        QCOMPARE(rig.controller->menuPanel(), panel);
        // Closing with Escape starts the same pause, so the toggle right after it does nothing.
        QTest::keyClick(panel, Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        rig.controller->toggleMenuPanel();
        QVERIFY(!panel->isVisible());
        // A right click closes it before the menu shows.
        rig.clock.advance(1);
        rig.controller->toggleMenuPanel();
        rig.controller->statusClicked(QSystemTrayIcon::Context);
        QVERIFY(!panel->isVisible());
        // A double click's second half leaves the window as the first click left it.
        rig.clock.advance(1);
        // For a double click the tray sends a Trigger first and then a DoubleClick. Acting on both
        // would open the window and close it again.
        rig.controller->statusClicked(QSystemTrayIcon::Trigger);
        rig.controller->statusClicked(QSystemTrayIcon::DoubleClick);
        QVERIFY(panel->isVisible());
    }

    void ctrlClickShowsTheMenuInstead()
    {
        Rig rig(true);
        rig.launch();
        rig.controller->toggleMenuPanel();
        MenuBarPanel* panel = rig.controller->menuPanel();
        rig.trace.clear();
        // With Ctrl held, a left click does what a right click does: the open window goes and the
        // menu comes.
        rig.controller->statusClicked(QSystemTrayIcon::Trigger, Qt::ControlModifier);
        QVERIFY(!panel->isVisible());
        QVERIFY(rig.trace.contains("menu.popup"));
        // Waited for, since the menu may show a little after the step is traced. It is hidden
        // again below so that it isn't left open at the end of the test.
        QTRY_VERIFY(rig.controller->menu().isVisible());
        rig.controller->menu().hide();
    }

    // "Sign In…" in the window under the tray icon and in the tray menu both
    // open Settings on the Account page, each time, the window closed between.
    void signInOpensTheAccountPage()
    {
        Rig rig(true);
        rig.launch();
        // Looks further than the page's name: the page must be built and its first section
        // visible, so an empty account page counts as a failure.
        const auto onAccount = [&rig] {
            SettingsWindow* window = rig.controller->settingsWindow();
            if (!window || !window->isVisible() || window->view()->pageShown() != SettingsPage::account)
                return false;
            auto* page = qobject_cast<AccountPage*>(window->view()->pageContent());
            return page && !page->sections().isEmpty() && page->sections().first()->isVisible();
        };
        // The second round covers a settings window that has been closed before, where reopening
        // could show the old page.
        for (int round = 0; round < 2; ++round) {
            // Put on another page first, so that the button itself has to bring up the account
            // page. The same is done again before the menu entry is tried.
            rig.controller->state().setSettingsPage(SettingsPage::general);
            // Gets past the short pause in which a window just closed doesn't reopen; the round
            // before has closed it.
            rig.clock.advance(1);
            rig.controller->toggleMenuPanel();
            MenuBarPanel* panel = rig.controller->menuPanel();
            QVERIFY(panel->isVisible());
            DivuButton* signIn = nullptr;
            for (DivuButton* button : panel->findChildren<DivuButton*>()) {
                if (button->text() == QStringLiteral("Sign In…") && button->isVisible())
                    signIn = button;
            }
            QVERIFY(signIn);
            signIn->click();
            QVERIFY(!panel->isVisible());
            QTRY_VERIFY(onAccount());
            rig.controller->settingsWindow()->close();

            rig.controller->state().setSettingsPage(SettingsPage::general);
            // Builds the menu as opening it does. The entry is looked up afterwards, since earlier
            // actions may be gone.
            Q_EMIT rig.controller->menu().aboutToShow();
            QAction* item = nullptr;
            for (QAction* action : rig.controller->menu().actions()) {
                if (action->text() == QStringLiteral("Sign In…"))
                    item = action;
            }
            QVERIFY(item && item->isEnabled());
            item->trigger();
            QTRY_VERIFY(onAccount());
            rig.controller->settingsWindow()->close();
        }
    }

    void devicesAreAskedForAtMostEveryThirtySeconds()
    {
        Rig rig(false, true);
        rig.launch();
        const auto asked = [&rig] { return rig.trace.count("refreshDevices"); };
        rig.controller->toggleMenuPanel();
        QCOMPARE(asked(), 1);
        rig.controller->closeMenuPanel();
        // The menu and the window share the spacing.
        rig.clock.advance(AppController::devicesSpacing - 1);
        rig.controller->menuNeedsUpdate();
        rig.controller->toggleMenuPanel();
        QCOMPARE(asked(), 1);
        // From one second before the spacing ends to one second after it: the menu may ask again
        // now.
        rig.clock.advance(2);
        rig.controller->menuNeedsUpdate();
        QCOMPARE(asked(), 2);
    }

    void devicesAreNotAskedForWithoutALink()
    {
        Rig rig(false);
        rig.launch();
        rig.controller->toggleMenuPanel();
        rig.controller->menuNeedsUpdate();
        QCOMPARE(rig.trace.count("refreshDevices"), 0);
    }

    void syncNowCatchesUp()
    {
        // A real server on this computer. It is started before its address goes into the link, and
        // it has to know the link's token to answer.
        test::SyncTestServer server;
        QVERIFY(server.start());
        LinkCode link = loopbackLink();
        link.url = server.url();
        server.addToken(link.token);
        Rig rig(false, true, link);
        rig.launch();
        // Launch talks to the server by itself. Its requests are awaited, with 50 ms more for late
        // ones, and then forgotten; the request for clips that comes afterwards is the one syncNow
        // made.
        QTRY_VERIFY(!server.requests("GET", "/v1/devices").isEmpty());
        QTest::qWait(50);
        server.clearRequests();
        rig.controller->state().actions().syncNow();
        QTRY_VERIFY(!server.requests("GET", "/v1/clips").isEmpty());
    }

    void menuShowsAnImageClipsThumbnailOnceLoaded()
    {
        Rig rig(true);
        rig.launch();
        const HistoryItem picture = clip("picture", HistoryItem::Kind::makeImage("picture.png", 64, 64));
        const QImage before = rig.controller->menuIcon(picture).pixmap(16, 16).toImage();
        QImage red(64, 64, QImage::Format_ARGB32);
        red.fill(Qt::red);
        // Puts a thumbnail into the cache as if it had been loaded, since no file stands behind
        // this clip. The first icon was drawn without it and shows something else.
        rig.controller->model().images().preload(picture->id, ImageCache::smallPixels, red);
        const QImage after = rig.controller->menuIcon(picture).pixmap(16, 16).toImage();
        QVERIFY(before.pixelColor(8, 8) != QColor(Qt::red));
        // The middle of the 16 by 16 icon, away from any edge or rounding.
        QCOMPARE(after.pixelColor(8, 8), QColor(Qt::red));
    }

    void aThumbnailLoadAfterTheControllerIsGoneFindsNoStore()
    {
        // The loader runs on the pool and may start after its controller is gone.
        std::function<std::optional<QImage>(const HistoryItem&, int)> load;
        HistoryItem picture;
        {
            Rig rig(true);
            rig.launch();
            QImage red(8, 8, QImage::Format_ARGB32);
            red.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));
            PasteboardItem item;
            item.setData(PasteboardType::png, png);
            rig.pasteboard.setItems({item});
            rig.clock.advance(SyncEngine::pollInterval);
            QTRY_COMPARE(rig.controller->engine().history().size(), 1);
            picture = rig.controller->engine().history().first();
            QVERIFY(picture.isImage());
            load = rig.controller->model().actions.image;
            // Works while the controller lives, so the empty answer below is due to the controller
            // being gone and not to a bad clip. It is tried repeatedly, as the image may not be
            // readable at once.
            QTRY_VERIFY(load(picture, 8).has_value());
        }
        // The rig has ended with the block. The loader must notice that and give no image; reading
        // through a plain pointer to the controller or its store would be a read of freed memory.
        QVERIFY(!load(picture, 8).has_value());
    }

    // Starting the application again opens the window under the icon when nothing shows. It
    // answers false both times, and with a window already showing it leaves that window open,
    // where a toggle would close it.
    void reopeningOpensTheMenuPanelUnlessItShows()
    {
        Rig rig(true);
        rig.launch();
        QVERIFY(!rig.controller->applicationShouldHandleReopen(false));
        MenuBarPanel* panel = rig.controller->menuPanel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(!rig.controller->applicationShouldHandleReopen(true));
        QVERIFY(panel->isVisible());
        panel->hidePanel();
        rig.clock.advance(1);
        rig.controller->applicationShouldHandleReopen(false);
        QVERIFY(panel->isVisible());
    }

    void choosingFromTheMenuPanelPastesSooner()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("older");
        rig.copyText("newer");
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        rig.controller->toggleMenuPanel();
        MenuBarPanel* panel = rig.controller->menuPanel();
        QCOMPARE(panel->rows().size(), 2);
        // Ctrl and a digit choose a row by its number, counted from 1; the second row is the older
        // clip.
        QTest::keyClick(panel, Qt::Key_2, Qt::ControlModifier);
        QVERIFY(!panel->isVisible());
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("older"));
        // The shorter delay for a choice made in one of the application's own windows, plus a
        // millisecond to be past it.
        rig.clock.advance(AppController::pasteDelayAfterWindow + 0.001);
        QCOMPARE(rig.pastes, 1);
    }

    void modelFollowsTheEngine()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("first copy");
        QTRY_COMPARE(rig.controller->model().items().size(), 1);
        QCOMPARE(rig.controller->model().items().first()->kind.text, QStringLiteral("first copy"));
        // The model keeps its own note of whether a choice pastes or copies. Changing the setting
        // through the state's action has to reach it with no refresh from the test.
        QVERIFY(rig.controller->model().pastes);
        rig.controller->state().actions().setPasteDirectly(false);
        QVERIFY(!rig.controller->model().pastes);
    }

    void modelActionsReachTheEngine()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("kept");
        QTRY_COMPARE(rig.controller->engine().history().size(), 1);
        const HistoryItem kept = rig.controller->engine().history().first();
        HistoryModel::Actions& actions = rig.controller->model().actions;
        actions.pin(kept, true);
        QVERIFY(rig.controller->engine().history().first().isPinned());
        // Fetched again from the engine, because `kept` is the clip as it was before the pin.
        actions.deleteClip(rig.controller->engine().history().first());
        QVERIFY(rig.controller->engine().history().isEmpty());
        QVERIFY(actions.undo());
        QCOMPARE(rig.controller->engine().history().size(), 1);
        // Dictation entries are never pinned or sent.
        HistoryItem dictation = clip("dictation-1", HistoryItem::Kind::makeText("said"));
        actions.pin(dictation, true);
        QCOMPARE(rig.controller->model().toast()->text, QStringLiteral("Dictations can't be pinned"));
        actions.send(dictation);
        QCOMPARE(rig.controller->model().toast()->text, QStringLiteral("Dictations stay on this computer"));
        // The model's links go through the same filter as the controller's own: the file is
        // dropped without a word and the web address gets through.
        actions.open(QUrl("file:///etc/passwd"));
        actions.open(QUrl("https://example.com"));
        QCOMPARE(rig.opened, QList<QUrl>{QUrl("https://example.com")});
        QVERIFY(!actions.image(kept, 64));
    }

    void returnInTheHistoryPanelPastesTheSelectedClip()
    {
        Rig rig(true);
        rig.launch();
        rig.copyText("older");
        rig.copyText("newer");
        QTRY_COMPARE(rig.controller->engine().history().size(), 2);
        rig.controller->toggleHistory();
        HistoryPanel& panel = rig.controller->panel();
        QVERIFY(panel.isVisible());
        QCOMPARE(rig.controller->model().visible().size(), 2);
        // The keys go to the window, not to a widget, so the panel has to pass them on itself. The
        // newest clip is selected when the panel opens, and Down moves to the older one.
        QTest::keyClick(panel.windowHandle(), Qt::Key_Down);
        QTest::keyClick(panel.windowHandle(), Qt::Key_Return);
        QVERIFY(!panel.isVisible());
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("older"));
        rig.clock.advance(AppController::pasteDelayAfterWindow + 0.001);
        QCOMPARE(rig.pastes, 1);
    }

    // Searches, a pin and a delete, then Ctrl+Z while the toast with Undo
    // shows, sent to the window as the desktop sends keys: the clip comes
    // back and the search stays, wherever the focus is inside the window.
    void undoKeyWhileTheToastShowsRestoresTheClip_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("search field") << QStringLiteral("field");
        QTest::newRow("clip list") << QStringLiteral("list");
        QTest::newRow("no focus widget") << QStringLiteral("none");
        QTest::newRow("window not yet active") << QStringLiteral("inactive");
    }

    void undoKeyWhileTheToastShowsRestoresTheClip()
    {
        QFETCH(QString, focus);
        Rig rig(true);
        rig.launch();
        for (const char* text : {"alpha one", "alpha two", "beta three", "beta four"})
            rig.copyText(text);
        QTRY_COMPARE(rig.controller->engine().history().size(), 4);
        rig.controller->toggleHistory();
        HistoryPanel& panel = rig.controller->panel();
        // The focus cases below mean something only once the window is really active.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QWindow* window = panel.windowHandle();
        auto* field = panel.findChild<SearchField*>();
        QVERIFY(field);

        // A few searches, typed as the user types them.
        const auto type = [window](const char* text) {
            for (const char* c = text; *c; ++c)
                QTest::keyClick(window, *c);
        };
        type("alpha");
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(window, Qt::Key_Backspace);
        type("beta");
        // Waited for, since the query may follow the field a little later. Two clips match.
        QTRY_COMPARE(rig.controller->model().query(), QStringLiteral("beta"));
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(rig.controller->model().selected()->isPinned());
        // The text is remembered now, because the delete moves the selection to another clip.
        const QString doomed = (*rig.controller->model().selected())->kind.text;

        if (focus == QLatin1String("list"))
            panel.findChild<ClipList*>()->setFocus();
        else if (focus == QLatin1String("none"))
            field->clearFocus();
        // Ctrl+Backspace must delete the clip even while the search field has the focus, where it
        // would otherwise take away a word of the search.
        QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
        QCOMPARE(rig.controller->engine().history().size(), 3);
        QVERIFY(rig.controller->model().toast() && rig.controller->model().toast()->undo);
        // Done after the delete, so the Ctrl+Z arrives at a window that has lost its active state
        // with the toast still up.
        if (focus == QLatin1String("inactive"))
            QApplication::setActiveWindow(nullptr);
        // Late in the toast's life, yet it can still be undone.
        rig.clock.advance(2.9);

        // In a text field this key would normally undo the typing. Here it has to bring back the
        // clip, which is why the query and the field's text are checked as well.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(rig.controller->engine().history().size(), 4);
        QVERIFY(!rig.controller->model().toast());
        QCOMPARE(rig.controller->model().query(), QStringLiteral("beta"));
        QCOMPARE(field->text(), QStringLiteral("beta"));
        // Brought back whole: the pin too, and no later sweep takes it.
        rig.clock.advance(SyncEngine::defaultUndoWindow + 1);
        QCOMPARE(rig.controller->engine().history().size(), 4);
        const auto back = std::find_if(rig.controller->engine().history().cbegin(),
                                       rig.controller->engine().history().cend(),
                                       [&](const HistoryItem& item) { return item->kind.text == doomed; });
        QVERIFY(back != rig.controller->engine().history().cend() && back->isPinned());
    }

    // What a person reads speaks of this computer and of PC keys: no text
    // the windows, the tray menu or the notice draw names the Mac, Finder or
    // shows a Mac key glyph.
    void drawnTextsSpeakOfThisComputer_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::newRow("public edition, no link") << true;
        QTest::newRow("personal edition, linked") << false;
    }

    void drawnTextsSpeakOfThisComputer()
    {
        QFETCH(bool, publicEdition);
        // The second argument puts a link in the keychain for the personal edition, so the two
        // rows cover the linked and the unlinked texts.
        Rig rig(publicEdition, !publicEdition);
        rig.trusted = false; // the pasting tip shows
        rig.launch();
        QStringList texts;
        const auto look = [&](QWidget* widget) {
            QVERIFY(widget);
            texts += testing::DrawnTexts::of(widget);
        };
        // Empty first: the empty states and the tray menu's "no clips" line.
        rig.controller->toggleHistory();
        look(&rig.controller->panel());
        rig.controller->toggleMenuPanel();
        look(rig.controller->menuPanel());
        Q_EMIT rig.controller->menu().aboutToShow();
        look(&rig.controller->menu());

        rig.copyText("https://example.com/?q=1&lang=en");
        rig.copyText("/usr/share/doc/readme");
        rig.copyText("plain words");
        QTRY_COMPARE(rig.controller->engine().history().size(), 3);
        // Closes the open panel and shows it again, so that what is gathered comes from a panel
        // opened with clips in it.
        rig.controller->toggleHistory();
        rig.controller->toggleHistory();
        HistoryPanel& panel = rig.controller->panel();
        QVERIFY(panel.isVisible());
        look(&panel);
        // Ctrl held shows the row numbers; a delete shows the toast with Undo.
        panel.actions().setCommandHeld(true);
        look(&panel);
        QTest::keyClick(panel.windowHandle(), Qt::Key_Down);
        QTest::keyClick(panel.windowHandle(), Qt::Key_Backspace, Qt::ControlModifier);
        QVERIFY(rig.controller->model().toast());
        look(&panel);
        rig.controller->toggleMenuPanel();
        rig.controller->toggleMenuPanel();
        look(rig.controller->menuPanel());
        Q_EMIT rig.controller->menu().aboutToShow();
        look(&rig.controller->menu());
        // The submenus are widgets of their own, so they are looked at one by one.
        for (QMenu* sub : rig.controller->menu().findChildren<QMenu*>())
            look(sub);

        // Guards the loop below: with nothing gathered it would find nothing wrong. The next check
        // adds that PC key names really do appear.
        QVERIFY(texts.size() > 20);
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("Ctrl+")), qPrintable(texts.join(" | ")));
        // Finds "Mac" as a whole word, the two other names, and the signs for the Command, Option
        // and Control keys.
        static const QRegularExpression mac(QStringLiteral("\\bMac\\b|macOS|Finder|[\u2318\u2325\u2303]"));
        for (const QString& text : std::as_const(texts))
            QVERIFY2(!mac.match(text).hasMatch(), qPrintable(text));
    }

    // Sends the process a real SIGTERM as soon as the application reports its launch. The event
    // loop has to end with 0 after an orderly stop, not be killed by the signal; that depends on
    // the signal being blocked first thing in main.
    void sigtermRunsTheStopInOrder()
    {
        Rig rig(true);
        // Launches the controller itself when it runs, so the rig's launch() isn't called.
        MenuBarApplication app(*rig.controller);
        connect(&app, &MenuBarApplication::launched, [] { kill(getpid(), SIGTERM); });
        QCOMPARE(app.exec(), 0);
        const QStringList steps = rig.steps();
        QVERIFY(steps.contains("launch.done"));
        // Everything after the launch, compared exactly: the dictation stops before the engine,
        // and "stop.done" comes last.
        QCOMPARE(steps.mid(steps.indexOf("launch.done") + 1), (QStringList{"stop.voice", "stop.insights", "stop.engine", "stop.localModel", "stop.done"}));
    }

    void noTrayMeansTheIconIsHidden()
    {
        Rig rig(true);
        rig.launch();
        // The offscreen platform has no tray.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(rig.controller->state().menuIconHidden());
    }
};

int main(int argc, char* argv[])
{
    // Comes before QApplication because a new thread takes over the signal mask of the thread that
    // starts it. Blocked later, the signal could reach a thread started earlier and end the whole
    // test run. That is also why main is written out and no QTEST macro is used.
    TerminationSignal::blockInProcess();
    QApplication app(argc, argv);
    TestAppController test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestAppController.moc"
