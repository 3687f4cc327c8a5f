/*
 * Runs an AccountController against a loopback account server, a fake browser, an in-memory Apple
 * sheet and a clock moved by hand, and checks what its model shows and which link the sync engine
 * holds. Every test builds a Rig of its own. The tables pass Step functions that put the rig into
 * a state or answer a sign-in under way. Where a test looks at the middle of an operation, it
 * calls the coroutine, checks the model while the call is suspended, gives the answer, and then
 * lets runTask finish it.
 */
#include "PemzoClipboardKit/Account/AccountController.h"

#include "PemzoClipboardKit/Account/AppleSignIn.h"
#include "PemzoClipboardKit/Account/GoogleSignIn.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/SignIn/MemoryAppleAuthorizer.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/AccountRig.h"
#include "Support/FakeBrowser.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QNetworkReply>
#include <QTest>
#include <QWidget>

using namespace pemzo;
using test::AccountRig;
using test::FakeBrowser;
using test::runTask;
using test::SyncEngineRig;
using Fault = test::SyncTestServer::Fault;
using Credential = AppleAuthorizer::Credential;

namespace {

// Put into the config only when Setup asks for Google; without it the controller reports Google as
// not available.
const QString clientID = QStringLiteral("123-pemzo.apps.googleusercontent.com");
const QString keyPath = QStringLiteral("/v2/key");
const QString mePath = QStringLiteral("/v2/me");

// The engine's link store, counting what the engine stores.
class CountingLinks final : public LinkStoring {
public:
    std::optional<LinkCode> load() override { return stored; }
    bool save(const LinkCode& link) override
    {
        // Counts every call, also one with the link already stored, so a needless second handover
        // shows up as a higher number.
        ++saves;
        stored = link;
        return true;
    }
    bool remove() override
    {
        stored.reset();
        return true;
    }
    std::optional<LinkCode> stored;
    int saves = 0;
};

// The sign-in ways a rig's config offers. The defaults give Google alone; a row names just the
// field it changes, as in Setup{.google = false} for neither.
struct Setup {
    bool google = true;
    bool apple = false;
};

// The controller over a public-edition engine on fakes and an account client
// on the loopback account server, whose Google stand-in the fake browser
// signs in with.
struct Rig {
    explicit Rig(Setup setup = {})
    {
        // A failed QVERIFY returns only from the function it stands in, so the outcome is kept
        // here and each test checks it before going on.
        ok = account.ok;
        CloudConfig config = account.config();
        if (setup.google)
            config.googleClientID = clientID;
        config.appleSignIn = setup.apple;
        auth = std::make_shared<CloudAuth>(config, account.vault, nullptr, account.clock);
        // The counting store has to be in place before the engine starts, so that the links it is
        // handed can be counted.
        engines.links = links;
        engine = &engines.start();

        QProcessEnvironment environment;
        // Sends both halves of the Google flow, the page and the exchange for a token, to the
        // loopback server.
        environment.insert(GoogleSignIn::authorizeVariable, account.server.googleAuthorizeUrl().toString());
        environment.insert(GoogleSignIn::tokenVariable, account.server.googleTokenUrl().toString());
        AccountController::Services services;
        // Clock and scheduler are the same object, so advancing it moves the time and also sets
        // off what was scheduled, such as the sign-in timeout and the regular refresh.
        services.clock = &engines.clock;
        services.scheduler = &engines.clock;
        services.systemEvents = engines.events.get();
        services.pasteboard = &engines.pasteboard;
        services.bundle = &bundle;
        services.openUrl = browser.urlOpener();
        services.appleAuthorizer = &sheet;
        services.environment = environment;
        controller = std::make_unique<AccountController>(*engine, auth, engines.defaults, services);
    }

    // The token hook is a global, so it is cleared here or it would reach into the next test. This
    // runs before the members are destroyed.
    ~Rig() { SyncAPI::accountToken = nullptr; }

    AccountModel& model() { return controller->model(); }

