#include "PemzoClipboardKit/ApplicationDelegate.h"
#include "PemzoClipboardKit/MenuBarApplication.h"
#include "PemzoPlatform/System/TerminationSignal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStringList>
#include <QWidget>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <unistd.h>

using namespace pemzo;

namespace {

// Records what the application tells it; SIGTERMs itself once launched.
class SignallingDelegate final : public ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override
    {
        log << "launch";
        if (signalOnLaunch)
            kill(getpid(), SIGTERM);
    }
    void applicationWillTerminate() override { log << "stop"; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override
    {
        log << (hasVisibleWindows ? "reopen, a window shows" : "reopen");
        return false;
    }
    void applicationOpen(const QList<QUrl>& urls) override
    {
        for (const QUrl& url : urls)
            log << "open " + url.toLocalFile();
    }

    QStringList log;
    bool signalOnLaunch = true;
};

// Closing the tray's window only hides it; some other window may refuse to
// close at all. Neither may keep the program from stopping.
class HidingWindow final : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        hide();
    }
};

class StubbornWindow final : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

class TestMenuBarApplication : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sigtermTakesTheOrderlyRoad_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::newRow("no window") << false;
        // The tray's window only hides on close; another refuses outright.
        QTest::newRow("windows that won't close") << true;
    }
    void sigtermTakesTheOrderlyRoad()
    {
        QFETCH(bool, windows);
        HidingWindow tray;
        StubbornWindow other;
        if (windows) {
            tray.show();
            other.show();
        }
        SignallingDelegate delegate;
        MenuBarApplication app(delegate);
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        failsafe.start(10000);
        QCOMPARE(app.exec(), 0);
        QVERIFY2(failsafe.isActive(), "SIGTERM did not end the event loop");
        QCOMPARE(delegate.log, (QStringList{"launch", "stop"}));
    }

    void reopenReachesTheDelegateOnlyWhileRunning()
    {
        SignallingDelegate delegate;
        delegate.signalOnLaunch = false;
        MenuBarApplication app(delegate);
        app.reopen();
        connect(&app, &MenuBarApplication::launched, [&app] {
            app.reopen();
            MenuBarApplication::terminate();
        });
        app.exec();
        app.reopen();
        QCOMPARE(delegate.log, (QStringList{"launch", "reopen", "stop"}));
    }

    // A second start's files that come before the launch wait for it.
    void filesReachTheDelegateOnceLaunched()
    {
        SignallingDelegate delegate;
        delegate.signalOnLaunch = false;
        MenuBarApplication app(delegate);
        app.open({"/early.mp3"});
        connect(&app, &MenuBarApplication::launched, [&app] {
            app.open({"/later.m4a", "/Talks"});
            MenuBarApplication::terminate();
        });
        app.exec();
        app.open({"/after.mp3"});
        QCOMPARE(delegate.log, (QStringList{"launch", "open /early.mp3", "open /later.m4a", "open /Talks", "stop"}));
    }

    void quitTwiceStopsOnce()
    {
        SignallingDelegate delegate;
        delegate.signalOnLaunch = false;
        MenuBarApplication app(delegate);
        QTimer::singleShot(0, [] {
            MenuBarApplication::terminate();
            MenuBarApplication::terminate();
        });
        app.exec();
        QCOMPARE(delegate.log, (QStringList{"launch", "stop"}));
    }

    void closingTheLastWindowDoesNotQuit()
    {
        SignallingDelegate delegate;
        delegate.signalOnLaunch = false;
        MenuBarApplication app(delegate);
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    }
};

int main(int argc, char* argv[])
{
    // As main does: before any thread, so the signal waits for the signalfd.
    TerminationSignal::blockInProcess();
    QApplication app(argc, argv);
    TestMenuBarApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestMenuBarApplication.moc"
