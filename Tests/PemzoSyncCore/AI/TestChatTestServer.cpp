#include "Support/ChatTestServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

using pemzo::test::ChatTestServer;
using Reply = ChatTestServer::Reply;
using Route = ChatTestServer::Route;

// The chat stand-in as other stand-ins and clients see it on the wire.
class TestChatTestServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void streamsEventsAsTheyCome();
    void streamsTheDefaultAnswerWhenAsked();
    void streamEndings();
    void routes();

private:
    QNetworkReply* post(const QByteArray& body);

    std::unique_ptr<ChatTestServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
};

void TestChatTestServer::init()
{
    // Qt Test calls this before each test function, so queued replies and logged requests do not
    // carry over. The server has to be listening before a test asks it for a URL.
    m_server = std::make_unique<ChatTestServer>();
    QVERIFY(m_server->start());
    m_session = std::make_unique<QNetworkAccessManager>();
}

void TestChatTestServer::cleanup()
{
    // The session goes first, while the server its connections lead to still exists.
    m_session.reset();
    m_server.reset();
}

QNetworkReply* TestChatTestServer::post(const QByteArray& body)
{
    QNetworkRequest request(m_server->chatUrl(QStringLiteral("/v1")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_session->post(request, body);
    // A reply starts out as a child of its manager. Moving it to the test object lets it outlive
    // the session's reset in cleanup().
    reply->setParent(this);
    return reply;
}

void TestChatTestServer::streamsEventsAsTheyCome()
{
    // Two pieces make four events: "Hel", "lo", the stop chunk and [DONE]. With 0.15 seconds for
    // each that is about 600 ms, while three pauses would give 450 ms and miss the bound of 500
    // below.
    m_server->enqueue(Reply::stream({QStringLiteral("Hel"), QStringLiteral("lo")}, 0.15));
    QNetworkReply* reply = post(R"({"stream":true})");
    QList<QByteArray> arrivals;
    connect(reply, &QNetworkReply::readyRead, this, [&] { arrivals.append(reply->readAll()); });
    QElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY(reply->isFinished());

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(elapsed.elapsed() >= 500);
    QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/event-stream"));
    QVERIFY(arrivals.size() > 1); // chunk by chunk, not all at the end
    QCOMPARE(arrivals.join(),
             "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"},\"finish_reason\":null,\"index\":0}],"
             "\"object\":\"chat.completion.chunk\"}\n\n"
             "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":null,\"index\":0}],"
             "\"object\":\"chat.completion.chunk\"}\n\n"
             "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\",\"index\":0}],"
             "\"object\":\"chat.completion.chunk\"}\n\n"
             "data: [DONE]\n\n");
}

void TestChatTestServer::streamsTheDefaultAnswerWhenAsked()
{
    // Nothing is queued here, so both requests get the default answer and the "stream" member of
    // the body decides its form. The space travels with the second piece, so the joined pieces
    // give back the text.
    m_server->setDefaultAnswer(QStringLiteral("Two words"));
    QNetworkReply* streamed = post(R"({"stream":true,"model":"m"})");
    QNetworkReply* whole = post(R"({"model":"m"})");
    QTRY_VERIFY(streamed->isFinished() && whole->isFinished());

    const QByteArray events = streamed->readAll();
    QVERIFY(events.contains("\"content\":\"Two\""));
    QVERIFY(events.contains("\"content\":\" words\""));
    QVERIFY(events.endsWith("data: [DONE]\n\n"));
    QCOMPARE(whole->readAll(), ChatTestServer::completionBody(QStringLiteral("Two words")));
    QCOMPARE(m_server->requests(Route::chat).size(), 2);
}

void TestChatTestServer::streamEndings()
{
    Reply cut = Reply::stream({QStringLiteral("Hi")});
    cut.ending = ChatTestServer::Ending::close;
    m_server->enqueue(cut);
    // The body does not ask for a stream, yet a queued stream reply goes out as one.
    QNetworkReply* closed = post("{}");
    QTRY_VERIFY(closed->isFinished());
    // The events go out whole but the body's last chunk never comes: Qt reports
    // the closed connection, or, when the close arrives with the last event,
    // nothing at all.
    QVERIFY2(closed->error() == QNetworkReply::RemoteHostClosedError || closed->error() == QNetworkReply::NoError,
             qPrintable(closed->errorString()));
    QVERIFY(closed->readAll().contains("\"content\":\"Hi\""));
    QVERIFY(!m_server->requests().first().clientClosed); // the server closed it

    Reply stalled = Reply::stream({QStringLiteral("Hi")});
    stalled.ending = ChatTestServer::Ending::stall;
    m_server->enqueue(stalled);
    QNetworkReply* open = post("{}");
    // The spy is in place before the abort that should trigger the signal. Its argument is the
    // index of the request, 1 for the second one.
    QSignalSpy closes(m_server.get(), &ChatTestServer::clientClosed);
    QTRY_VERIFY(open->bytesAvailable() > 0);
    // Time in which a stream that wrongly ended would show up as finished.
    QTest::qWait(200);
    QVERIFY(!open->isFinished());
    open->abort();
    QTRY_COMPARE(closes.size(), 1);
    QCOMPARE(closes.first().first().toInt(), 1);
    QVERIFY(m_server->requests()[1].clientClosed);
}

void TestChatTestServer::routes()
{
    // A queued reply serves one request: the first GET takes the 401 and the second falls back to
    // the normal list.
    m_server->enqueue(Route::models, Reply::error(401, QStringLiteral("Invalid API Key")));
    QNetworkRequest models(m_server->url().resolved(QUrl(QStringLiteral("/openai/v1/models"))));
    QNetworkReply* refused = m_session->get(models);
    QNetworkReply* listed = m_session->get(models);
    // The same URL counts as warm for HEAD and as other, with a 404, for GET.
    QNetworkReply* head = m_session->head(QNetworkRequest(m_server->chatUrl()));
    QNetworkReply* unknown = m_session->get(QNetworkRequest(m_server->chatUrl()));
    for (QNetworkReply* reply : {refused, listed, head, unknown})
        reply->setParent(this);
    QTRY_VERIFY(refused->isFinished() && listed->isFinished() && head->isFinished() && unknown->isFinished());

    // Gives 0 when no response came, so a failed connection cannot pass for a status.
    auto status = [](QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    QCOMPARE(status(refused), 401);
    QCOMPARE(QJsonDocument::fromJson(refused->readAll())["error"]["message"].toString(), QStringLiteral("Invalid API Key"));
    QCOMPARE(status(listed), 200);
    QVERIFY(QJsonDocument::fromJson(listed->readAll())["data"].isArray());
    QCOMPARE(status(head), 200);
    QCOMPARE(status(unknown), 404);
    QCOMPARE(m_server->requests(Route::models).size(), 2);
    QCOMPARE(m_server->requests(Route::warm).size(), 1);
    QCOMPARE(m_server->requests(Route::other).size(), 1);
}

QTEST_GUILESS_MAIN(TestChatTestServer)
#include "TestChatTestServer.moc"
