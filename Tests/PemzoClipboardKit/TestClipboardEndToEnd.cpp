/*
 * Runs the app controller on a real X server and checks that a clip copied by another program can
 * be chosen and pasted into a third one. main starts the server and, where installed, a tray host,
 * leaves their state in two globals and then runs the tests; started with --child, the same
 * program is the paste target instead, a line edit that reports its text line by line. Each test
 * copies two texts, chooses the older in the history window, returns the focus to the target, and
 * then compares the target's text and the clipboard with what was chosen.
 */
#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Keys/X11KeySender.h"
#include "PemzoPlatform/Keys/X11Keyboard.h"
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/ChildProgram.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QScreen>
#include <QGuiApplication>
#include <QTimer>
#include <QScopeGuard>


#include <X11/Xlib.h>

using namespace pemzo;
using test::say;
using test::waitUntil;

namespace {

// Empty while the X server runs; otherwise the reason it doesn't, with which initTestCase skips
// all the tests.
QString g_skipReason;
// Stays true only if the tray host has taken the tray selection; the checks of the window's place
// under the icon depend on it.
bool g_trayRunning = false;

// Whether a tray host owns the system-tray selection of screen 0.
bool trayOwned()
{
    // Uses a connection of its own, since main calls this before there is a QApplication.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // False creates the atom if no client has named it yet; the selection then has no owner and
    // the answer is false.
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = XGetSelectionOwner(display, selection) != 0;
    XCloseDisplay(display);
    return owned;
}

// What a window manager does when a window of ours goes: the focus goes back to the window behind.
void giveFocusTo(quint64 window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    // Waits until the server has handled the request, so the focus change is done when the caller
    // goes on.
    XSync(display, False);
    XCloseDisplay(display);
}

// The child: one line edit that takes the focus and reports its text.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("Pemzo Paste Target"));
    // Base64 keeps each report on one line whatever the text holds; Child::text() decodes it.
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) { say("text " + text.toUtf8().toBase64()); });
    edit.resize(300, 40);
    edit.move(40, 200);
    edit.show();
    say("window " + QByteArray::number(edit.winId()));
    // Gives the window 200 ms to appear before it asks for the focus, and 300 ms more for the
    // focus to arrive. The window's number is sent before "ready", so a parent that has seen
    // "ready" can use it.
    QTimer::singleShot(200, [&] {
        edit.activateWindow();
        edit.setFocus();
        QTimer::singleShot(300, [] { say("ready"); });
    });
    test::quitWhenInputCloses();
    return app.exec();
}

// Copies as another program would. xclip reads its input to the end, so the write channel must be
// closed; it then leaves a background process serving the clipboard and exits, and exit code 0
// means that the copy is in place.
bool copyElsewhere(const QString& text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    return xclip.waitForFinished(5000) && xclip.exitCode() == 0;
}

// What another program reads from the clipboard; empty when xclip prints nothing within 5 seconds.
// waitForFinished would not do here: it runs no event loop, so xclip could wait for an answer from
// this very process.
QString clipboardElsewhere()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // Our own process may own the clipboard: serve it while xclip reads.
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// The paste target in a process of its own, known only by the lines it reports. Until a line with
// the right prefix has come, window() is 0 and text() is empty.
class Child {
public:
    bool ready() { return m_program.waitForLine("ready"); }
    qint64 pid() const { return m_program.pid(); }
    quint64 window() const
    {
        const auto line = m_program.last("window ");
        return line ? line->mid(7).toULongLong() : 0;
    }
    QString text() const
    {
        const auto line = m_program.last("text ");
        return line ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : QString();
    }

private:
    test::ChildProgram m_program;
};

} // namespace

