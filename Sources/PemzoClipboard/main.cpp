#include "PemzoPlatform/SystemLog.h"
#include "PemzoSyncCore/Edition.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {
Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")
}

int main(int argc, char* argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    pemzo::SystemLog::install();
    const auto edition = pemzo::Edition::current();
    QApplication::setApplicationName(edition.appName);
    qCInfo(lcApp) << "started as" << edition.appName;
    std::printf("%s is running.\n", qPrintable(edition.appName));
    return app.exec();
}
