/*
 * Plays the sync service on the loopback address, with its state in memory, so a client can be
 * tested over real sockets. A connection goes from accept() to readFrom(), which collects one
 * request, and on to dispatch(), which logs it and applies a scripted fault if one matches.
 * Otherwise route() answers it, or handOverWebSocket() passes the connection to the WebSocket
 * server. Clips, blobs, devices and backups belong to a link, and a bearer token picks the link.
 * Changes to clips and sockets are announced to the open sockets of the same link.
 */
#include "Support/SyncTestServer.h"

#include "PemzoSyncCore/Cloud/PKCE.h"
#include "PemzoSyncCore/Sync/WireJson.h"
#include "Support/HttpWire.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace pemzo::test {

namespace {

constexpr qint64 chunkBytes = 256 * 1024; // of a streamed answer

QByteArray jsonBody(const WireJson& json) { return json.serialize(); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

std::optional<QByteArray> SyncTestServer::Request::header(const QByteArray& name) const
{
    return HttpWire::header(headers, name);
}

// The TCP server does the listening, in start(). The WebSocket server gets its connections through
// handleConnection(), so HTTP and WebSocket share one port.
SyncTestServer::SyncTestServer(QObject* parent)
    : QObject(parent),
      m_tcp(new QTcpServer(this)),
      m_ws(new QWebSocketServer(QStringLiteral("pemzo-test-server"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_tcp, &QTcpServer::newConnection, this, &SyncTestServer::accept);
    connect(m_ws, &QWebSocketServer::newConnection, this, &SyncTestServer::webSocketConnected);
}

SyncTestServer::~SyncTestServer()
{
    // keys() is a copy, so the loop doesn't depend on the map. The signals are cut first, or
    // abort() could run the disconnected handler, which changes m_sockets and sends presence from
    // a server that is going away.
    for (QWebSocket* socket : m_sockets.keys()) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    for (const auto& socket : std::as_const(m_hanging)) {
        if (socket)
            socket->abort();
    }
}

bool SyncTestServer::start(quint16 port)
{
    // Port 0 lets the system choose a free one; port() and url() then tell which.
    return m_tcp->listen(QHostAddress::LocalHost, port);
}

quint16 SyncTestServer::port() const { return m_tcp->serverPort(); }

QUrl SyncTestServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void SyncTestServer::addToken(const QString& token, const QString& link, std::optional<qint64> expiresAt)
{
    // A token without a link name gets a link of its own, and tokens given the same name share
    // one. The expiry is in milliseconds since the epoch, as route() compares it with nowMs().
    const QString name = link.isEmpty() ? token : link;
    m_tokens.insert(token, name);
    if (expiresAt)
        m_expiries.insert(token, *expiresAt);
    linkNamed(name);
}

void SyncTestServer::addAccount(const QString& idToken, const QString& userId, const std::optional<QString>& email)
{
    // The user id doubles as the link's name. That is how issue() ties its tokens to the account
    // and how routeAccount() finds the account again from a link.
    m_identities.insert(idToken, userId);
    m_accounts[userId].email = email;
    linkNamed(userId);
}

std::optional<QString> SyncTestServer::accountKeyId(const QString& userId) const
{
    // value() gives a default for an unknown user, so asking adds no account, while
    // setAccountKeyId() does add one.
    return m_accounts.value(userId).keyId;
}

void SyncTestServer::setAccountKeyId(const QString& userId, const std::optional<QString>& keyId)
{
    m_accounts[userId].keyId = keyId;
}

QString SyncTestServer::linkOf(const QString& token) const { return m_tokens.value(token); }

void SyncTestServer::addFault(const QByteArray& method, const QString& pathPattern, const Fault& fault, int times)
{
    // The pattern has to match the whole decoded path: "/v2/clips" leaves "/v2/clips/abc" alone.
    // takeFault() tries the faults in the order they were added.
    m_faults.append({method, QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)), fault, times});
}

void SyncTestServer::clearFaults() { m_faults.clear(); }

QList<SyncTestServer::Request> SyncTestServer::requests(const QByteArray& method, const QString& path) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        // The logged path is decoded and has no query, so the path asked for must be given that
        // way too.
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

QList<RemoteClip> SyncTestServer::clips(const QString& link) const { return m_links.value(link).clips; }

qint64 SyncTestServer::latest(const QString& link) const { return m_links.value(link).nextSeq - 1; }

// After setting 500, latest() gives 499 although no such clip is stored, and the next upload gets
// 500.
void SyncTestServer::setNextSequence(const QString& link, qint64 seq) { linkNamed(link).nextSeq = seq; }

std::optional<QByteArray> SyncTestServer::blob(const QString& link, const QString& id) const
{
    const auto& blobs = m_links.value(link).blobs;
    if (!blobs.contains(id))
        return std::nullopt;
    return blobs.value(id);
}

void SyncTestServer::setBlob(const QString& link, const QString& id, const QByteArray& bytes)
{
    linkNamed(link).blobs.insert(id, bytes);
}

std::optional<QByteArray> SyncTestServer::setting(const QString& link, const QString& name) const
{
    const auto& settings = m_links.value(link).settings;
    if (!settings.contains(name))
        return std::nullopt;
    return settings.value(name);
}

std::optional<QByteArray> SyncTestServer::training(const QString& id) const
{
    if (!m_training.contains(id))
        return std::nullopt;
    return m_training.value(id);
}

void SyncTestServer::setTrainerStatus(const QByteArray& body, const std::optional<QByteArray>& etag)
{
    m_trainerBody = body;
    m_trainerETag = etag;
}

void SyncTestServer::setModelObject(const QString& key, const QString& object, const QByteArray& bytes)
{
    m_models.insert(key + u'/' + object, bytes);
}

// Sockets

QList<QWebSocket*> SyncTestServer::socketsOf(const QString& link) const
{
    // An empty link name selects the sockets of every link. The list is a copy, which matters to
    // callers that close or abort: the disconnected handler takes sockets out of m_sockets.
    QList<QWebSocket*> sockets;
    for (auto it = m_sockets.cbegin(); it != m_sockets.cend(); ++it) {
        if (link.isEmpty() || it.value().link == link)
            sockets.append(it.key());
    }
    return sockets;
}

int SyncTestServer::socketCount(const QString& link) const { return int(socketsOf(link).size()); }

void SyncTestServer::sendText(const QString& text, const QString& link)
{
    for (QWebSocket* socket : socketsOf(link))
        socket->sendTextMessage(text);
}

void SyncTestServer::sendTexts(const QStringList& texts, const QString& link)
{
    for (QWebSocket* socket : socketsOf(link)) {
        for (const QString& text : texts)
            socket->sendTextMessage(text);
        // Pushes the batch out now instead of waiting for the event loop, so the client can find
        // several messages at once.
        socket->flush();
    }
}

void SyncTestServer::sendBinary(const QByteArray& bytes, const QString& link)
{
    for (QWebSocket* socket : socketsOf(link))
        socket->sendBinaryMessage(bytes);
}

void SyncTestServer::closeSockets(int code, const QString& link)
{
    // Sends a close frame with this code, whereas dropSockets() cuts the connection without one.
    for (QWebSocket* socket : socketsOf(link))
        socket->close(QWebSocketProtocol::CloseCode(code));
}

void SyncTestServer::dropSockets(const QString& link)
{
    for (QWebSocket* socket : socketsOf(link))
        socket->abort();
}

void SyncTestServer::broadcast(const QString& link, const QByteArray& text)
{
    // The sockets of the device that caused the message get it as well.
    for (QWebSocket* socket : socketsOf(link))
        socket->sendTextMessage(QString::fromUtf8(text));
}

QList<Device> SyncTestServer::deviceList(const QString& linkName, const QString& asking) const
{
    // Online means that a socket on this link gave the device's name; two sockets of one device
    // count once. A name that has a socket but is no longer in the link's devices isn't listed.
    QSet<QString> online;
    for (auto it = m_sockets.cbegin(); it != m_sockets.cend(); ++it) {
        if (it.value().link == linkName)
            online.insert(it.value().device);
    }
    QList<Device> devices;
    const Link link = m_links.value(linkName);
    for (auto it = link.devices.cbegin(); it != link.devices.cend(); ++it) {
        Device device;
        device.name = it.key();
        device.online = online.contains(it.key());
        device.lastSeen = it.value().lastSeen;
        device.lastClip = it.value().lastClip;
        device.id = it.value().id;
        // Set just for the device that asks, so the same list differs from one reader to the next.
        if (it.key() == asking)
            device.current = true;
        devices.append(device);
    }
    return devices;
}

void SyncTestServer::sendPresence(const QString& link)
{
    // Built anew for each socket, because `current` marks the receiver's own device.
    for (QWebSocket* socket : socketsOf(link)) {
        SocketMessage message;
        message.type = QStringLiteral("presence");
        message.devices = deviceList(link, m_sockets.value(socket).device);
        socket->sendTextMessage(QString::fromUtf8(message.toJson()));
    }
}

SyncTestServer::Link& SyncTestServer::linkNamed(const QString& name)
{
    // Adds the link when it is missing. The const readers use m_links.value() instead, so that a
    // question doesn't create a link.
    return m_links[name];
}

SyncTestServer::DeviceState& SyncTestServer::deviceNamed(Link& link, const QString& name)
{
    auto it = link.devices.find(name);
    if (it == link.devices.end()) {
        DeviceState state;
        // The counter is shared by the whole server and not wound back. A device removed as
        // device-1 that returns under the same name gets a new id, so the old id doesn't come back
        // to life.
        state.id = QStringLiteral("device-%1").arg(++m_deviceCounter);
        it = link.devices.insert(name, state);
    }
    return it.value();
}

// HTTP

void SyncTestServer::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // The lambda owns the half-read request, which lets it last from one readyRead to the next
        // and go away with the connection.
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket, incoming = std::make_shared<Incoming>()] { readFrom(socket, *incoming); });
        // The socket is its own receiver here, so the later disconnect(this) leaves this cleanup
        // in place.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SyncTestServer::readFrom(QTcpSocket* socket, Incoming& incoming)
{
    if (!incoming.head) {
        // Peek until the head is complete, so a WebSocket handshake can be
        // handed over to the WebSocket server with its bytes still unread.
        const QByteArray available = socket->peek(std::min<qint64>(socket->bytesAvailable(), HttpWire::maxHeadBytes + 4));
        HttpWire::Head head;
        const HttpWire::Parse parsed = HttpWire::parseHead(available, head);
        // Bytes that are no HTTP head get no answer, just a cut connection. An incomplete head
        // stays in the socket's buffer, and the next readyRead peeks at it from the start again.
        if (parsed == HttpWire::Parse::malformed) {
            socket->abort();
            return;
        }
        if (parsed == HttpWire::Parse::incomplete)
            return;
        Request& request = incoming.request;
        request.method = head.method;
        request.rawTarget = QString::fromLatin1(head.target);
        request.headers = head.headers;

        // QUrl needs a host in front to split the target. "/v2/clips?since=5&limit=10" becomes the
        // path "/v2/clips" and a query with both values.
        const QUrl target(QStringLiteral("http://127.0.0.1") + request.rawTarget);
        request.path = target.path(QUrl::FullyDecoded);
        request.query = QUrlQuery(target);

        const bool upgrade = request.header("Upgrade").value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade) {
            // Without this, more bytes on the socket would call readFrom() again, which would find
            // the same unread head and dispatch the handshake twice.
            socket->disconnect(this);
            dispatch(socket, std::move(request));
            return;
        }
        // Takes off exactly the head, so the next byte read is the body's first.
        socket->skip(head.headBytes);
        incoming.head = true;
        // A negative length counts as no body; the code below then dispatches the request in this
        // same call.
        incoming.bodyBytes = std::max<qint64>(head.contentLength, 0);
        // Up to a part's size at once; a larger declared length grows as it comes.
        request.body.reserve(qsizetype(std::min<qint64>(incoming.bodyBytes, 64 * 1024 * 1024)));
    }
    // The body is read as it arrives, straight into its place.
    QByteArray& body = incoming.request.body;
    // With 10 bytes declared and 4 arrived, this takes 4 and the function returns; the next call
    // asks for at most 6. Bytes beyond the declared length stay unread.
    while (body.size() < incoming.bodyBytes && socket->bytesAvailable() > 0) {
        const qsizetype filled = body.size();
        const qint64 take = std::min(socket->bytesAvailable(), incoming.bodyBytes - filled);
        body.resize(filled + qsizetype(take));
        const qint64 read = socket->read(body.data() + filled, take);
        // Shrinks the body to what was really read, so its size stays the true count of received
        // bytes.
        body.resize(filled + qsizetype(std::max<qint64>(read, 0)));
        if (read <= 0)
            break;
    }
    if (body.size() < incoming.bodyBytes)
        return;
    // The request is moved away next, so no later readyRead may reach it.
    socket->disconnect(this);
    dispatch(socket, std::move(incoming.request));
}

