#pragma once

#include "Support/HttpWire.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace pemzo::test {

// A stand-in for a chat-completions service on 127.0.0.1: POST and HEAD on
// any path ending in "/chat/completions", GET on any path ending in
// "/models". Every request is logged with its method, path, headers and body,
// and whether the client closed the connection before the reply ended.
// Replies are scripted per request, in order; without a script a chat request
// gets a completion of the default answer, as server-sent events when its
// body asks for a stream. HTTP/1.1, one request per connection.
//
//     ChatTestServer server;
//     QVERIFY(server.start());
//     server.enqueue(ChatTestServer::Reply::error(429, "Slow down"));
//     server.enqueue({.body = ChatTestServer::completionBody("Hi"), .delay = 1});
//     ... a client posts to server.chatUrl() ...
//     QTRY_VERIFY(server.requests().value(0).clientClosed);
class ChatTestServer : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ChatTestServer)
public:
    using Headers = HttpWire::Headers;

    enum class Route { chat, warm, models, other };

    struct Request {
        QByteArray method;
        QString path;
        Headers headers;
        QByteArray body;
        // The client went before the reply ended (an abort, a time-out).
        bool clientClosed = false;

        Route route() const { return routeOf(method, path); }
        // The first value of a header, by case-insensitive name.
        std::optional<QByteArray> header(const QByteArray& name) const;
        // The body as a JSON object; empty when it is not one.
        QJsonObject json() const;
    };

    // One chunk of a chunked reply, written after its delay in seconds.
    struct Chunk {
        QByteArray data;
        double delay = 0;
    };

    // What happens once the body or the chunks are written; endless goes
    // on with the reply's fill, a chunk at a time as the client reads it,
    // until the client goes.
    enum class Ending { complete, close, stall, endless };

    // Every member has an initializer, so a designated list may name only some.
    struct Reply {
        int status = 200;
        Headers headers{};
        QByteArray body{};
        // When any: a chunked reply ("text/event-stream" unless a header says
        // otherwise) instead of the body.
        QList<Chunk> chunks{};
        double delay = 0;        // seconds before the status line
        bool hang = false;       // never answers; the connection stays open
        bool drop = false;       // closes without an answer
        qsizetype cutAfter = -1; // writes only this many bytes of the body, then closes
        Ending ending = Ending::complete;
        QByteArray fill{}; // what an endless ending repeats

        static Reply completion(const QString& content, const QString& finishReason = QStringLiteral("stop"));
        // The service's error form, {"error": {"message", "code"}}; no body
        // without a message.
        static Reply error(int status, const QString& message = {}, const QString& code = {});
        // The texts as content deltas, then a stop and "[DONE]", each chunk
        // after the delay.
        static Reply stream(const QStringList& deltas, double delayEach = 0);
    };

    explicit ChatTestServer(QObject* parent = nullptr);
    ~ChatTestServer() override;

    // Listens on 127.0.0.1 (port 0 picks a free one).
    [[nodiscard]] bool start(quint16 port = 0);
    // Closes the listening socket: new connections are refused.
    void stop();
    quint16 port() const;
    // http://127.0.0.1:<port>
    QUrl url() const;
    // url() + prefix + "/chat/completions".
    QUrl chatUrl(const QString& prefix = QStringLiteral("/openai/v1")) const;

    // The next `times` requests of the route get the reply, after those
    // scripted before it.
    void enqueue(Route route, const Reply& reply, int times = 1);
    void enqueue(const Reply& reply) { enqueue(Route::chat, reply); }
    void clearScript();
    // The content of unscripted chat answers ("Hello." at first).
    void setDefaultAnswer(const QString& content) { m_defaultAnswer = content; }
    // Asked for each request no script answers; none leaves it to the routes.
    void setResponder(std::function<std::optional<Reply>(const Request&)> responder)
    {
        m_responder = std::move(responder);
    }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(Route route) const;
    void clearRequests() { m_requests.clear(); }

    static Route routeOf(const QByteArray& method, const QString& path);

    static QByteArray completionBody(const QString& content, const QString& finishReason = QStringLiteral("stop"));
    static QByteArray errorBody(const QString& message, const QString& code = {});
    // "data: <data>" and a blank line.
    static QByteArray event(const QByteArray& data);
    // A streamed chunk: a content delta (none: an empty delta) with its
    // finish reason (none: null).
    static QByteArray deltaEvent(const std::optional<QString>& content,
                                 const std::optional<QString>& finishReason = std::nullopt);
    static QByteArray doneEvent();

Q_SIGNALS:
    void requestLogged(int index);
    void clientClosed(int index);

private:
    struct Connection {
        QByteArray received;
        int request = -1;      // index in the log once read
        bool serverEnded = false;
    };
    struct Scripted {
        Route route;
        Reply reply;
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, int index);
    Reply replyFor(const Request& request);
    void write(QTcpSocket* socket, const Request& request, const Reply& reply);
    void writeChunks(QTcpSocket* socket, QList<Chunk> chunks, Ending ending, const QByteArray& fill);
    void writeForEver(QTcpSocket* socket, const QByteArray& fill);
    void end(QTcpSocket* socket);
    void noteClose(QTcpSocket* socket);

    QTcpServer* m_tcp;
    QList<Scripted> m_script;
    QList<Request> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
    QList<QPointer<QTcpSocket>> m_sockets;
    QString m_defaultAnswer = QStringLiteral("Hello.");
    std::function<std::optional<Reply>(const Request&)> m_responder;
};

} // namespace pemzo::test
