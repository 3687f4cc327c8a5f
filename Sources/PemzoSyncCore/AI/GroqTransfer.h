#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace pemzo {

class Clock;
class ScheduledWork;
class Scheduler;

// The network work of one chat-client call, on the session's thread: its
// requests one after another, each given up after a stall without a byte,
// an optional time limit over the whole call, and the caller's cancellation.
// Answers are read as they come and bounded: a body, a streamed line or a
// whole stream past its cap stops the call. Whatever stops the call aborts
// the reply in flight and is remembered, so the reply's end reads as what
// caused it (Qt reports every abort alike).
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

    // Takes each line of a successful answer as it arrives, without its line
    // feed or the carriage return before it; false ends the reading, and the
    // call with it, as a success.
    using LineReader = std::function<bool(const QByteArray& line)>;

    // Answers are at most 8,192 tokens: a whole answer, or one line of a
    // stream, fits in a few hundred KB even with every character escaped; a
    // stream, whose every event of a token or two repeats its envelope of
    // some 300 bytes, in a few MB.
    static constexpr qint64 maxAnswerBytes = 512 * 1024;
    static constexpr qint64 maxLineBytes = 512 * 1024;
    static constexpr qint64 maxStreamBytes = 6 * 1024 * 1024;
    // Qt holds no more than this of an answer the call has not read yet.
    static constexpr qint64 readAhead = 256 * 1024;

    GroqTransfer(QNetworkAccessManager* session, Clock& clock, Scheduler& scheduler, std::stop_token cancel);
    ~GroqTransfer() override;

    // Ends the call with the time-out after the seconds; none for 0 or less.
    void limit(double seconds);
    // Sends one request and waits for its whole answer. Throws Failure,
    // GroqError::timeout() once the limit passed, GroqError::tooLarge() for
    // an answer past its cap, or Cancelled.
    [[nodiscard]] QCoro::Task<Response> send(Outgoing outgoing);
    // The same, but a 2xx answer's body goes to the reader line by line (the
    // response then has no body); any other answer comes back whole.
    [[nodiscard]] QCoro::Task<Response> send(Outgoing outgoing, LineReader reader);

    // Whether Qt's reply carries an HTTP answer (also a 4xx or 5xx).
    static bool isAnswer(const QNetworkReply* reply);

private:
    enum class Stop { none, timeLimit, stall, tooLarge, cancelled };

    void stop(Stop why);
    void rearmStall();
    [[noreturn]] void throwStop() const;
    // What has arrived: to the line reader, or into the body, within the caps.
    void take(QNetworkReply* reply);
    void readLines(QNetworkReply* reply);

    QPointer<QNetworkAccessManager> m_session;
    Clock& m_clock;
    Scheduler& m_scheduler;
    std::stop_token m_cancel;
    Stop m_stop = Stop::none;
    QPointer<QNetworkReply> m_reply;
    double m_stallSeconds = 60;
    LineReader m_reader;
    QByteArray m_body;
    QByteArray m_partialLine;
    qint64 m_streamed = 0;
    bool m_readingEnded = false;
    // When the time limit is up, on m_clock: a flood of data that keeps the
    // limit's timer waiting still meets it here.
    std::optional<double> m_deadline;
    std::unique_ptr<ScheduledWork> m_limitWork;
    std::unique_ptr<ScheduledWork> m_stallWork;
    // Last, so it goes first: its destructor waits for a cancel in progress.
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_onCancel;
};

} // namespace pemzo
