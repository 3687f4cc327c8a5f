#pragma once

// What the two halves of the account client share: its state and its requests.

#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QPointer>

namespace pemzo {

Q_DECLARE_LOGGING_CATEGORY(lcCloudAuth)

struct CloudAuth::State {
    CloudConfig config;
    std::shared_ptr<CloudVault> vault;
    QPointer<QNetworkAccessManager> session;
    Clock* clock = nullptr;
    TransferPace pace{.requestSeconds = CloudAuth::requestTimeout, .transferSeconds = CloudAuth::requestTimeout};

    QMutex lock; // guards refreshing, onChange and pace
    std::optional<QFuture<CloudSession>> refreshing;
    std::function<void()> onChange;

    double nowSeconds() const { return double(clock->nowMillis()) / 1000.0; }

    // Later, on the main thread, so no caller runs it while it holds anything.
    void changed()
    {
        std::function<void()> callback;
        {
            QMutexLocker locker(&lock);
            callback = onChange;
        }
        if (callback && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), callback, Qt::QueuedConnection);
    }

    // Whether the vault still holds this session: a sign-out or another
    // sign-in while a request waited is not undone by its answer.
    bool holds(const CloudSession& session) const
    {
        const std::optional<CloudSession> stored = vault->session();
        return stored && stored->refresh == session.refresh && stored->userId == session.userId;
    }

    // The stored key when it belongs to the signed-in user; a key of another
    // account stays stored but is never used.
    std::optional<PairingCode> ownKey() const
    {
        const std::optional<CloudSession> stored = vault->session();
        std::optional<PairingCode> key = stored ? vault->userKey() : std::nullopt;
        if (!key || key->userId != stored->userId)
            return std::nullopt;
        return key;
    }
};

struct CloudAuth::Outgoing {
    QByteArray method;
    QStringList path;
    std::optional<QByteArray> json;
    QString bearer;
    qint64 maxAnswer = CloudAuth::maxAnswerBytes;
};

struct CloudAuth::Reply {
    int status = 0;
    QByteArray body;

    // The error answer's "message", else its "error", else nothing.
    QString message() const;
};

} // namespace pemzo
