#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/CommandLine/CommandLineHelp.h"
#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"
#include "PemzoClipboardKit/GuardedApplication.h"
#include "PemzoClipboardKit/MenuBarApplication.h"
#include "PemzoClipboardKit/SelfChecks/SelfChecks.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/LargeBlocks.h"
#include "PemzoPlatform/System/ProcessEnd.h"
#include "PemzoPlatform/System/ReopenChannel.h"
#include "PemzoPlatform/System/SingleInstance.h"
#include "PemzoPlatform/System/SystemLog.h"
#include "PemzoPlatform/System/TerminationSignal.h"
#include "PemzoClipboardKit/Controller/LaunchServices.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Store/HistoryStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>
#include <memory>

using namespace pemzo;

namespace {

Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")

constexpr int relaunchLockWaitMs = 15'000;

QStringList argumentList(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// A mode needs no display: drawing modes paint on the offscreen platform.
// It never takes the single-instance lock, so it runs beside the app.
[[noreturn]] void runMode(int argc, char* argv[], const CommandLineRequest& request)
{
    std::unique_ptr<QCoreApplication> app;
    if (CommandLineModes::drawsWindows(request.id)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<GuardedApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    SystemLog::install();
    SelfChecks::registerAll();
    const int status = CommandLineModes::run(request);
    app.reset();
    ProcessEnd::now(status);
}

// The application itself, with the single-instance lock; everything it
// made is torn down when this returns.
int runApp(int argc, char* argv[], const QStringList& arguments)
{
    // Before any thread exists, so that none of them dies of SIGTERM; the
    // application reads it from a signalfd instead.
    TerminationSignal::blockInProcess();

    const Edition edition = Edition::current();
    // Held in the data folder too: a copy with another runtime folder over the
    // same data would be a second writer of one history.
    SingleInstance instance(edition.keychainService, {}, HistoryStore::defaultDirectory());
    if (!instance.hasFolder()) {
        std::fprintf(stderr, "%s can't start: there is no private folder for its lock.\n", qPrintable(edition.appName));
        return 1;
    }
    // A copy started again after a restore waits for the one quitting, which
    // may still hold the lock; its own children don't inherit the mark.
    const bool relaunched = qEnvironmentVariableIsSet(AppController::relaunchedVariable.constData());
    qunsetenv(AppController::relaunchedVariable.constData());
    if (!instance.tryAcquire(relaunched ? relaunchLockWaitMs : 0)) {
        // Started again from the desktop: the running copy opens its window,
        // or the files named this time.
        QCoreApplication core(argc, argv);
        QStringList paths;
        for (const QUrl& url : LaunchServices::fileArguments(arguments, QDir::currentPath()))
            paths.append(url.toLocalFile());
        if (paths.isEmpty())
            ReopenChannel::ask(edition.keychainService);
        else
            ReopenChannel::askToOpen(edition.keychainService, paths);
        std::printf("%s is already running.\n", qPrintable(edition.appName));
        return 0;
    }

    // Begun before the window system is reached: a large settings file is
    // parsed meanwhile on a thread of its own.
    (void)UserDefaults::standard();
    // Its keys, pasting and clipboard owners are X11's: in a Wayland session
    // it runs through XWayland, unless the user chose a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    GuardedApplication app(argc, argv);
    SystemLog::install();
    // The name only, not a display name: with one, X11 titles would read
    // "Pemzo Settings — Pemzo".
    QApplication::setApplicationName(edition.appName);

    AppController::Services services;
    services.arguments = arguments;
    services.voiceRoot = HistoryStore::defaultDirectory() + QStringLiteral("/Voice");
    AppController controller(std::move(services));

    MenuBarApplication menuBarApp(controller);
    ReopenChannel reopen(edition.keychainService);
    if (!reopen.listen())
        qCWarning(lcApp) << "can't listen for a second start";
    QObject::connect(&reopen, &ReopenChannel::reopenRequested, &menuBarApp, &MenuBarApplication::reopen);
    QObject::connect(&reopen, &ReopenChannel::openRequested, &menuBarApp, &MenuBarApplication::open);
    QObject::connect(&menuBarApp, &MenuBarApplication::launched, [&edition] {
        qCInfo(lcApp) << "started as" << edition.appName;
        std::printf("%s is running.\n", qPrintable(edition.appName));
    });
    const int status = menuBarApp.exec();
    qCInfo(lcApp) << "stopped";
    std::printf("%s stopped.\n", qPrintable(edition.appName));
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    LargeBlocks::handBackToTheSystem();

    const QStringList arguments = argumentList(argc, argv);
    // Answered before the lock, so a running copy doesn't stand in the way.
    if (const std::optional<QString> answer = CommandLineHelp::answer(arguments, BundleInfo::main())) {
        std::fputs(answer->toLocal8Bit().constData(), stdout);
        return 0;
    }
    const CommandLineModes::Scan scan = CommandLineModes::scan(arguments);
    CommandLineModes::applyPriority(scan);
    if (scan.request)
        runMode(argc, argv, *scan.request);
    ProcessEnd::now(runApp(argc, argv, arguments));
}