std::optional<SyncTestServer::Fault> SyncTestServer::takeFault(const Request& request)
{
    // With m_failEvery at 3, the requests numbered 3, 6 and 9 fail. WebSocket handshakes aren't
    // counted. A request failed this way uses up no scripted fault, since the function returns
    // before looking at them.
    if (m_failEvery > 0 && !request.path.endsWith(QLatin1String("/ws")) && ++m_restCount % m_failEvery == 0) {
        Fault fault;
        fault.status = m_failStatus;
        return fault;
    }
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        ScriptedFault& scripted = m_faults[i];
        if (scripted.method != request.method || !scripted.path.match(request.path).hasMatch())
            continue;
        // Copied before the entry may be removed, as `scripted` refers into the list. A fault
        // added for two times goes from 2 to 1 and stays, then from 1 to 0 and is dropped; it
        // fires at least once even if added with 0.
        const Fault fault = scripted.fault;
        if (--scripted.remaining <= 0)
            m_faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

void SyncTestServer::dispatch(QTcpSocket* socket, Request request)
{
    // Logged before any fault applies, so requests that are dropped or left hanging show up in
    // requests() too.
    m_requests.append(request);
    Q_EMIT requestLogged();

    // Taken on arrival, not when a delay ends, so overlapping requests use up the faults in the
    // order they came.
    const std::optional<Fault> fault = takeFault(request);
    // The client may leave during the delay and the socket be deleted; the guard is null then and
    // nothing is done.
    const QPointer<QTcpSocket> guard(socket);
    auto proceed = [this, guard, request, fault] {
        if (!guard)
            return;
        // The cases are tried from top to bottom and the first that fits decides, so a fault with
        // both `drop` and a status just drops. They come before the handshake check, which lets a
        // fault refuse a WebSocket as well.
        if (fault && fault->drop) {
            guard->abort();
            return;
        }
        if (fault && fault->hang) {
            // Kept so that the destructor can end the connection; until then the client waits.
            m_hanging.append(guard);
            return;
        }
        if (fault && fault->streamBytes > 0) {
            stream(guard, *fault);
            return;
        }
        if (fault && fault->hostile) {
            HostileAnswer hostile = *fault->hostile;
            using Kind = HostileAnswer::Kind;
            const bool announcesBody = hostile.kind == Kind::cutShort || hostile.kind == Kind::drip
                || hostile.kind == Kind::silent;
            // These kinds need a body to break off or hold back, so an empty one is filled from
            // the real answer. route() runs for that, so an upload is stored even though its
            // answer arrives damaged.
            if (announcesBody && hostile.body.isEmpty()) {
                const Answer routed = route(request);
                hostile.status = routed.status;
                hostile.body = routed.body;
                hostile.headers += routed.headers;
            }
            m_hanging.append(guard);
            HostileAnswer::play(guard, hostile);
            return;
        }
        const bool head = request.method == "HEAD";
        if (fault && fault->bodyFor) {
            answer(guard, {fault->status != 0 ? fault->status : 200, fault->bodyFor(request), fault->headers}, head);
            return;
        }
        if (fault && fault->status != 0) {
            answer(guard, {fault->status, fault->body, fault->headers}, head);
            return;
        }
        const bool upgrade = request.header("Upgrade").value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade) {
            handOverWebSocket(guard, request);
            return;
        }
        Answer routed = route(request);
        // Shortened before answer() counts the bytes, so the result is a whole answer with less in
        // it. With 10 bytes, a shortBody of 4 announces 4, while a closeAfter of 4 announces 10
        // and sends 4.
        if (fault && fault->shortBody >= 0)
            routed.body.truncate(fault->shortBody);
        // Changes the lowest bit of one byte and leaves the length as it was. An index past the
        // body, after any shortening, does nothing.
        if (fault && fault->flipByte >= 0 && fault->flipByte < routed.body.size())
            routed.body[fault->flipByte] = char(routed.body[fault->flipByte] ^ 0x01);
        answer(guard, routed, head, fault ? fault->closeAfter : -1);
    };
    // The delay is in seconds: 0.5 waits 500 ms. With the server as context, the timer does
    // nothing once the server is gone.
    if (fault && fault->delay > 0)
        QTimer::singleShot(std::chrono::milliseconds(qint64(fault->delay * 1000)), this, proceed);
    else
        proceed();
}