    // Signed in before: the session is stored already.
    void signedIn()
    {
        // Goes straight to the account client, past the controller and the browser. The controller
        // isn't told by the test, which is why many tests call apply() afterwards.
        runTask(auth->signIn(CloudAuth::Provider::google, AccountRig::idToken, std::nullopt, std::nullopt,
                             QStringLiteral("1.0")));
    }
    // The account's key, here and registered on the server.
    PairingCode keyOnBothSides()
    {
        // A fixed key of 32 equal bytes. Vault and server get the same key id, so a check of the
        // one against the other finds no difference.
        const PairingCode key{QByteArray(32, '\x11'), AccountRig::userId};
        account.vault->setUserKey(key);
        account.server.setAccountKeyId(AccountRig::userId, key.keyId());
        return key;
    }
    // Another device of the account makes a request under this session.
    void otherDevice(const QString& name)
    {
        // Needs a session, so call it after signedIn(). The server learns of the device from the
        // name in the request's header.
        QNetworkRequest request(QUrl(account.server.url().toString() + QStringLiteral("/v2/devices")));
        request.setRawHeader("Authorization", "Bearer " + auth->current()->session.toUtf8());
        request.setRawHeader("X-Pemzo-Device", name.toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // Runs the event loop while it waits, which the reply needs in order to finish.
        QTRY_VERIFY(reply->isFinished());
    }
    // The link the engine should hold: the server's address, no token, the vault's key and API 2.
    // Call it only while the vault has a key.
    LinkCode accountLink() const { return LinkCode{account.server.url(), QString(), account.vault->userKey()->key, 2}; }

    AccountRig account;
    SyncEngineRig engines{SyncEngineRig::EditionKind::publicEdition};
    std::shared_ptr<CountingLinks> links = std::make_shared<CountingLinks>();
    SyncEngine* engine = nullptr;
    MemoryAppleAuthorizer sheet;
    FakeBrowser browser;
    QNetworkAccessManager network;
    // The version that a sign-in is expected to send as the device's app version.
    BundleInfo bundle{QJsonObject{{"CFBundleShortVersionString", "2.5.0"}}};
    std::shared_ptr<CloudAuth> auth;
    // Declared after the fakes it was given pointers to, so that it is destroyed before them.
    std::unique_ptr<AccountController> controller;
    bool ok = false;
};

using Step = std::function<void(Rig&)>;

} // namespace

// Lets the data tables carry these two types in their columns.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Setup)

class TestAccountController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fixes the default locale, so that text built with it doesn't depend on the machine; the
    // expected device lists have the US form, with a comma before the "and".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The step arranges what is stored before the controller looks at it; the other columns are
    // what the model and the engine must show afterwards. Only the row with a session, this user's
    // key and no difference flag ends up linked.
    void states_data()
    {
        QTest::addColumn<Step>("arrange");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("keyDiffers");
        QTest::addColumn<bool>("linked");
        const PairingCode otherUsers{QByteArray(32, '\x22'), QStringLiteral("user-2")};
        QTest::newRow("signed out") << Step([](Rig&) {}) << false << false << false << false;
        // A key without a session doesn't count as paired, even though the vault and the server
        // agree on it.
        QTest::newRow("signed out, a key kept") << Step([](Rig& r) { r.keyOnBothSides(); }) << false << false << false
                                                << false;
        QTest::newRow("signed in, no key on this computer")
            << Step([](Rig& r) { r.signedIn(); }) << true << false << false << false;
        QTest::newRow("signed in and paired") << Step([](Rig& r) {
            r.signedIn();
            r.keyOnBothSides();
        }) << true << true << false << true;
        // Still paired, since the key is there, but the stored flag alone is enough to keep the
        // engine from being linked.
        QTest::newRow("signed in, key differs") << Step([](Rig& r) {
            r.signedIn();
            r.keyOnBothSides();
            r.engines.defaults.set(AccountController::keyDiffersKey, true);
        }) << true << true << true << false;
        // There is no key that could differ, so the model must not report the flag.
        QTest::newRow("a stale key-differs flag without a key") << Step([](Rig& r) {
            r.signedIn();
            r.engines.defaults.set(AccountController::keyDiffersKey, true);
        }) << true << false << false << false;
        // The vault holds a key, but for user-2; it must be treated as no key at all for the user
        // who is signed in.
        QTest::newRow("another user's key") << Step([otherUsers](Rig& r) {
            r.signedIn();
            r.account.vault->setUserKey(otherUsers);
        }) << true << false << false << false;
    }

