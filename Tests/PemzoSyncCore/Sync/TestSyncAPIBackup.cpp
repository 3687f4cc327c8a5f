// The sync client's backup calls: what each sends, and what each makes of
// the server's answer.

#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QtTest>

#include <QCoroTask>

using namespace pemzo;
using test::SyncTestServer;
using Fault = SyncTestServer::Fault;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {

// Runs SyncAPI's six backup calls against a SyncTestServer and compares each result, turned into
// one line of text, with an expected line. A Call value picks the call: expectedRequest gives the
// method and path it must use, success an answer it accepts, and successOutcome the text that
// answer must give. A test queues an answer as a Fault for that method and path, runs outcome
// through runTask, then reads the server's request log. init sets up a new server, network session
// and account-token hook for each row, so logs and hook calls start empty.
const QString token = QStringLiteral("link-token");
// The two account tokens differ so that the request log shows whether a bearer came from a plain
// or a forced call of the token hook.
const QString plainAccountToken = QStringLiteral("account-token");
const QString forcedAccountToken = QStringLiteral("forced-account-token");
// The one date name that the request paths, the answers' headers and the expected texts share.
const QString date = QStringLiteral("2026-12-17T08-05-09-042Z");
// Has the length of a SHA-256 in hex but isn't the digest of any part sent here. The tests show
// that putPart passes on the digest it is given.
const QString sha = QString(64, u'c');
// These paths read date while they are initialised, so they must stay below it: constants in one
// source file are set up in the order they are written.
const QString partPath = QStringLiteral("/v1/backup/") + date + QStringLiteral("/0");
const QString manifestPath = QStringLiteral("/v1/backup/") + date + QStringLiteral("/manifest");
const QString newestPath = QStringLiteral("/v1/backup");

enum class Call { takesParts, putPart, putManifest, newest, manifest, part };

// Writes [2, 5] for the numbers 2 and 5, and [] for an empty list, which is how a putManifest with
// nothing missing reads.
QString listText(const QList<qint64>& numbers)
{
    QStringList texts;
    for (qint64 n : numbers)
        texts.append(QString::number(n));
    return u'[' + texts.join(QStringLiteral(", ")) + u']';
}

// Gives up to 64 bytes as text and anything longer as its size, so a 16 MiB body becomes "16777216
// bytes" and a failed comparison stays readable. For long bodies the size alone is compared, not
// the content.
QString bytesText(const QByteArray& bytes)
{
    return bytes.size() <= 64 ? QString::fromUtf8(bytes) : QString::number(bytes.size()) + QStringLiteral(" bytes");
}

// What one call gave, as text: its result, or "error: " and its sentence.
QCoro::Task<QString> outcome(SyncAPI& api, Call call, QString callDate = date)
{
    // Failures become text inside the coroutine, so a table row can expect an error in the same
    // column as a result.
    try {
        switch (call) {
        case Call::takesParts:
            co_return (co_await api.takesParts(callDate)) ? QStringLiteral("true") : QStringLiteral("false");
        case Call::putPart:
            // Part number 0 is what makes the request path end in /0, as partPath does.
            co_await api.putPart(callDate, 0, "sealed part", sha);
            co_return QStringLiteral("done");
        case Call::putManifest:
            // The 3 is the number of parts, which requests expects in X-Backup-Parts. The list
            // that comes back holds the part numbers the server says are missing.
            co_return listText(co_await api.putManifest(callDate, "sealed manifest", 3));
        case Call::newest: {
            const auto found = co_await api.newest();
            if (!found)
                co_return QStringLiteral("none");
            // A missing platform gets its own words, so it can't be mistaken for a platform the
            // server named.
            co_return found->date + u' ' + bytesText(found->manifest) + u' '
                + found->platform.value_or(QStringLiteral("(no platform)"));
        }
        case Call::manifest: {
            const auto manifest = co_await api.manifest(callDate);
            // manifest can come back without a value, and a 404 then reads "none". part has no
            // such case, so its 404 arrives as an exception.
            co_return manifest ? bytesText(*manifest) : QStringLiteral("none");
        }
        case Call::part:
            co_return bytesText(co_await api.part(callDate, 0));
        }
    } catch (const std::exception&) {
        // std::current_exception gives the caught exception only while this handler runs, so the
        // sentence has to be made here.
        co_return QStringLiteral("error: ") + SyncAPI::describe(std::current_exception());
    }
    // Each Call value returns above. This gives the coroutine a value for a number outside the
    // enum.
    co_return QString();
}

struct Expected {
    QByteArray method;
    QString path;
};

// takesParts, putManifest and manifest share one path and differ only in the method, so an answer
// has to be queued by method and path together.
Expected expectedRequest(Call call)
{
    switch (call) {
    case Call::takesParts: return {"HEAD", manifestPath};
    case Call::putPart: return {"PUT", partPath};
    case Call::putManifest: return {"PUT", manifestPath};
    // The request names no date. The server says which backup is the newest in the x-backup-date
    // header of its answer.
    case Call::newest: return {"GET", newestPath};
    case Call::manifest: return {"GET", manifestPath};
    case Call::part: return {"GET", partPath};
    }
    return {};
}

// An answer each call takes as a success.
Fault success(Call call)
{
    switch (call) {
    // A 404 is a success here: the x-pemzo-backup header decides, not the status, since a server
    // that takes parts may not hold this manifest yet.
    case Call::takesParts: return Fault{.status = 404, .headers = {{"x-pemzo-backup", "1"}}};
    case Call::putPart:
    case Call::putManifest: return Fault{.status = 201};
    case Call::newest:
        // The format and the date are both required for a good answer; the platform may be left
        // out, as the rows in answers_data show.
        return Fault{.status = 200, .body = "sealed",
                     .headers = {{"x-backup-format", "parts"}, {"x-backup-date", date.toUtf8()},
                                 {"x-backup-platform", "mac"}}};
    case Call::manifest:
    case Call::part: return Fault{.status = 200, .body = "sealed"};
    }
    return {};
}

// Has to be kept in step with success and with the way outcome joins its text. For newest, the
// date header, the body "sealed" and the platform "mac" give the date, then " sealed mac".
QString successOutcome(Call call)
{
    switch (call) {
    case Call::takesParts: return QStringLiteral("true");
    case Call::putPart: return QStringLiteral("done");
    case Call::putManifest: return QStringLiteral("[]");
    case Call::newest: return date + QStringLiteral(" sealed mac");
    case Call::manifest:
    case Call::part: return QStringLiteral("sealed");
    }
    return {};
}

// Keeps each request as it went to the network, with its time-out.
class RecordingSession : public QNetworkAccessManager {
public:
    // Holds copies of the requests, which stay readable after their replies are gone.
    QList<QNetworkRequest> sent;

protected:
    // QNetworkAccessManager calls this virtual method for each request it sends, whichever of get,
    // put or head began it. The time-out stays on the client's side and never reaches the server,
    // so it has to be caught here.
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        sent.append(request);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// The expected error lines carry the "error: " that outcome puts before the sentence from
// SyncAPI::describe.
const QString tooLarge = QStringLiteral("error: The server's answer was too large.");
const QString unauthorized = QStringLiteral("error: The sync server rejected the link code's token.");
const QString oldServer =
    QStringLiteral("error: Your sync server needs an update to keep backups: redeploy the Worker.");

} // namespace

// Makes the types usable as column types for addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Fault)

class TestSyncAPIBackup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void answers_data();
    void answers();
    void accountLinksRetryOnce_data();
    void accountLinksRetryOnce();
    void datesThatAreNotDateNamesAreRefused_data();
    void datesThatAreNotDateNamesAreRefused();
    void partsGoUpAndComeBackWhole_data();
    void partsGoUpAndComeBackWhole();

private:
    // The clients get a bare pointer to the session, which the test object owns, so a client must
    // be gone before cleanup runs. The tests keep theirs as local variables.
    std::unique_ptr<SyncTestServer> m_server;
    std::unique_ptr<RecordingSession> m_session;
    // The force flag of each call to the account-token hook, in order.
    QList<bool> m_hookCalls;

    // Version 1 is a link code and carries its own token. Any other version gets an empty token,
    // so its bearer has to come from the accountToken hook.
    std::unique_ptr<SyncAPI> api(int version, std::optional<QString> device = QStringLiteral("Mac"))
    {
        return std::make_unique<SyncAPI>(m_server->url(), version == 1 ? token : QString(), device, m_session.get(),
                                         version);
    }
};