void SyncTestServer::answer(QTcpSocket* socket, const Answer& answer, bool head, qint64 closeAfter)
{
    // The length is that of the full body even for HEAD or an early close, where fewer bytes
    // follow. Connections serve one request, hence "close".
    HttpWire::Headers headers{{"Content-Length", QByteArray::number(answer.body.size())}, {"Connection", "close"}};
    headers += answer.headers;
    // JSON is assumed unless the answer names its own type; an empty body gets no type.
    if (!HttpWire::header(answer.headers, "Content-Type") && !answer.body.isEmpty())
        headers.emplaceBack(QByteArrayLiteral("Content-Type"), "application/json");
    socket->readAll(); // a refused handshake still has its bytes unread
    socket->write(HttpWire::statusHead(answer.status, headers));
    if (!head)
        socket->write(closeAfter >= 0 ? answer.body.left(closeAfter) : answer.body);
    // Closes once the written bytes have gone out, so the answer isn't cut off.
    socket->disconnectFromHost();
}

void SyncTestServer::stream(QTcpSocket* socket, const Fault& fault)
{
    HttpWire::Headers headers{{"Content-Type", "application/json"}, {"Connection", "close"}};
    // Without a declared length, the client learns the end of the body from the connection
    // closing.
    if (fault.declareLength)
        headers.append({"Content-Length", QByteArray::number(fault.streamBytes)});
    socket->readAll();
    socket->write(HttpWire::statusHead(200, headers));
    // Topped up as the client takes it: never more than a few chunks buffered.
    QByteArray chunk = fault.streamHead.left(fault.streamBytes);
    // Repeats the filler until there is a full chunk. streamFill must not be empty when the head
    // is shorter than that, or the loop would not end.
    while (chunk.size() < chunkBytes)
        chunk += fault.streamFill;
    // The chunk without its head, so that repeating it doesn't repeat the head.
    const QByteArray fill = chunk.mid(fault.streamHead.size()).left(chunkBytes);
    // The lambda is copied into the connection and also called directly below; shared counters
    // keep both copies at the same place in the stream.
    auto left = std::make_shared<qint64>(fault.streamBytes);
    auto first = std::make_shared<bool>(true);
    const QPointer<QTcpSocket> guard(socket);
    const auto topUp = [this, guard, left, first, bodyHead = fault.streamHead.left(fault.streamBytes), fill] {
        // Writes while less than 512 KiB is waiting, then leaves the rest to the next
        // bytesWritten. With an empty head, 600 KiB goes out as 256, 256 and 88 KiB.
        while (guard && *left > 0 && guard->bytesToWrite() < 2 * chunkBytes) {
            const QByteArray source = *first ? bodyHead + fill : fill;
            const QByteArray piece = source.left(std::min<qint64>(*left, chunkBytes));
            *first = false;
            guard->write(piece);
            *left -= piece.size();
            m_streamed += piece.size();
        }
        if (guard && *left <= 0)
            guard->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, topUp);
    topUp();
}

