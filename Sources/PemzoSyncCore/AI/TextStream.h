#pragma once

#include <QMutex>
#include <QQueue>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

class QObject;

namespace pemzo {

// The pieces of a text as a producer hands them over, read in order by one
// consumer on the thread that made the stream. Pieces wait, without bound,
// until they are read. Dropping the stream asks the producer to stop.
class TextStream final {
    Q_DISABLE_COPY(TextStream)
public:
    // The producer's end; it may push from any thread.
    class Feed final {
        Q_DISABLE_COPY(Feed)
    public:
        Feed();
        ~Feed();

        // Asks to stop once the consumer is gone.
        std::stop_token stopToken() const { return m_stop.get_token(); }
        void push(QString piece);
        // Ends the stream; with a failure, the consumer's next read throws it
        // after the pieces already pushed. Later calls change nothing.
        void finish(std::exception_ptr failure = {});

    private:
        friend class TextStream;
        struct Arrival;

        void resume(std::coroutine_handle<> waiter);

        QMutex m_lock;
        QQueue<QString> m_pieces;
        bool m_ended = false;
        std::exception_ptr m_failure;
        std::coroutine_handle<> m_waiter;
        // Lives in the consumer's thread; the waiter is resumed through it.
        std::shared_ptr<QObject> m_home;
        std::stop_source m_stop;
    };

    explicit TextStream(std::shared_ptr<Feed> feed);
    TextStream(TextStream&& other) noexcept = default;
    TextStream& operator=(TextStream&& other) noexcept;
    ~TextStream();

    // The next piece, once there is one; none when the stream ended normally.
    // Throws what ended it otherwise. One read at a time.
    [[nodiscard]] QCoro::Task<std::optional<QString>> next();

private:
    void release();

    std::shared_ptr<Feed> m_feed;
};

} // namespace pemzo
