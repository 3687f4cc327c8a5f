// The live connection: pings, reconnects with backoff, the offline texts,
// network changes and wake.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/PhoneLink.h"

#include <QTcpServer>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

using Status = SyncEngine::Status;

namespace {

// Runs an engine against a local test server and checks when it pings, reconnects, gives up or
// stays quiet. Two kinds of time are at work: the engine's timers follow the rig's clock, which
// the tests advance by hand, while the socket traffic needs the real event loop. So a test moves
// the clock to fire a timer, then waits with QTRY or qWait for the bytes to travel. A plain
// QCOMPARE right after an advance checks what the timer did by itself, before any answer could
// arrive.
int pings(const SyncTestServer& server)
{
    return int(server.socketMessages().count(QStringLiteral("{\"type\":\"ping\"}")));
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    // Listening without a port number makes the system pick a free one. The probe closes when the
    // function returns, so a connection to that port is refused at once instead of timing out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestSyncEngineLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The token provider is static and outlives a test. One test's provider captures local
    // variables by reference, so it must be gone before the next test or data row runs.
    void cleanup() { SyncAPI::accountToken = nullptr; }

    void pingsEveryTwentySeconds()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.clock.advance(19.9);
        // Gives a ping sent too early time to reach the server; without the wait the count would
        // be 0 either way.
        QTest::qWait(50);
        QCOMPARE(pings(link.server), 0);
        link.rig.clock.advance(0.1);
        QTRY_COMPARE(pings(link.server), 1);
        // The pong must be handled before the clock moves on, or the next advance would run into
        // the deadline of 8 seconds.
        QTRY_VERIFY(!SyncEngineProbe::awaitingPong(*link.rig.engine));
        // The answer came: the deadline passes without a reconnect.
        link.rig.clock.advance(8.5);
        QCOMPARE(link.rig.engine->status(), Status::connected());
        // 20 + 8.5 + 11.5 makes 40 seconds, the time of the second ping.
        link.rig.clock.advance(11.5);
        QTRY_COMPARE(pings(link.server), 2);
        QCOMPARE(link.server.socketCount(), 1);
    }

