/*
 * Runs a real SocketClient against a SyncTestServer and checks which open, close and text reports
 * come back. For each test or data row, init() starts a fresh server that knows one token, and
 * watch() ties the client's callbacks to an Events record. The handshake request is the one
 * SyncAPI builds, so address, token and device travel as in the program. Results arrive through
 * the event loop: tests poll with the QTRY_ macros, then often call settle() so that an unwanted
 * extra report has time to show up before the final count.
 */
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SocketClient.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace pemzo;
using test::SyncTestServer;

namespace {

const QString token = QStringLiteral("socket-token");

// What one client reported, in order.
struct Events {
    int opens = 0;
    QStringList closes;
    QStringList texts;

    // The first message received of this type.
    std::optional<SocketMessage> first(QLatin1String type) const
    {
        // Texts that don't parse as a SocketMessage are skipped, not treated as a failure; with no
        // match the result is empty. The messages are parsed again on each call, so clearing texts
        // also resets what this finds.
        for (const QString& text : texts) {
            const auto message = SocketMessage::fromJson(text.toUtf8());
            if (message && message->type == type)
                return message;
        }
        return std::nullopt;
    }
};

} // namespace

class TestSocketClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void serverCloseIsReportedOnce_data();
    void serverCloseIsReportedOnce();
    void droppedConnectionIsReportedOnce();
    void closeIsSilent();
    void secondConnectReplacesTheFirst();
    void binaryMessagesArriveAsText();
    void messageOverTheCapCloses();
    void refusedHandshakeClosesWithoutOpen_data();
    void refusedHandshakeClosesWithoutOpen();
    void handshakeTimeout();
    void sendWithoutConnectionDoesNothing();
    void liveChannelWithTheServer();

private:
    // The null session is enough here, because the request is only built and then handed to the
    // SocketClient. Tests that need to tell two connections apart pass different device names.
    QNetworkRequest request(const QString& device = QStringLiteral("Mac")) const
    {
        SyncAPI api(m_server->url(), token, device, nullptr, 1);
        return api.webSocketRequest();
    }
    // Call this before connect(), so that no report is lost. The callbacks keep references to
    // events, not copies.
    void watch(SocketClient& client, Events& events)
    {
        client.onOpen = [&events] { ++events.opens; };
        client.onClose = [&events](const QString& reason) { events.closes.append(reason); };
        client.onText = [&events](const QString& text) { events.texts.append(text); };
    }
    // Lets late events of a connection arrive, if any were going to.
    static void settle() { QTest::qWait(150); }

    // Made anew for each test and data row, so the request log, the faults and the recorded close
    // codes start out empty.
    std::unique_ptr<SyncTestServer> m_server;
};

// If the server can't start, the QVERIFY fails here and Qt Test doesn't run the test function
// itself.
void TestSocketClient::init()
{
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    m_server->addToken(token);
}

void TestSocketClient::cleanup() { m_server.reset(); }

// The codes are sent by the server. 1009 is also the standard code for a message that is too big,
// so that row shows it gets the same "closed (1009)" form when it comes from the other side.
void TestSocketClient::serverCloseIsReportedOnce_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("normal") << 1000;
    QTest::newRow("going away") << 1001;
    QTest::newRow("policy") << 1008;
    QTest::newRow("too much data from the server") << 1009;
}

void TestSocketClient::serverCloseIsReportedOnce()
{
    QFETCH(int, code);
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.opens, 1);
    m_server->closeSockets(code);
    QTRY_COMPARE(events.closes.size(), 1);
    settle();
    // The whole list is compared after settling, so a second report or a different text fails.
    // Code 1000 must give exactly one entry, "closed (1000)".
    QCOMPARE(events.closes, QStringList{QStringLiteral("closed (%1)").arg(code)});
    QVERIFY(!client.isConnected());
}

void TestSocketClient::droppedConnectionIsReportedOnce()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.opens, 1);
    // The connection ends without a close code, so the reason must be some other text than the
    // "closed (" form. Its wording isn't fixed here, just that it isn't empty.
    m_server->dropSockets();
    QTRY_COMPARE(events.closes.size(), 1);
    settle();
    QCOMPARE(events.closes.size(), 1);
    QVERIFY(!events.closes.first().isEmpty());
    QVERIFY(!events.closes.first().startsWith(QLatin1String("closed (")));
}

