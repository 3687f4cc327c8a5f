/*
 * Awaits one bounded read of a network reply and turns the way it ended into a status with its
 * body, or into a thrown CloudError. HTTP error statuses are returned like successes, so callers
 * must check the status themselves.
 */
#include "PemzoSyncCore/Cloud/CloudAnswer.h"

#include "PemzoSyncCore/Cloud/CloudError.h"

#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcCloudAnswer, "app.pemzo.mac.cloud")

} // namespace

QCoro::Task<CloudAnswer> CloudAnswer::of(QNetworkReply* reply, BoundedReply::Limits limits, QString label)
{
    using End = BoundedReply::End;
    QCoro::Task<BoundedReply::Result> reading = BoundedReply::read(reply, limits);
    const BoundedReply::Result read = co_await std::move(reading);
    switch (read.end) {
    case End::answered: break;
    case End::tooLarge:
        qCInfo(lcCloudAnswer).noquote() << label << "answered past" << limits.maxBody << "bytes";
        throw CloudError(CloudError::tooLarge);
    case End::gone: throw CloudError(CloudError::cancelled);
    case End::stalled:
    case End::overDeadline:
        qCInfo(lcCloudAnswer).noquote() << label << "got no answer in time";
        throw CloudError(CloudError::offline);
    case End::failed:
    case End::cutShort:
    case End::stopped: {
        // Only a failed end with Qt's cancel code counts as cancelled; a body cut short or a
        // stopped read gives offline, whatever error it carries.
        const bool cancelled = read.end == End::failed && read.error == QNetworkReply::OperationCanceledError;
        qCInfo(lcCloudAnswer).noquote() << label << "got no answer:" << read.errorText;
        throw CloudError(cancelled ? CloudError::cancelled : CloudError::offline);
    }
    }
    co_return CloudAnswer{read.status, read.body};
}

} // namespace pemzo
