/*
 * Plays a scripted chat-completions service over loopback HTTP, so a client can be tested against
 * slow, broken or endless answers. accept() gives a socket its Connection entry, readFrom()
 * collects bytes until one whole request is there and logs it, and dispatch() picks a reply with
 * replyFor() and hands it to write(), at once or after a delay. The work runs on signals and
 * timers, so the event loop must be running. The serverEnded flag, set before the server closes,
 * lets noteClose() tell a client's early close from the server's own.
 */
#include "Support/ChatTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace pemzo::test {

namespace {

// Fractions of a millisecond are cut off: 0.25 becomes 250 ms, 0.0004 becomes 0.
std::chrono::milliseconds millis(double seconds) { return std::chrono::milliseconds(qint64(seconds * 1000)); }

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The size goes out in hexadecimal, so 26 bytes of data start with "1a". Empty data would give
// "0\r\n\r\n", the mark that ends a chunked body, so a chunk in mid-answer needs at least one
// byte.
QByteArray chunkFrame(const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

// A streamed answer of the text, a word a chunk.
QList<ChatTestServer::Chunk> streamedAnswer(const QString& text)
{
    QList<ChatTestServer::Chunk> chunks;
    const QStringList words = text.split(u' ');
    // The space goes in front of later words, so the joined deltas give the text back exactly: "Hi
    // there you" is sent as "Hi", " there" and " you".
    for (qsizetype i = 0; i < words.size(); ++i)
        chunks.append({ChatTestServer::deltaEvent(i == 0 ? words[i] : u' ' + words[i])});
    chunks.append({ChatTestServer::deltaEvent(std::nullopt, QStringLiteral("stop"))});
    chunks.append({ChatTestServer::doneEvent()});
    return chunks;
}

} // namespace

// Request

std::optional<QByteArray> ChatTestServer::Request::header(const QByteArray& name) const
{
    return HttpWire::header(headers, name);
}

QJsonObject ChatTestServer::Request::json() const { return QJsonDocument::fromJson(body).object(); }

// Reply

ChatTestServer::Reply ChatTestServer::Reply::completion(const QString& content, const QString& finishReason)
{
    Reply reply;
    reply.body = completionBody(content, finishReason);
    return reply;
}

ChatTestServer::Reply ChatTestServer::Reply::error(int status, const QString& message, const QString& code)
{
    Reply reply;
    reply.status = status;
    if (!message.isEmpty() || !code.isEmpty())
        reply.body = errorBody(message, code);
    return reply;
}

ChatTestServer::Reply ChatTestServer::Reply::stream(const QStringList& deltas, double delayEach)
{
    Reply reply;
    for (const QString& delta : deltas)
        reply.chunks.append({deltaEvent(delta), delayEach});
    reply.chunks.append({deltaEvent(std::nullopt, QStringLiteral("stop")), delayEach});
    reply.chunks.append({doneEvent(), delayEach});
    return reply;
}

// Bodies

QByteArray ChatTestServer::completionBody(const QString& content, const QString& finishReason)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    const QJsonObject choice{
        {QStringLiteral("index"), 0}, {QStringLiteral("message"), message}, {QStringLiteral("finish_reason"), finishReason}};
    return compact({{QStringLiteral("object"), QStringLiteral("chat.completion")},
                    {QStringLiteral("choices"), QJsonArray{choice}}});
}

QByteArray ChatTestServer::errorBody(const QString& message, const QString& code)
{
    QJsonObject error{{QStringLiteral("message"), message}, {QStringLiteral("type"), QStringLiteral("invalid_request_error")}};
    if (!code.isEmpty())
        error.insert(QStringLiteral("code"), code);
    return compact({{QStringLiteral("error"), error}});
}

QByteArray ChatTestServer::event(const QByteArray& data) { return "data: " + data + "\n\n"; }

QByteArray ChatTestServer::deltaEvent(const std::optional<QString>& content, const std::optional<QString>& finishReason)
{
    QJsonObject delta;
    if (content)
        delta.insert(QStringLiteral("content"), *content);
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("delta"), delta},
                             {QStringLiteral("finish_reason"), finishReason ? QJsonValue(*finishReason) : QJsonValue()}};
    return event(compact({{QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                          {QStringLiteral("choices"), QJsonArray{choice}}}));
}

QByteArray ChatTestServer::doneEvent() { return event("[DONE]"); }

// Server

ChatTestServer::ChatTestServer(QObject* parent) : QObject(parent), m_tcp(new QTcpServer(this))
{
    connect(m_tcp, &QTcpServer::newConnection, this, &ChatTestServer::accept);
}

ChatTestServer::~ChatTestServer()
{
    // Aborting a connected socket emits disconnected at once; cutting its connections to this
    // object first keeps noteClose() and the removal from running, and clientClosed from being
    // emitted, while the server is being destroyed. Sockets deleted earlier are null here.
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
        }
    }
}

