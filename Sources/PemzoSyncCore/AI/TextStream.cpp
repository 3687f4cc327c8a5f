/*
 * Passes text pieces from a producer on one thread to a single coroutine reader, through a queue
 * guarded by the Feed's mutex. Storing a piece or the end also takes out the handle of a waiting
 * reader, which is then resumed by a call posted to the thread that built the Feed. A read drains
 * the queue before it reports the failure or the end. Dropping the stream only requests a stop,
 * and the Feed lives on while the producer holds it.
 */
#include "PemzoSyncCore/AI/TextStream.h"

#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <utility>

namespace pemzo {

// Suspends the reader until a piece or the end is there. Holds a plain
// pointer: GCC 12 may destroy a temporary awaiter twice.
struct TextStream::Feed::Arrival {
    Feed* feed;

    bool await_ready() const
    {
        QMutexLocker locker(&feed->m_lock);
        return !feed->m_pieces.isEmpty() || feed->m_ended;
    }
    bool await_suspend(std::coroutine_handle<> reader) const
    {
        // A piece may arrive between await_ready and here, so the state is looked at again under
        // the lock that also guards m_waiter. Without this the reader could sleep beside a full
        // queue.
        QMutexLocker locker(&feed->m_lock);
        if (!feed->m_pieces.isEmpty() || feed->m_ended)
            return false;
        feed->m_waiter = reader;
        return true;
    }
    void await_resume() const {}
};

TextStream::Feed::Feed()
    : m_home(new QObject, [](QObject* home) {
          // The last holder may be the producer, on another thread.
          if (home->thread() == QThread::currentThread())
              delete home;
          else
              home->deleteLater();
      })
{
}

TextStream::Feed::~Feed() = default;

void TextStream::Feed::push(QString piece)
{
    std::coroutine_handle<> waiter;
    {
        QMutexLocker locker(&m_lock);
        if (m_ended)
            return;
        m_pieces.enqueue(std::move(piece));
        // Emptying m_waiter means a second push before the reader runs finds no handle, so each
        // suspension is resumed only once.
        waiter = std::exchange(m_waiter, {});
    }
    resume(waiter);
}

void TextStream::Feed::finish(std::exception_ptr failure)
{
    std::coroutine_handle<> waiter;
    {
        QMutexLocker locker(&m_lock);
        if (m_ended)
            return;
        m_ended = true;
        m_failure = std::move(failure);
        waiter = std::exchange(m_waiter, {});
    }
    resume(waiter);
}

void TextStream::Feed::resume(std::coroutine_handle<> waiter)
{
    // Always through the reader's event loop, never inside the producer.
    if (waiter)
        QMetaObject::invokeMethod(m_home.get(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

TextStream::TextStream(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) {}

TextStream& TextStream::operator=(TextStream&& other) noexcept
{
    if (this != &other) {
        release();
        m_feed = std::move(other.m_feed);
    }
    return *this;
}

TextStream::~TextStream() { release(); }

void TextStream::release()
{
    // A moved-from stream has no feed, so its destructor doesn't stop the producer now serving the
    // new owner.
    if (m_feed)
        m_feed->m_stop.request_stop();
}

QCoro::Task<std::optional<QString>> TextStream::next()
{
    // This copy keeps the Feed alive while the coroutine is suspended, even if the stream is
    // dropped meanwhile.
    const std::shared_ptr<Feed> feed = m_feed;
    if (!feed)
        co_return std::nullopt;
    co_await Feed::Arrival{feed.get()};
    QMutexLocker locker(&feed->m_lock);
    if (!feed->m_pieces.isEmpty())
        co_return feed->m_pieces.dequeue();
    if (feed->m_failure)
        std::rethrow_exception(feed->m_failure);
    co_return std::nullopt;
}

} // namespace pemzo
