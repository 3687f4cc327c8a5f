/*
 * Carries a small line-based request over a local socket. The asking side joins one "open" line
 * per path and a closing "done", or sends a lone "reopen", and gets no reply beyond the connection
 * being accepted. The listening side collects paths per connection and emits a signal only once
 * the request is complete; a line it can't read ends the connection with nothing emitted. Both
 * sides derive the socket path from the same name and folder.
 */
#include "PemzoPlatform/System/ReopenChannel.h"

#include "PemzoPlatform/Settings/DataPaths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace pemzo {

namespace {

const QByteArray reopenLine = QByteArrayLiteral("reopen\n");
const QByteArray openPrefix = QByteArrayLiteral("open ");
const QByteArray doneLine = QByteArrayLiteral("done\n");
constexpr int lineTimeoutMs = 2000;
// "open ", a longest path in base64, the line end.
constexpr qsizetype longestLine = 5 + (ReopenChannel::longestPath * 4 + 2) / 3 + 4 + 1;

// The absolute path of an "open" line, or none for anything else.
std::optional<QString> pathOf(const QByteArray& line)
{
    if (!line.startsWith(openPrefix))
        return std::nullopt;
    // Cuts off the prefix and the line end: "open L2E=\n" is 10 bytes, so 4 are taken from offset
    // 5, and "L2E=" decodes to "/a".
    const QByteArray encoded = line.mid(openPrefix.size(), line.size() - openPrefix.size() - 1);
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > ReopenChannel::longestPath)
        return std::nullopt;
    const QString path = QString::fromUtf8(decoded.decoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    return path;
}

bool send(const QString& path, const QByteArray& bytes, int timeoutMs)
{
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(bytes);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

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
    // On Unix a socket file left behind makes listen() fail, so it is removed first; doing this
    // beside a live listener would cut that one off.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Has to be set before listen(), which creates the socket with these permissions.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QPointer<QLocalSocket> guard(socket);
            // A caller that never finishes its request is let go.
            QTimer::singleShot(lineTimeoutMs, socket, [guard] {
                if (guard)
                    guard->abort();
            });
            // A request may arrive in several pieces, so its paths outlive one readyRead; each
            // connection has its own list.
            auto paths = std::make_shared<QStringList>();
            connect(socket, &QLocalSocket::readyRead, this, [this, guard, paths] {
                while (guard && guard->canReadLine()) {
                    // A 4096-byte path takes 5464 base64 characters, 5470 with prefix and line
                    // end, within the 5472 of longestLine.
                    const QByteArray line = guard->readLine(longestLine + 1);
                    if (!line.endsWith('\n')) {
                        guard->abort();
                        return;
                    }
                    if (line == reopenLine && paths->isEmpty()) {
                        guard->disconnectFromServer();
                        Q_EMIT reopenRequested();
                        return;
                    }
                    // Paths are handed on only here, so a caller cut off midway opens nothing.
                    if (line == doneLine && !paths->isEmpty()) {
                        guard->disconnectFromServer();
                        Q_EMIT openRequested(*paths);
                        return;
                    }
                    const std::optional<QString> path = pathOf(line);
                    // The 1001st path drops the whole request, not just the surplus.
                    if (!path || paths->size() >= mostPaths) {
                        // Not ours.
                        guard->abort();
                        return;
                    }
                    paths->append(*path);
                }
                // A line longer than any of ours is not ours.
                if (guard && guard->bytesAvailable() > longestLine)
                    guard->abort();
            });
        }
    });
    return true;
}

bool ReopenChannel::ask(const QString& name, const QString& folder, int timeoutMs)
{
    return send(socketPath(name, folder), reopenLine, timeoutMs);
}

bool ReopenChannel::askToOpen(const QString& name, const QStringList& paths, const QString& folder, int timeoutMs)
{
    QByteArray request;
    int sent = 0;
    for (const QString& path : paths) {
        const QByteArray bytes = path.toUtf8();
        // Paths that can't be sent are skipped rather than failing the request, since the listener
        // would abort it whole over one of them.
        if (!path.startsWith(QLatin1Char('/')) || bytes.size() > longestPath || sent == mostPaths)
            continue;
        request += openPrefix + bytes.toBase64() + '\n';
        ++sent;
    }
    // With nothing left to open, the running copy is still asked to reopen.
    if (sent == 0)
        return ask(name, folder, timeoutMs);
    return send(socketPath(name, folder), request + doneLine, timeoutMs);
}

} // namespace pemzo