SyncTestServer::Answer SyncTestServer::route(const Request& request)
{
    if (request.method == "GET" && request.path == QLatin1String("/health"))
        return {200, "ok\n", {{"Content-Type", "text/plain"}}};
    // Checked before the version and the token, because these paths and the health check carry
    // neither.
    if (request.path == googleAuthorizeUrl().path() || request.path == googleTokenUrl().path())
        return routeGoogle(request);

    const QStringList parts = request.path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 2 || (parts[0] != QLatin1String("v1") && parts[0] != QLatin1String("v2")))
        return {404, {}, {}};
    const int version = parts[0] == QLatin1String("v1") ? 1 : 2;
    // Signing in is how a client gets a token, so it comes before the check for one.
    if (version == 2 && parts[1] == QLatin1String("auth"))
        return routeSignIn(request, parts);

    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer "))
        return {401, {}, {}};
    // Skips the 7 characters of "Bearer ". A token whose expiry equals the current time already
    // counts as expired.
    const QString token = QString::fromUtf8(authorization.mid(7));
    if (!m_tokens.contains(token) || (m_expiries.contains(token) && m_expiries.value(token) <= nowMs()))
        return {401, {}, {}};
    const QString linkName = m_tokens.value(token);
    Link& link = linkNamed(linkName);
    // An account's requests name their device by the token that device was given.
    QString device = QString::fromUtf8(request.header("X-Pemzo-Device").value_or(QByteArray()));
    if (device.isEmpty())
        device = m_tokenDevices.value(token);
    // Any authorized request that names a device refreshes its time, and deviceNamed() lists the
    // device if it wasn't there yet.
    if (!device.isEmpty())
        deviceNamed(link, device).lastSeen = nowMs();

    const QString& area = parts[1];
    if (version == 2) {
        // No value means the path isn't an account matter, and the areas below get their turn.
        if (std::optional<Answer> answer = routeAccount(request, linkName, parts))
            return *answer;
    }
    if (area == QLatin1String("clips"))
        return routeClips(request, linkName, device, parts);
    // Blobs exist in both versions, settings by this path in version 2. Both are plain bytes under
    // a name, so they share the code; a PUT replaces what was there.
    if ((area == QLatin1String("blobs") || (area == QLatin1String("settings") && version == 2)) && parts.size() == 3) {
        auto& store = area == QLatin1String("blobs") ? link.blobs : link.settings;
        if (request.method == "PUT") {
            store.insert(parts[2], request.body);
            return {200, {}, {}};
        }
        if (request.method == "GET") {
            if (!store.contains(parts[2]))
                return {404, {}, {}};
            return {200, store.value(parts[2]), {{"Content-Type", "application/octet-stream"}}};
        }
        return {405, {}, {}};
    }
    if (version == 1 && area == QLatin1String("backup"))
        return routeBackup(request, link, parts);
    if (area == QLatin1String("devices") && parts.size() == 2 && request.method == "GET") {
        DevicesPage page;
        page.devices = deviceList(linkName, device);
        return {200, page.toJson(), {}};
    }
    if (version == 1 && area == QLatin1String("training") && parts.size() == 3 && request.method == "PUT") {
        m_training.insert(parts[2], request.body);
        return {200, {}, {}};
    }
    if (version == 1 && area == QLatin1String("trainer") && parts.size() == 2 && request.method == "GET") {
        if (!m_trainerBody)
            return {404, {}, {}};
        const auto condition = request.header("If-None-Match");
        // A client that sends back the stored ETag gets 304 without a body. If no ETag was set,
        // the full status is sent every time.
        if (m_trainerETag && condition && *condition == *m_trainerETag)
            return {304, {}, {{"ETag", *m_trainerETag}}};
        Answer status{200, *m_trainerBody, {}};
        if (m_trainerETag)
            status.headers.append({"ETag", *m_trainerETag});
        return status;
    }
    if (version == 1 && area == QLatin1String("models") && parts.size() == 4 && request.method == "GET") {
        // Joined in the same way as in setModelObject(), with a slash between key and object.
        const QString key = parts[2] + u'/' + parts[3];
        if (!m_models.contains(key))
            return {404, {}, {}};
        return {200, m_models.value(key), {{"Content-Type", "application/octet-stream"}}};
    }
    return {404, {}, {}};
}