bool ChatTestServer::start(quint16 port) { return m_tcp->listen(QHostAddress::LocalHost, port); }

void ChatTestServer::stop() { m_tcp->close(); }

quint16 ChatTestServer::port() const { return m_tcp->serverPort(); }

QUrl ChatTestServer::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }

QUrl ChatTestServer::chatUrl(const QString& prefix) const
{
    QUrl address = url();
    address.setPath(prefix + QStringLiteral("/chat/completions"));
    return address;
}

void ChatTestServer::enqueue(Route route, const Reply& reply, int times)
{
    for (int i = 0; i < times; ++i)
        m_script.append({route, reply});
}

void ChatTestServer::clearScript() { m_script.clear(); }

QList<ChatTestServer::Request> ChatTestServer::requests(Route route) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.route() == route)
            matching.append(request);
    }
    return matching;
}

ChatTestServer::Route ChatTestServer::routeOf(const QByteArray& method, const QString& path)
{
    if (path.endsWith(QLatin1String("/chat/completions"))) {
        if (method == "POST")
            return Route::chat;
        if (method == "HEAD")
            return Route::warm;
    }
    if (method == "GET" && path.endsWith(QLatin1String("/models")))
        return Route::models;
    return Route::other;
}

void ChatTestServer::accept()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // noteClose() looks up the entry, so it must run before the removal. The socket is
            // deleted later because this runs inside its own signal.
            noteClose(socket);
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void ChatTestServer::noteClose(QTcpSocket* socket)
{
    const auto found = m_connections.constFind(socket);
    // A close counts as the client's when a whole request was logged and the server had not ended
    // the connection. With a hanging or stalled reply serverEnded stays false, so a client's
    // time-out is noted here.
    if (found == m_connections.constEnd() || found->serverEnded || found->request < 0)
        return;
    m_requests[found->request].clientClosed = true;
    Q_EMIT clientClosed(found->request);
}

void ChatTestServer::readFrom(QTcpSocket* socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection& connection = *found;
    connection.received += socket->readAll();
    if (connection.request >= 0)
        return; // one request per connection; anything after it is ignored
    HttpWire::Head head;
    const HttpWire::Parse parsed = HttpWire::parseHead(connection.received, head);
    if (parsed == HttpWire::Parse::malformed) {
        // abort() emits disconnected at once, which removes this entry from m_connections, so
        // connection must not be used after it.
        connection.serverEnded = true;
        socket->abort();
        return;
    }
    // A request can arrive in pieces. With a head of 200 bytes and a content length of 50, nothing
    // is logged until 250 bytes are in; the next readyRead parses again from the start.
    if (parsed == HttpWire::Parse::incomplete || connection.received.size() < head.headBytes + head.contentLength)
        return;
    Request request;
    request.method = head.method;
    // Parsing the target as a URL takes off the query and decodes percent escapes, so
    // "/v1/models?limit=5" is logged as "/v1/models" and routeOf() can compare its end.
    request.path = QUrl(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(head.target)).path(QUrl::FullyDecoded);
    request.headers = head.headers;
    request.body = connection.received.mid(head.headBytes, head.contentLength);
    connection.request = int(m_requests.size());
    m_requests.append(request);
    // The signal goes out before the reply is chosen, so a directly connected slot can still
    // enqueue the answer to this very request.
    Q_EMIT requestLogged(connection.request);
    dispatch(socket, connection.request);
}

ChatTestServer::Reply ChatTestServer::replyFor(const Request& request)
{
    const Route route = request.route();
    // The oldest entry of the same route is taken and used up; entries of other routes stay where
    // they are. With a models reply scripted before a chat reply, a chat request takes the second
    // one.
    for (qsizetype i = 0; i < m_script.size(); ++i) {
        if (m_script[i].route == route)
            return m_script.takeAt(i).reply;
    }
    if (m_responder) {
        if (std::optional<Reply> answered = m_responder(request))
            return *answered;
    }
    switch (route) {
    case Route::chat: {
        if (request.json().value(QLatin1String("stream")).toBool()) {
            Reply reply;
            reply.chunks = streamedAnswer(m_defaultAnswer);
            return reply;
        }
        return Reply::completion(m_defaultAnswer);
    }
    case Route::warm: return Reply();
    case Route::models: {
        const QJsonObject model{{QStringLiteral("id"), QStringLiteral("openai/gpt-oss-120b")},
                                {QStringLiteral("object"), QStringLiteral("model")}};
        Reply reply;
        reply.body = compact({{QStringLiteral("object"), QStringLiteral("list")},
                              {QStringLiteral("data"), QJsonArray{model}}});
        return reply;
    }
    case Route::other: break;
    }
    return Reply::error(404, QStringLiteral("Unknown request URL: ") + request.path);
}

