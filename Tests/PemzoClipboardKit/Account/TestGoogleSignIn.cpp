/*
 * Takes GoogleSignIn through its whole loopback flow against a local server that plays Google's
 * authorization and token endpoints. A sign-in listens on a local port, opens the authorization
 * page, receives the redirect with a code and state, and trades the code and its PKCE verifier for
 * an identity token. A fake browser either follows the page by itself or only records it, so that
 * a test can send its own requests to the listener. Request parsing, the answer pages and the
 * choice of endpoints are checked without a server. The log is captured around each test and
 * searched for secrets afterwards.
 */
#include "PemzoClipboardKit/Account/GoogleSignIn.h"

#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Cloud/PKCE.h"
#include "Support/FakeBrowser.h"
#include "Support/LogCapture.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace pemzo;
using test::FakeBrowser;
using test::LogCapture;
using test::runTask;
using Fault = test::SyncTestServer::Fault;

namespace {

// The server hands out this token, outcomeOf expects it, and cleanup looks for it in the log.
const QString identity = QStringLiteral("id-ada-from-google");
const QString clientID = QStringLiteral("123-pemzo.apps.googleusercontent.com");

// A sign-in's outcome in one line: "signed in", or the error's case, status and sentence.
QString outcomeOf(QCoro::Task<GoogleSignIn::Result> task)
{
    try {
        const GoogleSignIn::Result result = runTask(std::move(task));
        // A different token is spelled out, so that a failed comparison shows what came instead.
        return result.idToken == identity ? QStringLiteral("signed in") : QStringLiteral("token ") + result.idToken;
    } catch (const CloudError& error) {
        // The status is 0 where no HTTP status applies, as in "offline 0 You're offline."; a
        // refused exchange reads "server 400 ...".
        return QString::fromLatin1(error.what()) + u' ' + QString::number(error.status) + u' ' + error.description();
    } catch (const std::exception& error) {
        return QString::fromLatin1(error.what());
    }
}

// Keeps order and repeats, so comparing the list also catches a moved or doubled item.
QStringList names(const QList<std::pair<QString, QString>>& items)
{
    QStringList out;
    for (const auto& item : items)
        out.append(item.first);
    return out;
}

// What a loopback answer was: "404", "signed in page", "failure page", or "none".
QString answerKind(const QByteArray& answer)
{
    if (answer.isEmpty())
        return QStringLiteral("none");
    // Compares the whole answer, headers included, with what GoogleSignIn builds.
    if (answer == GoogleSignIn::notFound())
        return QStringLiteral("404");
    if (answer == GoogleSignIn::page(true))
        return QStringLiteral("signed in page");
    if (answer == GoogleSignIn::page(false))
        return QStringLiteral("failure page");
    // An unknown answer shows its first 40 bytes, which is enough to tell it apart in a failed
    // comparison.
    return QString::fromUtf8(answer.left(40));
}

// Port 0 lets the system pick a free port. The probe closes when the function returns, which
// leaves a number that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Google's stand-in and a sign-in pointed at it.
struct Rig {
    // The server starts before its URLs are read into the environment. A constructor can't end a
    // test, so a failed start is kept in ok, which each test using a Rig verifies first.
    explicit Rig(std::optional<QString> secret = std::nullopt)
    {
        ok = server.start();
        server.setGoogleIdentity(identity);
        QProcessEnvironment environment;
        environment.insert(GoogleSignIn::authorizeVariable, server.googleAuthorizeUrl().toString());
        environment.insert(GoogleSignIn::tokenVariable, server.googleTokenUrl().toString());
        google = std::make_unique<GoogleSignIn>(clientID, std::move(secret), environment);
        // Must be set before signIn, which would otherwise not go through the fake browser; the
        // helpers below read the page from its opened list.
        google->open = browser.opener();
    }

    // Needs a sign-in that has already opened its page, since last() on an empty list is invalid.
    // After several sign-ins it gives the newest.
    QUrlQuery authorization() const { return QUrlQuery(browser.opened.last()); }
    quint16 port() const { return FakeBrowser::redirectPort(browser.opened.last()); }

