/*
 * Checks SyncAPI's operations from both ends: what the server's log shows was sent, and what value
 * or exception the caller gets. Operations are coroutines that runTask() drives to their end;
 * tables name them by Op, and run() turns an Op into a call. Version 1 sends the token given to
 * the constructor, while version 2 asks the static hook accountToken, which init() and cleanup()
 * clear because it is shared by all clients. Faults set on the SyncTestServer replace its normal
 * answers. The later tests put the server on its own thread or shorten the client's time limits,
 * to check that huge, slow or broken answers end early and cheaply.
 */
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/HostileAnswer.h"
#include "Support/MainThreadProbe.h"
#include "Support/RunTask.h"
#include "Support/ServerThread.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

#include <QCoroTask>

using namespace pemzo;
using test::SyncTestServer;
using Fault = SyncTestServer::Fault;
using test::HostileAnswer;

namespace {

// The first token goes to the constructor and is the one version 1 sends. The other two come from
// the hook, and their different values show in the log whether a request used a plain or a forced
// token.
const QString token = QStringLiteral("link-token");
const QString plainAccountToken = QStringLiteral("account-token");
const QString forcedAccountToken = QStringLiteral("forced-account-token");

// Lets a data row name an operation. Some entries are variants of one call: headClip is clips()
// with a limit of 1, and modelManifest is modelObject() with the manifest's size cap.
enum class Op { postClip, clips, deleteClip, putBlob, getBlob, optionalBlob, putTraining, trainerStatus, modelObject, devices,
                headClip, modelManifest, newestBackup, backupPart };

// Goes into the path as one segment: part 0 is asked for at /v1/backup/, this text, then /0.
const QString backupDate = QStringLiteral("2026-12-17T08-05-09-042Z");

// Gives the same value on each call, so requests() can parse the body the server received and
// compare it with a new sample.
ClipUpload sampleUpload()
{
    return ClipUpload{QStringLiteral("CLIP-1"), QStringLiteral("aXY"), QStringLiteral("Y3Q"), false, QStringLiteral("Mac"), 42};
}

// Runs one operation to its end; the result itself is checked elsewhere.
QCoro::Task<> run(SyncAPI& api, Op op)
{
    // There is no default case, so a compiler with the usual warnings points out an Op that is
    // added without a call here. The api is held by reference and has to outlive the task.
    switch (op) {
    case Op::postClip: (void)co_await api.postClip(sampleUpload()); break;
    case Op::clips: (void)co_await api.clips(3, 50); break;
    case Op::deleteClip: co_await api.deleteClip(QStringLiteral("CLIP-1")); break;
    case Op::putBlob: co_await api.putBlob(QStringLiteral("CLIP-1"), QByteArray("bytes")); break;
    case Op::getBlob: (void)co_await api.getBlob(QStringLiteral("CLIP-1")); break;
    case Op::optionalBlob: (void)co_await api.optionalBlob(QStringLiteral("CLIP-1")); break;
    case Op::putTraining: co_await api.putTraining(QStringLiteral("TAKE-1"), QByteArray("take")); break;
    case Op::trainerStatus: (void)co_await api.trainerStatus(std::nullopt); break;
    case Op::modelObject: (void)co_await api.modelObject(QStringLiteral("v7"), QStringLiteral("manifest")); break;
    case Op::devices: (void)co_await api.devices(); break;
    case Op::headClip: (void)co_await api.clips(0, 1); break;
    case Op::modelManifest:
        (void)co_await api.modelObject(QStringLiteral("v7"), QStringLiteral("manifest"), SyncAPI::maxModelManifestBytes);
        break;
    case Op::newestBackup: (void)co_await api.newest(); break;
    case Op::backupPart: (void)co_await api.part(backupDate, 0); break;
    }
}

// A body each operation accepts as a success.
QByteArray successBody(Op op)
{
    // The default suits operations that take raw bytes or return nothing. An operation that parses
    // JSON needs a case of its own: headClip has none, so a row for it in requests_data() would
    // need one first.
    switch (op) {
    case Op::postClip: return R"({"seq":12})";
    case Op::clips: return R"({"clips":[],"latest":0})";
    case Op::devices: return R"({"devices":[]})";
    default: return "body";
    }
}

// Turns an APIError into a value that can be compared, and success into an empty optional. Any
// other exception, such as TransportError, passes through, so it can't be mistaken for a server
// status.
template<typename T>
std::optional<SyncAPI::APIError> apiErrorOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const SyncAPI::APIError& error) {
        return error;
    }
    return std::nullopt;
}

// A type SyncAPI can't know, so catching it in a test proves that the hook's exception came
// through unchanged.
struct CustomHookError : std::exception {};

} // namespace

// Needed for addColumn() and QFETCH with these types. The macro has to stand outside any
// namespace, which is why it follows the anonymous one.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(HostileAnswer)

class TestSyncAPI : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void noDeviceHeaderWithoutDevice();
    void limitIsClamped_data();
    void limitIsClamped();
    void statusTable_data();
    void statusTable();
    void errorDescriptions();
    void versionOneNeverRetries();
    void versionTwoRetriesOnceWithForcedToken();
    void versionTwoSecond401IsUnauthorized();
    void versionTwo403IsNotRetried();
    void versionTwoWithoutHookSendsNothing();
    void hookErrorsReachTheCaller();
    void optionalBlob();
    void blobPaths_data();
    void blobPaths();
    void trainerStatus();
    void health_data();
    void health();
    void healthWithoutServer();
    void webSocketRequest_data();
    void webSocketRequest();
    void freshWebSocketRequestTakesAccountToken();
    void badPostAnswers_data();
    void badPostAnswers();
    void transportErrorIsNotAServerStatus_data();
    void transportErrorIsNotAServerStatus();
    void unsafeIdsAreRefused_data();
    void unsafeIdsAreRefused();
    void tokenNeverGoesOverPlainHttp();
    void phoneClipsThroughTheServer();
    void operationsRunConcurrently();
    void clientMayGoWhileARequestIsInFlight();
    void sessionGoneMidRequestIsATransportError();
    void oversizedAnswersAreRefused_data();
    void oversizedAnswersAreRefused();
    void oversizedHealthAnswerIsUnhealthy();
    void largePageIsDecodedOffTheMainThread();
    void hostileAnswersEndInTheirError_data();
    void hostileAnswersEndInTheirError();