    void states()
    {
        QFETCH(Step, arrange);
        QFETCH(bool, signedIn);
        QFETCH(bool, paired);
        QFETCH(bool, keyDiffers);
        QFETCH(bool, linked);
        Rig rig;
        QVERIFY(rig.ok);
        arrange(rig);
        int told = 0;
        // Set after the arranging, so that only what apply() tells is counted.
        rig.controller->onChange = [&] { ++told; };
        rig.controller->apply();
        QCOMPARE(told, 1);
        const AccountModel& model = rig.model();
        QCOMPARE(model.signedIn(), signedIn);
        QCOMPARE(model.email(), signedIn ? std::optional<QString>(AccountRig::email) : std::nullopt);
        QCOMPARE(model.paired(), paired);
        QCOMPARE(model.keyDiffers(), keyDiffers);
        QCOMPARE(rig.engine->isLinked(), linked);
        // Checked just for the linked row, as the expected link is built from the vault's key and
        // some rows have none.
        if (linked)
            QVERIFY(rig.engine->isCurrentLink(rig.accountLink()));
        const std::optional<CloudSession> session = rig.auth->current();
        // The engine learns its own device id from the session alone, so it is expected in the
        // signed-in rows that aren't linked too.
        QCOMPARE(rig.engine->ownDeviceId(), session ? std::optional<QString>(session->deviceId) : std::nullopt);
        QCOMPARE(model.devices(), rig.engine->devices());
        QVERIFY(model.googleAvailable());
        QVERIFY(!model.appleAvailable());
    }

    void theEngineIsHandedEachLinkOnce()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        rig.keyOnBothSides();
        rig.controller->apply();
        rig.controller->apply();
        // Two calls to apply() and one save: a link equal to the current one is not handed over
        // again.
        QCOMPARE(rig.links->saves, 1);
        QCOMPARE(rig.links->stored, std::optional<LinkCode>(rig.accountLink()));
        QCOMPARE(rig.accountLink().api, 2);
        QVERIFY(rig.accountLink().token.isEmpty());

