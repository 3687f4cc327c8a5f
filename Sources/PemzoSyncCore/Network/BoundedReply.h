#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace pemzo {

// How slow and how long a transfer with a server may be: fewer bytes than
// floorBytesPerSecond × floorWindow moved in any window of floorWindow
// seconds is a stall; an ordinary call ends after requestSeconds, one that
// moves a large body after transferSeconds and the time its size needs at
// sizedBytesPerSecond, a slow but working link. The clients keep these
// figures; tests shorten them.
struct TransferPace {
    qint64 floorBytesPerSecond = 1024;
    double floorWindow = 60;
    double requestSeconds = 60;
    double transferSeconds = 300;
    qint64 sizedBytesPerSecond = 16 * 1024;
};

// The one place an answer of a server is read, whichever client asked. The
// body is bounded as it arrives: an announced length past the bound ends the
// reply at its headers, a body that grows past it at the first byte beyond,
// and Qt itself holds no more than the read-ahead that hasn't been read. A
// transfer under the floor rate, or past its deadline, is ended; a body that
// ends short of its announced length is no answer. What runs in the reply's
// signals lets no exception out.
class BoundedReply final {
public:
    struct Limits {
        // The body taken, in bytes; 0: no bound (a consumer judges it).
        qint64 maxBody = 64 * 1024;
        // Seconds for the whole exchange from the request on; 0: none.
        double deadline = 60;
        // Grows the deadline by the time the announced body needs at this
        // rate, once its length is known; 0: the deadline stays as it is.
        qint64 sizedBytesPerSecond = 0;
        qint64 floorBytesPerSecond = 1024;
        double floorWindow = 60;
        // What Qt may hold of the answer before it is read.
        qint64 readAhead = 1024 * 1024;
        // The answer to a HEAD announces a length it doesn't carry.
        bool bodyless = false;

        // The floor and the deadline of the pace: its request time, or its
        // transfer time fit for the size of what is sent and what comes back.
        static Limits of(const TransferPace& pace, qint64 maxBody, bool transfer = false, qint64 sending = 0);
    };

    enum class End {
        answered, // a whole HTTP answer, whatever its status
        tooLarge,
        stalled,      // under the floor rate
        overDeadline, // past the whole call's time
        cutShort,     // the body ended short of (or past) its announced length
        stopped,      // the head check or the consumer stopped it
        failed,       // no answer: Qt's error
        gone,         // the reply went with its session
    };

    struct Result {
        End end = End::failed;
        int status = 0; // 0 without an HTTP status
        QByteArray body; // of an answer read into the buffer
        QList<QNetworkReply::RawHeaderPair> headers;
        // Qt's error and its text; "Connection closed" for a body cut short.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;

        // The first value of a header, whatever the case of its name.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    // Sees the headers of each answer, a redirect's too; false stops the reply.
    using HeadCheck = std::function<bool(QNetworkReply& reply)>;
    // Takes the body piece by piece in place of the buffer; false stops the reply.
    using Consumer = std::function<bool(const QByteArray& piece)>;
    struct Hooks {
        HeadCheck head;
        Consumer consumer;
    };

    // Reads the reply to its end within the limits and lets it go. Whatever
    // the server does comes back as the result's end; nothing is thrown.
    [[nodiscard]] static QCoro::Task<Result> read(QNetworkReply* reply, Limits limits, Hooks hooks = {});

    // Whether the reply holds an HTTP answer, whatever its status. Qt files
    // most statuses under errors too (400 as a protocol error, 5xx as server
    // errors); a failure below HTTP, such as a connection lost in the middle
    // of the body, or an answer that broke HTTP's own rules, is none.
    static bool isHttpAnswer(const QNetworkReply* reply);
};

} // namespace pemzo
