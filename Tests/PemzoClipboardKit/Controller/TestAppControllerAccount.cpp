// The public edition's account end to end through the application
// controller: a Google sign-in in the (fake) browser against the loopback
// stand-ins of Google and the account server, the first key, the engine in
// account mode, and the account refreshed as the windows open.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/Account/GoogleSignIn.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/FakeBrowser.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

const QString idToken = QStringLiteral("id-ada");
const QString userId = QStringLiteral("user-1");

// Sets environment variables for its life.
class Environment {
public:
    // Keeps the bare pointer for the destructor, so the name must outlive this object; the callers
    // pass string literals.
    void set(const char* name, const QString& value)
    {
        m_names.append(name);
        qputenv(name, value.toUtf8());
    }
    ~Environment()
    {
        // The variables are removed, not put back to an earlier value.
        for (const char* name : std::as_const(m_names))
            qunsetenv(name);
    }

private:
    QList<const char*> m_names;
};

// The public edition's controller on fakes, its account server and Google
// on one loopback stand-in, its browser a fake one.
struct Rig {
    // The order matters: the server starts before its URLs are read, and the environment is filled
    // before the controller is built. The result of start() is only stored in ok, because a check
    // in here could not end the test; each test verifies ok first.
    Rig()
    {
        ok = server.start();
        server.addAccount(idToken, userId, QStringLiteral("ada@example.org"));
        server.setGoogleIdentity(idToken);
        environment.set("PEMZO_CLOUD_API", server.url().toString());
        environment.set("PEMZO_GOOGLE_AUTH", server.googleAuthorizeUrl().toString());
        environment.set("PEMZO_GOOGLE_TOKEN", server.googleTokenUrl().toString());
        AppController::Services services = fakes.tracedServices();
        // The services take plain pointers to members of this rig, so the bundle has to live as
        // long as the controller.
        services.bundle = &bundle;
        services.openUrl = browser.urlOpener();
        controller = std::make_unique<AppController>(std::move(services));
    }

    ~Rig()
    {
        // The controller goes first, while the edition it was built under and the server, fakes,
        // browser and bundle it uses are still there.
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    // Dereferences without a check, so it may be called only where the controller has an account,
    // as in the public edition without an engine handed in.
    AccountModel& model() { return *controller->state().account(); }
    // Counts the account requests in the server's log since it started, so the number only grows:
    // 1 after a sign-in, 2 after one further refresh.
    int refreshes() const { return int(server.requests("GET", QStringLiteral("/v2/me")).size()); }

    // Also waits for busy to end, so that the next action does not start in the middle of this
    // one. On a timeout the macro leaves only this helper; the calling test runs on to its own
    // checks.
    void signIn()
    {
        model().actions().signInGoogle();
        QTRY_VERIFY_WITH_TIMEOUT(model().signedIn() && !model().busy(), 10000);
    }

    test::SyncTestServer server;
    Environment environment;
    test::ControllerFakes fakes;
    test::FakeBrowser browser;
    BundleInfo bundle{QJsonObject{{"CFBundleShortVersionString", "0.12.3"},
                                  {"PemzoGoogleClientID", "123-pemzo.apps.googleusercontent.com"}}};
    std::unique_ptr<AppController> controller;
    bool ok = false;
};

} // namespace