        // A link that differs only in its key is handed over.
        rig.account.vault->setUserKey(PairingCode{QByteArray(32, '\x33'), AccountRig::userId});
        rig.controller->apply();
        QCOMPARE(rig.links->saves, 2);
        // The server's address, token and API are unchanged here, so the new key must be what told
        // the two links apart.
        QCOMPARE(rig.engine->linkCode()->key, QByteArray(32, '\x33'));
        // Signing out on the client's side reaches the engine through the change hook.
        runTask(rig.auth->signOut(false));
        // No apply() is called after the sign-out, so the engine can be unlinked only by the
        // controller hearing of it. The check is repeated for a while, as that may come after
        // signOut has returned.
        QTRY_VERIFY(!rig.engine->isLinked());
        QVERIFY(!rig.model().signedIn());
    }

    void aStaleFlagCountsAgainOncePaired()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        rig.engines.defaults.set(AccountController::keyDiffersKey, true);
        rig.controller->apply();
        // The flag is stored but there is no key, so it is passed over and not erased; the rest of
        // the test depends on it still being there.
        QVERIFY(!rig.model().keyDiffers());

        const PairingCode key{QByteArray(32, '\x11'), AccountRig::userId};
        rig.account.server.setAccountKeyId(AccountRig::userId, key.keyId());
        // The call runs as far as its first wait and returns, which lets the checks below see the
        // state between storing the key and the server's answer.
        QCoro::Task<> pairing = rig.controller->pair(key.encoded());
        // Until the key check answers, the old flag holds the engine back.
        QVERIFY(rig.model().paired());
        QVERIFY(rig.model().keyDiffers());
        QVERIFY(!rig.engine->isLinked());
        runTask(std::move(pairing));
        QVERIFY(!rig.model().keyDiffers());
        // The flag must be gone from the settings too, not just from the model, or it would count
        // again at the next start.
        QVERIFY(!rig.engines.defaults.boolValue(AccountController::keyDiffersKey));
        QVERIFY(rig.engine->isLinked());

        // A refresh whose check finds another key on the account unlinks.
        rig.account.server.setAccountKeyId(AccountRig::userId, QStringLiteral("0123456789abcdef"));
        // The key on this computer hasn't changed; the difference comes from the server's key id,
        // set to another value just before.
        runTask(rig.controller->refreshAccount(1));
        QVERIFY(rig.model().keyDiffers());
        QVERIFY(!rig.engine->isLinked());
        QCOMPARE(AccountModel::keyDiffersMessage,
                 QStringLiteral("This device has a different key from your other devices. Pair again to fix it."));
    }

    // `arrange` runs before the sign-in starts and `answer` while it is under way. An empty
    // `problem` means that nothing is shown, which is also what a cancelled or timed-out sign-in
    // must give.
    void signIn_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<CloudAuth::Provider>("provider");
        QTest::addColumn<Step>("arrange");
        QTest::addColumn<Step>("answer");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<std::optional<QString>>("problem");
        const auto google = CloudAuth::Provider::google;
        const auto apple = CloudAuth::Provider::apple;
        const Step nothing = [](Rig&) {};
        // The sheet's good answer: the identity token and a code, which the server must receive as
        // authorizationCode.
        const Step appleToken = [](Rig& r) {
            r.sheet.complete(Credential{true, AccountRig::idToken.toUtf8(), QByteArray("apple-code")});
        };
        QTest::newRow("Google") << Setup{} << google << nothing << nothing << true << std::optional<QString>();
        QTest::newRow("Google isn't set up")
            << Setup{.google = false} << google << nothing << nothing << false
            << std::optional<QString>("Google sign-in isn't set up in this build.");
        // The page is opened but never loaded, so no answer comes back. Advancing the clock by the
        // whole timeout ends the wait without waiting in real time.
        QTest::newRow("Google's wait runs out: nothing shown")
            << Setup{} << google << Step([](Rig& r) { r.browser.load = false; })
            << Step([](Rig& r) { r.engines.clock.advance(GoogleSignIn::defaultTimeout); }) << false
            << std::optional<QString>();
        // The page succeeds and the exchange after it fails. The text shown is the controller's
        // own and doesn't mention the 500.
        QTest::newRow("Google gives no token")
            << Setup{} << google << Step([](Rig& r) {
                   r.account.server.addFault("POST", QStringLiteral("/token"), Fault{.status = 500});
               }) << nothing << false << std::optional<QString>("Google didn't give Pemzo a sign-in token.");
        // The account exists under the other provider. The server's message is shown word for
        // word, so the body here and the expected problem must stay the same.
        QTest::newRow("an account made with Apple")
            << Setup{} << google << Step([](Rig& r) {
                   r.account.server.addFault(
                       "POST", QStringLiteral("/v2/auth/google"),
                       Fault{.status = 409,
                             .body = R"({"error":"account_exists","providers":["apple"],"message":"Sign in with Apple, as before."})"});
               }) << nothing << false << std::optional<QString>("Sign in with Apple, as before.");
        QTest::newRow("Apple") << Setup{.apple = true} << apple << nothing << appleToken << true
                               << std::optional<QString>();
        QTest::newRow("Apple isn't set up")
            << Setup{} << apple << nothing << nothing << false
            << std::optional<QString>("Sign in with Apple isn't set up in this build.");
        // Differs from the next row in the code: the cancel code is silent, while another failure
        // puts the sheet's text after a fixed beginning.
        QTest::newRow("the Apple sheet cancelled (1001): nothing shown")
            << Setup{.apple = true} << apple << nothing
            << Step([](Rig& r) { r.sheet.fail({AppleAuthorizer::canceledCode, QStringLiteral("Canceled.")}); })
            << false << std::optional<QString>();
        QTest::newRow("the Apple sheet refused")
            << Setup{.apple = true} << apple << nothing
            << Step([](Rig& r) { r.sheet.fail({1004, QStringLiteral("No network.")}); }) << false
            << std::optional<QString>("Sign in with Apple isn't available in this build: No network.");
    }

    void signIn()
    {
        QFETCH(Setup, setup);
        QFETCH(CloudAuth::Provider, provider);
        QFETCH(Step, arrange);
        QFETCH(Step, answer);
        QFETCH(bool, signedIn);
        QFETCH(std::optional<QString>, problem);
        Rig rig(setup);
        QVERIFY(rig.ok);
        QCOMPARE(rig.model().googleAvailable(), setup.google);
        QCOMPARE(rig.model().appleAvailable(), setup.apple);
        // Two windows, with the other one made active, so that finding this one in front at the
        // end proves that the controller raised it.
        QWidget settings;
        settings.show();
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation is up to the window system and may take a moment, so it is awaited before the
        // sign-in starts.
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        rig.controller->window = [&] { return &settings; };
        // Left over on purpose: a row that expects no problem then also proves that starting a
        // sign-in clears the last one.
        rig.model().setProblem(QStringLiteral("an earlier problem"));
        arrange(rig);

        QCoro::Task<> signingIn = rig.controller->signIn(provider);
        // A row that fails may be over already, such as one whose provider isn't set up, so being
        // busy is demanded only where the sign-in will succeed.
        QVERIFY(rig.model().busy() || !signedIn);
        answer(rig);
        runTask(std::move(signingIn));
        QVERIFY(!rig.model().busy());
        QCOMPARE(rig.model().problem(), problem);
        QCOMPARE(rig.model().signedIn(), signedIn);
        QCOMPARE(rig.auth->isSignedIn(), signedIn);
        // The rest looks at what a successful sign-in sent and did, which a failed row has none
        // of.
        if (!signedIn)
            return;
        QCOMPARE(rig.model().email(), std::optional<QString>(AccountRig::email));
        QVERIFY(!rig.engine->isLinked()); // no key yet
        const QString path = provider == CloudAuth::Provider::google ? QStringLiteral("/v2/auth/google")
                                                                     : QStringLiteral("/v2/auth/apple");
        const auto posts = rig.account.server.requests("POST", path);
        // Exactly one request, so the body examined below is the one that signed in.
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posts.first().body).object();
        // Comes from the rig's bundle, which shows that the controller read the version there.
        QCOMPARE(body.value("device").toObject().value("app").toString(), QStringLiteral("2.5.0"));
        if (provider == CloudAuth::Provider::apple) {
            // The nonce sent to the server has to be the one the sheet was asked with, as the
            // identity token is bound to it.
            QCOMPARE(body.value("nonce").toString(), rig.controller->apple().nonce());
            QCOMPARE(body.value("authorizationCode").toString(), QStringLiteral("apple-code"));
        } else {
            QVERIFY(!body.contains("authorizationCode"));
            // For Google the nonce is read back from the address the browser was given, so page
            // and request must belong to the same attempt.
            QCOMPARE(body.value("nonce").toString(),
                     QUrlQuery(rig.browser.opened.first()).queryItemValue(QStringLiteral("nonce")));
        }
        // Back from the browser or the sheet: the window is in front, the account refreshed.
        QTRY_COMPARE(QApplication::activeWindow(), &settings);
        // Repeated until it holds, because the refresh may still be running when the sign-in
        // itself is done.
        QTRY_COMPARE(rig.account.requestCount("GET", mePath), 1);
    }

    void busyBlocksASecondSignInNotPairing()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        // With a page that never loads, the first sign-in stays pending for as long as the test
        // needs it.
        rig.browser.load = false;
        QCoro::Task<> first = rig.controller->signIn(CloudAuth::Provider::google);
        QVERIFY(rig.model().busy());
        // A second press shows the same page again, and starts no second sign-in.
        runTask(rig.controller->signIn(CloudAuth::Provider::google));
        QCOMPARE(rig.browser.opened.size(), 2);
        // The same address, nonce included, so the answer of either page would still fit the
        // sign-in that is waiting.
        QCOMPARE(rig.browser.opened.at(1), rig.browser.opened.at(0));
        QVERIFY(rig.model().busy());
        // Neither a key operation...
        runTask(rig.controller->createKey());
        // Making a key asks for the account's devices, so no such request means that the call gave
        // up before it did anything.
        QCOMPARE(rig.account.requestCount("GET", QStringLiteral("/v2/devices")), 0);
        // ...but a pairing runs meanwhile.
        const PairingCode key{QByteArray(32, '\x11'), AccountRig::userId};
        runTask(rig.controller->pair(key.encoded()));
        QVERIFY(rig.model().paired());
        // The pairing ended, but the busy mark belongs to the sign-in and must outlast it.
        QVERIFY(rig.model().busy());
        // Ends the first sign-in; without this, runTask below would wait for a page that never
        // answers.
        rig.engines.clock.advance(GoogleSignIn::defaultTimeout);
        runTask(std::move(first));
        QVERIFY(!rig.model().busy());
        QCOMPARE(rig.model().problem(), std::nullopt);
    }

    // A browser that opens nothing: the page's address shows while it is
    // awaited, copies without entering the history, and Cancel ends the wait.
    void aBrowserThatOpensNothing()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.browser.load = false;
        QCoro::Task<> signingIn = rig.controller->signIn(CloudAuth::Provider::google);
        QVERIFY(rig.model().busy());
        QCOMPARE(rig.browser.opened.size(), 1);
        // Compared in fully encoded form, since the address is meant to be pasted into a browser
        // as it stands.
        QCOMPARE(rig.model().signInPage(), std::optional(rig.browser.opened.first().toString(QUrl::FullyEncoded)));

        rig.model().actions().copySignInPage();
        QCOMPARE(rig.engines.pasteboard.string(), rig.model().signInPage());
        // The text alone would look like any other copy; this type is what marks it as not to be
        // kept.
        QVERIFY(rig.engines.pasteboard.types().contains(PasteboardType::transient));

        rig.model().actions().cancelSignIn();
        // The clock isn't moved here, so the sign-in can only finish because of the cancel.
        runTask(std::move(signingIn));
        QVERIFY(!rig.model().busy());
        QCOMPARE(rig.model().signInPage(), std::nullopt);
        QCOMPARE(rig.model().problem(), std::nullopt);
        QVERIFY(!rig.model().signedIn());
        // The local listener that waits for the browser's answer has to be closed as well, not
        // just the model reset.
        QVERIFY(!rig.controller->google()->listening());
        // Cancelled, a press starts afresh, on a page of its own.
        rig.browser.load = true;
        runTask(rig.controller->signIn(CloudAuth::Provider::google));
        QCOMPARE(rig.browser.opened.size(), 2);
        // Unlike a second press during the wait, which shows the same page, a press after a cancel
        // must not reuse the old address.
        QVERIFY(rig.browser.opened.at(1) != rig.browser.opened.at(0));
        QTRY_VERIFY(rig.model().signedIn());
        QCOMPARE(rig.model().signInPage(), std::nullopt);
    }

    // Apart from the first row, each outcome leaves the computer unpaired, with either a prompt to
    // start fresh or a problem, never both.
    void createKey_data()
    {
        QTest::addColumn<Step>("arrange");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<std::optional<QString>>("prompt");
        QTest::addColumn<std::optional<QString>>("problem");
        // The part that all prompts share; the rows put their own first sentence ahead of it,
        // depending on whether devices are known.
        const QString explanation = QStringLiteral(
            " If that device still has Pemzo, pair this computer with it so both use the same key: there, open Pemzo, "
            "then Account, then Pair a device.\n\nStarting fresh makes a new key instead. Clips, words and backups "
            "saved with the old key can't be read any more, and your other devices have to pair again from this "
            "computer.");
        // No other device and no key on the server, so a key is made without asking.
        QTest::newRow("the account's first key") << Step([](Rig&) {}) << true << std::optional<QString>()
                                                 << std::optional<QString>();
        QTest::newRow("devices A and B") << Step([](Rig& r) {
            r.otherDevice(QStringLiteral("A"));
            r.otherDevice(QStringLiteral("B"));
        }) << false << std::optional<QString>("Your account is also signed in on A and B." + explanation)
                                         << std::optional<QString>();
        // Three names also test the joining of a longer list and a letter outside ASCII, which is
        // why the names are read as UTF-8.
        QTest::newRow("three devices") << Step([](Rig& r) {
            for (const char* name : {"Ada's phone", "Büro", "Zed"})
                r.otherDevice(QString::fromUtf8(name));
        }) << false << std::optional<QString>("Your account is also signed in on Ada's phone, Büro, and Zed." + explanation)
                                       << std::optional<QString>();
        // The server knows a key but lists no other device, so the prompt can't name one.
        QTest::newRow("a key but no devices") << Step([](Rig& r) {
            r.account.server.setAccountKeyId(AccountRig::userId, QStringLiteral("0123456789abcdef"));
        }) << false << std::optional<QString>("Another device already made your account's key." + explanation)
                                              << std::optional<QString>();
        // The question for the key is answered with 404 although the server has one, so the check
        // beforehand finds nothing. The clash shows only when the new key is offered, and must
        // lead to the same prompt.
        QTest::newRow("the server keeps another key") << Step([](Rig& r) {
            r.account.server.setAccountKeyId(AccountRig::userId, QStringLiteral("0123456789abcdef"));
            r.account.server.addFault("GET", keyPath, Fault{.status = 404});
        }) << false << std::optional<QString>("Another device already made your account's key." + explanation)
                                                      << std::optional<QString>();
        // Without the list of devices it isn't known whether another one holds a key, so none is
        // made and the user is told.
        QTest::newRow("offline") << Step([](Rig& r) {
            r.account.server.addFault("GET", QStringLiteral("/v2/devices"), Fault{.drop = true}, 5);
        }) << false << std::optional<QString>()
                                 << std::optional<QString>(AccountController::devicesUncheckedText);
        // The checks pass and registering fails. The computer must stay unpaired, or it would use
        // a key the server has no record of.
        QTest::newRow("a server failure") << Step([](Rig& r) {
            r.account.server.addFault("PUT", keyPath, Fault{.status = 500});
        }) << false << std::optional<QString>() << std::optional<QString>("Pemzo's server answered 500.");
    }

    void createKey()
    {
        QFETCH(Step, arrange);
        QFETCH(bool, paired);
        QFETCH(std::optional<QString>, prompt);
        QFETCH(std::optional<QString>, problem);
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        // Set for every row, so that the row that succeeds can show the flag being cleared.
        rig.engines.defaults.set(AccountController::keyDiffersKey, true);
        arrange(rig);
        runTask(rig.controller->createKey());
        const AccountModel& model = rig.model();
        QVERIFY(!model.busy());
        QCOMPARE(model.paired(), paired);
        // Turns the prompt into its text, or nothing when there is none, to compare it with the
        // column in one step.
        QCOMPARE(model.freshStart() ? std::optional<QString>(model.freshStart()->message()) : std::nullopt, prompt);
        QCOMPARE(model.problem(), problem);
        QCOMPARE(rig.engine->isLinked(), paired);
        if (!paired) {
            // No code may be shown unless a key was really made, as other devices would be paired
            // with it.
            QCOMPARE(model.pairingCode(), std::nullopt);
            return;
        }
        // The new key is shown at once, registered, and clears an old difference.
        QCOMPARE(model.pairingCode(), std::optional<QString>(rig.auth->userKey()->encoded()));
        QCOMPARE(rig.account.server.accountKeyId(AccountRig::userId), std::optional(rig.auth->userKey()->keyId()));
        QVERIFY(!model.keyDiffers());
        QVERIFY(rig.engine->isCurrentLink(rig.accountLink()));
    }

    void startingFreshReplacesTheKey()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        rig.otherDevice(QStringLiteral("Phone"));
        rig.account.server.setAccountKeyId(AccountRig::userId, QStringLiteral("0123456789abcdef"));
        runTask(rig.controller->createKey());
        // The prompt carries the names of the other devices, here the one that otherDevice
        // registered.
        QCOMPARE(rig.model().freshStart(), std::optional(AccountModel::FreshStart{{QStringLiteral("Phone")}}));
        QCOMPARE(AccountModel::FreshStart::title, QStringLiteral("Your account already has a key"));

        QCoro::Task<> starting = rig.controller->startFresh();
        // The prompt closes as soon as the work starts, before the server has answered, so it
        // can't be confirmed twice.
        QCOMPARE(rig.model().freshStart(), std::nullopt);
        runTask(std::move(starting));
        QVERIFY(rig.model().paired());
        const PairingCode key = *rig.auth->userKey();
        // The server's key id was a fixed value that belongs to no key here, so a match proves
        // that the old registration was replaced.
        QCOMPARE(rig.account.server.accountKeyId(AccountRig::userId), std::optional(key.keyId()));
        QCOMPARE(rig.model().pairingCode(), std::optional(key.encoded()));
        QVERIFY(rig.engine->isCurrentLink(rig.accountLink()));
    }

    void pairing_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("problem");
        QTest::addColumn<bool>("paired");
        const PairingCode own{QByteArray(32, '\x11'), AccountRig::userId};
        // The same key bytes as `own` with another user, so the refusal can rest only on the user
        // id in the code.
        const PairingCode others{QByteArray(32, '\x11'), QStringLiteral("user-2")};
        const LinkCode link{QUrl("https://sync.example.org"), "t", QByteArray(32, '\x01'), 1};
        QTest::newRow("this account's code") << true << own.encoded() << std::optional<QString>() << true;
        // A line break and two spaces after the twentieth character, as when a code is copied from
        // wrapped text; they must be dropped.
        QTest::newRow("broken over lines") << true << own.encoded().insert(20, "\n  ") << std::optional<QString>()
                                           << true;
        // A well-formed code of another kind: it holds a server and a token, not an account's key,
        // and gets the same answer as any text that isn't a pairing code.
        QTest::newRow("a link code") << true << link.encoded()
                                     << std::optional<QString>(AccountController::notAPairingCodeText) << false;
        QTest::newRow("another account's code")
            << true << others.encoded() << std::optional<QString>("That pairing code is for a different Pemzo account.")
            << false;
        // The code itself is good; what is missing is a session to pair it with.
        QTest::newRow("signed out") << false << own.encoded()
                                    << std::optional<QString>("You're signed out. Sign in again.") << false;
    }

    void pairing()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, problem);
        QFETCH(bool, paired);
        Rig rig;
        QVERIFY(rig.ok);
        if (signedIn)
            rig.signedIn();
        runTask(rig.controller->pair(text));
        QCOMPARE(rig.model().problem(), problem);
        QCOMPARE(rig.model().paired(), paired);
        // The engine is linked exactly when the pairing was accepted, so a refused code leaves no
        // link behind.
        QCOMPARE(rig.engine->isLinked(), paired);
        QCOMPARE(AccountController::notAPairingCodeText,
                 QStringLiteral("That isn't a Pemzo pairing code (it starts with pemzop1:)."));
    }

    void signingOutHidesTheCodeAndSigningInAgainPairs()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.signedIn();
        const PairingCode key = rig.keyOnBothSides();
        // The session and the key were stored behind the controller's back, so it has to be told
        // to look before it can show the code.
        rig.controller->apply();
        rig.model().actions().showPairingCode();
        QCOMPARE(rig.model().pairingCode(), std::optional(key.encoded()));

        runTask(rig.controller->signOut());
        QCOMPARE(rig.model().pairingCode(), std::nullopt);
        QVERIFY(!rig.model().signedIn());
        QVERIFY(!rig.model().paired());
        QVERIFY(!rig.engine->isLinked());
        // Signing out keeps the key in the vault, which is why signing in again below is paired
        // without a new code.
        QCOMPARE(rig.account.vault->userKey(), std::optional(key));
        // Nothing to show while signed out.
        rig.model().actions().showPairingCode();
        QCOMPARE(rig.model().pairingCode(), std::nullopt);

        runTask(rig.controller->signIn(CloudAuth::Provider::google));
        QVERIFY(rig.model().signedIn());
        QVERIFY(rig.model().paired());
        QVERIFY(rig.engine->isCurrentLink(rig.accountLink()));
    }

    void refreshes()
    {
        Rig rig;
        QVERIFY(rig.ok);
        // Signed out: no refresh at all.
        rig.controller->start();
        // Minus infinity stands for never, so that any later time counts as long after it.
        QCOMPARE(rig.controller->refreshedAt(), -std::numeric_limits<double>::infinity());
        rig.signedIn();
        // Counts the requests the server has seen, while `refreshed` counts the controller's
        // notices; the two are compared to show that one refresh asks once.
        const auto asked = [&] { return rig.account.requestCount("GET", mePath); };
        int refreshed = 0;
        rig.controller->onRefreshed = [&] { ++refreshed; };

        // Every 1800 seconds, and on each wake.
        rig.engines.clock.advance(AccountController::refreshInterval - 1);
        // At 1799 seconds nothing has been asked; the one second added next reaches the 1800 of
        // the interval.
        QCOMPARE(asked(), 0);
        rig.engines.clock.advance(1);
        // Waits for the notice first: it comes when the refresh is over, so the count of requests
        // read after it is final.
        QTRY_COMPARE(refreshed, 1);
        QCOMPARE(asked(), 1);
        QCOMPARE(rig.controller->refreshedAt(), rig.engines.clock.monotonicSeconds());
        // The clock stands still here, so this refresh can come only from the wake.
        rig.engines.events->systemWoke();
        QTRY_COMPARE(refreshed, 2);
        QCOMPARE(asked(), 2);

        // A failure shows; offline keeps it; an answer clears it.
        rig.account.server.addFault("GET", mePath, Fault{.status = 500});
        runTask(rig.controller->refreshAccount(rig.engines.clock.monotonicSeconds()));
        QCOMPARE(rig.model().problem(), std::optional<QString>("Pemzo's server answered 500."));
        rig.account.server.addFault("GET", mePath, Fault{.drop = true}, 5);
        runTask(rig.controller->refreshAccount(rig.engines.clock.monotonicSeconds()));
        // Still the text of the 500 before: a dropped connection neither clears a shown problem
        // nor puts its own in its place.
        QCOMPARE(rig.model().problem(), std::optional<QString>("Pemzo's server answered 500."));
        rig.account.server.clearFaults();
        runTask(rig.controller->refreshAccount(rig.engines.clock.monotonicSeconds()));
        QCOMPARE(rig.model().problem(), std::nullopt);
        // One by the interval, one by the wake and three called directly, so the notice also comes
        // after a refresh that failed.
        QCOMPARE(refreshed, 5);
    }

    void theTokenHookSpeaksTheSyncClientsErrors()
    {
        // Held by pointer so that the whole rig can be destroyed in the middle of the test.
        auto rig = std::make_unique<Rig>();
        QVERIFY(rig->ok);
        // True only when the hook throws the sync client's own error with the unauthorized code; a
        // token returned or another code gives false.
        const auto unauthorized = [] {
            try {
                runTask(SyncAPI::accountToken(false));
            } catch (const SyncAPI::APIError& error) {
                return error.code == SyncAPI::APIError::unauthorized;
            }
            return false;
        };
        QVERIFY(unauthorized());
        rig->signedIn();
        // Once signed in, the same hook gives the session, so it reads the client's state at each
        // call.
        QCOMPARE(runTask(SyncAPI::accountToken(false)), rig->auth->current()->session);
        // A client that is gone signs nothing.
        const SyncAPI::AccountTokenHook hook = SyncAPI::accountToken;
        // The rig's destructor clears the global hook, so a copy taken before it is put back, to
        // call it after the account client is gone.
        rig.reset();
        SyncAPI::accountToken = hook;
        QVERIFY(unauthorized());
        // No rig is left to clear it, so the test does it for those that follow.
        SyncAPI::accountToken = nullptr;
    }
};

// Provides the application object that the windows in the sign-in test need.
QTEST_MAIN(TestAccountController)
#include "TestAccountController.moc"
