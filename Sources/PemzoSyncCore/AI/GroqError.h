#pragma once

#include <QString>

#include <exception>

namespace pemzo {

// A failed chat-completions call. `message` is a sentence ready to show the
// user; the flags tell the polisher whether to try another engine or model.
struct GroqError : std::exception {
    GroqError(QString sentence, int status = 0, bool late = false, bool unavailable = false, QString serviceText = {})
        : message(std::move(sentence)), code(status), timedOut(late), modelUnavailable(unavailable),
          raw(std::move(serviceText))
    {
    }

    // The service did not answer in time.
    static GroqError timeout() { return GroqError(QStringLiteral("Groq took too long."), 0, true); }
    // The answer ran past what any answer holds and was stopped.
    static GroqError tooLarge() { return GroqError(QStringLiteral("The server's answer was too large.")); }

    // Names the kind only: the message may quote the service.
    const char* what() const noexcept override { return "GroqError"; }

    bool operator==(const GroqError& other) const
    {
        return message == other.message && code == other.code && timedOut == other.timedOut
            && modelUnavailable == other.modelUnavailable && raw == other.raw;
    }

    QString message;
    int code = 0;          // HTTP status of the failed answer; 0 when there was none
    bool timedOut = false;
    bool modelUnavailable = false;
    QString raw;           // the service's own error text
};

} // namespace pemzo
