#include "PemzoSyncCore/Network/BoundedReply.h"

#include "PemzoSyncCore/Network/ReplyWait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <new>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcReply, "app.pemzo.mac.network")

const QString closedText = QStringLiteral("Connection closed");
// QTimer counts in int milliseconds: a little over 24 days.
constexpr double longestTimer = 24.0 * 24 * 3600;
// Qt reads the socket in pieces of its read buffer: never byte by byte.
constexpr qint64 leastReadAhead = 16 * 1024;

int milliseconds(double seconds) { return int(std::clamp(seconds, 0.0, longestTimer) * 1000); }

// What one reading shares with the reply's signals, on the reply's thread.
struct Reading {
    BoundedReply::Limits limits;
    BoundedReply::Hooks hooks;
    QByteArray body;
    qint64 received = 0; // body bytes since the last redirect
    qint64 moved = 0;    // bytes sent and received, for the floor
    qint64 sent = 0;
    std::optional<BoundedReply::End> stop;
    QElapsedTimer since; // from the request on
    QPointer<QTimer> deadline;
};

// The length the answer announces, while Qt leaves it in place (it drops it
// from an answer it decompresses, whose body is longer).
std::optional<qint64> announced(const QNetworkReply* reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return std::nullopt;
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
}

int statusOf(const QNetworkReply* reply)
{
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return code.isValid() ? code.toInt() : 0;
}

// Ends the reply for a reason of ours, which its end then reads as (Qt
// reports every abort alike). From inside the headers' signal the abort waits
// for Qt to be done with them.
void stop(QNetworkReply* reply, Reading& reading, BoundedReply::End why, bool later = false)
{
    if (reading.stop)
        return;
    reading.stop = why;
    if (reply->isFinished())
        return;
    if (later)
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    else
        reply->abort();
}

// Runs one signal's work; what it throws stops the reply instead of
// leaving through Qt's event loop.
template<typename Work>
void guarded(QNetworkReply* reply, Reading& reading, Work&& work)
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        qCWarning(lcReply) << "no memory for an answer of" << reading.received << "bytes";
        stop(reply, reading, BoundedReply::End::tooLarge);
    } catch (const std::exception& e) {
        qCWarning(lcReply) << "reading an answer failed:" << e.what();
        stop(reply, reading, BoundedReply::End::failed);
    } catch (...) {
        stop(reply, reading, BoundedReply::End::failed);
    }
}

// Takes what has arrived, into the buffer or to the consumer, unless it
// would take the body past its bound.
void take(QNetworkReply* reply, Reading& reading)
{
    if (reading.stop)
        return;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return;
    const qint64 bound = reading.limits.maxBody;
    if (bound > 0 && reading.received + available > bound) {
        stop(reply, reading, BoundedReply::End::tooLarge);
        return;
    }
    qint64 read = 0;
    if (reading.hooks.consumer) {
        const QByteArray piece = reply->read(available);
        read = piece.size();
        reading.received += read;
        reading.moved += read;
        if (!reading.hooks.consumer(piece))
            stop(reply, reading, BoundedReply::End::stopped);
        return;
    }
    // Straight into its place: the body is never held twice.
    QByteArray& body = reading.body;
    const qsizetype filled = body.size();
    body.resize(filled + qsizetype(available));
    read = std::max<qint64>(reply->read(body.data() + filled, available), 0);
    body.resize(filled + qsizetype(read));
    reading.received += read;
    reading.moved += read;
}

void headers(QNetworkReply* reply, Reading& reading)
{
    if (reading.stop)
        return;
    if (reading.hooks.head && !reading.hooks.head(*reply)) {
        stop(reply, reading, BoundedReply::End::stopped, true);
        return;
    }
    if (reading.limits.bodyless)
        return;
    const std::optional<qint64> length = announced(reply);
    if (!length)
        return;
    if (reading.limits.maxBody > 0 && *length > reading.limits.maxBody) {
        stop(reply, reading, BoundedReply::End::tooLarge);
        return;
    }
    // One buffer sized from the length, within the bound.
    if (!reading.hooks.consumer && *length > reading.body.capacity())
        reading.body.reserve(qsizetype(*length));
    // A large body may take the time its size needs on a slow link.
    if (reading.deadline && reading.limits.sizedBytesPerSecond > 0) {
        const double whole = reading.limits.deadline + double(*length) / double(reading.limits.sizedBytesPerSecond);
        const double left = whole - double(reading.since.elapsed()) / 1000;
        if (milliseconds(left) > reading.deadline->remainingTime())
            reading.deadline->start(milliseconds(left));
    }
}

