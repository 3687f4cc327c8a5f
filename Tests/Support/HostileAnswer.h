#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

class QTcpSocket;

namespace pemzo::test {

// An answer a hostile server gives, written on one connection as the client
// takes it, so the server never holds more than a few pieces of it:
//
//     HostileAnswer::play(socket, {.kind = HostileAnswer::Kind::endless});
//     HostileAnswer::play(socket, HostileAnswer::records(R"({"devices":[)", device, ",", "]}", 400'000));
struct HostileAnswer {
    enum class Kind {
        endless,   // chunked, the head then the fill without end
        announced, // announces `announcedBytes` (2 GiB) and streams the fill as long as it is read
        cutShort,  // announces the body, sends `cutAfter` bytes of it (half when -1), closes
        drip,      // announces the body and sends it `dripBytes` at a time, one piece every `dripSeconds`
        silent,    // announces the body, sends nothing more; the connection stays open
        records,   // chunked and whole: the head, `count` records between separators, the tail
    };

    Kind kind = Kind::endless;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers{}; // besides the framing and Connection: close
    QByteArray body{};                                  // announced; the head of endless, announced and records
    QByteArray fill = QByteArrayLiteral(" ");
    qint64 announcedBytes = qint64(2) * 1024 * 1024 * 1024;
    qint64 cutAfter = -1;
    double dripSeconds = 5;
    qint64 dripBytes = 1;
    QByteArray record{};
    QByteArray separator{};
    QByteArray tail{};
    qint64 count = 0;

    // The head, `count` copies of the record with the separator between
    // them, and the tail: a valid list that only its length makes hostile.
    static HostileAnswer records(QByteArray head, QByteArray record, QByteArray separator, QByteArray tail,
                                 qint64 count);
    // Every record whole, as the client would decode them.
    QByteArray wholeRecords() const;

    // Writes the answer on the socket, which stays with its owner; an
    // endless or dripping answer goes on until the client closes.
    static void play(QTcpSocket* socket, const HostileAnswer& answer);
};

} // namespace pemzo::test