    // Where Google's page sends the browser back: the redirect's target.
    QString redirectTarget() const
    {
        // Requests the page itself and reads the Location header without following it, so the
        // listener hasn't seen the redirect yet.
        const QUrl page = browser.opened.last();
        const QByteArray answer = FakeBrowser::exchange(
            server.port(), "GET " + page.path(QUrl::FullyEncoded).toUtf8() + '?' + page.query(QUrl::FullyEncoded).toUtf8()
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // "Location: " is 10 characters long. If it starts at 50 and its line ends at 95, the
        // value is the 35 bytes from 60.
        const qsizetype at = answer.indexOf("Location: ");
        const QUrl location(QString::fromUtf8(answer.mid(at + 10, answer.indexOf("\r\n", at) - at - 10)));
        // Stays percent-encoded because it goes straight back into a request line, for example as
        // "/?code=...&state=...".
        return location.path() + u'?' + location.query(QUrl::FullyEncoded);
    }

    test::SyncTestServer server;
    FakeBrowser browser;
    // Declared after the server and the browser, so it is destroyed before both of the objects it
    // works with.
    std::unique_ptr<GoogleSignIn> google;
    bool ok = false;
};

} // namespace

// Qt Test runs init and cleanup around every data row, so each row has its own log capture and
// list of secrets.
class TestGoogleSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_log = std::make_unique<LogCapture>(QString()); }
    // Searches for the values the test left in m_secrets as well as some fixed texts, so rows that
    // record nothing are still checked for the token and request lines.
    void cleanup()
    {
        // No code, verifier, state, nonce, identity token or request line.
        QCOMPARE(m_log->matchingAny(m_secrets + QStringList{identity, "google-code", "GET /?", "state="}), QStringList());
        m_log.reset();
        // Values from one row mustn't be looked for in the next row's log.
        m_secrets.clear();
    }

    void roundTrip_data()
    {
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("secretField");
        const QStringList five{"code", "client_id", "redirect_uri", "grant_type", "code_verifier"};
        QTest::newRow("without a secret: five fields") << std::optional<QString>() << five << QByteArray();
        // In a form body a bare plus means a space and an equals sign separates name and value, so
        // they become %2B and %3D; the slash may stay as it is.
        QTest::newRow("a secret with a plus sign")
            << std::optional<QString>("GOCSPX-a+b/c=d") << five + QStringList{"client_secret"}
            << QByteArray("client_secret=GOCSPX-a%2Bb/c%3Dd");
    }

    // Follows one sign-in from end to end and compares values that must agree across its steps:
    // the redirect address on the page and in the form, the challenge and the verifier, and the
    // nonce on the page and in the result.
    void roundTrip()
    {
        QFETCH(std::optional<QString>, secret);
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, secretField);
        Rig rig(secret);
        QVERIFY(rig.ok);
        // The port is open only while a sign-in runs: closed before, and closed again once the
        // result is there.
        QVERIFY(!rig.google->listening());

        const GoogleSignIn::Result result = runTask(rig.google->signIn());
        QCOMPARE(result.idToken, identity);
        QVERIFY(!rig.google->listening());

        // The authorization page: nine items in order.
        QCOMPARE(rig.browser.opened.size(), 1);
        const QUrl page = rig.browser.opened.first();
        QCOMPARE(page.adjusted(QUrl::RemoveQuery), rig.server.googleAuthorizeUrl());
        const QUrlQuery query(page);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        QCOMPARE(names(items), (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                            "code_challenge_method", "state", "nonce", "prompt"}));
        const auto value = [&](const char* name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        const quint16 port = rig.port();
        QCOMPARE(value("client_id"), clientID);
        QCOMPARE(value("redirect_uri"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        QCOMPARE(value("response_type"), QStringLiteral("code"));
        QCOMPARE(value("scope"), QStringLiteral("openid email profile"));
        QCOMPARE(value("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(value("prompt"), QStringLiteral("select_account"));
        QCOMPARE(value("state").size(), 43);
        QCOMPARE(value("nonce").size(), 43);
        // The two have separate jobs: the state ties the redirect to this sign-in, while the nonce
        // comes back to the caller with the token. One value mustn't serve for both.
        QVERIFY(value("state") != value("nonce"));
        QCOMPARE(result.nonce, value("nonce"));
        // Checked in encoded form, because decoding would hide whether the spaces went out as %20.
        QVERIFY(page.query(QUrl::FullyEncoded).contains("scope=openid%20email%20profile"));

        // The token request: the form in order, its verifier the challenge's.
        const auto posts = rig.server.requests("POST", QStringLiteral("/token"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
        const QByteArray body = posts.first().body;
        QStringList sent;
        QHash<QString, QString> form;
        for (const QByteArray& pair : body.split('&')) {
            // Split by hand rather than with a query parser, so that the order and the raw
            // encoding stay visible.
            const QString name = QString::fromUtf8(pair.left(pair.indexOf('=')));
            sent.append(name);
            // Percent-decoding leaves a plus alone, so a space sent as a plus would show up as a
            // wrong value.
            form.insert(name, QUrl::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1)));
        }
        QCOMPARE(sent, fields);
        QCOMPARE(form.value("client_id"), clientID);
        QCOMPARE(form.value("redirect_uri"), value("redirect_uri"));
        QCOMPARE(form.value("grant_type"), QStringLiteral("authorization_code"));
        // The page carried only the hash. Hashing the verifier from the form must give the same
        // challenge, or a real token endpoint would refuse the code.
        QCOMPARE(PKCE::challenge(form.value("code_verifier")), value("code_challenge"));
        // The colon and slashes go out unescaped, and the closing ampersand proves that the value
        // ends right after the port's slash.
        QVERIFY(body.contains("redirect_uri=http://127.0.0.1:" + QByteArray::number(port) + "/&"));
        if (!secretField.isEmpty())
            QVERIFY2(body.contains(secretField), body.constData());
        // This holds for the row whose secret contains a plus as well: there it has to appear as
        // %2B.
        QVERIFY(!body.contains('+'));
        // The browser was sent back and shown the signed-in page.
        QTRY_COMPARE(rig.browser.pages.first(), GoogleSignIn::page(true).mid(GoogleSignIn::page(true).indexOf("\r\n\r\n") + 4));
        // Given to cleanup, which fails the test if one of these turns up in the log.
        m_secrets = {value("state"), value("nonce"), value("code_challenge"), form.value("code_verifier"), form.value("code")};

        // Another sign-in listens anew, on another port.
        const GoogleSignIn::Result again = runTask(rig.google->signIn());
        QCOMPARE(again.idToken, identity);
        QVERIFY(again.nonce != result.nonce);
        QVERIFY(rig.port() != port);
        QVERIFY(!rig.google->listening());
        // The first sign-in's port must stay closed, so a late request there gets no answer.
        QCOMPARE(FakeBrowser::exchange(port, "GET / HTTP/1.1\r\n\r\n", 1000), QByteArray());
    }

    void redirects_data()
    {
        // Requests sent to the listener in order, with "{state}" this sign-in's
        // state and "{redirect}" the target Google's page sends the browser to.
        QTest::addColumn<QList<QByteArray>>("requests");
        // One entry for each request, in the same order, in the words of answerKind.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("outcome");
        const QByteArray redirect = "GET {redirect} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QString signedIn = QStringLiteral("signed in");
        const QString mismatch = QStringLiteral("server 400 Google's answer didn't match this sign-in.");
        QTest::newRow("the icon, then the redirect")
            << QList<QByteArray>{"GET /favicon.ico HTTP/1.1\r\n\r\n", redirect} << QStringList{"404", "signed in page"}
            << 10.0 << signedIn;
        // The listener goes on answering while the token request is open. A second redirect with
        // the right state gets the signed-in page but doesn't disturb the exchange under way.
        QTest::newRow("the redirect, then the icon while the code is traded")
            << QList<QByteArray>{redirect, "GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /?state={state}&code=x HTTP/1.1\r\n\r\n"}
            << QStringList{"signed in page", "404", "signed in page"} << 10.0 << signedIn;
        // A request with the wrong state gets the failure page, yet the sign-in keeps waiting, so
        // a stray request to the port can't end it. The real redirect still succeeds afterwards.
        QTest::newRow("a wrong state waits on")
            << QList<QByteArray>{"GET /?code=stolen&state=wrong HTTP/1.1\r\n\r\n", redirect}
            << QStringList{"failure page", "signed in page"} << 10.0 << signedIn;
        QTest::newRow("no state waits on")
            << QList<QByteArray>{"GET /?code=stolen HTTP/1.1\r\n\r\n", redirect}
            << QStringList{"failure page", "signed in page"} << 10.0 << signedIn;
        // An error counts only with the right state; otherwise anything able to reach the port
        // could cancel the sign-in.
        QTest::newRow("an error without the state waits on")
            << QList<QByteArray>{"GET /?error=made_up&state=wrong HTTP/1.1\r\n\r\n", redirect}
            << QStringList{"failure page", "signed in page"} << 10.0 << signedIn;
        QTest::newRow("not HTTP waits on")
            << QList<QByteArray>{"hello", redirect} << QStringList{"failure page", "signed in page"} << 10.0 << signedIn;
        // A connection that sends nothing gets nothing back, and the listener stays ready for the
        // next one.
        QTest::newRow("an empty connection waits on")
            << QList<QByteArray>{QByteArray(), redirect} << QStringList{"none", "signed in page"} << 10.0 << signedIn;
        // With the right state, access_denied means that the user declined, so it ends as a
        // cancellation and not as a server error.
        QTest::newRow("access denied")
            << QList<QByteArray>{"GET /?error=access_denied&state={state} HTTP/1.1\r\n\r\n"}
            << QStringList{"failure page"} << 10.0 << QStringLiteral("cancelled 0 Sign-in was cancelled.");
        QTest::newRow("another error")
            << QList<QByteArray>{"GET /?state={state}&error=x HTTP/1.1\r\n\r\n"} << QStringList{"failure page"} << 10.0
            << QStringLiteral("server 400 Google said: x");
        // The state matches, so this is taken as the real answer: the sign-in ends with an error
        // instead of waiting for another redirect.
        QTest::newRow("the state without a code")
            << QList<QByteArray>{"GET /?state={state} HTTP/1.1\r\n\r\n"} << QStringList{"failure page"} << 10.0
            << mismatch;
        // The target already holds the right state, so the added one comes second and is ignored.
        // The next row turns the order round.
        QTest::newRow("a repeated state: the first counts")
            << QList<QByteArray>{"GET {redirect}&state=wrong HTTP/1.1\r\n\r\n"} << QStringList{"signed in page"} << 10.0
            << signedIn;
        QTest::newRow("a repeated state: a wrong first waits on")
            << QList<QByteArray>{"GET /?state=wrong&state={state}&code=x HTTP/1.1\r\n\r\n", redirect}
            << QStringList{"failure page", "signed in page"} << 10.0 << signedIn;
        QTest::newRow("lines ended by LF alone")
            << QList<QByteArray>{"GET {redirect} HTTP/1.1\nHost: 127.0.0.1\n\n"} << QStringList{"signed in page"}
            << 10.0 << signedIn;
        // Running out of time is reported just like a cancellation by the user.
        QTest::newRow("no redirect within the time-out")
            << QList<QByteArray>{} << QStringList{} << 0.05 << QStringLiteral("cancelled 0 Sign-in was cancelled.");
        // The longer time-out leaves room for the icon's answer before the wait ends; a 404
        // doesn't complete the sign-in.
        QTest::newRow("the icon, then the time-out")
            << QList<QByteArray>{"GET /favicon.ico HTTP/1.1\r\n\r\n"} << QStringList{"404"} << 0.5
            << QStringLiteral("cancelled 0 Sign-in was cancelled.");
    }

    // Plays the browser by hand: starts a sign-in, sends the row's requests one after another to
    // its listener, and only then awaits the task for the outcome.
    void redirects()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QStringList, answers);
        QFETCH(double, timeout);
        QFETCH(QString, outcome);
        Rig rig;
        QVERIFY(rig.ok);
        // The browser only records the page, so nothing but the row's requests reaches the
        // listener.
        rig.browser.load = false;
        rig.google->timeout = timeout;
        QCoro::Task<GoogleSignIn::Result> task = rig.google->signIn();
        // The task starts at once, so the listener is up and the page is opened before anything
        // awaits the result.
        QVERIFY(rig.google->listening());
        const QString state = rig.authorization().queryItemValue("state", QUrl::FullyDecoded);
        // Asks the authorization endpoint for a real redirect, so its code and state belong to
        // this very sign-in.
        const QString target = rig.redirectTarget();
        // Holds back the token answer so that the later requests arrive during the exchange. The
        // row is found by its name: renaming it without this phrase would drop the delay.
        if (QByteArray(QTest::currentDataTag()).contains("while the code is traded"))
            rig.server.addFault("POST", QStringLiteral("/token"), Fault{.delay = 2});
        // The target holds the code as well as the state, so the whole of it must stay out of the
        // log.
        m_secrets = {state, target, rig.authorization().queryItemValue("nonce")};

        QStringList got;
        for (QByteArray request : requests) {
            // Works on a copy of the row's request; those without a placeholder go out unchanged.
            request.replace("{state}", state.toUtf8()).replace("{redirect}", target.toUtf8());
            got.append(answerKind(FakeBrowser::exchange(rig.port(), request)));
        }
        QCOMPARE(got, answers);
        QCOMPARE(outcomeOf(std::move(task)), outcome);
        QVERIFY(!rig.google->listening());
    }

    // Each row breaks only the exchange, after a good redirect. An answer without a usable token
    // is a server error with its HTTP status, even 200; no answer at all is offline with status 0.
    // The 307 row matters because that status repeats the POST with its body, so following it
    // would send the code and verifier to another address.
    void tokenEndpointFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("outcome");
        const QString noToken = QStringLiteral(" Google didn't give Pemzo a sign-in token.");
        QTest::newRow("400") << Fault{.status = 400, .body = R"({"error":"invalid_grant"})"} << false
                             << "server 400" + noToken;
        QTest::newRow("not JSON") << Fault{.status = 200, .body = "<html>"} << false << "server 200" + noToken;
        // An access token doesn't replace the identity token.
        QTest::newRow("no id_token") << Fault{.status = 200, .body = R"({"access_token":"ya29"})"} << false
                                     << "server 200" + noToken;
        // The number 7 isn't turned into the text "7": the field has to be a JSON string.
        QTest::newRow("id_token not text") << Fault{.status = 200, .body = R"({"id_token":7})"} << false
                                           << "server 200" + noToken;
        // The code and the verifier go to the token endpoint only.
        QTest::newRow("a redirect is not followed")
            << Fault{.status = 307, .headers = {{"Location", "http://127.0.0.1:9/elsewhere"}}} << false
            << "server 307" + noToken;
        QTest::newRow("dropped") << Fault{.drop = true} << false << QStringLiteral("offline 0 You're offline.");
        QTest::newRow("unreachable") << Fault{} << true << QStringLiteral("offline 0 You're offline.");
    }

    void tokenEndpointFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, unreachable);
        QFETCH(QString, outcome);
        Rig rig;
        QVERIFY(rig.ok);
        // Only the token address changes, so the authorization page and the redirect still work
        // and the failure falls in the exchange.
        if (unreachable)
            rig.google->tokenURL = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(closedPort()));
        else
            rig.server.addFault("POST", QStringLiteral("/token"), fault, 3); // a dropped one is sent again
        QCOMPARE(outcomeOf(rig.google->signIn()), outcome);
        QVERIFY(!rig.google->listening());
        // The browser came back before the exchange: it shows the signed-in page.
        QTRY_VERIFY(!rig.browser.pages.first().isEmpty());
        // The page confirms the redirect, not the exchange, so it says signed in even though the
        // task has failed.
        QVERIFY(rig.browser.pages.first().contains("You're signed in to Pemzo."));
    }

    // The rows show the order of the checks, with "S" as the expected state: first a request line
    // with a target, then the state, then an error, and last a code that isn't empty.
    void codeFromRequest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("result");
        const QString mismatch = QStringLiteral("server 400 Google's answer didn't match this sign-in.");
        const QString bad = QStringLiteral("badResponse 0 Pemzo's server sent something unexpected.");
        QTest::newRow("a code") << "GET /?code=abc&state=S HTTP/1.1\r\nHost: x\r\n\r\n" << "abc";
        // %2F becomes a slash and %20 a space, so "4%2F0Ab%20c" gives "4/0Ab c".
        QTest::newRow("percent-encoded") << "GET /?code=4%2F0Ab%20c&state=S HTTP/1.1\r\n" << "4/0Ab c";
        // The query is percent-decoded, not read as a form, so a plus doesn't turn into a space
        // and the code reaches the exchange unchanged.
        QTest::newRow("a plus sign stays") << "GET /?code=a+b&state=S HTTP/1.1\r\n" << "a+b";
        QTest::newRow("a repeated code: the first") << "GET /?code=one&code=two&state=S HTTP/1.1\r\n" << "one";
        // Empty lines ahead of the request line are skipped.
        QTest::newRow("blank lines first") << "\r\n\r\nGET /?state=S&code=c HTTP/1.1\r\n" << "c";
        QTest::newRow("LF alone") << "GET /?state=S&code=c HTTP/1.1\nHost: x\n\n" << "c";
        QTest::newRow("no version") << "GET /?state=S&code=c" << "c";
        QTest::newRow("a wrong state") << "GET /?code=abc&state=T HTTP/1.1\r\n" << mismatch;
        QTest::newRow("no state") << "GET /?code=abc HTTP/1.1\r\n" << mismatch;
        // Only the first state counts, so a right one further on doesn't help.
        QTest::newRow("the state twice, the wrong one first") << "GET /?state=T&state=S&code=c HTTP/1.1\r\n"
                                                               << mismatch;
        QTest::newRow("no code") << "GET /?state=S HTTP/1.1\r\n" << mismatch;
        // An empty code, a code without an equals sign and a missing code all end in the same
        // error.
        QTest::newRow("an empty code") << "GET /?code=&state=S HTTP/1.1\r\n" << mismatch;
        QTest::newRow("a code without a value") << "GET /?code&state=S HTTP/1.1\r\n" << mismatch;
        QTest::newRow("access denied") << "GET /?error=access_denied&state=S HTTP/1.1\r\n"
                                       << "cancelled 0 Sign-in was cancelled.";
        // The error wins although a code is there as well, so that code isn't used.
        QTest::newRow("an error over a code") << "GET /?error=server_error&code=abc&state=S HTTP/1.1\r\n"
                                              << "server 400 Google said: server_error";
        // The state is checked before the error, so this is a mismatch and not a cancellation.
        QTest::newRow("an error with a wrong state") << "GET /?error=access_denied&state=T HTTP/1.1\r\n"
                                                     << mismatch;
        // Without a target there is no state to compare, so this and the next two rows give
        // badResponse rather than a mismatch.
        QTest::newRow("empty") << "" << bad;
        QTest::newRow("line breaks only") << "\r\n\r\n" << bad;
        QTest::newRow("one word") << "GET\r\n" << bad;
    }

    void codeFromRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, result);
        QString got;
        try {
            // Either returns the code or throws, so both ends are brought to one text to compare
            // with the row.
            got = GoogleSignIn::code(request, QStringLiteral("S"));
        } catch (const CloudError& error) {
            got = QString::fromLatin1(error.what()) + u' ' + QString::number(error.status) + u' ' + error.description();
        }
        QCOMPARE(got, result);
    }

    void pages()
    {
        // Byte for byte: the length counts UTF-8 bytes, the lines end in CR LF.
        const QByteArray page = GoogleSignIn::page(false);
        const QByteArray body = page.mid(page.indexOf("\r\n\r\n") + 4);
        // The expected length comes from the body just cut out, whose size is in bytes, so a
        // length counted in characters would fail as soon as the text held a character outside
        // ASCII.
        QCOMPARE(page.left(page.indexOf("\r\n\r\n") + 4),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        QVERIFY(body.startsWith("<!doctype html>"));
        QVERIFY(body.contains("<meta charset=\"utf-8\"><title>Pemzo</title>"));
        QVERIFY(body.contains("style=\"font-family:-apple-system;padding:40px\""));
        QVERIFY(body.contains("<h2>Sign-in didn't finish.</h2><p>Go back to Pemzo and try again.</p>"));
        QVERIFY(GoogleSignIn::page(true).contains(
            "<h2>You're signed in to Pemzo.</h2><p>You can close this tab and go back to Pemzo.</p>"));
        // The zero length tells the browser that no body follows.
        QCOMPARE(GoogleSignIn::notFound(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    void endpointsFollowTheEnvironment_data()
    {
        QTest::addColumn<QString>("authorize");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QString() << GoogleSignIn::defaultAuthorizeURL;
        QTest::newRow("a stand-in on this computer") << "http://127.0.0.1:9/o/oauth2/v2/auth"
                                                     << "http://127.0.0.1:9/o/oauth2/v2/auth";
        // Plain http is accepted for this computer but not for another host, where the default
        // address is used instead.
        QTest::newRow("plain http elsewhere") << "http://example.org/auth" << GoogleSignIn::defaultAuthorizeURL;
    }

    void endpointsFollowTheEnvironment()
    {
        QFETCH(QString, authorize);
        QFETCH(QString, expected);
        QProcessEnvironment environment;
        // The first row leaves the variable out altogether instead of setting it to an empty text.
        if (!authorize.isEmpty())
            environment.insert(GoogleSignIn::authorizeVariable, authorize);
        const GoogleSignIn google(clientID, std::nullopt, environment);
        QCOMPARE(google.authorizeURL, QUrl(expected));
        // The token variable isn't set in these rows, so overriding one endpoint must leave the
        // other at its default.
        QCOMPARE(google.tokenURL, QUrl(GoogleSignIn::defaultTokenURL));
    }

private:
    std::unique_ptr<LogCapture> m_log;
    // Filled by the tests that see real values, then read and emptied by cleanup.
    QStringList m_secrets;
};

// No widgets are used here, so a core application with its event loop is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "TestGoogleSignIn.moc"
