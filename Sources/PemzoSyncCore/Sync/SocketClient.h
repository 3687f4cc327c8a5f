#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWebSocket;

namespace pemzo {

// The live channel to the sync server: at most one connection at a time.
// Events of a replaced connection never reach the owner; a close the owner
// asked for is silent; every other end is reported once through onClose,
// after every message that came before it. Messages reach onText in order, a
// few milliseconds' worth per turn of the event loop, so that a flood never
// holds the thread. Main thread only.
class SocketClient : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SocketClient)
public:
    static constexpr quint64 maxMessageBytes = 4 * 1024 * 1024;
    // How long one turn of the event loop may hand messages to the owner.
    static constexpr qint64 deliverySliceMs = 5;

    explicit SocketClient(QObject* parent = nullptr);
    ~SocketClient() override;

    std::function<void()> onOpen;
    std::function<void(const QString& reason)> onClose;
    std::function<void(const QString& text)> onText;

    // Opens a new connection, replacing the current one without a report.
    void connect(const QNetworkRequest& request);
    // One text message; dropped when there is no connection. A message given
    // while the connection is still opening goes out once it is open.
    void send(const QString& text);
    // Ends the current connection without a report.
    void close();

    bool isConnected() const;
    // How long an opening handshake may take (30 s).
    void setHandshakeTimeout(double seconds) { m_handshakeTimeout = seconds; }

private:
    void fail(const QString& reason);
    void discardSocket(bool goingAway);
    void opened();
    void received(const QString& text);
    void scheduleDelivery();
    // Hands over what waits, for one slice or (until) all of it.
    void deliver(bool all);

    QPointer<QWebSocket> m_socket;
    QStringList m_pending;
    std::deque<QString> m_received;
    bool m_deliveryScheduled = false;
    QTimer m_handshakeTimer;
    double m_handshakeTimeout = 30.0;
    bool m_closed = false;
};

} // namespace pemzo