void TestSocketClient::closeIsSilent()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.opens, 1);
    // The spy has to exist before close(), or the server's signal could be missed.
    QSignalSpy serverSide(m_server.get(), &SyncTestServer::socketClosed);
    client.close();
    QTRY_COMPARE(serverSide.size(), 1);
    QCOMPARE(m_server->socketCloseCodes(), QList<int>{1001}); // going away
    settle();
    QCOMPARE(events.closes, QStringList());
    // Sending after close() must neither reach the server nor be reported as an error.
    client.send(QStringLiteral("{\"type\":\"ping\"}"));
    settle();
    QCOMPARE(m_server->socketMessages(), QStringList());
}

void TestSocketClient::secondConnectReplacesTheFirst()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request(QStringLiteral("First")));
    // Called before the event loop has run, so the first connection is still opening. Replacing it
    // must give no onClose and no onOpen for it.
    client.connect(request(QStringLiteral("Second")));
    QTRY_COMPARE(events.opens, 1);
    QTRY_COMPARE(m_server->socketCount(), 1);
    settle();
    QCOMPARE(events.opens, 1);
    QCOMPARE(events.closes, QStringList());
    // The live connection is the second one: the server sees its device.
    client.send(QStringLiteral("{\"type\":\"ping\"}"));
    QTRY_VERIFY(events.texts.contains(QStringLiteral("{\"type\":\"pong\"}")));
    // The first handshake may or may not have reached the server before it was replaced. That is
    // why the last request is checked and not how many there are.
    const auto handshakes = m_server->requests("GET", QStringLiteral("/v1/ws"));
    QVERIFY(!handshakes.isEmpty());
    QCOMPARE(handshakes.last().query.queryItemValue(QStringLiteral("device")), QStringLiteral("Second"));
}

void TestSocketClient::binaryMessagesArriveAsText()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.opens, 1);
    // Drops what came with the opening, such as the presence message, so that the indexes below
    // count from the binary messages.
    events.texts.clear();
    m_server->sendBinary(QStringLiteral("grüße").toUtf8());
    // 0xFF and 0xFE can't occur in UTF-8. Such bytes must turn into replacement characters and
    // leave the connection open.
    m_server->sendBinary(QByteArray("ok\xff\xfe", 4));
    QTRY_COMPARE(events.texts.size(), 2);
    QCOMPARE(events.texts[0], QStringLiteral("grüße"));
    QVERIFY(events.texts[1].startsWith(QLatin1String("ok")));
    QVERIFY(events.texts[1].contains(QChar::ReplacementCharacter));
    QCOMPARE(events.closes, QStringList());
}

void TestSocketClient::messageOverTheCapCloses()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.opens, 1);
    events.texts.clear();
    // The cap is inclusive: exactly maxMessageBytes arrives, one more closes the connection. An
    // "a" is one byte in UTF-8, so characters and bytes agree.
    m_server->sendText(QString(int(SocketClient::maxMessageBytes), u'a'));
    QTRY_COMPARE(events.texts.size(), 1);
    m_server->sendText(QString(int(SocketClient::maxMessageBytes) + 1, u'a'));
    QTRY_COMPARE(events.closes.size(), 1);
    settle();
    QCOMPARE(events.texts.size(), 1);
    QCOMPARE(events.closes.size(), 1);
    QVERIFY(!events.closes.first().isEmpty());
}

// A status of 0 means that no fault is set, so the server's own token check does the refusing.
void TestSocketClient::refusedHandshakeClosesWithoutOpen_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("unknownToken");
    QTest::newRow("server answers 401") << 401 << false;
    QTest::newRow("server answers 503") << 503 << false;
    QTest::newRow("token the server doesn't know") << 0 << true;
}