void TestSyncAPIBackup::init()
{
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    m_server->addToken(token);
    // Both account tokens are registered, so the 401 in accountLinksRetryOnce comes from the
    // queued Fault and not from an unknown token.
    m_server->addToken(plainAccountToken, QStringLiteral("account"));
    m_server->addToken(forcedAccountToken, QStringLiteral("account"));
    m_session = std::make_unique<RecordingSession>();
    m_hookCalls.clear();
    // The hook is a static member that every SyncAPI shares, and it captures this test object, so
    // cleanup has to clear it again.
    SyncAPI::accountToken = [this](bool force) -> QCoro::Task<QString> {
        m_hookCalls.append(force);
        co_return force ? forcedAccountToken : plainAccountToken;
    };
}

void TestSyncAPIBackup::cleanup()
{
    SyncAPI::accountToken = nullptr;
    // The session goes before the server, so the client's connections end while the server is
    // still there.
    m_session.reset();
    m_server.reset();
}

// Makes twelve rows, the six calls with and without a device name. The two calls that move a part
// are expected to allow 300 seconds, the others 60.
void TestSyncAPIBackup::requests_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<Headers>("headers"); // besides the device and the bearer
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("timeoutMs");

    const QByteArray octets = "application/octet-stream";
    for (bool withDevice : {true, false}) {
        const char* device = withDevice ? "with a device" : "without a device";
        QTest::addRow("takes parts, %s", device) << Call::takesParts << withDevice << Headers() << QByteArray() << 60'000;
        QTest::addRow("put part 0, %s", device)
            << Call::putPart << withDevice << Headers{{"Content-Type", octets}, {"X-Backup-SHA256", sha.toUtf8()}}
            << QByteArray("sealed part") << 300'000;
        // X-Backup-Parts must match the count of 3 that outcome passes to putManifest.
        QTest::addRow("put manifest, %s", device)
            << Call::putManifest << withDevice
            << Headers{{"Content-Type", octets}, {"X-Backup-Parts", "3"}, {"X-Backup-Platform", "mac"}}
            << QByteArray("sealed manifest") << 60'000;
        QTest::addRow("newest, %s", device) << Call::newest << withDevice << Headers() << QByteArray() << 60'000;
        QTest::addRow("manifest, %s", device) << Call::manifest << withDevice << Headers() << QByteArray() << 60'000;
        QTest::addRow("part 0, %s", device) << Call::part << withDevice << Headers() << QByteArray() << 300'000;
    }
}

