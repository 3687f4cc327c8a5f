/*
 * Serves the files of a folder over HTTP on the loopback interface, with byte ranges, an optional
 * pace and scripted faults. A worker object handles the sockets: it collects a request head, logs
 * the request, takes the next scripted answer and sends the head, then feeds the file out piece by
 * piece as the socket drains. The owner holds the script, the request log and the pace, which test
 * threads and the worker share under one lock. start() must come before port() and url() are of
 * use.
 */
#include "Support/ModelFileServer.h"

#include "PemzoPlatform/Time/ThreadScheduler.h"
#include "Support/HostileAnswer.h"
#include "Support/HttpWire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <unordered_map>

namespace pemzo::test {

namespace {

constexpr qint64 pieceBytes = 1024 * 1024;
// Kept queued in the socket, so the kernel is never left waiting.
constexpr qint64 queuedBytes = 4 * pieceBytes;

const QString movedPrefix = QStringLiteral("/moved");

// "bytes=N-" or "bytes=N-M": the first position asked; nothing when the
// header is absent or not of that form.
std::optional<qint64> rangeFirst(const std::optional<QByteArray>& range)
{
    if (!range || !range->startsWith("bytes="))
        return std::nullopt;
    // "bytes=500-999" gives 500; the end position is ignored, so the answer runs to the end of the
    // file. "bytes=-500" has its dash at 0 and gives nothing, as does a value without a dash.
    const QByteArray asked = range->mid(6);
    const qsizetype dash = asked.indexOf('-');
    bool ok = false;
    const qint64 first = asked.left(dash).toLongLong(&ok);
    return ok && dash > 0 ? std::optional<qint64>(first) : std::nullopt;
}

} // namespace

// The listening socket and the connections, on the server's thread.
class ModelFileServer::Worker final : public QObject {
public:
    Worker(ModelFileServer& owner, QObject* parent) : QObject(parent), m_owner(owner), m_tcp(new QTcpServer(this))
    {
        connect(m_tcp, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    // Port 0 lets the system choose a free one, which port() then tells.
    bool listen(quint16 port) { return m_tcp->listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_tcp->serverPort(); }

private:
    // What is still to go out on one connection.
    struct Sending {
        std::unique_ptr<QFile> file;
        qint64 fileBytes = 0; // still to read from the file
        qint64 padding = 0;   // bytes past the file's end, for `longer`
        // When false, the connection stays open and silent after the last byte, as a stall needs.
        bool closeAtEnd = true;
        qint64 paceBytes = 0;
        int paceMilliseconds = 0;
        bool paceTimer = false; // the next piece waits for the pace's timer
    };

    void accept()
    {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // Each time bytes leave the socket, the next pieces are queued; this keeps a long body
            // going without a loop that blocks.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Both maps are keyed by the socket's address, so the entries must go before that
                // address can be used again. The socket itself is deleted later because it is
                // still emitting this signal.
                m_received.remove(socket);
                m_sending.erase(socket);
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket* socket)
    {
        // A head can arrive in several parts, so the bytes add up here until it is complete.
        QByteArray& received = m_received[socket];
        received += socket->readAll();
        HttpWire::Head head;
        const HttpWire::Parse parsed = HttpWire::parseHead(received, head);
        if (parsed == HttpWire::Parse::incomplete)
            return;
        // One connection carries one request: anything that arrives later is not read and can't
        // start a second answer.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (parsed == HttpWire::Parse::malformed) {
            plain(socket, 400);
            return;
        }
        Request request;
        request.method = head.method;
        request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(head.target));
        request.range = HttpWire::header(head.headers, "Range");
        // Logged before the answer goes out, so a client that has its answer also finds its
        // request in the log. Each well-formed request uses up one scripted answer, even if it
        // ends in 405 or 404.
        m_owner.log(request);
        answer(socket, request, m_owner.nextAnswer());
    }