// Under a real X server: a copy made by another program shows in the
// menu-bar window, and choosing it pastes into the field that had the focus
// through the real clipboard and XTest, or only copies with pasting off.
class TestClipboardEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip here, before the first test, skips all of them.
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (QStandardPaths::findExecutable("xclip").isEmpty())
            QSKIP("xclip is needed to copy from another program");
        if (!g_trayRunning)
            qWarning("no tray host: the window's place under the icon is not checked");
    }

    void copyElsewhereThenChoose_data()
    {
        QTest::addColumn<bool>("pasteDirectly");
        QTest::newRow("pastes into the focused field") << true;
        QTest::newRow("pasting off: only copies") << false;
    }

    void copyElsewhereThenChoose()
    {
        QFETCH(bool, pasteDirectly);
        test::ControllerFakes fakes;
        AppController::Services services = fakes.services();
        // XTest through a sender this test owns, so no display connection outlives the server.
        X11KeySender keys;
        // Both lambdas hold keys by reference. It is declared before the controller and so
        // destroyed after it, an order to keep.
        services.accessibilityTrusted = [&keys] { return keys.isAvailable(); };
        services.pressPaste = [&keys] { keys.pressWithControl(9, false); };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        // Written after the launch, so the controller has to take up the value while it runs.
        fakes.defaults.set("pasteDirectly", pasteDirectly);

        QVERIFY(copyElsewhere("the chosen clip"));
        // The first clip must be recorded before the second is copied, or the clipboard could
        // change before the controller has seen it.
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 1, 10000);
        QVERIFY(copyElsewhere("copied last"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 2, 10000);

        Child child;
        QVERIFY2(child.ready(), "the child's field never took the focus");

        // Both show in the menu-bar window, newest first, under the tray icon when a tray runs.
        if (g_trayRunning)
            QTRY_VERIFY_WITH_TIMEOUT(controller.statusItem()->geometry().isValid(), 10000);
        controller.toggleMenuPanel();
        MenuBarPanel* panel = controller.menuPanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->rows().size(), 2);
        QCOMPARE(panel->rows().at(0)->text(), QStringLiteral("copied last"));
        QCOMPARE(panel->rows().at(1)->text(), QStringLiteral("the chosen clip"));
        if (g_trayRunning) {
            const QRect icon = controller.statusItem()->geometry();
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            const QPoint expected = MenuBarPlacement::origin(icon, screen, screen, panel->height(), QPoint());
            QTRY_COMPARE(panel->pos(), expected);
            // QRect::bottom() is the icon's last row of pixels, hence the 1. An icon at y 0, 24
            // high, has bottom() 23, and the window starts at 24 plus the margin.
            QCOMPARE(panel->y(), icon.bottom() + 1 + MenuBarPlacement::margin);
        }
        panel->hidePanel();
        // No window manager runs in this test to pass the focus back, so it is done by hand: here,
        // before the history window opens, and again after it has closed.
        giveFocusTo(child.window());

        // The history window: Return on the selected clip pastes it into the field that had the focus.
        controller.toggleHistory();
        HistoryPanel& history = controller.panel();
        QVERIFY(history.isVisible());
        QCOMPARE(controller.model().visible().size(), 2);
        // Moves from the newest clip, "copied last", to the older one. QTest hands the key to the
        // window inside this process, so it arrives whichever window has the X focus.
        QTest::keyClick(history.windowHandle(), Qt::Key_Down);
        QCOMPARE((*controller.model().selected())->kind.text, QStringLiteral("the chosen clip"));
        QTest::keyClick(history.windowHandle(), Qt::Key_Return);
        QVERIFY(!history.isVisible());
        giveFocusTo(child.window());
        if (pasteDirectly) {
            QTRY_COMPARE_WITH_TIMEOUT(child.text(), QStringLiteral("the chosen clip"), 5000);
        } else {
            // There is no change to wait for when nothing should be pasted, so a stray paste gets
            // 600 ms to show itself.
            QTest::qWait(600);
            QCOMPARE(child.text(), QString());
        }
        // Expected with pasting on or off: the chosen clip has replaced "copied last" on the
        // clipboard.
        QCOMPARE(clipboardElsewhere(), QStringLiteral("the chosen clip"));
        // Choosing puts it back without recording it a second time.
        QCOMPARE(controller.engine().history().size(), 2);

        controller.applicationWillTerminate();
        Edition::setCurrentForTesting(std::nullopt);
    }

    // With a window manager, as a desktop has: the clip chosen in the history
    // window reaches a real xterm (which binds no Ctrl+V) and a Qt line edit,
    // each through the keys its own default binding pastes with.
    void chosenClipPastesWithTheTargetsOwnKeys_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("xterm: the selection and Shift+Insert") << true;
        QTest::newRow("Qt line edit: Ctrl+V") << false;
    }

    void chosenClipPastesWithTheTargetsOwnKeys()
    {
        QFETCH(bool, terminal);
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            QSKIP("openbox is needed as the window manager (apt-get install openbox)");
        if (terminal && QStandardPaths::findExecutable("xterm").isEmpty())
            QSKIP("xterm is not installed");
        QProcess windowManager;
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(windowManager.waitForStarted(5000));
        // Runs on every way out, a failed check included, because QVERIFY returns from the test.
        // An openbox left running would keep the next row's from managing the display.
        const auto endWindowManager = qScopeGuard([&] {
            windowManager.terminate();
            if (!windowManager.waitForFinished(3000))
                windowManager.kill();
        });
        // A started process need not manage windows yet; this gives openbox time to take over.
        QTest::qWait(500);

        // The real paste path: no stand-in for the keys or the window in front.
        X11KeySender keys;
        X11WindowSystem windows;
        X11Keyboard keyboard;
        MemoryAccessibility accessibility;
        // Hands over pointers to locals. The guard below is declared after them and before the
        // controller, so the reset comes once the controller is gone and before they are
        // destroyed.
        DeliveryServices::setForTesting({&accessibility, &windows, &keys, nullptr, &keyboard});
        const auto resetServices = qScopeGuard([] { DeliveryServices::resetForTesting(); });

        test::ControllerFakes fakes;
        AppController::Services services = fakes.services();
        // pressPaste is not replaced as in the test above, since the keys chosen for each target
        // are what is checked here.
        services.accessibilityTrusted = [&keys] { return keys.isAvailable(); };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        const QString text = terminal ? QStringLiteral("echo pasted into xterm") : QStringLiteral("pasted into Qt");
        QVERIFY(copyElsewhere(text));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 1, 10000);
        // Someone else's copy comes after, so the paste must bring the chosen clip back.
        QVERIFY(copyElsewhere("copied later"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 2, 10000);

        QTemporaryDir folder;
        const QString received = folder.filePath(QStringLiteral("received"));
        QProcess xterm;
        // Optional, so that the child process starts only in the row that needs it.
        std::optional<Child> child;
        qint64 targetPid = 0;
        if (terminal) {
            // An xterm can't report its text as a Child does, so cat writes what the terminal
            // receives to a file the test reads.
            xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                  QStringLiteral("stty -echo; cat > '%1'").arg(received)});
            QVERIFY(xterm.waitForStarted(5000));
            targetPid = xterm.processId();
        } else {
            child.emplace();
            QVERIFY2(child->ready(), "the child's field never took the focus");
            targetPid = child->pid();
        }
        // The target must be in front before the history window opens, as the clip is meant for
        // the window that was active then.
        QVERIFY2(waitUntil([&] {
                     const auto active = windows.activeWindow();
                     return active && active->pid == targetPid;
                 }, 10000),
                 "the target window never took the keyboard");
        // Read while the target is in front; once the history window opens, the active window may
        // be another.
        const QString targetClass = windows.activeWindow()->windowClass;

        controller.toggleHistory();
        HistoryPanel& history = controller.panel();
        QVERIFY(history.isVisible());
        QTest::keyClick(history.windowHandle(), Qt::Key_Down);
        QCOMPARE((*controller.model().selected())->kind.text, text);
        QTest::keyClick(history.windowHandle(), Qt::Key_Return);
        QVERIFY(!history.isVisible());
        windows.activate(targetPid);

        if (terminal) {
            QCOMPARE(Paster::pasteKeys(targetClass), Paster::PasteKeys::shiftInsert);
            // The line reaches cat once Return ends it.
            QTest::qWait(800);
            // Return must follow the paste, hence the wait before it. Sent first, it would give
            // cat an empty line, and the file would not be the text and one newline.
            QVERIFY(keys.press(36, false, false));
            QVERIFY2(waitUntil([&] {
                         QFile file(received);
                         return file.open(QIODevice::ReadOnly) && file.readAll() == text.toUtf8() + '\n';
                     }, 10000),
                     "xterm did not receive the clip");
        } else {
            QCOMPARE(Paster::pasteKeys(targetClass), Paster::PasteKeys::controlV);
            QTRY_COMPARE_WITH_TIMEOUT(child->text(), text, 5000);
        }
        QCOMPARE(clipboardElsewhere(), text);

        controller.applicationWillTerminate();
        Edition::setCurrentForTesting(std::nullopt);
        if (terminal) {
            // cat goes on reading, so the terminal would not end by itself; waiting afterwards
            // lets the process finish before its QProcess is destroyed.
            xterm.kill();
            xterm.waitForFinished(3000);
        }
    }
};