private:
    std::unique_ptr<SyncTestServer> m_server;
    // Clients get this as a plain pointer, so it has to outlive their requests;
    // sessionGoneMidRequestIsATransportError() covers the case where it doesn't.
    std::unique_ptr<QNetworkAccessManager> m_session;
    // The force flag of each call to the hook, in order: false then true means one normal token
    // and one forced after a 401.
    QList<bool> m_hookCalls;

    // Passing std::nullopt as the device gives a client that names no device; leaving it out gives
    // "Mac".
    std::unique_ptr<SyncAPI> api(int version, std::optional<QString> device = QStringLiteral("Mac"))
    {
        return std::make_unique<SyncAPI>(m_server->url(), token, device, m_session.get(), version);
    }
    void installHook()
    {
        // The lambda keeps this in a static member that outlives the test object, so cleanup() has
        // to clear it.
        SyncAPI::accountToken = [this](bool force) -> QCoro::Task<QString> {
            m_hookCalls.append(force);
            co_return force ? forcedAccountToken : plainAccountToken;
        };
    }
};

void TestSyncAPI::init()
{
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    m_server->addToken(token);
    m_server->addToken(plainAccountToken, QStringLiteral("account"));
    m_server->addToken(forcedAccountToken, QStringLiteral("account"));
    m_session = std::make_unique<QNetworkAccessManager>();
    m_hookCalls.clear();
    // Version 2 tests start without a hook and must call installHook() or set their own.
    SyncAPI::accountToken = nullptr;
}

void TestSyncAPI::cleanup()
{
    // The hook goes first, as it may refer to this object or to locals of the test that just
    // ended.
    SyncAPI::accountToken = nullptr;
    m_session.reset();
    m_server.reset();
}

void TestSyncAPI::requests_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("contentType");

    // Ten rows for each version, twenty in all. With version 2, "clips" expects /v2/clips and the
    // query since=3&limit=50.
    for (int version : {1, 2}) {
        const QString v = QStringLiteral("/v%1").arg(version);
        auto row = [&](const char* name, Op op, const char* method, const QString& path, const QString& query,
                       const QByteArray& type) {
            QTest::addRow("v%d %s", version, name) << op << version << QByteArray(method) << path << query << type;
        };
        row("post clip", Op::postClip, "POST", v + "/clips", QString(), "application/json");
        row("clips", Op::clips, "GET", v + "/clips", "since=3&limit=50", QByteArray());
        row("delete clip", Op::deleteClip, "DELETE", v + "/clips/CLIP-1", QString(), QByteArray());
        row("put blob", Op::putBlob, "PUT", v + "/blobs/CLIP-1", QString(), "application/octet-stream");
        row("get blob", Op::getBlob, "GET", v + "/blobs/CLIP-1", QString(), QByteArray());
        row("optional blob", Op::optionalBlob, "GET", v + "/blobs/CLIP-1", QString(), QByteArray());
        // Training, trainer and model paths stay under /v1 whatever the client's version. The
        // token still follows the version, as requests() checks.
        row("put training", Op::putTraining, "PUT", "/v1/training/TAKE-1", QString(), "application/octet-stream");
        row("trainer status", Op::trainerStatus, "GET", "/v1/trainer", QString(), QByteArray());
        row("model object", Op::modelObject, "GET", "/v1/models/v7/manifest", QString(), QByteArray());
        row("devices", Op::devices, "GET", v + "/devices", QString(), QByteArray());
    }
}

void TestSyncAPI::requests()
{
    QFETCH(Op, op);
    QFETCH(int, version);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, contentType);
    installHook();
    // The prepared 200 answer lets an operation succeed without matching data on the server, so a
    // blob that was never stored can still be read.
    m_server->addFault(method, path, Fault{.status = 200, .body = successBody(op)});

    auto client = api(version);
    test::runTask(run(*client, op));

    const auto log = m_server->requests();
    QCOMPARE(log.size(), 1);
    const auto& request = log.first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(request.query.toString(), query);
    QCOMPARE(request.header("X-Pemzo-Device"), std::optional<QByteArray>("Mac"));
    // Version 1 sends the constructor's token, version 2 the hook's, even on the paths that stay
    // under /v1.
    const QString expectedToken = version == 1 ? token : plainAccountToken;
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer " + expectedToken.toUtf8()));
    // A missing header counts as empty, which matches the empty type in the rows without a body.
    QCOMPARE(request.header("Content-Type").value_or(QByteArray()), contentType);
    if (op == Op::postClip)
        QCOMPARE(ClipUpload::fromJson(request.body), sampleUpload());
    if (op == Op::putBlob)
        QCOMPARE(request.body, QByteArray("bytes"));
    // Version 1 must not touch the hook. Version 2 asks once per request, without force.
    QCOMPARE(m_hookCalls, version == 1 ? QList<bool>() : QList<bool>{false});
}

void TestSyncAPI::noDeviceHeaderWithoutDevice()
{
    // Without a device the header is left out altogether, not sent empty, and the query doesn't
    // name one either.
    auto client = api(1, std::nullopt);
    (void)test::runTask(client->clips(0, 10));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), 1);
    QVERIFY(!log.first().header("X-Pemzo-Device"));
    QVERIFY(!log.first().query.hasQueryItem(QStringLiteral("device")));
}

// The limit sent lies between 1 and 200: -5 becomes 1, 50 stays, 500 becomes 200. Values outside
// are pulled to the nearer bound and don't raise an error.
void TestSyncAPI::limitIsClamped_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("sent");
    QTest::newRow("zero") << 0 << "1";
    QTest::newRow("negative") << -5 << "1";
    QTest::newRow("inside") << 50 << "50";
    QTest::newRow("upper bound") << 200 << "200";
    QTest::newRow("above") << 500 << "200";
}

void TestSyncAPI::limitIsClamped()
{
    QFETCH(int, limit);
    QFETCH(QString, sent);
    auto client = api(1);
    (void)test::runTask(client->clips(0, limit));
    const auto request = m_server->requests().value(0);
    QCOMPARE(request.query.queryItemValue(QStringLiteral("since")), QStringLiteral("0"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("limit")), sent);
}