    void answer(QTcpSocket* socket, const Request& request, const std::optional<Answer>& scripted)
    {
        if (request.method != "GET") {
            plain(socket, 405);
            return;
        }
        QString path = request.path;
        // Comes before the file lookup, so even a path without a file is redirected. The request
        // that follows the redirect takes the next scripted answer.
        if (scripted && scripted->fault == Fault::redirect) {
            head(socket, 302, {{"Location", (movedPrefix + path).toUtf8()}, {"Content-Length", "0"}});
            finish(socket);
            return;
        }
        // "/moved/a.bin" is served from "a.bin", so a redirected client reaches the same file.
        if (path.startsWith(movedPrefix + u'/'))
            path = path.mid(movedPrefix.size());
        const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
        const QString file = QDir(m_owner.m_folder).filePath(segments.join(u'/'));
        // The path is already percent-decoded, so an encoded ".." is refused as well as a plain
        // one.
        if (segments.isEmpty() || segments.contains(QStringLiteral("..")) || !QFileInfo(file).isFile()) {
            plain(socket, 404);
            return;
        }
        if (scripted && scripted->fault == Fault::status) {
            plain(socket, int(scripted->value));
            return;
        }
        // HostileAnswer writes to the socket from here on. No entry is stored for it, so pump()
        // leaves this socket alone.
        if (scripted && scripted->fault == Fault::endless) {
            HostileAnswer endless;
            endless.headers = {{"Content-Type", "application/octet-stream"}};
            HostileAnswer::play(socket, endless);
            return;
        }

        const qint64 size = QFileInfo(file).size();
        const std::optional<qint64> asked = rangeFirst(request.range);
        const std::optional<Fault> fault = scripted ? std::optional<Fault>(scripted->fault) : std::nullopt;
        const bool honoured = asked && fault != Fault::ignoreRange;
        qint64 first = honoured ? *asked : 0;
        if (honoured && first >= size) {
            head(socket, 416, {{"Content-Range", "bytes */" + QByteArray::number(size)}, {"Content-Length", "0"}});
            finish(socket);
            return;
        }
        // Asked for 100 with a value of 50, the body starts at 150, and Content-Range says so too.
        // Without a Range header the same fault still answers 206.
        if (fault == Fault::wrongStart)
            first = std::min(size, first + scripted->value);
        // count is what is really sent from the file, announced is what Content-Length claims; the
        // faults below pull the two apart.
        qint64 count = size - first;
        qint64 announced = count;
        Sending sending;
        if (fault) {
            switch (*fault) {
            // With 1000 bytes left and a value of 300, both become 300, so the length fits the
            // body although the file is longer.
            case Fault::shortBody:
                count = announced = std::min(count, scripted->value);
                break;
            // Only count shrinks: the header still promises 1000 bytes while 300 are sent. Then
            // the connection closes or, for the stall, stays open.
            case Fault::dropAfter:
            case Fault::stallAfter:
                count = std::min(count, scripted->value);
                sending.closeAtEnd = *fault == Fault::dropAfter;
                break;
            case Fault::longer:
                sending.padding = scripted->value;
                announced += scripted->value;
                break;
            default:
                break;
            }
        }
        HttpWire::Headers headers{{"Content-Length", QByteArray::number(announced)},
                                  {"Content-Type", "application/octet-stream"},
                                  {"Accept-Ranges", "bytes"},
                                  {"Connection", "close"}};
        const bool partial = honoured || fault == Fault::wrongStart;
        if (partial) {
            // The last position is inclusive: 900 bytes from 100 end at 999. The minimum of 1
            // keeps it from falling before the first when nothing is announced.
            const qint64 last = first + std::max<qint64>(announced, 1) - 1;
            headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                                 + '/' + QByteArray::number(size)});
        }
        head(socket, partial ? 206 : 200, headers);
        sending.file = std::make_unique<QFile>(file);
        // The head is already written, so a failure can no longer become an error status; the
        // connection is cut instead.
        if (!sending.file->open(QIODevice::ReadOnly) || !sending.file->seek(first)) {
            socket->abort();
            return;
        }
        sending.fileBytes = count;
        {
            // The pace is copied once per answer, so a later setPace() doesn't change a transfer
            // under way.
            QMutexLocker locker(&m_owner.m_lock);
            sending.paceBytes = m_owner.m_paceBytes;
            sending.paceMilliseconds = int(m_owner.m_paceSeconds * 1000);
        }
        // Must be stored before pump(), which looks the entry up by socket.
        m_sending[socket] = std::move(sending);
        pump(socket);
    }

    void pump(QTcpSocket* socket)
    {
        const auto found = m_sending.find(socket);
        if (found == m_sending.end())
            return;
        Sending& sending = found->second;
        // Bytes leaving the socket also call this method; without this check they would send the
        // next piece before its time.
        if (sending.paceTimer)
            return;
        const qint64 largest = sending.paceBytes > 0 ? sending.paceBytes : pieceBytes;
        while (socket->bytesToWrite() < queuedBytes && (sending.fileBytes > 0 || sending.padding > 0)) {
            // When paced, a piece waits until all earlier bytes, the head included, have left the
            // buffer. The bytesWritten signal then calls back here.
            if (sending.paceBytes > 0 && socket->bytesToWrite() > 0)
                break;
            if (sending.fileBytes > 0) {
                const QByteArray piece = sending.file->read(std::min(largest, sending.fileBytes));
                // The file gave less than expected. Going on would loop without progress, and
                // aborting can erase the entry through the disconnected handler, so nothing of it
                // may be touched afterwards.
                if (piece.isEmpty()) {
                    socket->abort();
                    return;
                }
                sending.fileBytes -= piece.size();
                socket->write(piece);
            } else {
                const qint64 n = std::min(largest, sending.padding);
                sending.padding -= n;
                socket->write(QByteArray(qsizetype(n), 'x'));
            }
            if (sending.paceBytes > 0 && (sending.fileBytes > 0 || sending.padding > 0)) {
                sending.paceTimer = true;
                // The connection can end while the timer runs, so the socket is held by a guarded
                // pointer and its entry is looked up afresh.
                QTimer::singleShot(sending.paceMilliseconds, this, [this, guarded = QPointer<QTcpSocket>(socket)] {
                    if (!guarded)
                        return;
                    const auto paced = m_sending.find(guarded.data());
                    if (paced == m_sending.end())
                        return;
                    paced->second.paceTimer = false;
                    pump(guarded.data());
                });
                return;
            }
        }
        // The queue is full or the pace holds the next piece back; a later signal resumes from
        // here.
        if (sending.fileBytes > 0 || sending.padding > 0)
            return;
        // Copied first, because erasing the entry destroys what sending refers to.
        const bool close = sending.closeAtEnd;
        m_sending.erase(found);
        if (close)
            finish(socket);
    }

    void head(QTcpSocket* socket, int status, const HttpWire::Headers& headers)
    {
        socket->write(HttpWire::statusHead(status, headers));
    }

    void plain(QTcpSocket* socket, int status)
    {
        head(socket, status, {{"Content-Length", "0"}, {"Connection", "close"}});
        finish(socket);
    }

    // Closes once everything written has gone out.
    void finish(QTcpSocket* socket) { socket->disconnectFromHost(); }

    ModelFileServer& m_owner;
    QTcpServer* m_tcp;
    QHash<QTcpSocket*, QByteArray> m_received;
    std::unordered_map<QTcpSocket*, Sending> m_sending;
};

