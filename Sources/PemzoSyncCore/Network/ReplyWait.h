#pragma once

// Waiting for a network reply inside a coroutine.

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace pemzo {

// Deletes the reply when the operation ends; a reply that went with its
// session in the meantime is not touched again.
class ReplyHolder {
public:
    explicit ReplyHolder(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyHolder()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyHolder(const ReplyHolder&) = delete;
    ReplyHolder& operator=(const ReplyHolder&) = delete;
    QNetworkReply* get() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
};

// Resumes when the reply finishes, and also when it is destroyed unfinished
// with its session (then no finished signal comes); that resumption waits for
// the event loop, so the reply is wholly gone by then. Holds a plain pointer:
// GCC 12 may destroy a temporary awaiter of a co_await expression twice.
class ReplyDone {
public:
    explicit ReplyDone(QNetworkReply* reply) : m_reply(reply) {}

    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [awaiting, resumed] {
            if (!std::exchange(*resumed, true))
                awaiting.resume();
        });
        QObject::connect(m_reply, &QObject::destroyed, [awaiting, resumed] {
            if (std::exchange(*resumed, true))
                return;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                                      Qt::QueuedConnection);
        });
    }
    void await_resume() const {}

private:
    QNetworkReply* m_reply;
};

} // namespace pemzo