// The last column is the status the error carries. Just the http kind has one; unauthorized and
// notFound expect 0, and 401 and 403 both map to unauthorized.
void TestSyncAPI::statusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code"); // -1: success
    QTest::addColumn<int>("httpStatus");
    QTest::newRow("200") << 200 << -1 << 0;
    QTest::newRow("204") << 204 << -1 << 0;
    QTest::newRow("299") << 299 << -1 << 0;
    // A 304 has a meaning for trainerStatus() alone, where it says that nothing changed. For a
    // blob it is an unexpected status.
    QTest::newRow("304 outside trainer status") << 304 << int(SyncAPI::APIError::http) << 304;
    QTest::newRow("400") << 400 << int(SyncAPI::APIError::http) << 400;
    QTest::newRow("401") << 401 << int(SyncAPI::APIError::unauthorized) << 0;
    QTest::newRow("403") << 403 << int(SyncAPI::APIError::unauthorized) << 0;
    QTest::newRow("404") << 404 << int(SyncAPI::APIError::notFound) << 0;
    QTest::newRow("408") << 408 << int(SyncAPI::APIError::http) << 408;
    QTest::newRow("429") << 429 << int(SyncAPI::APIError::http) << 429;
    QTest::newRow("500") << 500 << int(SyncAPI::APIError::http) << 500;
    QTest::newRow("503") << 503 << int(SyncAPI::APIError::http) << 503;
}

void TestSyncAPI::statusTable()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(int, httpStatus);
    // The path is a pattern, so this matches the blob whatever its id.
    m_server->addFault("GET", "/v1/blobs/.*", Fault{.status = status, .body = "x"});
    auto client = api(1);
    const auto error = apiErrorOf(client->getBlob(QStringLiteral("CLIP-1")));
    if (code < 0) {
        QVERIFY(!error);
    } else {
        QVERIFY(error);
        // Kind and status are compared together: a 404 reported as http with 404 would fail.
        QCOMPARE(*error, SyncAPI::APIError(SyncAPI::APIError::Code(code), httpStatus));
    }
    // Also shows that statuses such as 429 and 503 aren't retried by the client itself.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestSyncAPI::errorDescriptions()
{
    // Only the http text contains a number, taken from the status passed in.
    QCOMPARE(SyncAPI::APIError(SyncAPI::APIError::http, 502).description(), QStringLiteral("The sync server answered 502."));
    QCOMPARE(SyncAPI::APIError(SyncAPI::APIError::notFound).description(), QStringLiteral("Not found on the sync server."));
    QCOMPARE(SyncAPI::APIError(SyncAPI::APIError::unauthorized).description(),
             QStringLiteral("The sync server rejected the link code's token."));
    QCOMPARE(SyncAPI::APIError(SyncAPI::APIError::badResponse).description(),
             QStringLiteral("The sync server sent something unexpected."));
}

void TestSyncAPI::versionOneNeverRetries()
{
    // Five refusals are lined up so that a wrongful retry would be refused as well and show up in
    // the count of requests.
    m_server->addFault("GET", "/v1/clips", Fault{.status = 401}, 5);
    auto client = api(1);
    const auto error = apiErrorOf(client->clips(0, 10));
    QCOMPARE(error, SyncAPI::APIError(SyncAPI::APIError::unauthorized));
    QCOMPARE(error->description(), QStringLiteral("The sync server rejected the link code's token."));
    QCOMPARE(m_server->requests().size(), 1);
}

void TestSyncAPI::versionTwoRetriesOnceWithForcedToken()
{
    installHook();
    // This fault is used up by the first request. The retry gets the server's normal answer, and
    // on a fresh server the first clip has sequence number 1.
    m_server->addFault("POST", "/v2/clips", Fault{.status = 401});
    auto client = api(2);
    const qint64 seq = test::runTask(client->postClip(sampleUpload()));
    QCOMPARE(seq, qint64(1));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].header("Authorization"), std::optional<QByteArray>("Bearer " + plainAccountToken.toUtf8()));
    QCOMPARE(log[1].header("Authorization"), std::optional<QByteArray>("Bearer " + forcedAccountToken.toUtf8()));
    // The upload has to be kept for the retry: the second request must carry the same bytes, not
    // an empty body.
    QCOMPARE(log[0].body, log[1].body);
    QCOMPARE(m_hookCalls, (QList<bool>{false, true}));
    // lastToken() must follow the retry and name the token that worked, not the one that was
    // refused.
    QCOMPARE(client->lastToken(), forcedAccountToken);
}

void TestSyncAPI::versionTwoSecond401IsUnauthorized()
{
    installHook();
    m_server->addFault("GET", "/v2/devices", Fault{.status = 401}, 3);
    auto client = api(2);
    QCOMPARE(apiErrorOf(client->devices()), SyncAPI::APIError(SyncAPI::APIError::unauthorized));
    // Three refusals are ready but two are used: the forced token gets one try, and then the error
    // goes to the caller.
    QCOMPARE(m_server->requests().size(), 2);
}

void TestSyncAPI::versionTwo403IsNotRetried()
{
    installHook();
    // A 403 ends in the same error as a 401 but must not ask for a forced token, so the hook is
    // called once.
    m_server->addFault("GET", "/v2/devices", Fault{.status = 403}, 3);
    auto client = api(2);
    QCOMPARE(apiErrorOf(client->devices()), SyncAPI::APIError(SyncAPI::APIError::unauthorized));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_hookCalls, QList<bool>{false});
}

void TestSyncAPI::versionTwoWithoutHookSendsNothing()
{
    // Without a hook there is no account token to send, so version 2 fails with unauthorized
    // before anything goes out. The same holds for a fresh web socket request.
    auto client = api(2);
    QCOMPARE(apiErrorOf(client->getBlob(QStringLiteral("A"))), SyncAPI::APIError(SyncAPI::APIError::unauthorized));
    QVERIFY_THROWS_EXCEPTION(SyncAPI::APIError, test::runTask(client->freshWebSocketRequest()));
    QCOMPARE(m_server->requests().size(), 0);
}

