#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>

namespace pemzo {

// Which sync server to use, how to authorise there, and the end-to-end key.
// Its text form is "pemzo1:" followed by base64url of a small JSON object.
struct LinkCode {
    // The first failing check of parse() decides which one is reported.
    struct ParseError : std::exception {
        enum Code { missingPrefix, badEncoding, badJSON, badURL, missingToken, badKey };
        explicit ParseError(Code c) : code(c) {}
        // The sentence the link window shows.
        QString description() const;
        const char* what() const noexcept override;
        bool operator==(const ParseError& other) const { return code == other.code; }
        Code code;
    };

    QUrl url;
    QString token; // empty in an account link (api 2)
    QByteArray key;
    int api = 1; // 1: fixed token from a link code; 2: tokens from the account

    bool operator==(const LinkCode&) const = default;

    static const QString prefix;

    // Throws ParseError. The parsed link has api 1, a 32-byte key and an
    // http(s) URL with a host and no trailing "/"; plain http only for a
    // loopback host, so the token never crosses the network in clear.
    [[nodiscard]] static LinkCode parse(const QString& text);

    // The text form; api is not part of it.
    [[nodiscard]] QString encoded() const;

    // True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
    [[nodiscard]] static bool isLoopbackHost(const QString& host);
};

} // namespace pemzo
