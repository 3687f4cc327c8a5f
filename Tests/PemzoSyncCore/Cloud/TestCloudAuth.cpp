/*
 * Drives a CloudAuth against a test server on loopback and checks what it stores, sends and
 * reports for sign-in, refresh, sign-out and the account calls. A test that needs the network
 * builds its own AccountRig, which brings the server, a vault for the session and key, a clock
 * moved by hand and a count of announced changes. Faults queued on the server replace its answers
 * to chosen requests, so they must be added before the call they are meant for. The checks then
 * compare the error or result, the requests the server received and the session left in the vault.
 * The only state the tests share is the log capture, which is made anew for each one.
 */
#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include "PemzoPlatform/System/ComputerName.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/WireJson.h"
#include "Support/AccountRig.h"
#include "Support/LogCapture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTimer>
#include <QTest>

#include <vector>

using namespace pemzo;
using test::AccountRig;
using test::LogCapture;
using test::runTask;
using Fault = test::SyncTestServer::Fault;
using test::HostileAnswer;

namespace {

// The same constants are used to queue faults and to count requests, so a fault and the count that
// checks it always speak of one path.
const QString refreshPath = QStringLiteral("/v2/auth/refresh");
const QString signInPath = QStringLiteral("/v2/auth/google");

// A loopback port nobody listens on.
quint16 closedPort()
{
    // Without a port number, listen takes any free one from the system. The probe stops listening
    // when it goes out of scope, after the number is read, so a connection made later to that port
    // is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Takes the task by value and moves it on, so a stored task has to be handed over with std::move;
// a task straight from a call needs nothing.
template<typename T>
CloudError failure(QCoro::Task<T> task)
{
    return AccountRig::failure(std::move(task));
}

// A sign-in or refresh answer, as the server writes one, without "device".
QByteArray replyWithoutDevice(const QString& userId)
{
    // The user id is put in as it is, without JSON escaping, so it must hold no quotes or
    // backslashes. The user has no email either, which refreshWithoutDeviceKeepsTheId relies on.
    return QStringLiteral(R"({"session":"access-x","refresh":"refresh-x","expiresIn":3600,"user":{"id":"%1"}})")
        .arg(userId)
        .toUtf8();
}

// The account calls that hostileAnswersEndInTheirError runs. A new value needs a case in endpoint,
// one in that test's switch and a row in its table of routes.
enum class Route { signIn, refresh, me, key, devices };

// Gives the method and path under which the server sees a route, used both to place the fault and
// to count the requests it drew.
std::pair<QByteArray, QString> endpoint(Route route)
{
    switch (route) {
    case Route::signIn: return {"POST", signInPath};
    case Route::refresh: return {"POST", refreshPath};
    case Route::me: return {"GET", QStringLiteral("/v2/me")};
    case Route::key: return {"GET", QStringLiteral("/v2/key")};
    case Route::devices: return {"GET", QStringLiteral("/v2/devices")};
    }
    // Reached only by a value outside the enumeration. With no default label, a compiler can still
    // warn about a route left out of the switch.
    return {};
}

// Shortened for the tests; the program keeps a minute's window and 30 s a call.
const TransferPace testPace{.floorBytesPerSecond = 1024, .floorWindow = 0.5, .requestSeconds = 3};

// Sets the drip step for every kind, so a row only names the kind. At 0.05 s it fits ten times
// into the 0.5 s window of testPace.
HostileAnswer hostile(HostileAnswer::Kind kind)
{
    HostileAnswer answer;
    answer.kind = kind;
    answer.dripSeconds = 0.05;
    return answer;
}

} // namespace

// QFETCH and addColumn carry values through QVariant, which needs these types declared to the
// meta-type system. The macro has to stand at global scope, hence after the unnamed namespace and
// before the first use in a data function.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(HostileAnswer)

class TestCloudAuth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test also checks that nothing it logged holds a secret.
    void init() { m_log = std::make_unique<LogCapture>(QString()); }
    // Qt Test runs this after each test function and after each data row, so every row is checked
    // on its own. The texts are beginnings or whole values of the tokens, nonce and code that the
    // tests use; the tokens in replyWithoutDevice begin with "access-" and "refresh-", so they are
    // caught too.
    void cleanup()
    {
        QCOMPARE(m_log->matchingAny({"access-", "refresh-", "id-ada", "id-bob", "nonce-1", "code-1"}), QStringList());
        m_log.reset();
    }

    // Follows one sign-in from the call to the stored session, then reads the request back from
    // the server to check what was sent.
    void signInStoresTheSession()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        QVERIFY(!rig.auth->isSignedIn());
        const CloudSession session = runTask(rig.auth->signIn(CloudAuth::Provider::apple, AccountRig::idToken,
                                                              QStringLiteral("nonce-1"), QStringLiteral("code-1"),
                                                              QStringLiteral("2.3.1")));
        QCOMPARE(rig.auth->current(), std::optional(session));
        QCOMPARE(session.userId, AccountRig::userId);
        QCOMPARE(session.email, std::optional(AccountRig::email));
        // The expiry is kept as an absolute time in seconds, the clock's milliseconds divided by
        // 1000 plus the lifetime: a clock at 5,000,000 ms gives 5000 + 3600 = 8600. The comparison
        // needs a clock that stands still between the answer and this line.
        QCOMPARE(session.expiresAt, double(rig.clock.nowMillis()) / 1000 + 3600);
        QVERIFY(!session.deviceId.isEmpty());
        QCOMPARE(rig.changesSeen(), 1);