// Google

QUrl SyncTestServer::googleAuthorizeUrl() const
{
    return QUrl(url().toString() + QStringLiteral("/o/oauth2/v2/auth"));
}

QUrl SyncTestServer::googleTokenUrl() const
{
    return QUrl(url().toString() + QStringLiteral("/token"));
}

SyncTestServer::Answer SyncTestServer::routeGoogle(const Request& request)
{
    const QByteArray refused = QByteArrayLiteral("{\"error\":\"invalid_grant\"}");
    if (request.path == googleAuthorizeUrl().path()) {
        const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        const QString state = request.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        const QString challenge = request.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
        // The redirect must lead to a port on the loopback address, and the state is required
        // because the client gets it back to recognise its own request.
        if (request.method != "GET" || !redirect.startsWith(QLatin1String("http://127.0.0.1:")) || state.isEmpty())
            return {400, {}, {}};
        const QString code = QStringLiteral("4/google-code-%1").arg(++m_googleCodeCount);
        // Remembers what the token request has to match. There is no sign-in page: the browser
        // step ends at once with a redirect.
        m_googleCodes.insert(code, {redirect, challenge});
        // Encoding matters for the code, which contains a slash: "4/google-code-1" travels as
        // "4%2Fgoogle-code-1", and the client must decode it before sending it on.
        const QByteArray back = "?state=" + QUrl::toPercentEncoding(state) + "&code=" + QUrl::toPercentEncoding(code)
            + "&scope=email%20profile%20openid";
        return {302, {}, {{"Location", redirect.toUtf8() + back}}};
    }
    if (request.method != "POST")
        return {405, {}, {}};
    // A form: "+" is a space, then percent-decoding.
    const QUrlQuery form(QString::fromUtf8(QByteArray(request.body).replace('+', "%20")));
    const auto field = [&](const char* name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString code = field("code");
    // A wrong grant type, or no identity set on the server, is refused here without spending the
    // code.
    if (field("grant_type") != QLatin1String("authorization_code") || !m_googleCodes.contains(code) || !m_googleIdentity)
        return {400, refused, {}};
    // Good once, for the redirect it went to and the verifier of its challenge.
    const GoogleGrant grant = m_googleCodes.take(code);
    // The code is already taken by now, so a wrong redirect or verifier uses it up and a second
    // try with the right values fails too.
    if (field("redirect_uri") != grant.redirect || PKCE::challenge(field("code_verifier")) != grant.challenge)
        return {400, refused, {}};
    WireJson reply = WireJson::object();
    reply.insert(QStringLiteral("access_token"), WireJson::string(QStringLiteral("ya29.google-access")));
    reply.insert(QStringLiteral("expires_in"), WireJson::number(3599));
    reply.insert(QStringLiteral("id_token"), WireJson::string(*m_googleIdentity));
    reply.insert(QStringLiteral("scope"), WireJson::string(QStringLiteral("openid email profile")));
    reply.insert(QStringLiteral("token_type"), WireJson::string(QStringLiteral("Bearer")));
    return {200, jsonBody(reply), {}};
}

// Account

SyncTestServer::Answer SyncTestServer::issue(const QString& userId, const QString& device)
{
    // One counter numbers both tokens, so access-3 and refresh-3 belong together, and a later
    // sign-in leaves earlier tokens valid.
    const int n = ++m_issued;
    const QString access = QStringLiteral("access-%1").arg(n);
    const QString refresh = QStringLiteral("refresh-%1").arg(n);
    // The lifetime is in seconds and the expiry in milliseconds: 3600 adds 3,600,000 to the
    // current time.
    addToken(access, userId, nowMs() + qint64(m_tokenLifetime * 1000));
    m_tokenDevices.insert(access, device);
    m_refreshGrants.insert(refresh, {userId, device});

    WireJson user = WireJson::object();
    user.insert(QStringLiteral("id"), WireJson::string(userId));
    if (const std::optional<QString> email = m_accounts.value(userId).email)
        user.insert(QStringLiteral("email"), WireJson::string(*email));
    WireJson deviceRef = WireJson::object();
    // Also lists the device if it is new. The refresh branch of routeSignIn() depends on that, as
    // it refuses devices that aren't listed.
    deviceRef.insert(QStringLiteral("id"), WireJson::string(deviceNamed(linkNamed(userId), device).id));
    WireJson reply = WireJson::object();
    reply.insert(QStringLiteral("session"), WireJson::string(access));
    reply.insert(QStringLiteral("refresh"), WireJson::string(refresh));
    // The announced lifetime can differ from the real one, so a client may hold a token it
    // believes valid while route() already answers 401.
    reply.insert(QStringLiteral("expiresIn"), WireJson::number(m_announcedLifetime.value_or(m_tokenLifetime)));
    reply.insert(QStringLiteral("device"), deviceRef);
    reply.insert(QStringLiteral("user"), user);
    return {200, jsonBody(reply), {}};
}

SyncTestServer::Answer SyncTestServer::routeSignIn(const Request& request, const QStringList& parts)
{
    if (parts.size() != 3 || request.method != "POST")
        return {404, {}, {}};
    const std::optional<WireJson> body = WireJson::parse(request.body);
    // Takes a null object and a missing member alike and gives none for both, so the checks below
    // need no steps of their own for absent JSON.
    const auto text = [&](const WireJson* object, const char* key) -> std::optional<QString> {
        const WireJson* value = object ? object->member(QLatin1String(key)) : nullptr;
        return value ? value->toString() : std::nullopt;
    };
    const WireJson* json = body ? &*body : nullptr;
    if (parts[2] == QLatin1String("refresh")) {
        const std::optional<QString> refresh = text(json, "refresh");
        if (!refresh)
            return {400, {}, {}};
        // Good for one refresh, and only while its device is listed.
        const std::optional<Grant> grant = m_refreshGrants.contains(*refresh)
            ? std::optional<Grant>(m_refreshGrants.take(*refresh))
            : std::nullopt;
        // The refresh token was taken above, so it is spent even when this refuses it. Deleting a
        // device therefore ends its session at the next refresh.
        if (!grant || !m_links.value(grant->userId).devices.contains(grant->device))
            return {401, QByteArrayLiteral("{\"error\":\"invalid_refresh\"}"), {}};
        return issue(grant->userId, grant->device);
    }
    if (parts[2] != QLatin1String("google") && parts[2] != QLatin1String("apple"))
        return {404, {}, {}};
    const WireJson* device = json ? json->member(QStringLiteral("device")) : nullptr;
    const std::optional<QString> idToken = text(json, "idToken");
    const std::optional<QString> name = text(device, "name");
    // Incomplete requests get 400, while a complete one with an unknown identity token gets 401.
    // Both providers look in the same table of identities.
    if (!idToken || !name || !text(device, "platform") || !text(device, "app"))
        return {400, {}, {}};
    if (!m_identities.contains(*idToken))
        return {401, QByteArrayLiteral("{\"error\":\"invalid_token\"}"), {}};
    return issue(m_identities.value(*idToken), *name);
}

std::optional<SyncTestServer::Answer> SyncTestServer::routeAccount(const Request& request, const QString& linkName,
                                                                   const QStringList& parts)
{
    const QString& area = parts[1];
    // Stands before the account check, so devices can be removed on links without an account too.
    if (area == QLatin1String("devices") && parts.size() == 3 && request.method == "DELETE") {
        Link& link = linkNamed(linkName);
        for (auto it = link.devices.begin(); it != link.devices.end(); ++it) {
            // The map is keyed by name but the request gives an id, hence the search. The return
            // right after erase() matters, since the iterator is no longer valid.
            if (it.value().id == parts[2]) {
                link.devices.erase(it);
                return Answer{200, {}, {}};
            }
        }
        return Answer{404, {}, {}};
    }
    if (!m_accounts.contains(linkName) || parts.size() != 2)
        return std::nullopt;
    Account& account = m_accounts[linkName];
    if (area == QLatin1String("me") && request.method == "GET") {
        WireJson user = WireJson::object();
        user.insert(QStringLiteral("id"), WireJson::string(linkName));
        if (account.email)
            user.insert(QStringLiteral("email"), WireJson::string(*account.email));
        WireJson me = WireJson::object();
        me.insert(QStringLiteral("user"), user);
        if (account.keyId)
            me.insert(QStringLiteral("keyId"), WireJson::string(*account.keyId));
        return Answer{200, jsonBody(me), {}};
    }
    if (area == QLatin1String("key") && request.method == "GET") {
        if (!account.keyId)
            return Answer{404, {}, {}};
        WireJson reply = WireJson::object();
        reply.insert(QStringLiteral("keyId"), WireJson::string(*account.keyId));
        return Answer{200, jsonBody(reply), {}};
    }
    if (area == QLatin1String("key") && request.method == "PUT") {
        const std::optional<WireJson> body = WireJson::parse(request.body);
        const WireJson* sent = body ? body->member(QStringLiteral("keyId")) : nullptr;
        const WireJson* replace = body ? body->member(QStringLiteral("replace")) : nullptr;
        const std::optional<QString> keyId = sent ? sent->toString() : std::nullopt;
        if (!keyId)
            return Answer{400, {}, {}};
        // The first key id stays unless the request says replace. With A stored, sending B gives
        // back A and matches false; sending B with replace true stores B and gives matches true.
        if (!account.keyId || (replace && replace->toBool() == true))
            account.keyId = keyId;
        WireJson reply = WireJson::object();
        reply.insert(QStringLiteral("keyId"), WireJson::string(*account.keyId));
        reply.insert(QStringLiteral("matches"), WireJson::boolean(*account.keyId == *keyId));
        return Answer{200, jsonBody(reply), {}};
    }
    return std::nullopt;
}

SyncTestServer::Answer SyncTestServer::routeClips(const Request& request, const QString& linkName,
                                                  const QString& device, const QStringList& parts)
{
    Link& link = linkNamed(linkName);
    if (parts.size() == 2 && request.method == "POST") {
        const auto upload = ClipUpload::fromJson(request.body);
        if (!upload)
            return {400, {}, {}};
        RemoteClip clip;
        // Numbers are handed out in upload order and not reused after a delete. An id that is
        // already stored isn't refused; it becomes another clip with its own number.
        clip.seq = link.nextSeq++;
        clip.id = upload->id;
        clip.iv = upload->iv;
        clip.ct = upload->ct;
        clip.blob = upload->blob;
        clip.device = upload->device;
        clip.created = upload->created;
        // The device known from the header or the token wins over the one in the upload. It
        // decides whose lastClip moves and which deviceId the clip gets, while clip.device keeps
        // the upload's own name.
        const QString sender = device.isEmpty() ? upload->device : device;
        DeviceState& state = deviceNamed(link, sender);
        state.lastClip = clip.seq;
        clip.deviceId = state.id;
        link.clips.append(clip);

        SocketMessage message;
        message.type = QStringLiteral("clip");
        message.clip = clip;
        // Goes out before the POST is answered, so the uploader may hear of its clip on the socket
        // before it knows the number.
        broadcast(linkName, message.toJson());
        WireJson answer = WireJson::object();
        answer.insert(QStringLiteral("seq"), WireJson::integer(clip.seq));
        return {200, jsonBody(answer), {}};
    }
    if (parts.size() == 2 && request.method == "GET") {
        bool sinceOk = false;
        bool limitOk = false;
        const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong(&sinceOk);
        const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
        // Both parameters are required: a missing one is an empty string, which fails to parse.
        if (!sinceOk || !limitOk)
            return {400, {}, {}};
        ClipsPage page;
        for (const RemoteClip& clip : std::as_const(link.clips)) {
            // The limit is kept between 1 and 200, so 0 gives one clip and 500 gives 200.
            if (clip.seq > since && page.clips.size() < std::clamp(limit, 1, 200))
                page.clips.append(clip);
        }
        // The link's newest number, not the page's. With clips 1 to 5, since=2 and limit=2 give 3
        // and 4 with latest 5, which tells the client to ask again.
        page.latest = link.nextSeq - 1;
        return {200, page.toJson(), {}};
    }
    if (parts.size() == 3 && request.method == "DELETE") {
        const QString id = parts[2];
        // Removes each clip with this id, as uploads may repeat one. The blob stored under the id
        // goes too, and the link's next number stays as it is.
        const qsizetype removed = link.clips.removeIf([&](const RemoteClip& clip) { return clip.id == id; });
        if (removed == 0)
            return {404, {}, {}};
        link.blobs.remove(id);
        SocketMessage message;
        message.type = QStringLiteral("delete");
        message.id = id;
        broadcast(linkName, message.toJson());
        return {200, {}, {}};
    }
    return {405, {}, {}};
}

// Backups

std::optional<SyncTestServer::Backup> SyncTestServer::backup(const QString& link, const QString& date) const
{
    const auto& backups = m_links.value(link).backups;
    if (!backups.contains(date))
        return std::nullopt;
    return backups.value(date);
}

SyncTestServer::Answer SyncTestServer::routeBackup(const Request& request, Link& link, const QStringList& parts)
{
    if (request.query.queryItemValue(QStringLiteral("device")) != QLatin1String("mac"))
        return {400, {}, {}};
    // "/v1/backup" asks for the newest backup; the longer form names a date and then either
    // "manifest" or a part's number.
    if (parts.size() == 2 && request.method == "GET")
        return newestBackup(link);
    if (parts.size() != 4)
        return {404, {}, {}};
    const QString& date = parts[2];
    if (parts[3] == QLatin1String("manifest")) {
        const auto stored = link.backups.constFind(date);
        // The manifest is what makes a backup complete. Parts uploaded earlier create the date's
        // entry, but it stays hidden from this check until the manifest is stored.
        const bool complete = stored != link.backups.cend() && stored->manifest;
        if (request.method == "HEAD") {
            // The manifest is given as the body so that Content-Length tells its size; dispatch()
            // sends no body for HEAD.
            Answer advert{complete ? 200 : 404, complete ? *stored->manifest : QByteArray(), {}};
            if (m_backupHeaders != BackupHeaders::noAdvert)
                advert.headers.emplaceBack("x-pemzo-backup", "parts");
            return advert;
        }
        if (request.method == "GET") {
            if (!complete)
                return {404, {}, {}};
            return {200, *stored->manifest, {{"Content-Type", "application/octet-stream"}}};
        }
        if (request.method != "PUT")
            return {405, {}, {}};
        bool countOk = false;
        const qint64 count = request.header("X-Backup-Parts").value_or(QByteArray()).toLongLong(&countOk);
        if (!countOk || count < 1)
            return {400, {}, {}};
        Backup& backup = link.backups[date];
        // Drops the listed parts as if the server had lost them. An entry whose second value is
        // true stays for later manifests, the others work once; the index moves on only past
        // entries that stay.
        for (qsizetype i = 0; i < m_forgotten.size();) {
            backup.parts.remove(m_forgotten[i].first);
            if (m_forgotten[i].second)
                ++i;
            else
                m_forgotten.removeAt(i);
        }
        WireJson missing = WireJson::array();
        bool lacking = false;
        // Parts count from 0. A manifest announcing 3 parts when 0 and 2 are stored gets 409 with
        // missing [1].
        for (qint64 n = 0; n < count; ++n) {
            if (!backup.parts.contains(n)) {
                missing.append(WireJson::integer(n));
                lacking = true;
            }
        }
        // Returns before the manifest is stored, so the client can send the missing parts and then
        // the same manifest again.
        if (lacking) {
            WireJson body = WireJson::object();
            body.insert(QStringLiteral("missing"), missing);
            return {409, jsonBody(body), {}};
        }
        backup.manifest = request.body;
        backup.partCount = count;
        backup.platform = request.header("X-Backup-Platform");
        return {201, {}, {}};
    }
    bool numberOk = false;
    const qint64 n = parts[3].toLongLong(&numberOk);
    if (!numberOk || n < 0)
        return {404, {}, {}};
    if (request.method == "PUT") {
        link.backups[date].parts.insert(n, request.body);
        return {201, {}, {}};
    }
    if (request.method == "GET") {
        // Read through value(), since indexing with [] would create an entry for a date nobody
        // uploaded.
        const Backup stored = link.backups.value(date);
        if (!stored.parts.contains(n))
            return {404, {}, {}};
        return {200, stored.parts.value(n), {{"Content-Type", "application/octet-stream"}}};
    }
    return {405, {}, {}};
}

SyncTestServer::Answer SyncTestServer::newestBackup(const Link& link) const
{
    // Date names sort in time order.
    for (auto it = link.backups.constEnd(); it != link.backups.constBegin();) {
        // Starts behind the last entry and steps back first, so an empty map ends the loop at
        // once. Dates without a manifest are passed over, and an older complete backup is found
        // instead.
        --it;
        if (!it->manifest)
            continue;
        Answer found{200, *it->manifest, {{"Content-Type", "application/octet-stream"}}};
        // The settings vary one header at a time, by spelling, absence or an unexpected value,
        // while the manifest in the body stays the same.
        if (m_backupHeaders == BackupHeaders::capitalFormat)
            found.headers.emplaceBack("x-backup-format", "Parts");
        else if (m_backupHeaders != BackupHeaders::noFormat)
            found.headers.emplaceBack("x-backup-format", "parts");
        if (m_backupHeaders == BackupHeaders::hostileDate)
            found.headers.emplaceBack("x-backup-date", "../../blobs/CLIP-1");
        else if (m_backupHeaders != BackupHeaders::noDate)
            found.headers.append({"x-backup-date", it.key().toUtf8()});
        // Otherwise the platform is the one sent with the manifest; if none was sent, the header
        // is left out.
        if (m_backupHeaders == BackupHeaders::phonePlatform)
            found.headers.emplaceBack("x-backup-platform", "ios");
        else if (m_backupHeaders != BackupHeaders::noPlatform && it->platform)
            found.headers.append({"x-backup-platform", *it->platform});
        return found;
    }
    return {404, {}, {}};
}

// WebSocket

void SyncTestServer::handOverWebSocket(QTcpSocket* socket, const Request& request)
{
    const QStringList parts = request.path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != 2 || (parts[0] != QLatin1String("v1") && parts[0] != QLatin1String("v2"))) {
        answer(socket, {404, {}, {}});
        return;
    }
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    const QString token = QString::fromUtf8(authorization.mid(7));
    if (!authorization.startsWith("Bearer ") || !m_tokens.contains(token)) {
        answer(socket, {401, {}, {}});
        return;
    }
    PendingHandshake pending;
    pending.link = m_tokens.value(token);
    // A socket names its device in the query, not in the header that other requests use.
    pending.device = request.query.queryItemValue(QStringLiteral("device"), QUrl::FullyDecoded);
    // The WebSocket server later hands out a new object that knows nothing of this request. The
    // client's port is the same on both sides of the handover, so it serves as the key.
    m_pendingHandshakes.insert(socket->peerPort(), pending);
    // From here the WebSocket owns the connection and ends it.
    QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Reads the handshake from the socket itself, which is why readFrom() only peeked at it.
    m_ws->handleConnection(socket);
}