// The signals hold the reading as long as the reply lives: a timer may still
// fire after the reading coroutine is done, before the reply goes.
void watch(QNetworkReply* reply, const std::shared_ptr<Reading>& reading)
{
    reading->since.start();
    const BoundedReply::Limits& limits = reading->limits;
    qint64 readAhead = std::max(limits.readAhead, leastReadAhead);
    if (limits.maxBody > 0)
        readAhead = std::clamp(limits.maxBody + 1, leastReadAhead, readAhead);
    reply->setReadBufferSize(readAhead);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, reading] { guarded(reply, *reading, [&] { headers(reply, *reading); }); });
    // readyRead follows every piece, where the progress signal is throttled.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, reading] { guarded(reply, *reading, [&] { take(reply, *reading); }); });
    // A followed redirect's own body is no part of the answer.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reading] {
        reading->body.clear();
        reading->received = 0;
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [reading](qint64 sent, qint64) {
        reading->moved += std::max<qint64>(sent - reading->sent, 0);
        reading->sent = std::max(sent, reading->sent);
    });

    // Qt's own time-out counts only silence: a trickle would keep it from
    // ever ending the reply. The floor is checked window by window from the
    // request on.
    if (limits.floorBytesPerSecond > 0 && limits.floorWindow > 0) {
        auto* floor = new QTimer(reply);
        floor->setInterval(milliseconds(limits.floorWindow));
        const qint64 least = qint64(double(limits.floorBytesPerSecond) * limits.floorWindow);
        QObject::connect(floor, &QTimer::timeout, reply, [reply, reading, least, from = qint64(0)]() mutable {
            if (reply->isFinished() || reading->moved - from >= least) {
                from = reading->moved;
                return;
            }
            stop(reply, *reading, BoundedReply::End::stalled);
        });
        floor->start();
    }
    if (limits.deadline > 0) {
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply,
                         [reply, reading] { stop(reply, *reading, BoundedReply::End::overDeadline); });
        deadline->start(milliseconds(limits.deadline));
        reading->deadline = deadline;
    }
}

// Whether the body read differs from the length the answer announced.
bool cutShort(const QNetworkReply* reply, const Reading& reading)
{
    const int status = statusOf(reply);
    if (reading.limits.bodyless || status < 200 || status == 204 || status == 304)
        return false;
    const std::optional<qint64> length = announced(reply);
    return length && *length != reading.received;
}

} // namespace

BoundedReply::Limits BoundedReply::Limits::of(const TransferPace& pace, qint64 maxBody, bool transfer, qint64 sending)
{
    Limits limits;
    limits.maxBody = maxBody;
    limits.deadline = pace.requestSeconds;
    if (transfer) {
        limits.deadline = pace.transferSeconds;
        limits.sizedBytesPerSecond = pace.sizedBytesPerSecond;
        if (pace.sizedBytesPerSecond > 0)
            limits.deadline += double(sending) / double(pace.sizedBytesPerSecond);
    }
    limits.floorBytesPerSecond = pace.floorBytesPerSecond;
    limits.floorWindow = pace.floorWindow;
    return limits;
}

std::optional<QByteArray> BoundedReply::Result::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

bool BoundedReply::isHttpAnswer(const QNetworkReply* reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int error = reply->error();
    return error == QNetworkReply::NoError || (error >= 200 && error != QNetworkReply::ProtocolFailure);
}

QCoro::Task<BoundedReply::Result> BoundedReply::read(QNetworkReply* raw, Limits limits, Hooks hooks)
{
    ReplyHolder holder(raw);
    auto reading = std::make_shared<Reading>();
    reading->limits = limits;
    reading->hooks = std::move(hooks);
    watch(raw, reading);
    co_await ReplyDone(raw);

    Result result;
    QNetworkReply* reply = holder.get();
    if (!reply) {
        result.end = reading->stop.value_or(End::gone);
        co_return result;
    }
    // What came with the end.
    guarded(reply, *reading, [&] { take(reply, *reading); });
    result.status = statusOf(reply);
    result.headers = reply->rawHeaderPairs();
    result.error = reply->error();
    result.errorText = reply->errorString();
    if (reading->stop) {
        result.end = *reading->stop;
    } else if (!isHttpAnswer(reply)) {
        result.end = End::failed;
    } else if (cutShort(reply, *reading)) {
        // Qt may end such a reply without an error, most often under load.
        qCInfo(lcReply) << "an answer of" << reading->received << "bytes announced"
                        << announced(reply).value_or(-1);
        result.end = End::cutShort;
        result.error = QNetworkReply::RemoteHostClosedError;
        result.errorText = closedText;
    } else {
        result.end = End::answered;
        result.body = std::move(reading->body);
    }
    co_return result;
}

} // namespace pemzo