void TestSocketClient::refusedHandshakeClosesWithoutOpen()
{
    QFETCH(int, status);
    QFETCH(bool, unknownToken);
    if (status)
        m_server->addFault("GET", "/v1/ws", SyncTestServer::Fault{.status = status});
    SocketClient client;
    Events events;
    watch(client, events);
    if (unknownToken)
        client.connect(SyncAPI(m_server->url(), QStringLiteral("wrong"), std::nullopt, nullptr, 1).webSocketRequest());
    else
        client.connect(request());
    // A refusal is reported through onClose alone, since onOpen never came.
    QTRY_COMPARE(events.closes.size(), 1);
    settle();
    QCOMPARE(events.opens, 0);
    QCOMPARE(events.closes.size(), 1);
    QVERIFY(!events.closes.first().isEmpty());
}

void TestSocketClient::handshakeTimeout()
{
    m_server->addFault("GET", "/v1/ws", SyncTestServer::Fault{.hang = true});
    SocketClient client;
    // Far below the five seconds that QTRY_COMPARE waits by default, so it is this limit that ends
    // the hanging handshake.
    client.setHandshakeTimeout(0.2);
    Events events;
    watch(client, events);
    client.connect(request());
    QTRY_COMPARE(events.closes.size(), 1);
    QCOMPARE(events.closes.first(), QStringLiteral("The request timed out."));
    QCOMPARE(events.opens, 0);
}

void TestSocketClient::sendWithoutConnectionDoesNothing()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.send(QStringLiteral("{\"type\":\"ping\"}"));
    // Closing a client that was never connected must report nothing, and the sends around it must
    // not start a connection.
    client.close();
    client.send(QStringLiteral("{\"type\":\"ping\"}"));
    settle();
    QCOMPARE(events.opens, 0);
    QCOMPARE(events.closes, QStringList());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestSocketClient::liveChannelWithTheServer()
{
    SocketClient client;
    Events events;
    watch(client, events);
    client.connect(request());
    // A ping sent while opening goes out once the connection is open.
    client.send(QStringLiteral("{\"type\":\"ping\"}"));
    QTRY_COMPARE(events.opens, 1);
    QTRY_COMPARE(m_server->socketMessages(), QStringList{QStringLiteral("{\"type\":\"ping\"}")});

    // value(0) gives an empty request when the log is empty, so a missing handshake fails the
    // comparison instead of reading out of range.
    const auto handshake = m_server->requests("GET", QStringLiteral("/v1/ws")).value(0);
    QCOMPARE(handshake.header("Authorization"), std::optional<QByteArray>("Bearer " + token.toUtf8()));
    QCOMPARE(handshake.header("X-Pemzo-Device"), std::optional<QByteArray>("Mac"));

    // Presence on open, naming this device as the current one.
    const QLatin1String presence("presence");
    QTRY_VERIFY(events.first(presence));
    const QList<Device> devices = events.first(presence)->devices.value_or(QList<Device>());
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().name, QStringLiteral("Mac"));
    QCOMPARE(devices.first().current, std::optional<bool>(true));
    QVERIFY(devices.first().online);

    // A clip from the phone arrives live, with the largest sequence number there may be.
    m_server->setNextSequence(token, maxSequence);
    events.texts.clear();
    const QByteArray key = ClipCrypto::randomKey();
    test::TestPhone phone(m_server->url(), token, key);
    QCOMPARE(phone.sendText(QStringLiteral("live")), maxSequence);
    const QLatin1String clipType("clip");
    QTRY_VERIFY(events.first(clipType));
    // Dereferencing is fine after QTRY_VERIFY, which returns from the test when no clip message
    // has arrived.
    const RemoteClip clip = *events.first(clipType)->clip;
    QCOMPARE(clip.seq, maxSequence);
    QCOMPARE(test::TestPhone::open(clip, key)->text, std::optional<QString>(QStringLiteral("live")));

    // A deletion elsewhere is broadcast too.
    events.texts.clear();
    SyncAPI other(m_server->url(), token, QStringLiteral("Other"), nullptr, 1);
    test::runTask(other.deleteClip(clip.id));
    // The full text is compared, so key order and spacing matter, not just the id.
    QTRY_VERIFY(events.texts.contains(QStringLiteral("{\"id\":\"%1\",\"type\":\"delete\"}").arg(clip.id)));
    QCOMPARE(events.closes, QStringList());
}

// The client needs an event loop but no GUI. The .moc file must be included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSocketClient)
#include "TestSocketClient.moc"
