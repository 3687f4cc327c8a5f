#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWebSocket;

namespace pemzo {

// The live channel to the sync server: at most one connection at a time.
// Events of a replaced connection never reach the owner; a close the owner
// asked for is silent; every other end is reported once through onClose.
// Main thread only.
class SocketClient : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SocketClient)
public:
    static constexpr quint64 maxMessageBytes = 4 * 1024 * 1024;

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

    QPointer<QWebSocket> m_socket;
    QStringList m_pending;
    QTimer m_handshakeTimer;
    double m_handshakeTimeout = 30.0;
    bool m_closed = false;
};

} // namespace pemzo