void TestSyncAPIBackup::requests()
{
    QFETCH(Call, call);
    QFETCH(bool, withDevice);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, timeoutMs);
    const Expected expected = expectedRequest(call);
    m_server->addFault(expected.method, expected.path, success(call));
    // The base's own query gives way to the backup's.
    QUrl base = m_server->url();
    // Neither value may survive: the query that arrives has to be exactly device=mac, with stale
    // gone and phone replaced.
    base.setQuery(QStringLiteral("device=phone&stale=1"));
    const std::optional<QString> device = withDevice ? std::optional<QString>(QStringLiteral("Mac")) : std::nullopt;
    // Built by hand because api() uses the server's address without a query.
    SyncAPI client(base, token, device, m_session.get(), 1);

    QCOMPARE(test::runTask(outcome(client, call)), successOutcome(call));

    const auto log = m_server->requests();
    // A single entry also shows that a call sends no second request when the first one is answered
    // well.
    QCOMPARE(log.size(), 1);
    const auto& request = log.first();
    QCOMPARE(request.method, expected.method);
    QCOMPARE(request.path, expected.path);
    QCOMPARE(request.query.toString(), QStringLiteral("device=mac"));
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer " + token.toUtf8()));
    // The device name goes out as given, "Mac", while the query says "mac" with or without a
    // device. Without a name the header is absent rather than empty.
    QCOMPARE(request.header("X-Pemzo-Device"), withDevice ? std::optional<QByteArray>("Mac") : std::nullopt);
    for (const auto& [name, value] : std::as_const(headers))
        QCOMPARE(request.header(name), std::optional<QByteArray>(value));
    // The rows without extra headers are the HEAD and GET calls, which have no body and so must
    // not declare a type for one.
    if (headers.isEmpty())
        QVERIFY(!request.header("Content-Type"));
    QCOMPARE(request.body, body);
    QCOMPARE(m_session->sent.size(), 1);
    QCOMPARE(m_session->sent.first().transferTimeout(), timeoutMs);
}

