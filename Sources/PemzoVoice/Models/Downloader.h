#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <stop_token>

class QNetworkAccessManager;

namespace pemzo {

class Scheduler;

// Fetches one large file over HTTP(S) into a local file: resumes from what
// is already on disk with a Range request, retries failed passes with growing
// waits, and reports the running byte count. It knows nothing of digests: the
// caller verifies the finished file. One fetch at a time per downloader; it
// runs on the thread that made it, which needs an event loop.
class Downloader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)
public:
    // Receives the destination's byte count, resumed bytes included, after
    // each piece written; on the downloader's thread.
    using Progress = std::function<void(qint64 written)>;

    // Failed passes in a row after which the last error is thrown: 9 passes
    // with waits of 2, 4, ... 16 seconds between them.
    static constexpr int retries = 8;
    // Passes that end cleanly but leave the file at a wrong size before the
    // fetch gives up.
    static constexpr int wrongSizePasses = 3;
    // Passes in a row that stall (or go quiet for the time-out) and are
    // tried again: the next one ends the fetch, so a server that drips or
    // goes silent is given up within about three floor windows and the
    // waits between them.
    static constexpr int stallRetries = 2;
    // A request is given up after this long without a byte.
    static constexpr double requestTimeout = 60;
    // A pass that brings fewer than floorBytesPerSecond × floorWindow bytes in
    // any window of that many seconds is given up as a stall: a trickle
    // would keep Qt's time-out, which counts only silence, from ever ending
    // it. So a pass also ends once the rest of the file would have come at
    // the floor's rate.
    static constexpr qint64 floorBytesPerSecond = 1024;
    static constexpr double floorWindow = 60;

    // The server's answer can't make the file: a status that is no success,
    // a range that starts elsewhere, or answers that keep leaving the file at
    // a wrong size.
    struct BadServerResponse : std::exception {
        QString description() const;
        const char* what() const noexcept override { return "bad server response"; }
    };

    // The waits between passes run on the scheduler; its work may run on
    // any thread.
    explicit Downloader(Scheduler& scheduler, QObject* parent = nullptr);
    ~Downloader() override;

    // Another rate floor (tests): bytes a second, measured over windows of
    // the seconds, in real time as Qt's own time-out is.
    void setRateFloor(qint64 bytesPerSecond, double window);

    // Returns once the destination holds exactly `expected` bytes. Throws the
    // last pass's error when the retries are spent: FileError,
    // SyncAPI::TransportError (Qt's error as it came; a status other than 200
    // or 206 stops the transfer and is OperationCanceledError, "The server
    // answered 404."; a transfer under the floor or quiet for the time-out is
    // TimeoutError, "The download stopped coming."; a body that ends short of
    // its announced length is RemoteHostClosedError, "Connection closed"),
    // or BadServerResponse. A cancel takes effect at the next wait between
    // passes, which then throws Cancelled; the partial file stays for a later
    // fetch. The downloader must outlive the fetch.
    [[nodiscard]] QCoro::Task<> fetch(QUrl url, QString destination, qint64 expected, Progress progress = {},
                                      std::stop_token cancel = {});

private:
    struct Pass;
    // How a pass that raised no error left the file.
    struct PassEnd {
        std::exception_ptr writeError; // a write the disk refused stopped the pass
    };

    // One pass appending to the destination from the offset, writing no byte
    // beyond `expected`.
    QCoro::Task<PassEnd> once(QUrl url, QString destination, qint64 offset, qint64 expected, Progress progress);
    // Waits the seconds; throws Cancelled at once when the token is stopped.
    QCoro::Task<> pause(double seconds, std::stop_token cancel);

    Scheduler& m_scheduler;
    QNetworkAccessManager* m_session;
    qint64 m_floorBytesPerSecond = floorBytesPerSecond;
    double m_floorWindow = floorWindow;
};

} // namespace pemzo