ModelFileServer::ModelFileServer(QString folder)
    : m_folder(std::move(folder)), m_thread(std::make_unique<ThreadScheduler>(QStringLiteral("model-file-server")))
{
}

ModelFileServer::~ModelFileServer()
{
    // The worker goes with the thread's context object, on that thread.
    m_thread.reset();
}

bool ModelFileServer::start(quint16 port)
{
    bool listening = false;
    m_thread->sync([&] {
        // The worker is made once and used again by later calls. QTcpServer refuses to listen
        // while it already does, so a second start() returns false and the port stays as it was.
        if (!m_worker)
            m_worker = new Worker(*this, m_thread->context());
        listening = m_worker->listen(port);
        m_port = m_worker->port();
    });
    return listening;
}

quint16 ModelFileServer::port() const
{
    return m_port;
}

QUrl ModelFileServer::url(const QString& path) const
{
    // The slash is already in place, so the path is given without a leading one.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port) + path);
}

void ModelFileServer::setPace(qint64 pieceBytes, double seconds)
{
    QMutexLocker locker(&m_lock);
    // A size of 0 or less turns pacing off; pump() then sends pieces of 1 MiB and keeps about 4
    // MiB queued.
    m_paceBytes = pieceBytes;
    m_paceSeconds = seconds;
}

void ModelFileServer::enqueue(const Answer& answer, int times)
{
    QMutexLocker locker(&m_lock);
    // The answer is queued once per request it should serve; a count of 0 adds nothing.
    for (int i = 0; i < times; ++i)
        m_script.append(answer);
}

void ModelFileServer::clearScript()
{
    QMutexLocker locker(&m_lock);
    m_script.clear();
}

QList<ModelFileServer::Request> ModelFileServer::requests() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

void ModelFileServer::clearRequests()
{
    QMutexLocker locker(&m_lock);
    m_requests.clear();
}

std::optional<ModelFileServer::Answer> ModelFileServer::nextAnswer()
{
    QMutexLocker locker(&m_lock);
    // With the script used up, requests are served normally.
    if (m_script.isEmpty())
        return std::nullopt;
    return m_script.takeFirst();
}

void ModelFileServer::log(const Request& request)
{
    QMutexLocker locker(&m_lock);
    m_requests.append(request);
}

} // namespace pemzo::test
