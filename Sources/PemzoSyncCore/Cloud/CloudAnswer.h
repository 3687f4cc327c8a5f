#pragma once

#include "PemzoSyncCore/Network/BoundedReply.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

class QNetworkReply;

namespace pemzo {

// An HTTP answer of a server on the account side, whatever its status.
struct CloudAnswer {
    int status = 0;
    QByteArray body;

    // Reads the reply within the limits and lets it go. Without a whole
    // HTTP answer it throws CloudError: tooLarge for an answer past its
    // bound, cancelled when the reply was cancelled or went with its
    // session, offline for any other failure (a stall, the deadline or a
    // body cut short too). The label names the request in the log.
    [[nodiscard]] static QCoro::Task<CloudAnswer> of(QNetworkReply* reply, BoundedReply::Limits limits, QString label);
};

} // namespace pemzo