        const auto requests = rig.server.requests("POST", QStringLiteral("/v2/auth/apple"));
        QCOMPARE(requests.size(), 1);
        // There is no session yet at sign-in, so no bearer token may go along; the identity token
        // travels in the body.
        QVERIFY(!requests.first().header("Authorization"));
        QCOMPARE(requests.first().header("Content-Type"), std::optional<QByteArray>("application/json"));
        const std::optional<WireJson> body = WireJson::parse(requests.first().body);
        QVERIFY(body);
        // A null object and a missing member both give nullopt. A body without "device" therefore
        // fails the comparisons below instead of dereferencing a null pointer.
        const auto text = [](const WireJson* object, const char* key) {
            const WireJson* value = object ? object->member(QLatin1String(key)) : nullptr;
            return value ? value->toString() : std::nullopt;
        };
        QCOMPARE(text(&*body, "idToken"), std::optional(AccountRig::idToken));
        QCOMPARE(text(&*body, "nonce"), std::optional<QString>("nonce-1"));
        QCOMPARE(text(&*body, "authorizationCode"), std::optional<QString>("code-1"));
        const WireJson* device = body->member(QStringLiteral("device"));
        QCOMPARE(text(device, "platform"), std::optional<QString>("mac"));
        QCOMPARE(text(device, "app"), std::optional<QString>("2.3.1"));
        QCOMPARE(text(device, "name"),
                 std::optional(CloudAuth::deviceName(ComputerName::current().value_or(QStringLiteral("Mac")))));