int main(int argc, char** argv)
{
    // Settled first, because the child has to show its window on the tests' display, not start a
    // server of its own.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    test::XvfbSession xvfb;
    g_skipReason = xvfb.failureReason();
    // A tray host, as desktops have, when one is installed.
    QProcess tray;
    if (g_skipReason.isEmpty() && !QStandardPaths::findExecutable("trayer").isEmpty()) {
        tray.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                              "--height", "24", "--SetDockType", "false"});
        g_trayRunning = tray.waitForStarted(5000);
        // trayer can be running before it owns the selection, so this asks every 50 ms, 100 times,
        // or about 5 seconds. At i == 100 the flag is cleared, which ends the loop, and the tests
        // run without the tray checks.
        for (int i = 0; g_trayRunning && !trayOwned(); ++i) {
            if (i == 100)
                g_trayRunning = false;
            QThread::msleep(50);
        }
    }
    if (g_skipReason.isEmpty()) {
        // Has to be set before the QApplication is made, which picks its platform then.
        qputenv("QT_QPA_PLATFORM", "xcb");
        int status = 0;
        {
            // The block destroys the application, and with it its X connection, while the server
            // still runs; xvfb goes only when main returns.
            QApplication app(argc, argv);
            TestClipboardEndToEnd test;
            status = QTest::qExec(&test, argc, argv);
        }
        tray.kill();
        tray.waitForFinished(2000);
        return status;
    }
    // Without an X server no window can be shown, but a QCoreApplication is enough for
    // initTestCase to report the skip.
    QCoreApplication app(argc, argv);
    TestClipboardEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestClipboardEndToEnd.moc"
