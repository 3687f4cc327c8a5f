#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace pemzo::test {

// The plain HTTP/1.1 the loopback stand-ins read and write.
struct HttpWire {
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // The request line and headers of a request.
    struct Head {
        QByteArray method;
        QByteArray target; // as it came on the request line
        Headers headers;
        qsizetype headBytes = 0; // through the blank line
        qint64 contentLength = 0;
    };

    enum class Parse { incomplete, complete, malformed };
    // A longer head is malformed.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    // Reads the head from the bytes received so far.
    static Parse parseHead(const QByteArray& bytes, Head& head);
    static std::optional<QByteArray> header(const Headers& headers, const QByteArray& name);
    static QByteArray reasonPhrase(int status);
    // "HTTP/1.1 <status> <reason>" and the headers, through the blank line.
    static QByteArray statusHead(int status, const Headers& headers);
};

} // namespace pemzo::test
