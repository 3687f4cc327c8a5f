#include "PemzoSyncCore/AI/GroqTransfer.h"

#include "PemzoSyncCore/AI/GroqError.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QVariant>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace pemzo {

namespace {

// The longest wait any timer is given; callers ask for minutes at most.
constexpr double longestWait = 24 * 3600;
// Qt's own stall limit ends a reply as if it were cancelled, so it is set
// beyond the client's, which runs first and marks the reply timed out.
constexpr double qtStallMargin = 30;

double bounded(double seconds) { return std::clamp(seconds, 0.0, longestWait); }

bool isSuccess(const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// Resumes the call once the reply has finished or is gone, always through the
// event loop, so the rest of the call never runs inside a stop or a signal.
// Holds plain pointers: GCC 12 may destroy a temporary awaiter twice.
class Finished {
public:
    Finished(QNetworkReply* reply, QObject* context) : m_reply(reply), m_context(context) {}

    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto resumed = std::make_shared<bool>(false);
        QObject* context = m_context;
        auto resume = [awaiting, resumed, context] {
            if (std::exchange(*resumed, true))
                return;
            QMetaObject::invokeMethod(context, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(m_reply, &QNetworkReply::finished, context, resume);
        QObject::connect(m_reply, &QObject::destroyed, context, resume);
    }
    void await_resume() const {}

private:
    QNetworkReply* m_reply;
    QObject* m_context;
};

} // namespace

GroqTransfer::GroqTransfer(QNetworkAccessManager* session, Clock& clock, Scheduler& scheduler, std::stop_token cancel)
    : m_session(session), m_clock(clock), m_scheduler(scheduler), m_cancel(std::move(cancel))
{
    if (m_cancel.stop_possible()) {
        // Runs on the cancelling thread: the stop itself is carried here.
        m_onCancel = std::make_unique<std::stop_callback<std::function<void()>>>(m_cancel, [this] {
            QMetaObject::invokeMethod(this, [this] { stop(Stop::cancelled); }, Qt::QueuedConnection);
        });
    }
}

GroqTransfer::~GroqTransfer()
{
    m_onCancel.reset();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool GroqTransfer::isAnswer(const QNetworkReply* reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Qt files 4xx answers under content and protocol errors and 5xx under
    // server errors; a broken answer or a connection lost in the body is none.
    const int error = reply->error();
    return error == QNetworkReply::NoError || (error >= 200 && error != QNetworkReply::ProtocolFailure);
}

void GroqTransfer::limit(double seconds)
{
    if (!(seconds > 0))
        return;
    m_deadline = m_clock.monotonicSeconds() + bounded(seconds);
    m_limitWork = m_scheduler.after(bounded(seconds), [this] { stop(Stop::timeLimit); });
}

void GroqTransfer::stop(Stop why)
{
    if (m_stop != Stop::none)
        return;
    m_stop = why;
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

void GroqTransfer::rearmStall()
{
    m_stallWork = m_scheduler.after(bounded(m_stallSeconds), [this] { stop(Stop::stall); });
}

void GroqTransfer::throwStop() const
{
    switch (m_stop) {
    case Stop::timeLimit: throw GroqError::timeout();
    case Stop::stall: throw Failure(QNetworkReply::TimeoutError, true);
    case Stop::tooLarge: throw GroqError::tooLarge();
    case Stop::cancelled:
    case Stop::none: break;
    }
    throw Cancelled();
}

void GroqTransfer::take(QNetworkReply* reply)
{
    if (m_readingEnded || m_stop != Stop::none)
        return;
    if (m_deadline && m_clock.monotonicSeconds() >= *m_deadline) {
        stop(Stop::timeLimit);
        return;
    }
    if (m_reader && isSuccess(reply)) {
        readLines(reply);
        return;
    }
    m_body += reply->readAll();
    if (m_body.size() > maxAnswerBytes)
        stop(Stop::tooLarge);
}

void GroqTransfer::readLines(QNetworkReply* reply)
{
    if (m_readingEnded || m_stop != Stop::none || !isSuccess(reply))
        return;
    const QByteArray arrived = reply->readAll();
    m_streamed += arrived.size();
    if (m_streamed > maxStreamBytes) {
        stop(Stop::tooLarge);
        return;
    }
    m_partialLine += arrived;
    qsizetype start = 0;
    for (qsizetype feed = m_partialLine.indexOf('\n'); feed >= 0; feed = m_partialLine.indexOf('\n', start)) {
        QByteArray line = m_partialLine.mid(start, feed - start);
        start = feed + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!m_reader(line)) {
            m_readingEnded = true;
            m_partialLine.clear();
            reply->abort();
            return;
        }
    }
    m_partialLine.remove(0, start);
    if (m_partialLine.size() > maxLineBytes)
        stop(Stop::tooLarge);
}

QCoro::Task<GroqTransfer::Response> GroqTransfer::send(Outgoing outgoing)
{
    return send(std::move(outgoing), nullptr);
}

QCoro::Task<GroqTransfer::Response> GroqTransfer::send(Outgoing outgoing, LineReader reader)
{
    if (m_stop != Stop::none)
        throwStop();
    if (m_cancel.stop_requested())
        throw Cancelled();
    QNetworkAccessManager* session = m_session;
    if (!session)
        throw Failure(QNetworkReply::UnknownNetworkError);

    QNetworkRequest request = outgoing.request;
    request.setTransferTimeout(int(bounded(outgoing.stallSeconds + qtStallMargin) * 1000));
    QNetworkReply* reply = nullptr;
    if (outgoing.method == "POST")
        reply = session->post(request, outgoing.body);
    else if (outgoing.method == "GET")
        reply = session->get(request);
    else if (outgoing.method == "HEAD")
        reply = session->head(request);
    else
        reply = session->sendCustomRequest(request, outgoing.method, outgoing.body);
    m_reply = reply;
    reply->setReadBufferSize(readAhead);
    m_stallSeconds = outgoing.stallSeconds;
    rearmStall();
    connect(reply, &QNetworkReply::downloadProgress, this, [this] { rearmStall(); });
    connect(reply, &QNetworkReply::uploadProgress, this, [this] { rearmStall(); });
    m_reader = std::move(reader);
    m_body.clear();
    m_partialLine.clear();
    m_streamed = 0;
    m_readingEnded = false;
    // A declared length past the cap is refused before its body comes.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        bool known = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        const qint64 cap = m_reader && isSuccess(reply) ? maxStreamBytes : maxAnswerBytes;
        if (known && declared > cap)
            stop(Stop::tooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });

    co_await Finished(reply, this);

    m_stallWork.reset();
    const QPointer<QNetworkReply> done = m_reply;
    m_reply = nullptr;
    const auto release = qScopeGuard([done] {
        if (done)
            done->deleteLater();
    });
    if (!done) {
        // Went with its session.
        if (m_stop != Stop::none)
            throwStop();
        throw Failure(QNetworkReply::UnknownNetworkError);
    }
    Response response;
    response.status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_readingEnded)
        co_return response;
    if (done->error() == QNetworkReply::OperationCanceledError && m_stop != Stop::none)
        throwStop();
    if (!isAnswer(done))
        throw Failure(done->error());
    if (m_reader && isSuccess(done)) {
        readLines(done);
        // The last line needs no line feed.
        if (!m_readingEnded && m_stop == Stop::none && !m_partialLine.isEmpty())
            m_reader(std::exchange(m_partialLine, QByteArray()));
    } else {
        take(done);
        response.body = std::exchange(m_body, QByteArray());
    }
    // What came last ran past a cap: the answer is cut, so it is none.
    if (m_stop == Stop::tooLarge)
        throwStop();
    if (done->hasRawHeader("retry-after"))
        response.retryAfter = QString::fromLatin1(done->rawHeader("retry-after"));
    co_return response;
}

} // namespace pemzo