void TestSyncAPIBackup::answers_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<Fault>("answer");
    QTest::addColumn<QString>("outcome");

    const Headers advert{{"x-pemzo-backup", "parts"}};
    // QtTest turns a plain string literal into a QString, so "true" fits the outcome column.
    QTest::newRow("HEAD 404 advertising parts") << Call::takesParts << Fault{.status = 404, .headers = advert} << "true";
    QTest::newRow("HEAD 200 without the header") << Call::takesParts << Fault{.status = 200} << "false";
    // A missing header means false even when the server fails, and with the header a 500 still
    // counts as true. Only the refusals 401 and 403 are errors here.
    QTest::newRow("HEAD 500 without the header") << Call::takesParts << Fault{.status = 500} << "false";
    QTest::newRow("HEAD 500 with the header") << Call::takesParts << Fault{.status = 500, .headers = advert} << "true";
    QTest::newRow("HEAD header in capitals")
        << Call::takesParts << Fault{.status = 404, .headers = {{"X-PEMZO-BACKUP", "1"}}} << "true";
    // The answer to a HEAD declares a length it doesn't send.
    QTest::newRow("HEAD declaring a body past the small cap")
        << Call::takesParts << Fault{.status = 200, .body = QByteArray(100'000, 'x'), .headers = advert} << "true";
    // The refusal wins over the advertisement: a rejected token must not read as a server ready
    // for parts.
    QTest::newRow("HEAD 403") << Call::takesParts << Fault{.status = 403, .headers = advert} << unauthorized;
    QTest::newRow("HEAD 401 of a link code") << Call::takesParts << Fault{.status = 401} << unauthorized;

    QTest::newRow("part stored") << Call::putPart << Fault{.status = 201} << "done";
    QTest::newRow("part 404") << Call::putPart << Fault{.status = 404} << "error: Not found on the sync server.";
    // 404 has a sentence of its own; 413 falls back to the general one that names the status.
    QTest::newRow("part 413") << Call::putPart << Fault{.status = 413} << "error: The sync server answered 413.";

    // A 409 with a proper list is a result, not an error: it tells the caller which parts the
    // server lacks.
    QTest::newRow("manifest 409 [3]") << Call::putManifest << Fault{.status = 409, .body = R"({"missing":[3]})"} << "[3]";
    QTest::newRow("manifest 409 [2, 5] and more")
        << Call::putManifest << Fault{.status = 409, .body = R"({"other":1,"missing":[2,5]})"} << "[2, 5]";
    QTest::newRow("manifest 409 []") << Call::putManifest << Fault{.status = 409, .body = R"({"missing":[]})"} << "[]";
    const QString conflict = QStringLiteral("error: The sync server answered 409.");
    // From here a 409 without a list of whole numbers has to stay an error. Read as an empty list
    // it would give "[]", the same as a stored manifest.
    QTest::newRow("manifest 409 without missing") << Call::putManifest << Fault{.status = 409, .body = "{}"} << conflict;
    QTest::newRow("manifest 409 empty") << Call::putManifest << Fault{.status = 409} << conflict;
    QTest::newRow("manifest 409 missing null")
        << Call::putManifest << Fault{.status = 409, .body = R"({"missing":null})"} << conflict;
    // 1.5 must not be cut to part 1.
    QTest::newRow("manifest 409 missing a fraction")
        << Call::putManifest << Fault{.status = 409, .body = R"({"missing":[1.5]})"} << conflict;
    QTest::newRow("manifest 409 missing as text")
        << Call::putManifest << Fault{.status = 409, .body = R"({"missing":"3"})"} << conflict;
    QTest::newRow("manifest 409 a list") << Call::putManifest << Fault{.status = 409, .body = "[3]"} << conflict;
    // The status is judged first: with a 201 the missing list in the body isn't used.
    QTest::newRow("manifest 201 whatever the body")
        << Call::putManifest << Fault{.status = 201, .body = R"({"missing":[3]})"} << "[]";
    QTest::newRow("manifest 404") << Call::putManifest << Fault{.status = 404} << "error: Not found on the sync server.";

    const Headers format{{"x-backup-format", "parts"}, {"x-backup-date", date.toUtf8()}};
    // No backup yet is an ordinary answer for newest, so a 404 gives no value instead of an error.
    QTest::newRow("newest 404") << Call::newest << Fault{.status = 404} << "none";
    QTest::newRow("newest without a platform")
        << Call::newest << Fault{.status = 200, .body = "sealed", .headers = format} << date + " sealed (no platform)";
    QTest::newRow("newest of the phone")
        << Call::newest
        << Fault{.status = 200, .body = "sealed", .headers = format + Headers{{"X-Backup-Platform", "ios"}}}
        << date + " sealed ios";
    // Header names match in any case, as the row before shows, but the value must be exactly
    // "parts".
    QTest::newRow("newest in Parts")
        << Call::newest
        << Fault{.status = 200, .body = "sealed",
                 .headers = {{"x-backup-format", "Parts"}, {"x-backup-date", date.toUtf8()}}}
        << oldServer;
    QTest::newRow("newest without a format")
        << Call::newest << Fault{.status = 200, .body = "sealed", .headers = {{"x-backup-date", date.toUtf8()}}}
        << oldServer;
    // A missing date reads as a server that needs an update; the rows below show that a malformed
    // date gets a different error.
    QTest::newRow("newest without a date")
        << Call::newest << Fault{.status = 200, .body = "sealed", .headers = {{"x-backup-format", "parts"}}}
        << oldServer;
    const QString unexpected = QStringLiteral("error: The sync server sent something unexpected.");
    // The date can end up in the paths of later calls, so a name that isn't exactly a date name is
    // refused. The last value has two bytes outside ASCII in place of its first digit. Its literal
    // is split because a hex escape takes in every hex digit that follows, and would swallow 026.
    for (const char* hostile : {"../../blobs/CLIP-1", "2026-12-17T08-05-09-042Z/../../x", "2026-12-17",
                                "2026-12-17T08-05-09-042", "\xd9\xa2" "026-12-17T08-05-09-042Z"}) {
        QTest::addRow("newest dated \"%s\"", hostile)
            << Call::newest
            << Fault{.status = 200, .body = "sealed",
                     .headers = {{"x-backup-format", "parts"}, {"x-backup-date", QByteArray(hostile)}}}
            << unexpected;
    }
    QTest::newRow("newest 500") << Call::newest << Fault{.status = 500} << "error: The sync server answered 500.";
    QTest::newRow("newest 403") << Call::newest << Fault{.status = 403} << unauthorized;
    QTest::newRow("newest past 16 MiB")
        << Call::newest << Fault{.status = 200, .body = QByteArray(16 * 1024 * 1024 + 1, 'm'), .headers = format}
        << tooLarge;

    QTest::newRow("manifest 404 is none") << Call::manifest << Fault{.status = 404} << "none";
    // Exactly 16 * 1024 * 1024 = 16777216 bytes still pass and one byte more fails, so the cap
    // includes its own value.
    QTest::newRow("manifest of 16 MiB")
        << Call::manifest << Fault{.status = 200, .body = QByteArray(16 * 1024 * 1024, 'm')} << "16777216 bytes";
    QTest::newRow("manifest past 16 MiB")
        << Call::manifest << Fault{.status = 200, .body = QByteArray(16 * 1024 * 1024 + 1, 'm')} << tooLarge;
    QTest::newRow("manifest 500") << Call::manifest << Fault{.status = 500} << "error: The sync server answered 500.";

    QTest::newRow("part 404 fails") << Call::part << Fault{.status = 404} << "error: Not found on the sync server.";
    // 33555088 is 656 bytes more than 32 MiB (33554432). It is the largest part accepted; the next
    // row adds one byte and fails.
    QTest::newRow("a full sealed part")
        << Call::part << Fault{.status = 200, .body = QByteArray(33'555'088, 'p')} << "33555088 bytes";
    QTest::newRow("a part past a full sealed part")
        << Call::part << Fault{.status = 200, .body = QByteArray(33'555'089, 'p')} << tooLarge;
    // With no length declared, the client can't refuse from the headers and has to count the bytes
    // as they arrive.
    QTest::newRow("a part streamed past the cap")
        << Call::part << Fault{.streamBytes = 33'555'089, .declareLength = false} << tooLarge;
}

void TestSyncAPIBackup::answers()
{
    QFETCH(Call, call);
    QFETCH(Fault, answer);
    QFETCH(QString, outcome);
    const Expected expected = expectedRequest(call);
    m_server->addFault(expected.method, expected.path, answer);
    auto client = api(1);
    // The fetched QString named outcome hides the function of that name, so the call needs the
    // leading colons.
    QCOMPARE(test::runTask(::outcome(*client, call)), outcome);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestSyncAPIBackup::accountLinksRetryOnce_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("version");
    for (int version : {1, 2}) {
        const char* link = version == 1 ? "link code" : "account link";
        QTest::addRow("takes parts, %s", link) << Call::takesParts << version;
        QTest::addRow("put part, %s", link) << Call::putPart << version;
        QTest::addRow("put manifest, %s", link) << Call::putManifest << version;
        QTest::addRow("newest, %s", link) << Call::newest << version;
        QTest::addRow("manifest, %s", link) << Call::manifest << version;
        QTest::addRow("part, %s", link) << Call::part << version;
    }
}

void TestSyncAPIBackup::accountLinksRetryOnce()
{
    QFETCH(Call, call);
    QFETCH(int, version);
    const Expected expected = expectedRequest(call);
    // The answers are used up in the order they are queued: the first request gets the 401 and a
    // retry gets the success. With a link code the second answer stays unused.
    m_server->addFault(expected.method, expected.path, Fault{.status = 401});
    m_server->addFault(expected.method, expected.path, success(call));
    auto client = api(version);

    const QString result = test::runTask(outcome(*client, call));

    const auto log = m_server->requests();
    // A link code has no other token to try, so its 401 is final and the hook is never asked.
    if (version == 1) {
        QCOMPARE(result, unauthorized);
        QCOMPARE(log.size(), 1);
        QCOMPARE(m_hookCalls, QList<bool>());
        return;
    }
    QCOMPARE(result, successOutcome(call));
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].header("Authorization"), std::optional<QByteArray>("Bearer " + plainAccountToken.toUtf8()));
    QCOMPARE(log[1].header("Authorization"), std::optional<QByteArray>("Bearer " + forcedAccountToken.toUtf8()));
    QCOMPARE(log[1].path, log[0].path);
    // The retry of a PUT has to send the whole body again, not what is left of one already read.
    QCOMPARE(log[1].body, log[0].body);
    // The first token is asked for without force and the second with it. The outer parentheses
    // keep the macro from splitting the list at its comma.
    QCOMPARE(m_hookCalls, (QList<bool>{false, true}));
}

