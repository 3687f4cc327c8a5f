#include "PemzoSyncCore/Cloud/CloudAnswer.h"

#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Sync/ReplyWait.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcCloudAnswer, "app.pemzo.mac.cloud")

} // namespace

QCoro::Task<CloudAnswer> CloudAnswer::of(QNetworkReply* raw, double seconds, QString label)
{
    ReplyHolder holder(raw);
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(int(seconds * 1000), raw, [raw, timedOut] {
        *timedOut = true;
        raw->abort();
    });
    co_await ReplyDone(raw);

    QNetworkReply* reply = holder.get();
    if (!reply)
        throw CloudError(CloudError::cancelled);
    if (!SyncAPI::isHttpAnswer(reply)) {
        const bool cancelled = !*timedOut && reply->error() == QNetworkReply::OperationCanceledError;
        qCInfo(lcCloudAnswer).noquote() << label << "got no answer:" << reply->errorString();
        throw CloudError(cancelled ? CloudError::cancelled : CloudError::offline);
    }
    CloudAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace pemzo
