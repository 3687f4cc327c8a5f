/*
 * Runs one web socket at a time and reports to its owner through onOpen, onText and onClose.
 * Incoming texts wait in m_received and are handed over from the event loop in short slices; texts
 * sent before the handshake is done wait in m_pending. Every ending the owner did not ask for goes
 * through fail(), which hands over the waiting texts first and then calls onClose once. Since a
 * callback may close or replace the connection, the code compares its socket with m_socket after
 * each one.
 */
#include "PemzoSyncCore/Sync/SocketClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QWebSocket>

namespace pemzo {

Q_LOGGING_CATEGORY(lcSocket, "app.pemzo.mac.sync")

namespace {

const QString disconnectedText = QStringLiteral("disconnected");
const QString timedOutText = QStringLiteral("The request timed out.");

QString closedReason(int code) { return QStringLiteral("closed (") + QString::number(code) + u')'; }

// Qt ends a connection over the size cap with a close of its own, not an error.
bool isLocalTooBigClose(const QWebSocket* socket)
{
    // Qt passes this reason through its translations, so it is looked up with the same context and
    // text to match in any language.
    static const QString tooBig =
        QCoreApplication::translate("QWebSocketDataProcessor", "Received message is too big.");
    return socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData && socket->closeReason() == tooBig;
}

} // namespace

SocketClient::SocketClient(QObject* parent) : QObject(parent)
{
    m_handshakeTimer.setSingleShot(true);
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, this, [this] { fail(timedOutText); });
}

SocketClient::~SocketClient()
{
    discardSocket(true);
}

bool SocketClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void SocketClient::connect(const QNetworkRequest& request)
{
    // close() sets m_closed, so the flag is cleared after it; the other way round, fail() would
    // stay silent for the new connection.
    close();
    m_closed = false;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    m_socket = socket;

    // Every handler first checks that its socket is still the current one.
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            opened();
    });
    // One ending can raise several of these signals. The first to reach fail() clears m_socket,
    // and the rest then fail the comparison, so the owner hears of it once.
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (socket != m_socket)
            return;
        if (isLocalTooBigClose(socket))
            fail(socket->closeReason());
        else
            fail(closedReason(socket->closeCode()));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) {
                         if (socket == m_socket)
                             fail(socket->errorString());
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != m_socket)
            return;
        // A refused connection reports "disconnected" before its error.
        fail(socket->error() == QAbstractSocket::UnknownSocketError ? disconnectedText : socket->errorString());
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            received(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
        if (socket == m_socket)
            received(QString::fromUtf8(bytes)); // invalid sequences become U+FFFD
    });

    // The timeout is in seconds: 1.5 becomes 1500 ms.
    m_handshakeTimer.start(std::chrono::milliseconds(qint64(m_handshakeTimeout * 1000)));
    socket->open(request);
}

void SocketClient::opened()
{
    m_handshakeTimer.stop();
    // Taken out before onOpen runs. The socket is connected by then, so what the owner sends from
    // onOpen goes out at once, ahead of these older texts.
    const QStringList pending = std::exchange(m_pending, {});
    QPointer<QWebSocket> socket = m_socket;
    if (onOpen)
        onOpen();
    // The owner may have replaced or closed the connection from onOpen.
    for (const QString& text : pending) {
        if (!socket || socket != m_socket)
            return;
        send(text);
    }
}

void SocketClient::received(const QString& text)
{
    m_received.push_back(text);
    scheduleDelivery();
}

void SocketClient::scheduleDelivery()
{
    // One queued call serves all texts that arrive before it runs.
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryScheduled = false;
            deliver(false);
        },
        Qt::QueuedConnection);
}

// With all set, everything waiting is handed over in one go, as fail() needs; otherwise the rest
// is left to a new queued call once the slice is used up, so a burst does not hold up the event
// loop.
void SocketClient::deliver(bool all)
{
    const QPointer<QWebSocket> socket = m_socket;
    QElapsedTimer slice;
    slice.start();
    // The owner may close or replace the connection from onText: that
    // clears what waits, and the loop ends.
    while (!m_received.empty() && socket && socket == m_socket) {
        if (!all && slice.elapsed() >= deliverySliceMs) {
            scheduleDelivery();
            return;
        }
        // Removed before the callback, which may clear the deque through close().
        const QString text = std::move(m_received.front());
        m_received.pop_front();
        if (onText)
            onText(text);
    }
}

void SocketClient::send(const QString& text)
{
    if (!m_socket)
        return;
    // Kept until opened() sends it; if the connection ends first, discardSocket() drops it without
    // a report.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pending.append(text);
        return;
    }
    if (m_socket->sendTextMessage(text) < 0)
        fail(m_socket->errorString());
}

void SocketClient::close()
{
    m_closed = true;
    discardSocket(true);
}

void SocketClient::fail(const QString& reason)
{
    if (!m_socket || m_closed)
        return;
    // What came before the end is the owner's first.
    const QPointer<QWebSocket> socket = m_socket;
    // A callback in here can end the connection itself, even through a nested fail() that has
    // already called onClose, hence the second check below.
    deliver(true);
    if (!socket || socket != m_socket || m_closed)
        return;
    qCDebug(lcSocket) << "connection ended:" << reason;
    // The old socket is gone before onClose runs, so the owner can call connect() from it.
    discardSocket(false);
    if (onClose)
        onClose(reason);
}

void SocketClient::discardSocket(bool goingAway)
{
    m_handshakeTimer.stop();
    m_pending.clear();
    m_received.clear();
    QWebSocket* socket = m_socket;
    // Cleared before the socket is shut, so that anything checking m_socket meanwhile finds no
    // current connection.
    m_socket = nullptr;
    if (!socket)
        return;
    // Its late events must not reach the owner.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (goingAway && socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else
        socket->abort();
    // This may be running inside one of the socket's own signals, so deletion waits for the event
    // loop.
    socket->deleteLater();
}

} // namespace pemzo
