#pragma once

// What the client's calls share inside the sync client's own files.

#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

namespace pemzo {

struct SyncAPI::State {
    QUrl base;
    QString fixedToken;
    std::optional<QString> device;
    QPointer<QNetworkAccessManager> session;
    int version = 1;
    mutable QMutex lock;
    QString lastToken;
    TransferPace pace;

    TransferPace currentPace() const
    {
        QMutexLocker locker(&lock);
        return pace;
    }
};

struct SyncAPI::Call {
    // Without a byte arriving for this long, a request fails.
    static constexpr int requestTimeoutMs = 60'000;
    // The same for a request that moves a whole backup part.
    static constexpr int transferTimeoutMs = 300'000;

    QByteArray method;
    QStringList path; // segments, each encoded as one
    QUrlQuery query;  // replaces the base URL's query when set
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool unsafePath = false;
    qint64 maxBody = SyncAPI::maxSmallAnswerBytes;
    int timeoutMs = requestTimeoutMs;
    // Moves a large body: the whole call may take the pace's transfer time.
    bool transfer = false;
};

} // namespace pemzo