    void missingPongReconnects()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // Both ticks run before the event loop could carry the answer.
        link.rig.clock.advance(20);
        // 7.9 seconds after the ping is still inside the deadline; the 0.1 below completes the 8.
        link.rig.clock.advance(7.9);
        QCOMPARE(link.rig.engine->status(), Status::connected());
        link.rig.clock.advance(0.1);
        QCOMPARE(link.rig.engine->status(), Status::offline(SyncEngine::reconnectingText));
        // The first retry comes 1 second after the loss, give or take 20 percent, so 1.2 covers
        // the latest case.
        link.rig.clock.advance(1.2);
        QVERIFY(link.waitConnected());
    }

    void twoTicksWithoutAnswerSendOnePing()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.engine->syncNow(); // nothing changes on an open socket but a catch-up
        link.rig.clock.advance(20);
        link.rig.events->screensWoke(); // a probe while the ping is out
        QTRY_COMPARE(pings(link.server), 1);
        // A second ping would need a moment to arrive, so the count is checked again after a
        // pause.
        QTest::qWait(50);
        QCOMPARE(pings(link.server), 1);
    }

    void backoffDoublesUpToSixtySeconds()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        link.link.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        // Each delay is the base spread by 20 percent either way. For base 1 the clock stops at
        // 0.79, still offline, then at 1.21, which must be past the retry. For 60 the stops are
        // 47.99 and 72.01; the second 60 shows that the doubling has ended.
        for (const double base : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
            QTRY_VERIFY(link.rig.engine->status().type == Status::Case::offline);
            link.rig.clock.advance(base * 0.8 - 0.01);
            QVERIFY2(link.rig.engine->status().type == Status::Case::offline, qPrintable(QString::number(base)));
            link.rig.clock.advance(base * 0.4 + 0.02);
            // Checked without waiting: once the event loop runs, the refused connection turns the
            // status back to offline.
            QCOMPARE(link.rig.engine->status(), Status::connecting());
        }
    }

    void unreachableServerIsNamed()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        link.link.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        // The network itself counts as available here, so the text blames the server and not the
        // internet connection.
        QTRY_COMPARE(link.rig.engine->status(), Status::offline(SyncEngine::serverUnreachableText));
    }

    void refusedTokenTexts_data()
    {
        QTest::addColumn<int>("api");
        QTest::addColumn<QString>("text");
        QTest::newRow("link code") << 1 << SyncEngine::tokenRejectedText;
        QTest::newRow("account") << 2 << SyncEngine::signedOutText;
    }

    void refusedTokenTexts()
    {
        QFETCH(int, api);
        QFETCH(QString, text);
        PhoneLink link(SyncEngineRig::EditionKind::publicEdition, api);
        QVERIFY(link.ok);
        if (api >= 2) {
            // Signed out: the account side has no token to give.
            SyncAPI::accountToken = [](bool) -> QCoro::Task<QString> {
                throw SyncAPI::APIError(SyncAPI::APIError::unauthorized);
                // Never reached, but it is what makes the lambda a coroutine. Without it the
                // exception would leave the call itself instead of arriving through the task when
                // that is awaited.
                co_return QString();
            };
        } else {
            link.link.token = QStringLiteral("not-known-here");
        }
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        QTRY_COMPARE(link.rig.engine->status(), Status::offline(text));
        // No reconnect follows a refused token.
        const int requests = int(link.server.requests().size());
        // 300 seconds is well past the longest backoff of 72, so a planned retry would have shown
        // up as a new request.
        link.rig.clock.advance(300);
        QTest::qWait(100);
        QCOMPARE(link.rig.engine->status(), Status::offline(text));
        QCOMPARE(int(link.server.requests().size()), requests);
    }

    void accountTokenFailureOtherThanSignOutRetries()
    {
        PhoneLink link(SyncEngineRig::EditionKind::publicEdition, 2);
        QVERIFY(link.ok);
        int asked = 0;
        bool offline = true;
        SyncAPI::accountToken = [&](bool) -> QCoro::Task<QString> {
            ++asked;
            // A timeout says nothing about the account, so it has to lead to a retry and not to
            // the signed-out state, which ends the attempts.
            if (offline)
                throw SyncAPI::TransportError(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
            co_return PhoneLink::token;
        };
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        QTRY_VERIFY(link.rig.engine->status().type == Status::Case::offline);
        QVERIFY(link.rig.engine->status().reason != SyncEngine::signedOutText);
        offline = false;
        // Past the 1.2 seconds that the first backoff can take at most. The provider works again
        // by then, and the retry must ask it anew: one failed call and one good one give the 2
        // below.
        link.rig.clock.advance(1.3);
        QVERIFY(link.waitConnected());
        QVERIFY(asked >= 2);
    }

    void networkLostAndBack()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.events->networkChanged(false);
        QCOMPARE(link.rig.engine->status(), Status::connected()); // the socket's events decide
        // Only now does the connection really end. As the network was reported lost before, the
        // status names the missing internet.
        link.server.dropSockets();
        QTRY_COMPARE(link.rig.engine->status(), Status::offline(SyncEngine::noInternetText));
        // Several failures grow the backoff; the network coming back connects at once.
        link.rig.events->networkChanged(true);
        // Connecting at once, with no advance of the clock: the returning network skips the
        // backoff.
        QCOMPARE(link.rig.engine->status(), Status::connecting());
        QVERIFY(link.waitConnected());
    }

    void networkBackWhileConnectingLongWaitsStarts()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        // The fault leaves the first socket request hanging, so the engine stays in connecting
        // until something replaces the attempt.
        link.server.addFault("GET", QStringLiteral("/v1/ws"), {0, {}, {}, 0, true});
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        QCOMPARE(link.rig.engine->status(), Status::connecting());
        // At 9 seconds the attempt is still young enough to be left alone, and the server sees one
        // request. At 11 the same event abandons it and starts a second.
        link.rig.clock.advance(9);
        link.rig.events->networkChanged(true);
        QTest::qWait(50);
        QCOMPARE(int(link.server.requests("GET", QStringLiteral("/v1/ws")).size()), 1);
        link.rig.clock.advance(2);
        link.rig.events->networkChanged(true);
        QVERIFY(link.waitConnected());
        QCOMPARE(int(link.server.requests("GET", QStringLiteral("/v1/ws")).size()), 2);
    }

    void wakeConnectsAnew()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        const int sockets = int(link.server.requests("GET", QStringLiteral("/v1/ws")).size());
        link.rig.events->systemWoke();
        // The reconnect comes 1.5 seconds after the wake: at 1.49 the old connection still stands,
        // at 1.51 it is given up even though nothing had failed.
        link.rig.clock.advance(1.49);
        QCOMPARE(link.rig.engine->status(), Status::connected());
        link.rig.clock.advance(0.02);
        QCOMPARE(link.rig.engine->status(), Status::connecting());
        QVERIFY(link.waitConnected());
        QCOMPARE(int(link.server.requests("GET", QStringLiteral("/v1/ws")).size()), sockets + 1);
        // The old socket has to be closed as well, which the server notices a little later.
        QTRY_COMPARE(link.server.socketCount(), 1);
    }

    void pausedOrRefusedIgnoresEvents()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.engine->setPaused(true);
        link.rig.events->systemWoke();
        link.rig.events->networkChanged(false);
        link.rig.events->networkChanged(true);
        link.rig.events->screensWoke();
        // Long enough for any ping, backoff or wake delay to fire, had one of these events started
        // it.
        link.rig.clock.advance(120);
        QCOMPARE(link.rig.engine->status(), Status::paused());
        // The network state is still followed during the pause, lost and then back, so a resume
        // starts from the true value.
        QVERIFY(link.rig.engine->networkAvailable());
        QTRY_COMPARE(link.server.socketCount(), 0);
    }

    void presenceMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no devices") << QStringLiteral("{\"type\":\"presence\"}") << QStringList{};
        // The first entry has this device's own name and no id, and the last is marked current, so
        // both are left out. The second "Mac" has an id and is not current: it is another device
        // that shares the name, and it stays.
        QTest::newRow("own entries left out")
            << QStringLiteral("{\"type\":\"presence\",\"devices\":["
                              "{\"name\":\"Mac\",\"online\":true,\"lastSeen\":1,\"lastClip\":0},"
                              "{\"name\":\"Dodu\",\"online\":true,\"lastSeen\":1,\"lastClip\":0},"
                              "{\"name\":\"Mac\",\"id\":\"d2\",\"online\":true,\"lastSeen\":1,\"lastClip\":0},"
                              "{\"name\":\"Here\",\"id\":\"d3\",\"current\":true,\"online\":true,\"lastSeen\":1,"
                              "\"lastClip\":0}]}")
            << QStringList{"Dodu", "Mac"};
    }

    void presenceMessage()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, names);
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // Hands the text straight to the engine's socket handler, so the result can be checked
        // without waiting for the server.
        SyncEngineProbe::socketText(*link.rig.engine, message);
        QStringList got;
        for (const Device& device : link.rig.engine->devices())
            got.append(device.name);
        QCOMPARE(got, names);
        // Any presence message proves that the server supports it, even the one without a device
        // list.
        QVERIFY(link.rig.engine->presenceSupported());
    }
};

QTEST_MAIN(TestSyncEngineLive)
#include "TestSyncEngineLive.moc"
