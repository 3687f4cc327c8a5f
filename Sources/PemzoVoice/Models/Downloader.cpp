#include "PemzoVoice/Models/Downloader.h"

#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Network/BoundedReply.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoVoice/VoiceLog.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>

namespace pemzo {

namespace {

constexpr qint64 readAhead = 4 * 1024 * 1024;

const QString stoppedComingText = QStringLiteral("The download stopped coming.");

qint64 measure(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The first byte position of "bytes <first>-<last>/<length>".
std::optional<qint64> rangeStart(const QByteArray& contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const qsizetype dash = value.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 first = value.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(first) : std::nullopt;
}

// Resumes the waiting coroutine once, through the event loop of the context's
// thread, whoever calls first. Plain state shared with the callbacks, which
// hold it weakly; a named awaiter (GCC 12 may destroy a temporary one twice).
struct Resumer {
    std::coroutine_handle<> handle;
    QPointer<QObject> context;
    std::atomic<bool> resumed = false;

    void resume()
    {
        if (resumed.exchange(true) || !context)
            return;
        const std::coroutine_handle<> waiting = handle;
        QMetaObject::invokeMethod(context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
};

bool isStall(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncAPI::TransportError& transport) {
        return transport.error == QNetworkReply::TimeoutError;
    } catch (...) {
    }
    return false;
}

} // namespace

// What one pass shares with its reply's callbacks, on the downloader's thread.
struct Downloader::Pass {
    QFile file;
    qint64 offset = 0;
    qint64 written = 0;
    qint64 expected = 0;
    Progress progress;
    int status = 0;
    // Why the pass itself stopped the transfer, when it did.
    enum class Stop { none, refusedStatus, wrongRange, reachedExpected, writeFailed };
    Stop stop = Stop::none;
    QString writeFailure;
};

QString Downloader::BadServerResponse::description() const
{
    return QStringLiteral("The model server sent something unexpected.");
}

Downloader::Downloader(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_session(new QNetworkAccessManager(this))
{
}

Downloader::~Downloader() = default;

void Downloader::setRateFloor(qint64 bytesPerSecond, double window)
{
    m_floorBytesPerSecond = bytesPerSecond;
    m_floorWindow = window;
}

QCoro::Task<> Downloader::fetch(QUrl url, QString destination, qint64 expected, Progress progress,
                                std::stop_token cancel)
{
    int failures = 0;
    int stalls = 0;
    int wrongSizes = 0;
    for (;;) {
        qint64 offset = measure(destination);
        if (offset == expected)
            co_return;
        if (offset > expected) {
            QFile::remove(destination);
            offset = 0;
        }

        // Tasks are named before they are awaited: GCC 12 may destroy a
        // temporary in a co_await expression twice.
        std::exception_ptr failure;
        PassEnd end;
        try {
            QCoro::Task<PassEnd> pass = once(url, destination, offset, expected, progress);
            end = co_await std::move(pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Each stall took a floor's window: a few of them end the fetch
            // within minutes, however many retries are left.
            if (isStall(failure))
                ++stalls;
            if (failures == retries || stalls > stallRetries)
                std::rethrow_exception(failure);
            QCoro::Task<> waiting = pause((failures + 1) * 2.0, cancel);
            co_await std::move(waiting);
            ++failures;
            continue;
        }
        failures = 0;
        stalls = 0;
        // The measurement decides; a server (or a disk) that keeps leaving the
        // file at a wrong size is not asked for ever.
        if (measure(destination) != expected && ++wrongSizes == wrongSizePasses) {
            if (end.writeError)
                std::rethrow_exception(end.writeError);
            throw BadServerResponse();
        }
    }
}

QCoro::Task<Downloader::PassEnd> Downloader::once(QUrl url, QString destination, qint64 offset, qint64 expected,
                                                  Progress progress)
{
    auto pass = std::make_shared<Pass>();
    // A plain file opened for appending: what arrived stays on disk whatever
    // ends the pass, for the next one to resume. Unbuffered, so each piece
    // reaches the file when it is written.
    pass->file.setFileName(destination);
    if (!pass->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw FileError(destination, pass->file.errorString());
    pass->offset = offset;
    pass->written = offset;
    pass->expected = expected;
    pass->progress = std::move(progress);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(requestTimeout * 1000));
    // The bytes as stored: a compressed answer would count and resume wrong.
    request.setRawHeader("Accept-Encoding", "identity");
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');

    BoundedReply::Hooks hooks;
    hooks.head = [state = pass](QNetworkReply& reply) {
        const QVariant code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        state->status = code.isValid() ? code.toInt() : 0;
        // Qt follows a redirect itself, with the same request headers.
        if (state->status >= 300 && state->status < 400)
            return true;
        if (state->status == 200 && state->written > 0) {
            // The range was ignored: the whole file comes again.
            state->file.resize(0);
            state->written = 0;
        } else if (state->status == 206 && rangeStart(reply.rawHeader("Content-Range")) != state->written) {
            // Bytes from elsewhere in the file would be appended here.
            state->file.resize(0);
            state->written = 0;
            state->stop = Pass::Stop::wrongRange;
            return false;
        }
        if (state->status != 200 && state->status != 206) {
            state->stop = Pass::Stop::refusedStatus;
            return false;
        }
        return true;
    };
    hooks.consumer = [state = pass](const QByteArray& piece) {
        if (state->stop != Pass::Stop::none)
            return false;
        const qint64 room = state->expected - state->written;
        // Nothing beyond the expected size is written; the caller's digest
        // judges what arrived.
        const bool full = qint64(piece.size()) >= room;
        const QByteArray data = full ? piece.left(qsizetype(room)) : piece;
        if (!data.isEmpty() && state->file.write(data) != data.size()) {
            state->writeFailure = state->file.errorString();
            state->stop = Pass::Stop::writeFailed;
            return false;
        }
        state->written += data.size();
        if (state->progress && !data.isEmpty())
            state->progress(state->written);
        if (full)
            state->stop = Pass::Stop::reachedExpected;
        return !full;
    };
    // No body is held here: each piece goes to the file. The whole pass may
    // take as long as the rest of the file needs at the floor's rate; Qt
    // reads ahead no further than a few MB, so a disk slower than the
    // network never makes the file pile up in memory.
    BoundedReply::Limits limits;
    limits.maxBody = 0;
    limits.floorBytesPerSecond = m_floorBytesPerSecond;
    limits.floorWindow = m_floorWindow;
    limits.deadline =
        m_floorBytesPerSecond > 0 ? m_floorWindow + double(expected - offset) / double(m_floorBytesPerSecond) : 0;
    limits.readAhead = readAhead;
    QCoro::Task<BoundedReply::Result> reading = BoundedReply::read(m_session->get(request), limits, std::move(hooks));
    const BoundedReply::Result read = co_await std::move(reading);
    pass->file.close();

    using End = BoundedReply::End;
    const QString where = url.toDisplayString(QUrl::RemoveQuery);
    switch (read.end) {
    case End::stopped:
        switch (pass->stop) {
        case Pass::Stop::reachedExpected: co_return PassEnd{};
        case Pass::Stop::writeFailed:
            co_return PassEnd{std::make_exception_ptr(FileError(destination, pass->writeFailure))};
        case Pass::Stop::wrongRange: throw BadServerResponse();
        case Pass::Stop::refusedStatus:
            qCInfo(voiceLog).nospace().noquote() << "download: " << where << " answered " << pass->status;
            throw SyncAPI::TransportError(QNetworkReply::OperationCanceledError,
                                          QStringLiteral("The server answered %1.").arg(pass->status));
        case Pass::Stop::none: break;
        }
        throw BadServerResponse();
    case End::stalled:
    case End::overDeadline:
        qCInfo(voiceLog).nospace().noquote() << "download: " << where << " came slower than "
                                             << m_floorBytesPerSecond << " bytes a second";
        throw SyncAPI::TransportError(QNetworkReply::TimeoutError, stoppedComingText);
    case End::tooLarge: throw SyncAPI::AnswerTooLarge();
    case End::gone: throw SyncAPI::TransportError(QNetworkReply::OperationCanceledError, read.errorText);
    case End::cutShort:
        qCInfo(voiceLog).nospace().noquote() << "download: " << where << " ended short of its length";
        throw SyncAPI::TransportError(read.error, read.errorText);
    case End::failed:
        // Qt ends a transfer that went quiet for the request's time-out as
        // cancelled; nothing else here cancels it unmarked.
        if (read.error == QNetworkReply::OperationCanceledError)
            throw SyncAPI::TransportError(QNetworkReply::TimeoutError, stoppedComingText);
        throw SyncAPI::TransportError(read.error, read.errorText);
    case End::answered: break;
    }
    if (pass->status != 200 && pass->status != 206 && pass->status != 416)
        throw BadServerResponse();
    co_return PassEnd{};
}

QCoro::Task<> Downloader::pause(double seconds, std::stop_token cancel)
{
    auto resumer = std::make_shared<Resumer>();
    resumer->context = this;
    const std::weak_ptr<Resumer> weak = resumer;
    std::atomic<bool> cancelled = false;
    std::unique_ptr<ScheduledWork> timer;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;

    struct Waiting {
        Downloader* downloader;
        std::shared_ptr<Resumer> resumer;
        double seconds;
        std::stop_token* cancel;
        std::atomic<bool>* cancelled;
        std::unique_ptr<ScheduledWork>* timer;
        std::unique_ptr<std::stop_callback<std::function<void()>>>* onStop;

        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            resumer->handle = handle;
            const std::weak_ptr<Resumer> weak = resumer;
            *timer = downloader->m_scheduler.after(seconds, [weak] {
                if (const auto r = weak.lock())
                    r->resume();
            });
            // Runs on the cancelling thread, or here when already stopped.
            std::atomic<bool>* flag = cancelled;
            *onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
                *cancel, std::function<void()>([weak, flag] {
                    flag->store(true);
                    if (const auto r = weak.lock())
                        r->resume();
                }));
        }
        void await_resume() const {}
    };
    Waiting waiting{this, resumer, seconds, &cancel, &cancelled, &timer, &onStop};
    co_await waiting;
    onStop.reset();
    timer.reset();
    if (cancelled.load())
        throw Cancelled();
}

} // namespace pemzo
