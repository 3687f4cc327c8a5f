#include "PemzoPlatform/System/ReopenChannel.h"

#include "PemzoPlatform/Settings/DataPaths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace pemzo {

namespace {

const QByteArray reopenLine = QByteArrayLiteral("reopen\n");
constexpr int lineTimeoutMs = 2000;

} // namespace

ReopenChannel::ReopenChannel(const QString& name, const QString& folder, QObject* parent)
    : QObject(parent)
    , m_path(socketPath(name, folder))
{
}

ReopenChannel::~ReopenChannel() = default;

QString ReopenChannel::socketPath(const QString& name, const QString& folder)
{
    const QString base = DataPaths::runtime(folder);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + name + QStringLiteral(".reopen");
}

bool ReopenChannel::listen()
{
    if (m_server && m_server->isListening())
        return true;
    if (m_path.isEmpty())
        return false;
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QPointer<QLocalSocket> guard(socket);
            // A caller that never finishes its line is let go.
            QTimer::singleShot(lineTimeoutMs, socket, [guard] {
                if (guard)
                    guard->abort();
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
                if (!guard || !guard->canReadLine()) {
                    // A line longer than the one word is not ours.
                    if (guard && guard->bytesAvailable() > reopenLine.size())
                        guard->abort();
                    return;
                }
                const QByteArray line = guard->readLine(reopenLine.size() + 1);
                guard->disconnectFromServer();
                if (line == reopenLine)
                    Q_EMIT reopenRequested();
            });
        }
    });
    return true;
}

bool ReopenChannel::ask(const QString& name, const QString& folder, int timeoutMs)
{
    const QString path = socketPath(name, folder);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(reopenLine);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace pemzo
