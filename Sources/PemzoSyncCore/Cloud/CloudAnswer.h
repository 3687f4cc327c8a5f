#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

class QNetworkReply;

namespace pemzo {

// An HTTP answer of a server on the account side, whatever its status.
struct CloudAnswer {
    int status = 0;
    QByteArray body;

    // Waits for the reply, at most `seconds`, and lets it go. Without an HTTP
    // answer it throws CloudError: cancelled when the reply was cancelled or
    // went with its session, offline for any other failure (a time-out too).
    // The label names the request in the log.
    [[nodiscard]] static QCoro::Task<CloudAnswer> of(QNetworkReply* reply, double seconds, QString label);
};

} // namespace pemzo
