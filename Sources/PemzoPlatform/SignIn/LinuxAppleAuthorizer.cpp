#include "PemzoPlatform/SignIn/LinuxAppleAuthorizer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pemzo {

void LinuxAppleAuthorizer::perform(const Request&, Handlers handlers)
{
    // As the platform would: the answer comes after the call has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [failed = std::move(handlers.failed)] {
            if (failed)
                failed(Failure{unavailableCode, unavailableText});
        },
        Qt::QueuedConnection);
}

std::unique_ptr<AppleAuthorizer> AppleAuthorizer::system()
{
    return std::make_unique<LinuxAppleAuthorizer>();
}

} // namespace pemzo