void SyncTestServer::webSocketConnected()
{
    while (QWebSocket* socket = m_ws->nextPendingConnection()) {
        const PendingHandshake pending = m_pendingHandshakes.take(socket->peerPort());
        // Entered before sendPresence() below, so the new socket is among the receivers and its
        // device shows as online.
        m_sockets.insert(socket, {pending.link, pending.device});
        if (!pending.device.isEmpty())
            deviceNamed(linkNamed(pending.link), pending.device).lastSeen = nowMs();
        socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
            // Messages are logged and announced whatever they hold; a ping is the one kind that
            // gets a reply.
            m_socketMessages.append(text);
            Q_EMIT socketMessage(text);
            const auto message = SocketMessage::fromJson(text.toUtf8());
            if (message && message->type == QLatin1String("ping"))
                socket->sendTextMessage(QStringLiteral("{\"type\":\"pong\"}"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Taken out first, so the presence sent below shows the device offline, unless another
            // of its sockets is open, and skips the closed socket.
            const SocketInfo info = m_sockets.take(socket);
            m_closeCodes.append(int(socket->closeCode()));
            if (!info.device.isEmpty())
                deviceNamed(linkNamed(info.link), info.device).lastSeen = nowMs();
            // The socket is still sending its own signal here, so it can't be deleted on the spot.
            socket->deleteLater();
            sendPresence(info.link);
            Q_EMIT socketClosed();
        });
        sendPresence(pending.link);
        Q_EMIT socketOpened();
    }
}

} // namespace pemzo::test
