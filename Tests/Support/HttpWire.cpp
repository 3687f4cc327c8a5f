/*
 * Reads the head of an HTTP request from raw bytes and builds the head of an answer. parseHead()
 * keeps no state between calls, so a caller passes everything received so far again until the
 * result is no longer incomplete. Header names are matched without regard to case.
 */
#include "Support/HttpWire.h"

namespace pemzo::test {

HttpWire::Parse HttpWire::parseHead(const QByteArray& bytes, Head& head)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Without a blank line the size decides: 65536 bytes are still incomplete, one more is
    // malformed.
    if (end < 0)
        return bytes.size() > maxHeadBytes ? Parse::malformed : Parse::incomplete;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // The parts are split at single spaces, so a doubled space makes a fourth part and is
    // malformed. head is written only past this check and keeps its old content otherwise.
    if (requestLine.size() != 3)
        return Parse::malformed;
    head = Head();
    head.method = requestLine[0];
    head.target = requestLine[1];
    // The body starts at this offset: a head of just GET / HTTP/1.1 has its blank line at 14, so
    // headBytes is 18.
    head.headBytes = end + 4;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or with nothing before it, without failing the request.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        head.headers.append({name, value});
        // A value that isn't a number counts as 0, and the last of several such headers wins.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            head.contentLength = value.toLongLong();
    }
    return Parse::complete;
}

// Gives the first match. An empty result means the header is absent, which differs from a header
// with an empty value.
std::optional<QByteArray> HttpWire::header(const Headers& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray HttpWire::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Adds no framing of its own: the caller has to supply Content-Length or Transfer-Encoding.
QByteArray HttpWire::statusHead(int status, const Headers& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

} // namespace pemzo::test
