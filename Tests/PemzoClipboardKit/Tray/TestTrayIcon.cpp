/*
 * Runs the real controller against a private X server and a real tray host, then drives the icon
 * from outside with xdotool and xclip. The custom main starts the server and the host before the
 * application exists, because Qt picks its platform and display when it is constructed. If a piece
 * is absent, main records the reason and initTestCase turns it into a skip. The test is one
 * sequence: embed, copy, right click, left click, with each step relying on the state and pointer
 * position left by the one before.
 */
#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/XvfbSession.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

using namespace pemzo;

namespace {

// The X server and the tray host, made before the application connects.
test::XvfbSession* xvfb = nullptr;
// Stays null when the setup stops before the host is launched, so main checks it before the
// clean-up.
QProcess* trayHost = nullptr;
QString skipReason;

// Blocks for up to 10 seconds and reports a timeout or a nonzero exit code as false.
bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    // Sends end of file once the input is written; xclip reads until then and would otherwise wait
    // until the timeout.
    process.closeWriteChannel();
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

} // namespace

// Under a real X server with Debian's trayer as the tray host: the icon
// embeds, and its menu opens and lists what the engine recorded.
class TestTrayIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase covers the whole class, so the tests below never run without a
        // tray.
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty())
            QSKIP("xdotool and xclip are needed to click the icon and copy");
        // The host was merely started by main; it claims the tray some time later, so this polls.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void iconAppearsAndItsMenuListsTheClips()
    {
        // Declared before the controller so that it is destroyed after it.
        test::ControllerFakes fakes;
        AppController::Services services = fakes.services();
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();

        QSystemTrayIcon* icon = controller.statusItem();
        QVERIFY(icon);
        // The icon has no size until the host has embedded it, and the clicks below need its real
        // position.
        QTRY_VERIFY_WITH_TIMEOUT(icon->geometry().width() > 0, 10000);
        QVERIFY(!controller.state().menuIconHidden());
        QVERIFY(icon->toolTip().startsWith("Pemzo Clipboard"));

        // Another program copies; the engine records it from the X clipboard.
        QVERIFY(run("xclip", {"-selection", "clipboard"}, "copied under X"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 1, 10000);
        QCOMPARE(controller.engine().history().first()->kind.text, QStringLiteral("copied under X"));

        // A right click on the icon opens the menu, built afresh as it shows.
        const QPoint centre = icon->geometry().center();
        // Button 3 is the right one. Moving and clicking in one command leaves the pointer on the
        // icon for the later left click.
        QVERIFY(run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"}));
        QMenu& menu = controller.menu();
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), 10000);
        QStringList titles;
        for (QAction* action : menu.actions())
            titles.append(action->text());
        QCOMPARE(titles.value(0), QStringLiteral("copied under X"));
        QVERIFY(titles.contains("Quit Pemzo"));
        menu.hide();
        // An open popup menu grabs the mouse, so the next click must wait until it has gone.
        QTRY_VERIFY(!menu.isVisible());

        // A left click opens the menu-bar window under the icon, with the copy among its rows.
        QVERIFY(run("xdotool", {"click", "1"}));
        // The panel pointer may still be null while waiting, hence the check before isVisible.
        QTRY_VERIFY_WITH_TIMEOUT(controller.menuPanel() && controller.menuPanel()->isVisible(), 10000);
        MenuBarPanel* panel = controller.menuPanel();
        QVERIFY(!menu.isVisible());
        QCOMPARE(panel->rows().size(), 1);
        QCOMPARE(panel->rows().first()->text(), QStringLiteral("copied under X"));
        const QRect frame = panel->geometry();
        QVERIFY2(frame.top() >= icon->geometry().bottom(), "the window hangs below the icon");
        // Centred under the icon, with one pixel for rounding, or kept at least 5 pixels from the
        // right edge, where this tray sits: with an available right of 1279, frame.right() may be
        // 1274 at most.
        QVERIFY(qAbs(frame.center().x() - centre.x()) <= 1 || frame.right() <= panel->screen()->availableGeometry().right() - 5);
        panel->hidePanel();

        controller.applicationWillTerminate();
        // The setting is static and would outlast the objects of this test.
        Edition::setCurrentForTesting(std::nullopt);
    }
};

int main(int argc, char* argv[])
{
    // Declared first, so the server outlives the application, which is destroyed before it on
    // return.
    test::XvfbSession session;
    if (!session.isRunning()) {
        skipReason = session.failureReason();
    } else if (QStandardPaths::findExecutable("trayer").isEmpty()) {
        skipReason = QStringLiteral("trayer is not installed (package trayer)");
    } else {
        xvfb = &session;
        trayHost = new QProcess;
        // Runs in the child before trayer starts: the kernel then sends it SIGTERM if the test
        // process dies, so a crash leaves no host behind.
        trayHost->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        trayHost->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
        if (!trayHost->waitForStarted(5000))
            skipReason = QStringLiteral("trayer did not start");
    }
    // The tray needs the X server, whatever the test runner set.
    if (skipReason.isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestTrayIcon test;
    const int status = QTest::qExec(&test, argc, argv);
    // The host is stopped while the X server is still up.
    if (trayHost) {
        trayHost->terminate();
        trayHost->waitForFinished(5000);
        delete trayHost;
    }
    return status;
}

#include "TestTrayIcon.moc"
