/*
 * Writes one HTTP answer on a socket in a way that strains the client: without end, far too large,
 * cut off, very slow, or never sent. play() writes the status line and headers, then either
 * finishes the body itself, leaves it to a timer, or hands it to stream(), which makes pieces
 * through a Source as the socket drains. The state of a running answer is held by the socket's own
 * connections, so play() returns at once and the rest needs the event loop.
 */
#include "Support/HostileAnswer.h"

#include "Support/HttpWire.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <utility>

namespace pemzo::test {

namespace {

constexpr qint64 pieceBytes = 64 * 1024;

QByteArray chunk(const QByteArray& data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Makes the body piece by piece: the head first, then the fill, or the records.
struct Source {
    HostileAnswer answer;
    qint64 recordsLeft = 0;
    qint64 left = -1; // bytes still to send; -1 without end
    bool headSent = false;
    bool tailSent = false;
    bool closed = false;

    // An endless answer never gets here: its left stays -1 and it sends no tail.
    bool done() const { return left == 0 || tailSent; }

    QByteArray next()
    {
        QByteArray piece;
        if (!headSent) {
            headSent = true;
            piece = answer.body;
        }
        if (answer.kind == HostileAnswer::Kind::records) {
            // Records are never split, so a piece may pass 64 KiB by part of a record. The
            // separator goes before every record but the first, which is the one met while
            // recordsLeft still equals count.
            while (piece.size() < pieceBytes && recordsLeft > 0) {
                if (recordsLeft != answer.count)
                    piece += answer.separator;
                piece += answer.record;
                --recordsLeft;
            }
            // When the last record has already filled the piece, the tail waits for the next call
            // and goes out alone.
            if (recordsLeft == 0 && piece.size() < pieceBytes) {
                piece += answer.tail;
                tailSent = true;
            }
            return piece;
        }
        // fill must not be empty, or this loop would never end.
        while (piece.size() < pieceBytes)
            piece += answer.fill;
        if (left >= 0) {
            // The head counts towards the announced size too. With 100000 bytes announced and a
            // one-byte fill, the pieces are 65536 and 34464 bytes, and left then reaches 0.
            piece.truncate(qsizetype(std::min<qint64>(left, piece.size())));
            left -= piece.size();
        }
        return piece;
    }
};

// Topped up as the client takes it: never more than two pieces queued.
void stream(QTcpSocket* socket, const HostileAnswer& answer, bool chunked)
{
    auto source = std::make_shared<Source>();
    source->answer = answer;
    source->recordsLeft = answer.count;
    if (answer.kind == HostileAnswer::Kind::announced)
        source->left = answer.announcedBytes;
    const QPointer<QTcpSocket> guard(socket);
    const auto topUp = [guard, source, chunked] {
        // Pieces are made only while fewer than 131072 bytes wait in the socket, so a client that
        // stops reading also stops the making.
        while (guard && !source->done() && guard->bytesToWrite() < 2 * pieceBytes) {
            const QByteArray piece = source->next();
            guard->write(chunked ? chunk(piece) : piece);
        }
        // bytesWritten still fires while the last bytes drain, so closed keeps the final chunk and
        // the disconnect from being issued twice. disconnectFromHost() lets the queued bytes go
        // out first.
        if (guard && source->done() && !std::exchange(source->closed, true)) {
            if (chunked)
                guard->write("0\r\n\r\n");
            guard->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    // The first pieces are written directly; after that bytesWritten keeps the answer going.
    topUp();
}

} // namespace

HostileAnswer HostileAnswer::records(QByteArray head, QByteArray record, QByteArray separator, QByteArray tail,
                                     qint64 count)
{
    HostileAnswer answer;
    answer.kind = Kind::records;
    answer.body = std::move(head);
    answer.record = std::move(record);
    answer.separator = std::move(separator);
    answer.tail = std::move(tail);
    answer.count = count;
    return answer;
}

QByteArray HostileAnswer::wholeRecords() const
{
    QByteArray whole = body;
    for (qint64 i = 0; i < count; ++i)
        whole += (i > 0 ? separator : QByteArray()) + record;
    return whole + tail;
}

void HostileAnswer::play(QTcpSocket* socket, const HostileAnswer& answer)
{
    HttpWire::Headers headers{{"Connection", "close"}};
    // The JSON type is only a default: a Content-Type among the answer's own headers, in any
    // letter case, replaces it.
    if (!HttpWire::header(answer.headers, "Content-Type"))
        headers.emplaceBack("Content-Type", "application/json");
    headers += answer.headers;
    const bool chunked = answer.kind == Kind::endless || answer.kind == Kind::records;
    if (chunked)
        headers.emplaceBack("Transfer-Encoding", "chunked");
    else if (answer.kind == Kind::announced)
        headers.emplaceBack("Content-Length", QByteArray::number(answer.announcedBytes));
    else
        headers.emplaceBack("Content-Length", QByteArray::number(answer.body.size()));
    // Takes the received request off the socket, since closing a TCP connection with unread input
    // can reset it and lose the answer.
    socket->readAll();
    socket->write(HttpWire::statusHead(answer.status, headers));

    switch (answer.kind) {
    case Kind::endless:
    case Kind::announced:
    case Kind::records: stream(socket, answer, chunked); return;
    case Kind::cutShort:
        // Content-Length has named the whole body, so the client sees the close come early: a
        // 9-byte body with cutAfter at -1 stops after 4 bytes.
        socket->write(answer.body.left(answer.cutAfter >= 0 ? answer.cutAfter : answer.body.size() / 2));
        socket->disconnectFromHost();
        return;
    case Kind::silent: return;
    case Kind::drip: {
        // The timer belongs to the socket and goes with it. The first piece leaves after one
        // interval, not at once, and the tick after the last piece closes: 3 bytes, one every 5
        // seconds, go out at 5, 10 and 15 seconds, with the close at 20.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket,
                         [socket, timer, sent, body = answer.body, bytes = qsizetype(answer.dripBytes)] {
                             if (*sent >= body.size()) {
                                 timer->stop();
                                 socket->disconnectFromHost();
                                 return;
                             }
                             socket->write(body.mid(*sent, bytes));
                             *sent += bytes;
                         });
        timer->start(int(answer.dripSeconds * 1000));
        return;
    }
    }
}

} // namespace pemzo::test