class TestAppControllerAccount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The token source is a static of SyncAPI and would outlast the controller that set it. Qt
    // Test calls this after each test function and data row, also after a failed one.
    void cleanup() { SyncAPI::accountToken = nullptr; }

    void signInMakeTheKeyAndSync()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.controller->applicationDidFinishLaunching();
        QVERIFY(rig.controller->account());
        QCOMPARE(rig.controller->state().account(), &rig.controller->account()->model());
        // The rig's bundle has a Google client ID and no entry for Apple, so only one of the two
        // ways to sign in is offered.
        QVERIFY(rig.model().googleAvailable());
        QVERIFY(!rig.model().appleAvailable());
        SyncEngine& engine = rig.controller->engine();
        QVERIFY(!engine.isLinked());

        // Google in the browser, then the account's first key.
        rig.signIn();
        QCOMPARE(rig.browser.opened.size(), 1);
        QCOMPARE(rig.model().problem(), std::nullopt);
        // Signing in alone does not link the engine; the link comes only with the key made next.
        QVERIFY(!engine.isLinked());
        rig.model().actions().createKey();
        QTRY_VERIFY_WITH_TIMEOUT(rig.model().paired() && !rig.model().busy(), 10000);
        QVERIFY(engine.isLinked());
        QCOMPARE(engine.linkCode()->api, 2);
        QCOMPARE(engine.linkCode()->url, rig.server.url());
        // The account's link carries no token of its own. Its requests are authorized by the
        // session of the account instead, as the bearer checks below show.
        QVERIFY(engine.linkCode()->token.isEmpty());
        QVERIFY(rig.controller->state().linked());
        const CloudAuth& auth = rig.controller->account()->auth();
        QCOMPARE(engine.ownDeviceId(), std::optional(auth.current()->deviceId));
        // Built once and compared with two later requests, so the session has to stay the same
        // through this test.
        const QByteArray bearer = "Bearer " + auth.current()->session.toUtf8();

        // The AI settings are asked for under the new link.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.server.requests("GET", QStringLiteral("/v2/settings/ai-settings")).isEmpty(), 10000);
        QCOMPARE(rig.server.requests("GET", QStringLiteral("/v2/settings/ai-settings")).first().header("Authorization"),
                 std::optional(bearer));

        // A copy reaches the account's clips under the access token.
        QTRY_VERIFY_WITH_TIMEOUT(engine.status() == SyncEngine::Status::connected(), 10000);
        PasteboardItem item;
        item.setData(PasteboardType::string, QByteArrayLiteral("first copy in account mode"));
        rig.fakes.pasteboard.setItems({item});
        // The engine finds a changed pasteboard by polling on the fake clock, so without this step
        // the copy would go unnoticed.
        rig.fakes.clock.advance(SyncEngine::pollInterval);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.clips(userId).size(), 1, 10000);
        const auto posts = rig.server.requests("POST", QStringLiteral("/v2/clips"));
        // The clip is sent exactly once; a repeated post would show here even if the server kept a
        // single clip.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().header("Authorization"), std::optional(bearer));

        // "Copy Code": on the clipboard, concealed and transient, not in the history.
        rig.model().actions().copyPairingCode();
        const QString code = auth.userKey()->encoded();
        QCOMPARE(rig.fakes.pasteboard.string(), std::optional(code));
        QVERIFY(rig.fakes.pasteboard.types().contains(PasteboardType::concealed));
        QVERIFY(rig.fakes.pasteboard.types().contains(PasteboardType::transient));
        // Gives the engine a full poll in which it could take up the code. captureIdle() then
        // confirms that no capture is still under way, without which finding nothing in the
        // history would prove nothing.
        rig.fakes.clock.advance(SyncEngine::pollInterval);
        QVERIFY(engine.captureIdle());
        for (const HistoryItem& clip : engine.history())
            QVERIFY(!clip->kind.text.contains(PairingCode::prefix));
        // Still the one clip from before, so the code did not reach the server either.
        QCOMPARE(rig.server.clips(userId).size(), 1);
        rig.controller->applicationWillTerminate();
    }

    // The phone holding its live socket reads as active, through the server's
    // presence and device list, the engine and the controller's refresh; also
    // for a controller started while the phone is already online.
    void thePhoneOnItsSocketIsActiveNow()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.controller->applicationDidFinishLaunching();
        rig.signIn();
        rig.model().actions().createKey();
        QTRY_VERIFY_WITH_TIMEOUT(rig.model().paired() && !rig.model().busy(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->engine().status() == SyncEngine::Status::connected(), 10000);
        // The line may be empty or say something else before the phone connects, but it must not
        // name the phone yet; otherwise the wait below could pass on an old state.
        const std::optional<QString> before = rig.controller->state().phoneLine();
        QVERIFY2(!before || !before->contains(QStringLiteral("Dodu")), qPrintable(before.value_or(QString())));

        // The phone gets its own token for the same user and the account's own key, so it joins as
        // a second device of this account.
        rig.server.addToken(QStringLiteral("phone-token"), userId);
        const QByteArray key = rig.controller->account()->auth().userKey()->key;
        test::TestPhone phone(rig.server.url(), QStringLiteral("phone-token"), key, QStringLiteral("Dodu"), 2);
        QVERIFY(phone.holdSocket());
        const QString active = QStringLiteral("Dodu · active now");
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->state().phoneLine(), std::optional(active), 10000);
        QCOMPARE(rig.controller->model().phoneLine, std::optional(active));
        // The Account page's list says the same.
        const auto dodu = [&rig]() -> std::optional<Device> {
            // Reads the model anew at each call and returns a copy, or nothing when no device has
            // the name, so the checks cover being listed and being online separately.
            for (const Device& device : rig.model().devices()) {
                if (device.name == QStringLiteral("Dodu"))
                    return device;
            }
            return std::nullopt;
        };
        QVERIFY(dodu() && dodu()->online);

        // Gone from its socket, it was seen a moment ago.
        phone.dropSocket();
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->state().phoneLine() != std::optional(active), 10000);
        // "Dodu · active now" begins this way too, so this check means something only after the
        // wait above has seen the line change.
        QVERIFY(rig.controller->state().phoneLine()->startsWith(QStringLiteral("Dodu · active ")));
        QVERIFY(dodu() && !dodu()->online);

        // A new start finds it online again from the first answers.
        QVERIFY(phone.holdSocket());
        // The first controller is ended and destroyed before the second is built, because both
        // work on the same fakes. Those fakes keep what was stored, so the second one connects
        // without a new sign-in or key.
        rig.controller->applicationWillTerminate();
        rig.controller.reset();
        // The earlier services were moved into the first controller, so they are put together
        // again with the same bundle and browser.
        AppController::Services services = rig.fakes.tracedServices();
        services.bundle = &rig.bundle;
        services.openUrl = rig.browser.urlOpener();
        rig.controller = std::make_unique<AppController>(std::move(services));
        rig.controller->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->engine().status() == SyncEngine::Status::connected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->state().phoneLine(), std::optional(active), 10000);
        rig.controller->applicationWillTerminate();
    }

    void theWindowsRefreshTheAccountAfterAMinute_data()
    {
        // Both windows are tried on each side of the limit, which is inclusive: 59 s after the
        // last refresh is too early, 60 s is enough.
        QTest::addColumn<bool>("menuPanel");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("settings window at 59 s") << false << 59.0 << false;
        QTest::newRow("settings window at 60 s") << false << 60.0 << true;
        QTest::newRow("menu-bar window at 59 s") << true << 59.0 << false;
        QTest::newRow("menu-bar window at 60 s") << true << 60.0 << true;
    }

    void theWindowsRefreshTheAccountAfterAMinute()
    {
        QFETCH(bool, menuPanel);
        QFETCH(double, after);
        QFETCH(bool, refreshed);
        Rig rig;
        QVERIFY(rig.ok);
        rig.controller->applicationDidFinishLaunching();
        // Signing in refreshes the account.
        rig.signIn();
        QTRY_COMPARE(rig.refreshes(), 1);
        // The time is taken from the fake monotonic clock, which has not moved since the sign-in,
        // so the two are equal and the rows' seconds count from exactly here.
        QCOMPARE(rig.controller->account()->refreshedAt(), rig.fakes.clock.monotonicSeconds());

        rig.fakes.clock.advance(after);
        if (menuPanel)
            rig.controller->toggleMenuPanel();
        else
            rig.controller->showSettings();
        // For the 59 s rows this holds at once, as the count is already 1. The short wait and
        // second check catch a request that arrives late, and for the 60 s rows a third one.
        QTRY_COMPARE(rig.refreshes(), refreshed ? 2 : 1);
        QTest::qWait(50);
        QCOMPARE(rig.refreshes(), refreshed ? 2 : 1);
        rig.controller->applicationWillTerminate();
    }

    void onlyThePublicEditionHasAnAccount_data()
    {
        QTest::addColumn<bool>("personal");
        QTest::addColumn<bool>("engineHandedIn");
        QTest::newRow("personal") << true << false;
        QTest::newRow("public, an engine handed in") << false << true;
    }

    void onlyThePublicEditionHasAnAccount()
    {
        QFETCH(bool, personal);
        QFETCH(bool, engineHandedIn);
        test::ControllerFakes fakes;
        // The other row sets no override and runs under the default edition, where only the engine
        // handed in keeps the account away.
        if (personal)
            Edition::setCurrentForTesting(Edition::personal());
        AppController::Services services = fakes.tracedServices();
        std::unique_ptr<SyncEngine> engine;
        if (engineHandedIn) {
            SyncEngine::Setup setup = SyncEngine::Setup::forEdition(
                Edition::current(), fakes.defaults, fakes.pasteboard, [] { return std::optional<QByteArray>(); },
                fakes.keychain);
            setup.systemEvents.reset();
            engine = std::make_unique<SyncEngine>(std::move(setup));
            // Only a plain pointer is handed over. The engine is declared before the controller,
            // so it is destroyed after it.
            services.engine = engine.get();
        }
        AppController controller(std::move(services));
        QCOMPARE(controller.account(), nullptr);
        QCOMPARE(controller.state().account(), nullptr);
        QVERIFY(!fakes.trace.contains("account"));
        Edition::setCurrentForTesting(std::nullopt);
    }
};

QTEST_MAIN(TestAppControllerAccount)
#include "TestAppControllerAccount.moc"
