#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pemzo {
class ThreadScheduler;
}

namespace pemzo::test {

// A loopback file server for downloads: GET of any file under its folder on
// 127.0.0.1, on a thread of its own (so a client may block the test's thread,
// and large files go fast). Honours "Range: bytes=N-" with 206 and
// Content-Range (416 past the end), and answers the scripted faults, one per
// request in order; unscripted requests are served plainly. Every request is
// logged. One request per connection.
//
//     ModelFileServer server(folder);
//     QVERIFY(server.start());
//     server.enqueue({ModelFileServer::Fault::dropAfter, 1000});
//     ... a client gets server.url("encoder.int8.onnx") ...
//     QCOMPARE(server.requests().value(1).range, "bytes=1000-");
class ModelFileServer {
    Q_DISABLE_COPY(ModelFileServer)
public:
    enum class Fault {
        // 200 with the whole file, whatever the Range asked.
        ignoreRange,
        // The status (`value`) with an empty body.
        status,
        // Announces the whole answer, sends `value` bytes of it, closes.
        dropAfter,
        // Sends `value` bytes, then nothing more; the connection stays open.
        stallAfter,
        // A clean answer of only `value` bytes, from where it was asked.
        shortBody,
        // The file then `value` bytes more, all announced in Content-Length.
        longer,
        // A 206 whose Content-Range and bytes start `value` bytes after the asked offset.
        wrongStart,
        // 302 to "/moved" followed by the path, where the file is served too.
        redirect,
        // 200, chunked, a body without end (HostileAnswer's endless).
        endless,
    };

    struct Answer {
        Fault fault = Fault::status;
        qint64 value = 404;
    };

    struct Request {
        QByteArray method;
        QString path; // as asked, "/encoder.int8.onnx"
        std::optional<QByteArray> range;
    };

    explicit ModelFileServer(QString folder);
    ~ModelFileServer();

    // Listens on 127.0.0.1 (port 0 picks a free one).
    [[nodiscard]] bool start(quint16 port = 0);
    quint16 port() const;
    // http://127.0.0.1:<port>/ followed by the path.
    QUrl url(const QString& path = {}) const;

    // Bodies go out in pieces of this many bytes, one every `seconds`, so a
    // client sees them arrive in that many reads; 0 bytes: as fast as it can.
    void setPace(qint64 pieceBytes, double seconds);

    // The next `times` requests get the answer, after those scripted before.
    void enqueue(const Answer& answer, int times = 1);
    void clearScript();
    QList<Request> requests() const;
    void clearRequests();

private:
    class Worker;

    std::optional<Answer> nextAnswer();
    void log(const Request& request);

    QString m_folder;
    std::unique_ptr<ThreadScheduler> m_thread;
    Worker* m_worker = nullptr; // lives on m_thread
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QList<Answer> m_script;
    QList<Request> m_requests;
    qint64 m_paceBytes = 0;
    double m_paceSeconds = 0;
};

} // namespace pemzo::test
