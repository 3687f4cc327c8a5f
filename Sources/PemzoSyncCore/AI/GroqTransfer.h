#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace pemzo {

class ScheduledWork;
class Scheduler;

// The network work of one chat-client call, on the session's thread: its
// requests one after another, each given up after a stall without a byte,
// an optional time limit over the whole call, and the caller's cancellation.
// Whatever stops the call aborts the reply in flight and is remembered, so the
// reply's end reads as what caused it (Qt reports every abort alike).
class GroqTransfer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(GroqTransfer)
public:
    // A request ready to go.
    struct Outgoing {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        double stallSeconds = 60;
    };

    // An HTTP answer, whatever its status.
    struct Response {
        int status = 0;
        QByteArray body;
        std::optional<QString> retryAfter;
    };

    // Below HTTP: no answer came. `error` is Qt's; `stalled` marks the
    // client's own inactivity limit.
    struct Failure : std::exception {
        explicit Failure(QNetworkReply::NetworkError e, bool stall = false) : error(e), stalled(stall) {}
        const char* what() const noexcept override { return "transport failure"; }
        QNetworkReply::NetworkError error;
        bool stalled;
    };

    GroqTransfer(QNetworkAccessManager* session, Scheduler& scheduler, std::stop_token cancel);
    ~GroqTransfer() override;

    // Ends the call with the time-out after the seconds; none for 0 or less.
    void limit(double seconds);
    // Sends one request and waits for its whole answer. Throws Failure,
    // GroqError::timeout() once the limit passed, or Cancelled.
    [[nodiscard]] QCoro::Task<Response> send(Outgoing outgoing);

    // Whether Qt's reply carries an HTTP answer (also a 4xx or 5xx).
    static bool isAnswer(const QNetworkReply* reply);

private:
    enum class Stop { none, timeLimit, stall, cancelled };

    void stop(Stop why);
    void rearmStall();
    [[noreturn]] void throwStop() const;

    QPointer<QNetworkAccessManager> m_session;
    Scheduler& m_scheduler;
    std::stop_token m_cancel;
    Stop m_stop = Stop::none;
    QPointer<QNetworkReply> m_reply;
    double m_stallSeconds = 60;
    std::unique_ptr<ScheduledWork> m_limitWork;
    std::unique_ptr<ScheduledWork> m_stallWork;
    // Last, so it goes first: its destructor waits for a cancel in progress.
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_onCancel;
};

} // namespace pemzo