void TestSyncAPIBackup::datesThatAreNotDateNamesAreRefused_data()
{
    QTest::addColumn<QString>("date");
    QTest::newRow("a path") << QStringLiteral("../../blobs/CLIP-1");
    // Begins with a valid date name, so a check that looks only at the start would let it through.
    QTest::newRow("a date name and more") << date + QStringLiteral("/../x");
    QTest::newRow("empty") << QString("");
    // In many pattern languages $ also matches just before a final line break, so a check written
    // that way would accept this one.
    QTest::newRow("a line break after") << date + u'\n';
}

void TestSyncAPIBackup::datesThatAreNotDateNamesAreRefused()
{
    // Hides the file's date constant, so the loop below passes the row's value.
    QFETCH(QString, date);
    auto client = api(1);
    const QString refused = QStringLiteral("error: This item's id can't be sent to the sync server.");
    // newest is left out because it takes no date.
    for (Call call : {Call::takesParts, Call::putPart, Call::putManifest, Call::manifest, Call::part})
        QCOMPARE(test::runTask(outcome(*client, call, date)), refused);
    // The refusal has to come before anything is sent, since the date would become part of the
    // URL's path.
    QCOMPARE(m_server->requests().size(), 0);
}


void TestSyncAPIBackup::partsGoUpAndComeBackWhole_data()
{
    QTest::addColumn<qint64>("size");
    // -1 stands for a connection that isn't cut, and the test then queues no Fault.
    QTest::addColumn<qint64>("closeAfter"); // the server closes the connection after this many bytes
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a full sealed part") << qint64(33'555'088) << qint64(-1) << "whole";
    QTest::newRow("one byte") << qint64(1) << qint64(-1) << "whole";
    QTest::newRow("an empty part") << qint64(0) << qint64(-1) << "whole";
    QTest::newRow("a full part cut off after 1 MiB")
        << qint64(33'555'088) << qint64(1 << 20) << "error: Connection closed";
}