void ChatTestServer::dispatch(QTcpSocket* socket, int index)
{
    // Copies, since a delayed reply outlives this call and the log may grow or be cleared
    // meanwhile.
    const Request request = m_requests[index];
    const Reply reply = replyFor(request);
    const QPointer<QTcpSocket> guard(socket);
    auto proceed = [this, guard, request, reply] {
        // The client may have gone during the delay. The guard turns null once the socket is
        // deleted; the lookup covers the time between its disconnection and that deletion.
        if (!guard || !m_connections.contains(guard))
            return;
        if (reply.hang)
            return;
        if (reply.drop) {
            end(guard);
            return;
        }
        write(guard, request, reply);
    };
    if (reply.delay > 0)
        QTimer::singleShot(millis(reply.delay), this, proceed);
    else
        proceed();
}

void ChatTestServer::write(QTcpSocket* socket, const Request& request, const Reply& reply)
{
    Headers headers = reply.headers;
    // An endless reply has no known length, so it is chunked even with an empty list of chunks.
    const bool chunked = !reply.chunks.isEmpty() || reply.ending == Ending::endless;
    if (!HttpWire::header(headers, "Content-Type") && (chunked || !reply.body.isEmpty()))
        headers.emplaceBack(QByteArrayLiteral("Content-Type"), QByteArray(chunked ? "text/event-stream" : "application/json"));
    if (chunked)
        headers.emplaceBack(QByteArrayLiteral("Transfer-Encoding"), "chunked");
    else
        headers.emplaceBack(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    headers.emplaceBack(QByteArrayLiteral("Connection"), "close");
    socket->write(HttpWire::statusHead(reply.status, headers));
    // An answer to HEAD carries no body, though the headers above still describe the one the reply
    // holds.
    if (request.method == "HEAD") {
        end(socket);
        return;
    }
    if (chunked) {
        writeChunks(socket, reply.chunks, reply.ending, reply.fill);
        return;
    }
    // Content-Length already named the whole body, so the client sees it break off: a body of 10
    // bytes with cutAfter 4 announces 10 and sends 4. With 0 the head goes out alone.
    if (reply.cutAfter >= 0) {
        socket->write(reply.body.left(reply.cutAfter));
        end(socket);
        return;
    }
    socket->write(reply.body);
    if (reply.ending != Ending::stall)
        end(socket);
}

void ChatTestServer::writeChunks(QTcpSocket* socket, QList<Chunk> chunks, Ending ending, const QByteArray& fill)
{
    if (chunks.isEmpty() && ending == Ending::endless) {
        writeForEver(socket, fill);
        return;
    }
    if (chunks.isEmpty()) {
        // complete sends the closing zero-size chunk; close leaves it out, so the client sees an
        // unfinished body; stall sends nothing more and keeps the connection open.
        if (ending == Ending::complete)
            socket->write("0\r\n\r\n");
        if (ending != Ending::stall)
            end(socket);
        return;
    }
    const Chunk next = chunks.takeFirst();
    const QPointer<QTcpSocket> guard(socket);
    auto send = [this, guard, next, chunks, ending, fill] {
        if (!guard || !m_connections.contains(guard))
            return;
        guard->write(chunkFrame(next.data));
        writeChunks(guard, chunks, ending, fill);
    };
    if (next.delay > 0)
        QTimer::singleShot(millis(next.delay), this, send);
    else
        send();
}

void ChatTestServer::writeForEver(QTcpSocket* socket, const QByteArray& fill)
{
    // One fill a millisecond at most, as a fast link brings it (64 KiB is
    // 64 MB/s), and never more than a little waiting in the socket. Qt reads
    // the answer of a POST as fast as it comes whatever the reader takes,
    // so a loopback flood would measure Qt's buffers, not the client's.
    constexpr qint64 ahead = 256 * 1024;
    const QByteArray frame = chunkFrame(fill);
    const QPointer<QTcpSocket> guard(socket);
    // The timer belongs to the socket and goes with it.
    auto* pace = new QTimer(socket);
    pace->setInterval(1);
    connect(pace, &QTimer::timeout, socket, [guard, frame] {
        // The limit is checked before a write, so up to one frame more than 256 KiB can wait: with
        // a 64 KiB fill, about 320 KiB.
        if (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < ahead)
            guard->write(frame);
    });
    pace->start();
}

void ChatTestServer::end(QTcpSocket* socket)
{
    const auto found = m_connections.find(socket);
    // Set before disconnectFromHost(), which can emit disconnected at once when nothing is left to
    // write; noteClose() would otherwise blame the client. Unlike abort(), that call lets bytes
    // already written go out first.
    if (found != m_connections.end())
        found->serverEnded = true;
    socket->disconnectFromHost();
}

} // namespace pemzo::test