        // Without a nonce or a code, the body has neither.
        rig.signIn();
        // The rig signs in through the Google path, while the sign-in above went to the Apple one,
        // so the first request listed here is the one without the optional fields.
        const QByteArray plain = rig.server.requests("POST", signInPath).first().body;
        QVERIFY(!plain.contains("nonce") && !plain.contains("authorizationCode"));
    }

    // The rows fix how an error gets its text: the body's "message" if there is one, else its
    // "error", else a sentence with the status number.
    void signInFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<QString>("description");

        const QString sentence = QStringLiteral("This account was made with Apple.");
        QTest::newRow("account made with another provider")
            << 409 << QByteArray(R"({"error":"account_exists","providers":["apple"],"message":"This account was made with Apple."})")
            << int(CloudError::accountExists) << QStringList{"apple"} << sentence;
        QTest::newRow("account exists without providers")
            << 409 << QByteArray(R"({"error":"account_exists","message":"This account was made with Apple."})")
            << int(CloudError::accountExists) << QStringList{} << sentence;
        // The provider list is taken whole or not at all: the 2 in ["apple",2] empties it, while
        // the error stays accountExists. With no message, the description falls back to the error
        // text.
        QTest::newRow("providers that are not all texts")
            << 409 << QByteArray(R"({"error":"account_exists","providers":["apple",2]})")
            << int(CloudError::accountExists) << QStringList{} << "account_exists";
        // The status alone doesn't decide the code. A 409 is accountExists only with the error
        // "account_exists"; any other 409 is a plain server error.
        QTest::newRow("another conflict") << 409 << QByteArray(R"({"error":"device_limit"})") << int(CloudError::server)
                                          << QStringList{} << "device_limit";
        QTest::newRow("a refusal with a message and an error")
            << 403 << QByteArray(R"({"error":"forbidden","message":"Not allowed."})") << int(CloudError::server)
            << QStringList{} << "Not allowed.";
        // A body that isn't JSON must not turn the failure into badResponse: the status is still
        // known and ends up in the text.
        QTest::newRow("an error page") << 502 << QByteArray("<html>Bad gateway</html>") << int(CloudError::server)
                                       << QStringList{} << "Pemzo's server answered 502.";
        // This reply lacks "expiresIn". Without a lifetime no expiry can be worked out, so the 200
        // counts as a bad response, though a missing "device" alone would be accepted.
        QTest::newRow("a success that doesn't decode")
            << 200 << QByteArray(R"({"session":"s","refresh":"r","user":{"id":"u"}})") << int(CloudError::badResponse)
            << QStringList{} << "Pemzo's server sent something unexpected.";
    }

    void signInFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QStringList, providers);
        QFETCH(QString, description);
        AccountRig rig;
        QVERIFY(rig.ok);
        // The fault stands in for the server's own answer to the next sign-in, so the identity
        // token sent with it has no bearing on the outcome.
        rig.server.addFault("POST", signInPath, Fault{.status = status, .body = body});
        const CloudError error = failure(rig.auth->signIn(CloudAuth::Provider::google, AccountRig::idToken,
                                                          std::nullopt, std::nullopt, QStringLiteral("1.0")));
        QCOMPARE(int(error.code), code);
        QCOMPARE(error.providers, providers);
        QCOMPARE(error.description(), description);
        // The status is compared for server errors only; the other codes are told apart by the
        // code itself.
        if (code == CloudError::server)
            QCOMPARE(error.status, status);
        // A failed sign-in leaves no half-made session behind and announces no change.
        QVERIFY(!rig.auth->isSignedIn());
        QCOMPARE(rig.changesSeen(), 0);
    }

    // No fault is queued here, so the 401 is the server's own answer to a token it doesn't know.
    // On sign-in a 401 is reported as the server's answer, whereas a 401 to a refresh becomes
    // signedOut.
    void unknownIdentityIsRefused()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudError error = failure(rig.auth->signIn(CloudAuth::Provider::google, QStringLiteral("id-bob"),
                                                          std::nullopt, std::nullopt, QStringLiteral("1.0")));
        QCOMPARE(error, CloudError::answered(401, QStringLiteral("invalid_token")));
    }

    void transportFailures_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("connection dropped") << false;
    }

    // Neither a refused nor a dropped connection says anything about the session, so both end in
    // offline and the stored session stays.
    void transportFailures()
    {
        QFETCH(bool, refused);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        const std::optional<CloudSession> before = rig.auth->current();
        CloudConfig config = rig.config();
        if (refused) {
            config.api = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        } else {
            // Qt sends a request again on a connection closed before any answer.
            rig.server.addFault("POST", refreshPath, Fault{.drop = true}, 10);
            rig.server.addFault("POST", signInPath, Fault{.drop = true}, 10);
        }
        // A second CloudAuth over the rig's vault and clock: it finds the session the rig stored,
        // and anything it changed there would show in rig.auth->current() below.
        CloudAuth auth(config, rig.vault, nullptr, rig.clock);
        QCOMPARE(failure(auth.refresh()), CloudError(CloudError::offline));
        QCOMPARE(failure(auth.signIn(CloudAuth::Provider::google, AccountRig::idToken, std::nullopt, std::nullopt,
                                     QStringLiteral("1.0"))),
                 CloudError(CloudError::offline));
        QCOMPARE(rig.auth->current(), before);
    }

    void cancelledReplyIsCancelled()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        // Held by pointer so that the test can destroy the network manager while a reply is still
        // pending.
        auto session = std::make_unique<QNetworkAccessManager>();
        const std::unique_ptr<CloudAuth> auth = rig.make(session.get());
        rig.server.addFault("POST", signInPath, Fault{.hang = true});
        QCoro::Task<CloudSession> signingIn =
            auth->signIn(CloudAuth::Provider::google, AccountRig::idToken, std::nullopt, std::nullopt, "1.0");
        // Waits until the request has reached the server. Destroying the manager earlier could
        // cancel a request that was never sent.
        QTRY_COMPARE(rig.requestCount("POST", signInPath), 1);
        // The timer fires only once the event loop runs, which is when failure waits for the task.
        // The manager thus goes away under a sign-in that is being awaited.
        QTimer::singleShot(0, [&session] { session.reset(); });
        QCOMPARE(failure(std::move(signingIn)), CloudError(CloudError::cancelled));
        QCOMPARE(CloudError(CloudError::cancelled).description(), QStringLiteral("Sign-in was cancelled."));
    }

    // The rows at 61 s and 60 s pin the edge: with exactly 60 s left the token is already renewed,
    // with one more second it is still used.
    void tokenRefreshesNearItsEnd_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("61 s left") << 61.0 << false << false;
        QTest::newRow("60 s left") << 60.0 << false << true;
        QTest::newRow("an hour left") << 3600.0 << false << false;
        QTest::newRow("an hour left, forced") << 3600.0 << true << true;
    }

    void tokenRefreshesNearItsEnd()
    {
        QFETCH(double, left);
        QFETCH(bool, force);
        QFETCH(bool, refreshes);
        AccountRig rig;
        QVERIFY(rig.ok);
        // Must come before the sign-in, because the lifetime is fixed in the session when the
        // token is given out.
        rig.server.setTokenLifetime(2 * 3600);
        const CloudSession first = rig.signIn();
        const int changes = rig.changesSeen();
        // Moves the clock until just the wanted time remains: with 61 s left, 7200 - 61 = 7139 s
        // forward.
        rig.clock.advance(2 * 3600 - left);

        const QString token = runTask(rig.auth->token(force));

        QCOMPARE(rig.requestCount("POST", refreshPath), refreshes ? 1 : 0);
        // The token is the old one exactly when no refresh was due. Either way the caller gets the
        // token that is now stored, and the device id survives the renewal.
        QCOMPARE(token == first.session, !refreshes);
        QCOMPARE(rig.auth->current()->session, token);
        QCOMPARE(rig.auth->current()->deviceId, first.deviceId);
        // A refresh that only renews the tokens is no change.
        QCOMPARE(rig.changesSeen(), changes);
        // The server takes the token it gave.
        QVERIFY(rig.server.linkOf(token) == AccountRig::userId);
    }

    // Zero, negative and very short lifetimes are raised to shortestLifetime and a huge one is
    // lowered to longestLifetime; an hour lies between them and is kept as it is.
    void tokenLifetimesAreClamped_data()
    {
        QTest::addColumn<double>("expiresIn");
        QTest::addColumn<double>("kept");
        QTest::newRow("an hour") << 3600.0 << 3600.0;
        QTest::newRow("none") << 0.0 << CloudAuth::shortestLifetime;
        QTest::newRow("long past") << -1e12 << CloudAuth::shortestLifetime;
        QTest::newRow("thirty seconds") << 30.0 << CloudAuth::shortestLifetime;
        QTest::newRow("for ever") << 1e308 << CloudAuth::longestLifetime;
    }

    // Whatever lifetime the server names, twenty calls at once after a
    // sign-in refresh nothing, and the token is refreshed once its clamped
    // lifetime is nearly over.
    void tokenLifetimesAreClamped()
    {
        QFETCH(double, expiresIn);
        QFETCH(double, kept);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.server.setAnnouncedLifetime(expiresIn);
        const CloudSession first = rig.signIn();
        QCOMPARE(first.expiresAt, double(rig.clock.nowMillis()) / 1000 + kept);
        for (int i = 0; i < 20; ++i)
            runTask(rig.auth->me());
        // This also shows that shortestLifetime is longer than refreshMargin. Otherwise a fresh
        // token would already count as nearly over, and each of the twenty calls would refresh.
        QCOMPARE(rig.requestCount("POST", refreshPath), 0);
        QCOMPARE(rig.requestCount("GET", QStringLiteral("/v2/me")), 20);

        // Leaves exactly refreshMargin, the edge at which a refresh is due. With a margin of 60 s
        // and an hour's lifetime, that is 3540 s forward.
        rig.clock.advance(kept - CloudAuth::refreshMargin);
        runTask(rig.auth->me());
        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
        // The renewed session is clamped as well, counted from the moved clock.
        QCOMPARE(rig.auth->current()->expiresAt, double(rig.clock.nowMillis()) / 1000 + kept);
    }

    // A session stored with an expiry further off than any real one (as an
    // earlier version kept what the server said) is refreshed once.
    void storedExpiryBeyondAnySessionIsRefreshed()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        CloudSession stored = rig.signIn();
        // Written to the vault directly, past the clamping at sign-in. Judged only by the time
        // left, this token would never come near its end and would never be renewed.
        stored.expiresAt = 1e308;
        rig.vault->setSession(stored);
        const QString token = runTask(rig.auth->token(false));
        QVERIFY(token != stored.session);
        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
        QCOMPARE(rig.auth->current()->expiresAt, double(rig.clock.nowMillis()) / 1000 + 3600);
        // After the one refresh the expiry is an ordinary one, so a second call takes the stored
        // token and sends nothing.
        QCOMPARE(runTask(rig.auth->token(false)), token);
        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
    }

    // A token refreshed for a call that the server then refuses is not
    // refreshed a second time in that call: the session is over.
    void oneRefreshACall()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        // Leaves 30 s, which is within the margin, so me() refreshes before it asks.
        rig.clock.advance(3600 - 30);
        // Two refusals are queued though only one request is expected: if the call did try again,
        // the second 401 would keep it from succeeding, and the count of GET requests would show
        // it.
        rig.server.addFault("GET", QStringLiteral("/v2/me"), Fault{.status = 401}, 2);
        QCOMPARE(failure(rig.auth->me()), CloudError(CloudError::signedOut));
        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
        QCOMPARE(rig.requestCount("GET", QStringLiteral("/v2/me")), 1);
        QVERIFY(!rig.auth->isSignedIn());
    }

    void concurrentRefreshesShareOne_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answered") << false;
        QTest::newRow("answered 500") << true;
    }

    // Ten forced calls made while one refresh runs must share its result, be it a token or an
    // error. Since the server takes each refresh token only once, a second refresh with the same
    // token would be refused and end the session.
    void concurrentRefreshesShareOne()
    {
        QFETCH(bool, fails);
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession first = rig.signIn();
        // Slow enough that all ten ask while it runs.
        Fault slow{.delay = 0.2};
        if (fails)
            slow = Fault{.status = 500, .body = QByteArray(R"({"error":"busy"})"), .delay = 0.2};
        rig.server.addFault("POST", refreshPath, slow);

        struct Outcome {
            std::optional<QString> token;
            std::optional<CloudError> error;
        };
        // Sized in advance, so each coroutine writes to its own element and nothing moves while
        // they run.
        std::vector<Outcome> outcomes(10);
        int done = 0;
        // The coroutine reaches the locals through the lambda's captures, so the lambda must
        // outlive the tasks; that is why it is a named local. The index is a parameter and is
        // copied into each coroutine.
        const auto ask = [&](int i) -> QCoro::Task<> {
            try {
                outcomes[i].token = co_await rig.auth->token(true);
            } catch (const CloudError& error) {
                outcomes[i].error = error;
            }
            // Reached after a token and after an error alike, so the wait below ends in both rows.
            ++done;
        };
        // A QCoro task starts at once and runs to its first real wait. All ten have therefore
        // asked before the event loop gets to handle any answer.
        std::vector<QCoro::Task<>> asking;
        for (int i = 0; i < 10; ++i)
            asking.push_back(ask(i));
        QTRY_COMPARE(done, 10);

        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
        for (const Outcome& outcome : outcomes) {
            // On success all share one token and have no error; on failure all have the same error
            // and no token.
            QCOMPARE(outcome.token, outcomes.front().token);
            QCOMPARE(outcome.error, outcomes.front().error);
        }
        if (fails) {
            QCOMPARE(outcomes.front().error, std::optional(CloudError::answered(500, QStringLiteral("busy"))));
            // A 500 tells nothing about the session, so the one from the sign-in stays untouched.
            QCOMPARE(rig.auth->current(), std::optional(first));
        } else {
            QVERIFY(outcomes.front().token && *outcomes.front().token != first.session);
            QCOMPARE(rig.auth->current()->session, *outcomes.front().token);
        }

        // One that comes after it ended starts a refresh of its own.
        const QString later = runTask(rig.auth->token(true));
        // The count of two shows that the ended refresh isn't handed out again, even when it
        // failed. The fault was used up by the first refresh, so this one gets the server's own
        // answer.
        QCOMPARE(rig.requestCount("POST", refreshPath), 2);
        // After a failure there is no shared token, so the new one is compared with the sign-in's
        // instead.
        QVERIFY(later != outcomes.front().token.value_or(first.session));
        QVERIFY(rig.auth->isSignedIn());
    }

    // Only the 401 ends the session. Server trouble and an answer that can't be read leave it in
    // place, so a later refresh can still succeed.
    void refreshFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("keepsSession");

        QTest::newRow("500 with an error text") << 500 << QByteArray(R"({"error":"x"})") << int(CloudError::server)
                                                << "x" << true;
        QTest::newRow("500 that is no JSON") << 500 << QByteArray("Internal Server Error") << int(CloudError::server)
                                             << "Pemzo's server answered 500." << true;
        QTest::newRow("the message wins over the error")
            << 503 << QByteArray(R"({"error":"e","message":"Down for a minute."})") << int(CloudError::server)
            << "Down for a minute." << true;
        QTest::newRow("a success that doesn't decode") << 200 << QByteArray("{}") << int(CloudError::badResponse)
                                                       << "Pemzo's server sent something unexpected." << true;
        QTest::newRow("401 signs out") << 401 << QByteArray(R"({"error":"invalid_refresh"})")
                                       << int(CloudError::signedOut) << "You're signed out. Sign in again." << false;
    }

    void refreshFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, keepsSession);
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession session = rig.signIn();
        const int changes = rig.changesSeen();
        rig.server.addFault("POST", refreshPath, Fault{.status = status, .body = body});

        const CloudError error = failure(rig.auth->refresh());

        QCOMPARE(int(error.code), code);
        QCOMPARE(error.description(), description);
        QCOMPARE(rig.auth->current(), keepsSession ? std::optional(session) : std::nullopt);
        // Losing the session is announced once; a failure that keeps it is not announced.
        QCOMPARE(rig.changesSeen(), changes + (keepsSession ? 0 : 1));
    }

    void usedRefreshTokenSignsOut()
    {
        // The server takes each refresh token once: a session whose token was
        // used already is refused and dropped.
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession stale = rig.signIn();
        runTask(rig.auth->refresh());
        // Puts back the session from before the refresh, whose refresh token has just been used
        // up.
        rig.vault->setSession(stale);
        QCOMPARE(failure(rig.auth->token(true)), CloudError(CloudError::signedOut));
        QVERIFY(!rig.auth->isSignedIn());
        QCOMPARE(failure(rig.auth->token(false)), CloudError(CloudError::signedOut));
        // One refresh that worked and one that was refused. The call to token(false) after that
        // finds no session and sends nothing.
        QCOMPARE(rig.requestCount("POST", refreshPath), 2);
    }

    // The refresh is answered only after the sign-out. Storing that late answer would sign the
    // user in again, so it has to be discarded and the waiting caller gets signedOut.
    void signOutWhileARefreshWaitsStaysSignedOut()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        rig.server.addFault("POST", refreshPath, Fault{.delay = 0.3});
        QCoro::Task<QString> refreshing = rig.auth->token(true);
        // Makes sure the refresh is already under way; signing out before it was sent would test
        // something else.
        QTRY_COMPARE(rig.requestCount("POST", refreshPath), 1);
        runTask(rig.auth->signOut(false));
        QCOMPARE(failure(std::move(refreshing)), CloudError(CloudError::signedOut));
        QVERIFY(!rig.auth->isSignedIn());
    }

    // A missing device keeps the stored id, which sign-out needs to name the device to the server.
    // The email isn't carried over in the same way: it follows the reply.
    void refreshWithoutDeviceKeepsTheId()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession first = rig.signIn();
        rig.server.addFault("POST", refreshPath, Fault{.status = 200, .body = replyWithoutDevice(AccountRig::userId)});
        const CloudSession renewed = runTask(rig.auth->refresh());
        QCOMPARE(renewed.session, QStringLiteral("access-x"));
        QCOMPARE(renewed.deviceId, first.deviceId);
        QCOMPARE(renewed.email, std::nullopt); // the reply's user had none
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("deviceNamed");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("forgetKey");
        QTest::newRow("the server forgets the device") << true << true << false;
        QTest::newRow("the key goes too") << true << true << true;
        QTest::newRow("no device id: no request") << false << true << false;
        QTest::newRow("the server can't be reached") << true << false << false;
    }

    // Signing out always succeeds on this side. Telling the server is an attempt whose failure is
    // not reported, and the user's key goes only when asked for.
    void signOut()
    {
        QFETCH(bool, deviceNamed);
        QFETCH(bool, reachable);
        QFETCH(bool, forgetKey);
        AccountRig rig;
        QVERIFY(rig.ok);
        if (!deviceNamed)
            rig.server.addFault("POST", signInPath, Fault{.status = 200, .body = replyWithoutDevice(AccountRig::userId)});
        const CloudSession session = rig.signIn();
        // Checks the set-up: the reply without "device" must really have led to an empty id, or
        // the row would prove nothing.
        QCOMPARE(session.deviceId.isEmpty(), !deviceNamed);
        const PairingCode key{QByteArray(32, '\x01'), AccountRig::userId};
        rig.vault->setUserKey(key);
        // Read before the sign-out, since the server drops the name when it forgets the device.
        const QString deviceName = rig.server.deviceNames(AccountRig::userId).value(0);
        if (!reachable)
            rig.server.addFault("DELETE", QStringLiteral("/v2/devices/.*"), Fault{.drop = true}, 10);
        const int changes = rig.changesSeen();

        runTask(rig.auth->signOut(forgetKey));

        QVERIFY(!rig.auth->isSignedIn());
        QCOMPARE(rig.vault->userKey(), forgetKey ? std::nullopt : std::optional(key));
        // One change is announced in each row, even when the key goes along with the session.
        QCOMPARE(rig.changesSeen(), changes + 1);
        const auto deletes = rig.server.requests("DELETE", QStringLiteral("/v2/devices/") + session.deviceId);
        QCOMPARE(deletes.isEmpty(), !deviceNamed);
        if (deviceNamed) {
            // The request carries the token of the session being ended, so that token must still
            // be at hand when the request is made.
            QCOMPARE(deletes.first().header("Authorization"), std::optional("Bearer " + session.session.toUtf8()));
            // With its connections dropped, the server never handles the request and goes on
            // listing the device, although the session is gone here.
            QCOMPARE(rig.server.deviceNames(AccountRig::userId).contains(deviceName), !reachable);
        }
    }

    void authorizedRetriesOnceAfter401_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::newRow("401, then 200") << 1;
        QTest::newRow("401 twice") << 2;
    }

    // Both rows make the same requests: a GET refused with 401, one refresh, and a second GET. If
    // that GET is refused too, the call doesn't go round again but ends the session.
    void authorizedRetriesOnceAfter401()
    {
        QFETCH(int, refusals);
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession first = rig.signIn();
        const int changes = rig.changesSeen();
        rig.server.addFault("GET", QStringLiteral("/v2/me"), Fault{.status = 401}, refusals);

        if (refusals == 1) {
            const CloudMe me = runTask(rig.auth->me());
            QCOMPARE(me.user->id, AccountRig::userId);
            QVERIFY(rig.auth->current()->session != first.session);
        } else {
            QCOMPARE(failure(rig.auth->me()), CloudError(CloudError::signedOut));
            QVERIFY(!rig.auth->isSignedIn());
        }
        QCOMPARE(rig.requestCount("POST", refreshPath), 1);
        const auto asked = rig.server.requests("GET", QStringLiteral("/v2/me"));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[0].header("Authorization"), std::optional("Bearer " + first.session.toUtf8()));
        // The second try must carry the renewed token; sending the old one again would only be
        // refused again.
        QVERIFY(asked[1].header("Authorization") != asked[0].header("Authorization"));
        QCOMPARE(rig.changesSeen(), changes + (refusals == 1 ? 0 : 1));
    }

    // Without a session the calls fail before any request. Signing out then has nothing to do and
    // ends without an error.
    void withoutSessionNothingIsSent()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        QCOMPARE(failure(rig.auth->token(false)), CloudError(CloudError::signedOut));
        QCOMPARE(failure(rig.auth->refresh()), CloudError(CloudError::signedOut));
        QCOMPARE(failure(rig.auth->me()), CloudError(CloudError::signedOut));
        runTask(rig.auth->signOut(true));
        QVERIFY(rig.server.requests().isEmpty());
    }

    void meKeepsTheEmailUpToDate_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("answered");
        QTest::addColumn<std::optional<QString>>("kept");
        using Text = std::optional<QString>;
        QTest::newRow("a new address") << Text("old@example.org") << Text("new@example.org") << Text("new@example.org");
        QTest::newRow("the same address") << Text("ada@example.org") << Text("ada@example.org") << Text("ada@example.org");
        QTest::newRow("a session without one takes it") << Text() << Text("new@example.org") << Text("new@example.org");
        QTest::newRow("a reply without one changes nothing") << Text("ada@example.org") << Text() << Text("ada@example.org");
    }

    // An address in the reply replaces the stored one, while a reply without one leaves it. A
    // change is announced only when the stored address really differs afterwards.
    void meKeepsTheEmailUpToDate()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, answered);
        QFETCH(std::optional<QString>, kept);
        AccountRig rig;
        QVERIFY(rig.ok);
        CloudSession session = rig.signIn();
        session.email = stored;
        rig.vault->setSession(session);
        // Counted after the session is put in the vault, so that this write can't be taken for a
        // change made by me().
        const int changes = rig.changesSeen();
        WireJson user = WireJson::object();
        user.insert(QStringLiteral("id"), WireJson::string(AccountRig::userId));
        if (answered)
            user.insert(QStringLiteral("email"), WireJson::string(*answered));
        WireJson reply = WireJson::object();
        reply.insert(QStringLiteral("user"), user);
        rig.server.addFault("GET", QStringLiteral("/v2/me"), Fault{.status = 200, .body = reply.serialize()});

        runTask(rig.auth->me());

        QCOMPARE(rig.auth->current()->email, kept);
        QCOMPARE(rig.changesSeen(), changes + (kept != stored ? 1 : 0));
    }

    // The user as a whole may be missing, but one that is there must have an id: {} is accepted
    // and {"user":{}} is a bad response.
    void meAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description"); // empty: it succeeds
        QTest::newRow("the account's key id") << 200 << QByteArray(R"({"user":{"id":"user-1"},"keyId":"0011"})") << "";
        QTest::newRow("no user") << 200 << QByteArray("{}") << "";
        QTest::newRow("a user without an id") << 200 << QByteArray(R"({"user":{}})")
                                              << "Pemzo's server sent something unexpected.";
        QTest::newRow("404") << 404 << QByteArray() << "Pemzo's server answered 404.";
    }

    void meAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        rig.server.addFault("GET", QStringLiteral("/v2/me"), Fault{.status = status, .body = body});
        if (!description.isEmpty()) {
            QCOMPARE(failure(rig.auth->me()).description(), description);
            return;
        }
        // The expected value comes from parsing the same body, so this checks that me() returns
        // the parsed answer unaltered; which fields the parser fills is not checked here.
        QCOMPARE(runTask(rig.auth->me()), CloudMe::fromJson(body).value());
    }

    void signInOfAnotherUserDropsTheKey_data()
    {
        QTest::addColumn<QString>("keyUser");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the same user's key stays") << AccountRig::userId << true;
        QTest::newRow("another user's key goes") << "user-2" << false;
    }

    // The key is stored before anyone signs in. The sign-in then compares the key's user with its
    // own and removes a key that belongs to somebody else.
    void signInOfAnotherUserDropsTheKey()
    {
        QFETCH(QString, keyUser);
        QFETCH(bool, kept);
        AccountRig rig;
        QVERIFY(rig.ok);
        const PairingCode key{QByteArray(32, '\x02'), keyUser};
        rig.vault->setUserKey(key);
        rig.signIn();
        QCOMPARE(rig.vault->userKey(), kept ? std::optional(key) : std::nullopt);
    }

    // Five routes times five kinds give 25 rows, and two long device lists make 27. Answers that
    // go past a size bound end in tooLarge; those that stop or come too slowly end in offline.
    void hostileAnswersEndInTheirError_data()
    {
        using Kind = HostileAnswer::Kind;
        QTest::addColumn<Route>("route");
        QTest::addColumn<HostileAnswer>("answer");
        QTest::addColumn<int>("code");
        const int tooLarge = CloudError::tooLarge;
        const int offline = CloudError::offline;
        const struct {
            const char* name;
            Route route;
        } routes[] = {{"sign-in", Route::signIn}, {"refresh", Route::refresh}, {"account", Route::me},
                      {"key", Route::key},        {"devices", Route::devices}};
        for (const auto& [name, route] : routes) {
            QTest::addRow("%s, endless", name) << route << hostile(Kind::endless) << tooLarge;
            QTest::addRow("%s, 2 GiB announced", name) << route << hostile(Kind::announced) << tooLarge;
            QTest::addRow("%s, cut short", name) << route << hostile(Kind::cutShort) << offline;
            QTest::addRow("%s, dripping", name) << route << hostile(Kind::drip) << offline;
            QTest::addRow("%s, silent after its headers", name) << route << hostile(Kind::silent) << offline;
        }
        const QByteArray device = R"({"name":"Phone","online":false,"lastSeen":0,"lastClip":0})";
        // One device more than SyncAPI::maxDevices is enough to be refused. The next row has
        // records of 57 bytes and a comma each, so 400,000 of them make about 23 MB.
        QTest::newRow("devices, a thousand and one")
            << Route::devices << HostileAnswer::records(R"({"devices":[)", device, ",", "]}", SyncAPI::maxDevices + 1)
            << tooLarge;
        QTest::newRow("devices, 400,000")
            << Route::devices << HostileAnswer::records(R"({"devices":[)", device, ",", "]}", 400'000) << tooLarge;
    }

    // Every account call reads its answer within a bound fit for it: each
    // hostile answer ends in its error, within a few of the floor's windows,
    // and leaves the stored session as it was.
    void hostileAnswersEndInTheirError()
    {
        QFETCH(Route, route);
        QFETCH(HostileAnswer, answer);
        QFETCH(int, code);
        AccountRig rig;
        QVERIFY(rig.ok);
        if (route != Route::signIn)
            rig.signIn();
        // So the key route's own answer has a body to cut short or drip.
        rig.server.setAccountKeyId(AccountRig::userId, QStringLiteral("0011223344556677"));
        // For the sign-in route this is nullopt, so the last comparison then says that no session
        // was stored.
        const std::optional<CloudSession> before = rig.auth->current();
        // Set after the sign-in, so the short limits apply only to the call under test. The floor
        // of 1024 bytes a second over 0.5 s asks for 512 bytes in each window.
        rig.auth->setPace(testPace);
        const auto [method, path] = endpoint(route);
        rig.server.addFault(method, path, Fault{.hostile = answer});
        QElapsedTimer clock;
        clock.start();
        // Starts with a code that no row expects, so a route the switch doesn't handle fails the
        // comparison.
        CloudError error(CloudError::notConfigured);
        switch (route) {
        case Route::signIn:
            error = failure(rig.auth->signIn(CloudAuth::Provider::google, AccountRig::idToken, std::nullopt,
                                             std::nullopt, QStringLiteral("1.0")));
            break;
        case Route::refresh: error = failure(rig.auth->refresh()); break;
        case Route::me: error = failure(rig.auth->me()); break;
        case Route::key: error = failure(rig.auth->accountHasKey()); break;
        case Route::devices: error = failure(rig.auth->otherDevices()); break;
        }
        QCOMPARE(int(error.code), code);
        if (code == CloudError::tooLarge)
            QCOMPARE(error.description(), QStringLiteral("The server's answer was too large."));
        // Leaves room above the 3 s that testPace gives a request, but stays below the program's
        // usual 30 s, so a call that ran to the usual limit would fail here.
        QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed()) + " ms"));
        // The call must not be repeated after such an answer, as that would read it all over
        // again.
        QCOMPARE(rig.requestCount(method, path), 1);
        QCOMPARE(rig.auth->current(), before);
    }

    void deviceName_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Ada's Laptop" << "Ada's Laptop";
        // Dropping the emoji leaves three spaces in a row, which shrink to one.
        QTest::newRow("two spaces, an emoji and parentheses") << "Ada  \U0001F600 Laptop (work)"
                                                              << "Ada Laptop (work)";
        QTest::newRow("spaces around") << "  desk  " << "desk";
        // Characters that aren't allowed are dropped, not replaced; when nothing is left, the name
        // falls back to "Mac".
        QTest::newRow("only asterisks") << "****" << "Mac";
        QTest::newRow("empty") << "" << "Mac";
        QTest::newRow("the punctuation kept") << "a.b_c'd\u2019e(f)g+h-i" << "a.b_c'd\u2019e(f)g+h-i";
        QTest::newRow("tabs and slashes go") << "ada\tbox/one" << "adaboxone";
        // Letters of any script stay, and so does a combining mark after its letter, in the same
        // decomposed form.
        QTest::newRow("other scripts and marks") << "Компьютер café 東京 e\u0301" << "Компьютер café 東京 e\u0301";
        QTest::newRow("50 letters") << QString(50, u'x') << QString(40, u'x');
        // An e with a combining accent is one character but two UTF-16 units. The input has 41
        // characters in 43 units and is cut to 40 characters, which are 41 units. Cutting at 40
        // units would take the accent off the e.
        QTest::newRow("cut by characters, not units") << QString(39, u'x') + "e\u0301e\u0301"
                                                      << QString(39, u'x') + "e\u0301";
    }

    void deviceName()
    {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        QCOMPARE(CloudAuth::deviceName(computer), name);
    }

private:
    // Made in init and released in cleanup, so it covers exactly one test or data row.
    std::unique_ptr<LogCapture> m_log;
};

// Gives a main with a QCoreApplication: the event loop that the network and the QTRY waits need,
// without a display. The moc output is included after it because the class with Q_OBJECT is
// defined in a source file.
QTEST_GUILESS_MAIN(TestCloudAuth)
#include "TestCloudAuth.moc"