void TestSyncAPI::hookErrorsReachTheCaller()
{
    int calls = 0;
    // Throws on the forced call alone, so the error comes up in the middle of the retry, after the
    // server's 401. The second request must then not be sent.
    SyncAPI::accountToken = [&calls](bool force) -> QCoro::Task<QString> {
        ++calls;
        if (force)
            throw CustomHookError();
        co_return plainAccountToken;
    };
    m_server->addFault("GET", "/v2/devices", Fault{.status = 401});
    auto client = api(2);
    QVERIFY_THROWS_EXCEPTION(CustomHookError, test::runTask(client->devices()));
    QCOMPARE(calls, 2);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestSyncAPI::optionalBlob()
{
    auto client = api(1);
    // A 404 becomes an empty optional here, where getBlob() would throw notFound. The faults below
    // show that other statuses still throw.
    QCOMPARE(test::runTask(client->optionalBlob(QStringLiteral("MISSING"))), std::nullopt);
    test::runTask(client->putBlob(QStringLiteral("THERE"), QByteArray("sealed")));
    QCOMPARE(test::runTask(client->optionalBlob(QStringLiteral("THERE"))), std::optional<QByteArray>("sealed"));
    m_server->addFault("GET", "/v1/blobs/.*", Fault{.status = 403});
    QCOMPARE(apiErrorOf(client->optionalBlob(QStringLiteral("THERE"))), SyncAPI::APIError(SyncAPI::APIError::unauthorized));
    m_server->addFault("GET", "/v1/blobs/.*", Fault{.status = 500});
    QCOMPARE(apiErrorOf(client->optionalBlob(QStringLiteral("THERE"))), SyncAPI::APIError(SyncAPI::APIError::http, 500));
}

// In version 2 the ids of settings move to /v2/settings, and a leading "pemzo-" is dropped:
// pemzo-words-mac becomes words-mac. An id such as CLIP-9 stays under blobs, and version 1 puts
// everything there unchanged.
void TestSyncAPI::blobPaths_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path");
    QTest::newRow("v2 model names") << 2 << "voice-model-names" << "/v2/settings/voice-model-names";
    QTest::newRow("v1 model names") << 1 << "voice-model-names" << "/v1/blobs/voice-model-names";
    QTest::newRow("v2 ai settings") << 2 << "pemzo-ai-settings" << "/v2/settings/ai-settings";
    QTest::newRow("v1 ai settings") << 1 << "pemzo-ai-settings" << "/v1/blobs/pemzo-ai-settings";
    QTest::newRow("v2 words") << 2 << "pemzo-words-mac" << "/v2/settings/words-mac";
    QTest::newRow("v2 other id") << 2 << "CLIP-9" << "/v2/blobs/CLIP-9";
}

void TestSyncAPI::blobPaths()
{
    QFETCH(int, version);
    QFETCH(QString, id);
    QFETCH(QString, path);
    installHook();
    auto client = api(version);
    // Write and read go to the real server without a fault, so the data comes back only if both
    // use the same place. The log then checks that this place is the expected path.
    test::runTask(client->putBlob(id, QByteArray("data")));
    QCOMPARE(test::runTask(client->getBlob(id)), QByteArray("data"));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].path, path);
    QCOMPARE(log[1].path, path);
}

void TestSyncAPI::trainerStatus()
{
    auto client = api(1);
    m_server->setTrainerStatus("{\"state\":1}", std::nullopt);
    // Without a known tag no If-None-Match header is sent, and an answer without a tag gives an
    // empty etag.
    const auto plain = test::runTask(client->trainerStatus(std::nullopt));
    QVERIFY(plain);
    QCOMPARE(plain->body, QByteArray("{\"state\":1}"));
    QCOMPARE(plain->etag, std::nullopt);
    QVERIFY(!m_server->requests().value(0).header("If-None-Match"));

    m_server->setTrainerStatus("{\"state\":2}", QByteArray("\"e2\""));
    // The quotes belong to the tag and are sent and returned as they are. The client offers e1,
    // the server has e2, so the full status comes back.
    const auto tagged = test::runTask(client->trainerStatus(QStringLiteral("\"e1\"")));
    QVERIFY(tagged);
    QCOMPARE(tagged->etag, std::optional<QString>(QStringLiteral("\"e2\"")));
    QCOMPARE(m_server->requests().value(1).header("If-None-Match"), std::optional<QByteArray>("\"e1\""));

    // The tag now matches the server's, so the answer is an empty optional, meaning unchanged, not
    // an error.
    QCOMPARE(test::runTask(client->trainerStatus(QStringLiteral("\"e2\""))), std::nullopt);
}

// Healthy means status 200 and a body that is exactly "ok" in lower case once white space around
// it is removed. A 204 with the right body fails, and so does "okay".
void TestSyncAPI::health_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("healthy");
    QTest::newRow("ok and a line break") << 200 << QByteArray("ok\n") << false << true;
    QTest::newRow("ok in white space") << 200 << QByteArray(" \r\nok \t") << false << true;
    QTest::newRow("OK") << 200 << QByteArray("OK") << false << false;
    QTest::newRow("204 with ok") << 204 << QByteArray("ok") << false << false;
    QTest::newRow("500") << 500 << QByteArray("ok") << false << false;
    QTest::newRow("other body") << 200 << QByteArray("okay") << false << false;
    QTest::newRow("dropped") << 0 << QByteArray() << true << false;
}

void TestSyncAPI::health()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(bool, healthy);
    // Qt sends a request again when its connection closes before any answer: drop every try.
    m_server->addFault("GET", "/health", Fault{.status = status, .body = body, .drop = drop}, drop ? 10 : 1);
    auto client = api(1);
    QCOMPARE(test::runTask(client->health()), healthy);
    const auto request = m_server->requests().value(0);
    QCOMPARE(request.path, QStringLiteral("/health"));
    // The health check carries neither the token nor the device name.
    QVERIFY(!request.header("Authorization"));
    QVERIFY(!request.header("X-Pemzo-Device"));
}

void TestSyncAPI::healthWithoutServer()
{
    // The address has to be taken before the server is destroyed; afterwards nothing listens
    // there. health() must answer false and not throw.
    const QUrl url = m_server->url();
    m_server.reset();
    SyncAPI client(url, token, QStringLiteral("Mac"), m_session.get(), 1);
    QCOMPARE(test::runTask(client.health()), false);
}

// The scheme becomes ws for a loopback address with http, and wss otherwise, even when the base
// says http. A path in the base is kept, and the space in "Mac mini" is sent as %20 in the query.
void TestSyncAPI::webSocketRequest_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QUrl>("expected");
    QTest::newRow("https gives wss") << QUrl("https://sync.example.com/base") << 1 << true
                                     << QUrl("wss://sync.example.com/base/v1/ws?device=Mac%20mini");
    QTest::newRow("loopback http gives ws") << QUrl("http://127.0.0.1:8080") << 2 << true
                                            << QUrl("ws://127.0.0.1:8080/v2/ws?device=Mac%20mini");
    QTest::newRow("no device, no query") << QUrl("https://sync.example.com") << 1 << false
                                         << QUrl("wss://sync.example.com/v1/ws");
    QTest::newRow("remote http still gives wss") << QUrl("http://sync.example.com") << 1 << false
                                                 << QUrl("wss://sync.example.com/v1/ws");
}