// A large part goes up and comes down in many pieces: every byte arrives,
// once and in order, or the call fails.
void TestSyncAPIBackup::partsGoUpAndComeBackWhole()
{
    QFETCH(qint64, size);
    QFETCH(qint64, closeAfter);
    QFETCH(QString, outcome);
    // Rounds up to whole 32-bit words: one byte needs one word, no bytes need none, and 33555088
    // bytes need 8388772. left() below cuts off what is too much.
    QList<quint32> words((size + 3) / 4);
    // The fixed seed gives the same bytes in each run, and varied bytes make a lost, repeated or
    // swapped piece show up where a constant filling would hide it.
    QRandomGenerator(80).fillRange(words.data(), words.size());
    const QByteArray part = QByteArray(reinterpret_cast<const char*>(words.constData()), words.size() * 4).left(size);
    auto client = api(1);
    test::runTask(client->putPart(date, 0, part, sha));
    QCOMPARE(m_server->requests().constLast().body.size(), size);
    QVERIFY(m_server->requests().constLast().body == part);

    // Queued after the upload and for GET only, so just the download is cut. Without it the server
    // has to give back the part it was sent.
    if (closeAfter >= 0)
        m_server->addFault("GET", partPath, Fault{.closeAfter = closeAfter});
    QString got;
    try {
        const QByteArray back = test::runTask(client->part(date, 0));
        // Names only the size, so a mismatch doesn't print 32 MiB of bytes.
        got = back == part ? QStringLiteral("whole") : QStringLiteral("%1 other bytes").arg(back.size());
    } catch (const std::exception&) {
        got = QStringLiteral("error: ") + SyncAPI::describe(std::current_exception());
    }
    QCOMPARE(got, outcome);
}

// Starts a QCoreApplication without a GUI, which gives the network calls their event loop.
QTEST_GUILESS_MAIN(TestSyncAPIBackup)
#include "TestSyncAPIBackup.moc"
