#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace pemzo {

// What went wrong on the account side, each with its sentence for the user.
struct CloudError : std::exception {
    enum Code {
        accountExists, // the account was made with another provider
        notConfigured, // a sign-in provider isn't set up; the message says which
        server,        // any other answer than the one asked for
        signedOut,
        offline,
        badResponse,
        cancelled,
        wrongAccount,
        keyExists,
        // The keychain couldn't be read (locked, no Secret Service), so the
        // account key it may hold is left alone.
        keychainUnreadable,
        // An answer past what its call takes, refused as it arrived.
        tooLarge,
    };

    explicit CloudError(Code c, QString text = {}) : code(c), message(std::move(text)) {}
    static CloudError answered(int status, QString message);
    static CloudError existing(QStringList providers, QString message);

    QString description() const;
    // Names the case only: the message may quote the server.
    const char* what() const noexcept override;

    bool operator==(const CloudError& other) const
    {
        return code == other.code && status == other.status && message == other.message
            && providers == other.providers;
    }

    Code code;
    int status = 0; // of server
    QString message;
    QStringList providers; // of accountExists
};

} // namespace pemzo