void TestSyncAPI::webSocketRequest()
{
    QFETCH(QUrl, base);
    QFETCH(int, version);
    QFETCH(bool, withDevice);
    QFETCH(QUrl, expected);
    const std::optional<QString> device = withDevice ? std::optional<QString>(QStringLiteral("Mac mini")) : std::nullopt;
    SyncAPI client(base, token, device, m_session.get(), version);
    const QNetworkRequest request = client.webSocketRequest();
    QCOMPARE(request.url(), expected);
    QCOMPARE(request.rawHeader("Authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(request.hasRawHeader("X-Pemzo-Device"), withDevice);
    // The header holds the name as it is, with its space; the percent encoding applies to the
    // query alone.
    if (withDevice)
        QCOMPARE(request.rawHeader("X-Pemzo-Device"), QByteArray("Mac mini"));
    // In milliseconds, so 30 seconds.
    QCOMPARE(request.transferTimeout(), 30'000);
}

void TestSyncAPI::freshWebSocketRequestTakesAccountToken()
{
    installHook();
    SyncAPI client(QUrl("https://accounts.example.com"), QString(), QStringLiteral("Mac"), m_session.get(), 2);
    // webSocketRequest() returns at once and can't wait for the hook, so it uses the token the
    // client already has. freshWebSocketRequest() asks the hook first. Neither sends anything, so
    // the host is never contacted.
    QCOMPARE(client.webSocketRequest().rawHeader("Authorization"), QByteArray("Bearer "));
    const QNetworkRequest request = test::runTask(client.freshWebSocketRequest());
    QCOMPARE(request.rawHeader("Authorization"), "Bearer " + plainAccountToken.toUtf8());
    QCOMPARE(m_hookCalls, QList<bool>{false});
}

// The sequence number has to be a whole JSON number. The text "5" isn't converted and 5.5 isn't
// rounded; both end in badResponse.
void TestSyncAPI::badPostAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("<html>");
    QTest::newRow("no seq") << QByteArray(R"({"id":"CLIP-1"})");
    QTest::newRow("seq as string") << QByteArray(R"({"seq":"5"})");
    QTest::newRow("seq a fraction") << QByteArray(R"({"seq":5.5})");
}

void TestSyncAPI::badPostAnswers()
{
    QFETCH(QByteArray, body);
    // The status is 200 in each row, so the error can come from the body alone.
    m_server->addFault("POST", "/v1/clips", Fault{.status = 200, .body = body});
    auto client = api(1);
    QCOMPARE(apiErrorOf(client->postClip(sampleUpload())), SyncAPI::APIError(SyncAPI::APIError::badResponse));
}

void TestSyncAPI::transportErrorIsNotAServerStatus_data()
{
    QTest::addColumn<bool>("serverGone");
    QTest::newRow("connection dropped") << false;
    QTest::newRow("nothing listening") << true;
}

void TestSyncAPI::transportErrorIsNotAServerStatus()
{
    QFETCH(bool, serverGone);
    // Copied first, because in one row the server is gone before the client is made.
    const QUrl url = m_server->url();
    if (serverGone)
        m_server.reset();
    else
        m_server->addFault("GET", "/v1/devices", Fault{.drop = true}, 10); // Qt tries again on its own
    SyncAPI client(url, token, QStringLiteral("Mac"), m_session.get(), 1);
    try {
        (void)test::runTask(client.devices());
        QFAIL("no error");
    } catch (const SyncAPI::TransportError& error) {
        QVERIFY(error.error != QNetworkReply::NoError);
        QVERIFY(!error.message.isEmpty());
    } catch (const SyncAPI::APIError& error) {
        QFAIL(qPrintable(QStringLiteral("mapped to a server status: ") + error.description()));
    }
}

// Clip ids and model segments follow different rules: 65 characters or a dot inside are refused
// for a clip but pass for a model. The second column is true where both refuse.
void TestSyncAPI::unsafeIdsAreRefused_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("badModelSegment"); // model keys and object names may be longer and hold dots
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("parent folder") << QStringLiteral("..") << true;
    QTest::newRow("slash") << QStringLiteral("a/b") << true;
    QTest::newRow("encoded slash") << QStringLiteral("a%2Fb") << true;
    QTest::newRow("query") << QStringLiteral("a?b=c") << true;
    QTest::newRow("space") << QStringLiteral("a b") << true;
    QTest::newRow("65 characters") << QString(65, u'a') << false;
    QTest::newRow("129 characters") << QString(129, u'a') << true;
    QTest::newRow("dot inside") << QStringLiteral("model.bin") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("clïp") << true;
}

void TestSyncAPI::unsafeIdsAreRefused()
{
    QFETCH(QString, id);
    QFETCH(bool, badModelSegment);
    auto client = api(1);
    const SyncAPI::APIError refused(SyncAPI::APIError::badId);
    QCOMPARE(apiErrorOf(client->deleteClip(id)), refused);
    QCOMPARE(apiErrorOf(client->putBlob(id, "x")), refused);
    QCOMPARE(apiErrorOf(client->getBlob(id)), refused);
    QCOMPARE(apiErrorOf(client->optionalBlob(id)), refused);
    QCOMPARE(apiErrorOf(client->putTraining(id, "x")), refused);
    // Refusal happens before sending. Otherwise an id such as "a/b" or ".." could lead to a
    // different path on the server.
    QCOMPARE(m_server->requests().size(), 0);
    if (badModelSegment) {
        QCOMPARE(apiErrorOf(client->modelObject(id, QStringLiteral("manifest"))), refused);
        QCOMPARE(apiErrorOf(client->modelObject(QStringLiteral("v1"), id)), refused);
        QCOMPARE(m_server->requests().size(), 0);
    } else {
        // The notFound comes from the server, which has no such model, so it proves that the id
        // was let through. The path check below shows that it was sent unchanged.
        QCOMPARE(apiErrorOf(client->modelObject(QStringLiteral("v1"), id)), SyncAPI::APIError(SyncAPI::APIError::notFound));
        QCOMPARE(m_server->requests().value(0).path, QStringLiteral("/v1/models/v1/") + id);
    }
    // 64 characters is the longest id allowed for clips, next to the refused 65 in the table. A
    // UUID with its hyphens passes too.
    QVERIFY(SyncAPI::isSafeId(QString(64, u'a')));
    QVERIFY(SyncAPI::isSafeId(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")));
}

void TestSyncAPI::tokenNeverGoesOverPlainHttp()
{
    installHook();
    for (int version : {1, 2}) {
        SyncAPI client(QUrl("http://sync.example.com"), token, QStringLiteral("Mac"), m_session.get(), version);
        // The address is plain http and not loopback, so the call ends in insecureServer. The
        // version 2 round shows that the check comes before the hook, as no account token is even
        // asked for.
        QCOMPARE(apiErrorOf(client.devices()), SyncAPI::APIError(SyncAPI::APIError::insecureServer));
    }
    QCOMPARE(m_hookCalls, QList<bool>());
}

void TestSyncAPI::phoneClipsThroughTheServer()
{
    const QByteArray key = ClipCrypto::randomKey();
    test::TestPhone phone(m_server->url(), token, key);
    QCOMPARE(phone.sendText(QStringLiteral("hello from the phone")), qint64(1));
    // The length is given by hand: one byte 0x89 plus the twenty characters after it.
    const QByteArray image("\x89PNG fake image bytes", 21);
    QCOMPARE(phone.sendImage(image, QStringLiteral("image/png"), 3, 2), qint64(2));
    const QString imageId = phone.lastId();
    // The image's sealed bytes go up before the clip that points at them.
    const auto log = m_server->requests();
    // Three requests so far: the text's POST, then a PUT and a POST for the image. In the other
    // order a reader could see the clip before its blob exists.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[1].method, QByteArray("PUT"));
    QCOMPARE(log[1].path, QStringLiteral("/v1/blobs/") + imageId);
    QCOMPARE(log[2].method, QByteArray("POST"));
    QCOMPARE(phone.sendCode(QStringLiteral("482913"), QStringLiteral("Bank")), qint64(3));

    auto mac = api(1);
    // Asks from 0, so all three clips come back, oldest first, and latest is the highest sequence
    // number.
    const ClipsPage page = test::runTask(mac->clips(0, 100));
    QCOMPARE(page.latest, qint64(3));
    QCOMPARE(page.clips.size(), 3);
    const auto text = test::TestPhone::open(page.clips[0], key);
    QVERIFY(text);
    QCOMPARE(text->text, std::optional<QString>(QStringLiteral("hello from the phone")));
    QCOMPARE(page.clips[0].device, QStringLiteral("Phone"));
    QVERIFY(page.clips[0].deviceId);

    QVERIFY(page.clips[1].blob);
    const auto imagePayload = test::TestPhone::open(page.clips[1], key);
    QVERIFY(imagePayload && imagePayload->isImage());
    QCOMPARE(imagePayload->w, std::optional<qint64>(3));
    const QByteArray sealedImage = test::runTask(mac->getBlob(imageId));
    // Opening the blob takes the clip's id as well as the key, so the id has to be kept together
    // with the sealed bytes.
    QCOMPARE(ClipCrypto(key).openBlob(sealedImage, imageId), image);

    const auto code = test::TestPhone::open(page.clips[2], key);
    QVERIFY(code && code->isCode());
    QCOMPARE(code->from, std::optional<QString>(QStringLiteral("Bank")));

    // The first argument is exclusive: asking after 2 gives the clip with number 3 and not number
    // 2 again.
    const ClipsPage after = test::runTask(mac->clips(2, 100));
    QCOMPARE(after.clips.size(), 1);
    QCOMPARE(after.clips[0].seq, qint64(3));

    test::runTask(mac->deleteClip(imageId));
    QCOMPARE(m_server->clips(token).size(), 2);
    // Deleting is not silent the second time: the clip is gone, so the caller gets notFound.
    QCOMPARE(apiErrorOf(mac->deleteClip(imageId)), SyncAPI::APIError(SyncAPI::APIError::notFound));

    const QList<Device> devices = test::runTask(mac->devices());
    QCOMPARE(devices.size(), 2);
    // The list holds the phone and this client. The one asking, "Mac", must be marked as current;
    // a missing mark counts as false.
    for (const Device& device : devices)
        QCOMPARE(device.current.value_or(false), device.name == QLatin1String("Mac"));
}

void TestSyncAPI::operationsRunConcurrently()
{
    auto client = api(1);
    QCoro::Task<> seed = client->putBlob(QStringLiteral("SLOW"), QByteArray("slow"));
    test::runTask(std::move(seed));
    // The delay holds back this one blob, so the other request can overtake it.
    m_server->addFault("GET", "/v1/blobs/SLOW", Fault{.delay = 0.3});
    // Tasks start at once: both requests are in flight together.
    auto slow = client->optionalBlob(QStringLiteral("SLOW"));
    auto fast = client->optionalBlob(QStringLiteral("FAST"));
    QCOMPARE(test::runTask(std::move(fast)), std::nullopt);
    // If requests were sent one after another, the slow one would already be finished here. FAST
    // was never stored, hence its empty result above.
    QVERIFY(!slow.isReady());
    QCOMPARE(test::runTask(std::move(slow)), std::optional<QByteArray>("slow"));
}

void TestSyncAPI::clientMayGoWhileARequestIsInFlight()
{
    m_server->addFault("GET", "/v1/devices", Fault{.delay = 0.2});
    auto client = api(1);
    auto devices = client->devices();
    // The running task must not depend on the SyncAPI object; the session stays alive in
    // m_session. The delay keeps the request open while the client is destroyed.
    client.reset();
    QCOMPARE(test::runTask(std::move(devices)).size(), 1);
}

void TestSyncAPI::sessionGoneMidRequestIsATransportError()
{
    m_server->addFault("GET", "/v1/devices", Fault{.hang = true});
    // A session of its own, so it can be destroyed here without touching m_session.
    auto session = std::make_unique<QNetworkAccessManager>();
    SyncAPI client(m_server->url(), token, QStringLiteral("Mac"), session.get(), 1);
    auto devices = client.devices();
    // Waits until the request has reached the server, so that the session goes away in mid-request
    // and not before it started.
    QTRY_COMPARE(m_server->requests().size(), 1);
    session.reset();
    QVERIFY_THROWS_EXCEPTION(SyncAPI::TransportError, test::runTask(std::move(devices)));
}

namespace {

// 2 to the power of 30 bytes. The qint64 comes before the shift, so that products such as 4 *
// gigabyte don't overflow a 32-bit int.
constexpr qint64 gigabyte = qint64(1) << 30;
// What a bounded read may cost: tens of megabytes, whatever the server sends.
constexpr qint64 memoryBound = 48 * 1024 * 1024;
// The longest the main thread may be held up while an answer is read or refused, in milliseconds.
constexpr qint64 lateBoundMs = 100;

} // namespace

void TestSyncAPI::oversizedAnswersAreRefused_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("path");
    // With a declared length the client can refuse on the headers alone. Without one it has to
    // count the bytes as they come in and stop by itself, so both ways are covered.
    QTest::addColumn<bool>("declared");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QByteArray>("head");
    // The JSON openings are well-formed, so the refusal has to come from the size and not from a
    // bad first byte.
    const QByteArray devices = R"({"devices":[)";
    const QByteArray page = R"({"latest":1,"clips":[)";
    QTest::newRow("device list of 1.5 GB, declared") << Op::devices << "/v1/devices" << true << 3 * gigabyte / 2 << devices;
    QTest::newRow("device list of 1.5 GB, streamed") << Op::devices << "/v1/devices" << false << 3 * gigabyte / 2 << devices;
    QTest::newRow("page of 200 clips, 4 GB declared") << Op::clips << "/v1/clips" << true << 4 * gigabyte << page;
    QTest::newRow("page of 1 clip, 4 GB streamed") << Op::headClip << "/v1/clips" << false << 4 * gigabyte << page;
    QTest::newRow("post answer of 1 GB, streamed") << Op::postClip << "/v1/clips" << false << gigabyte << QByteArray(R"({"seq":)");
    QTest::newRow("blob of 1 GB, declared") << Op::getBlob << "/v1/blobs/CLIP-1" << true << gigabyte << QByteArray();
    QTest::newRow("trainer status of 1 GB, streamed") << Op::trainerStatus << "/v1/trainer" << false << gigabyte << QByteArray();
}

// The server sits on a thread of its own, so that the probe measures only
// what the client costs the main thread.
void TestSyncAPI::oversizedAnswersAreRefused()
{
    QFETCH(Op, op);
    QFETCH(QString, path);
    QFETCH(bool, declared);
    QFETCH(qint64, bytes);
    QFETCH(QByteArray, head);
    test::ServerThread server;
    QVERIFY(server.ok());
    const QByteArray method = op == Op::postClip ? "POST" : "GET";
    server.run([&](SyncTestServer& s) {
        s.addToken(token);
        s.addFault(method, path, Fault{.streamBytes = bytes, .streamHead = head, .declareLength = declared});
    });
    SyncAPI client(server.url(), token, QStringLiteral("Mac"), m_session.get(), 1);

    // Starts after the server and client are set up, so their cost isn't counted.
    test::MainThreadProbe probe;
    try {
        test::runTask(run(client, op));
        QFAIL("no error");
    } catch (const SyncAPI::AnswerTooLarge& error) {
        QCOMPARE(error.message, QStringLiteral("The server's answer was too large."));
    }
    QVERIFY2(probe.maxLateMs() <= lateBoundMs, qPrintable(QString::number(probe.maxLateMs()) + " ms late"));
    QVERIFY2(probe.peakGrowthBytes() <= memoryBound,
             qPrintable(QString::number(probe.peakGrowthBytes() >> 20) + " MiB more"));
    // Memory alone doesn't show that the client stopped reading, so the server's own count is
    // checked as well: less than 48 MiB may have gone out of an answer of a gigabyte or more.
    qint64 streamed = 0;
    server.run([&](SyncTestServer& s) { streamed = s.streamedBytes(); });
    QVERIFY2(streamed < memoryBound, qPrintable(QString::number(streamed >> 20) + " MiB sent"));
}

void TestSyncAPI::oversizedHealthAnswerIsUnhealthy()
{
    test::ServerThread server;
    QVERIFY(server.ok());
    server.run([](SyncTestServer& s) {
        // The body begins with "ok", so it isn't unhealthy because of its first bytes. The size
        // error must turn into false here and not be thrown.
        s.addFault("GET", "/health", Fault{.streamBytes = gigabyte, .streamHead = "ok", .declareLength = false});
    });
    SyncAPI client(server.url(), token, QStringLiteral("Mac"), m_session.get(), 1);
    test::MainThreadProbe probe;
    QVERIFY(!test::runTask(client.health()));
    QVERIFY(probe.peakGrowthBytes() <= memoryBound);
}

// A legitimately long page (19 MB; decoding it takes far longer than the
// bound): the main thread goes on while it is decoded.
void TestSyncAPI::largePageIsDecodedOffTheMainThread()
{
    test::ServerThread server;
    QVERIFY(server.ok());
    ClipsPage page;
    // 200 clips of 96 * 1024 characters make 19,660,800 bytes, plus the JSON around them. 200 is
    // also the largest limit clips() sends.
    for (int i = 1; i <= 200; ++i)
        page.clips.append(RemoteClip{i, QStringLiteral("CLIP-%1").arg(i), QStringLiteral("aXY"),
                                     QString(96 * 1024, u'Q'), false, QStringLiteral("Phone"), 1, std::nullopt});
    page.latest = 200;
    const QByteArray body = page.toJson();
    server.run([&](SyncTestServer& s) {
        s.addToken(token);
        // The body is made beforehand and copied into the lambda, so the server's thread doesn't
        // depend on a local of this one.
        s.addFault("GET", "/v1/clips", Fault{.bodyFor = [body](const SyncTestServer::Request&) { return body; }});
    });
    SyncAPI client(server.url(), token, QStringLiteral("Mac"), m_session.get(), 1);
    test::MainThreadProbe probe;
    const ClipsPage read = test::runTask(client.clips(0, 200));
    QCOMPARE(read.clips.size(), 200);
    QCOMPARE(read.clips.last().ct.size(), 96 * 1024);
    QVERIFY2(probe.maxLateMs() <= lateBoundMs, qPrintable(QString::number(probe.maxLateMs()) + " ms late"));
}

namespace {

// Shortened for the tests; the program keeps a minute's window and deadline.
const TransferPace testPace{
    .floorBytesPerSecond = 1024, .floorWindow = 0.5, .requestSeconds = 2, .transferSeconds = 4, .sizedBytesPerSecond = 50'000};

// The default body of 2000 bytes is small, so an answer that fails with it fails for the way it is
// sent, not for its size. Callers can change the drip's size and rhythm afterwards.
HostileAnswer hostile(HostileAnswer::Kind kind, QByteArray body = QByteArray(2000, 'x'))
{
    HostileAnswer answer;
    answer.kind = kind;
    answer.body = std::move(body);
    answer.dripSeconds = 0.05;
    return answer;
}

} // namespace

void TestSyncAPI::hostileAnswersEndInTheirError_data()
{
    using Kind = HostileAnswer::Kind;
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("path");
    QTest::addColumn<HostileAnswer>("answer");
    QTest::addColumn<QString>("outcome");

    // The expected outcomes are the texts that SyncAPI::describe() gives for the exception, or "no
    // error" when the call succeeds.
    const QString tooLarge = QStringLiteral("The server's answer was too large.");
    const QString closed = QStringLiteral("Connection closed");
    const QString stalled = QStringLiteral("The sync server stopped answering.");
    const QString tooLong = QStringLiteral("The sync server took too long to answer.");
    const struct {
        const char* name;
        Op op;
        QString path;
    } routes[] = {
        {"catch-up page", Op::headClip, QStringLiteral("/v1/clips")},
        {"blob", Op::getBlob, QStringLiteral("/v1/blobs/CLIP-1")},
        {"device list", Op::devices, QStringLiteral("/v1/devices")},
        {"trainer status", Op::trainerStatus, QStringLiteral("/v1/trainer")},
        {"version manifest", Op::modelManifest, QStringLiteral("/v1/models/v7/manifest")},
        {"newest backup", Op::newestBackup, QStringLiteral("/v1/backup")},
        {"backup part", Op::backupPart, QStringLiteral("/v1/backup/") + backupDate + QStringLiteral("/0")},
    };
    // Seven routes with five kinds of answer each, so 35 rows. A new route that reads an answer
    // from the server belongs in the list above.
    for (const auto& route : routes) {
        QTest::addRow("%s, endless", route.name) << route.op << route.path << hostile(Kind::endless) << tooLarge;
        QTest::addRow("%s, 2 GiB announced", route.name) << route.op << route.path << hostile(Kind::announced) << tooLarge;
        QTest::addRow("%s, cut short", route.name) << route.op << route.path << hostile(Kind::cutShort) << closed;
        QTest::addRow("%s, dripping", route.name) << route.op << route.path << hostile(Kind::drip) << stalled;
        QTest::addRow("%s, silent after its headers", route.name)
            << route.op << route.path << hostile(Kind::silent) << stalled;
    }
    // Fast enough for the floor, too slow for the whole call.
    HostileAnswer steady = hostile(HostileAnswer::Kind::drip, QByteArray(200'000, 'x'));
    // 256 bytes every 0.02 seconds is 12,800 a second, well above the floor of 1024. The 200,000
    // bytes would take over 15 seconds, though, past both the 2 seconds for a request and the 4
    // for a transfer.
    steady.dripBytes = 256;
    steady.dripSeconds = 0.02;
    QTest::newRow("newest backup, past the request time") << Op::newestBackup << "/v1/backup" << steady << tooLong;
    QTest::newRow("backup part, past the transfer time")
        << Op::backupPart << QStringLiteral("/v1/backup/") + backupDate + QStringLiteral("/0") << steady << tooLong;
    // Past the transfer time, within the time its size needs on a slow link.
    HostileAnswer large = hostile(HostileAnswer::Kind::drip, QByteArray(400'000, 'x'));
    // 1280 bytes every 0.02 seconds is 64,000 a second, so 400,000 bytes take about 6.25 seconds.
    // That is past the 4 seconds for a transfer, but at 50,000 bytes a second this size is allowed
    // 8, so the read must succeed.
    large.dripBytes = 1280;
    large.dripSeconds = 0.02;
    QTest::newRow("backup part, large and slow but steady")
        << Op::backupPart << QStringLiteral("/v1/backup/") + backupDate + QStringLiteral("/0") << large
        << QStringLiteral("no error");
    // A record is under 60 bytes, so one more than maxDevices makes a body of some 58 kB. It is
    // the number of entries that gets it refused. The row with 400,000 adds a body of over 20 MB.
    const QByteArray device = R"({"name":"Phone","online":false,"lastSeen":0,"lastClip":0})";
    QTest::newRow("device list, a thousand and one")
        << Op::devices << "/v1/devices"
        << HostileAnswer::records(R"({"devices":[)", device, ",", "]}", SyncAPI::maxDevices + 1) << tooLarge;
    QTest::newRow("device list, 400,000")
        << Op::devices << "/v1/devices" << HostileAnswer::records(R"({"devices":[)", device, ",", "]}", 400'000)
        << tooLarge;
}

// Every route's answer is read through the one bounded path: each hostile
// answer ends in its error, the drips and stalls within a few floor windows.
void TestSyncAPI::hostileAnswersEndInTheirError()
{
    QFETCH(Op, op);
    QFETCH(QString, path);
    QFETCH(HostileAnswer, answer);
    QFETCH(QString, outcome);
    m_server->addFault("GET", path, Fault{.hostile = answer});
    auto client = api(1);
    // Has to come before the call. With the program's own limits the stalled rows would run far
    // past the bound checked below.
    client->setPace(testPace);
    QElapsedTimer clock;
    clock.start();
    QString got;
    try {
        test::runTask(run(*client, op));
        got = QStringLiteral("no error");
    } catch (const std::exception&) {
        // Called inside the handler, because std::current_exception() is empty outside one. The
        // handler takes any std::exception, so an unexpected type shows up as a wrong text in the
        // comparison.
        got = SyncAPI::describe(std::current_exception());
    }
    QCOMPARE(got, outcome);
    // Leaves room for the longest row, the steady one of about 6.25 seconds, and still catches a
    // read that never gives up.
    QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    // A broken answer must not be asked for again, even when the connection was cut short.
    QCOMPARE(m_server->requests().size(), 1);
}

// An event loop without a GUI is enough for network requests and coroutines.
QTEST_GUILESS_MAIN(TestSyncAPI)
#include "TestSyncAPI.moc"
