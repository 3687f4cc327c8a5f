#include "PemzoClipboardKit/AppController.h"
#include "PemzoClipboardKit/ControllerFakes.h"
#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/MenuBarPanel.h"
#include "PemzoPlatform/LoginItem.h"
#include "PemzoPlatform/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/MemoryKeychain.h"
#include "PemzoPlatform/UserDefaults.h"
#include "PemzoPlatform/X11KeySender.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/SyncEngine.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace pemzo;

namespace {

QString g_skipReason;

// The child: one line edit that takes the focus and reports its text.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("Pemzo Paste Target"));
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) {
        std::fputs(("text " + text.toUtf8().toBase64() + '\n').constData(), stdout);
        std::fflush(stdout);
    });
    edit.resize(300, 40);
    edit.show();
    QTimer::singleShot(200, [&] {
        edit.activateWindow();
        edit.setFocus();
        QTimer::singleShot(300, [] {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        });
    });
    return app.exec();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool copyElsewhere(const QString& text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    return xclip.waitForFinished(5000) && xclip.exitCode() == 0;
}

QString clipboardElsewhere()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // Our own process may own the clipboard: serve it while xclip reads.
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

class Child {
public:
    Child()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                m_lines.append(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    }
    ~Child()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool ready() { return waitUntil([&] { return m_lines.contains("ready"); }, 10000); }
    QString text() const
    {
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
            if (it->startsWith("text "))
                return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
        return {};
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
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
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (QStandardPaths::findExecutable("xclip").isEmpty())
            QSKIP("xclip is needed to copy from another program");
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
        services.accessibilityTrusted = [&keys] { return keys.isAvailable(); };
        services.pressPaste = [&keys] { keys.pressWithControl(9, false); };
        AppController controller(std::move(services));
        controller.applicationDidFinishLaunching();
        fakes.defaults.set("pasteDirectly", pasteDirectly);

        QVERIFY(copyElsewhere("the chosen clip"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 1, 10000);
        QVERIFY(copyElsewhere("copied last"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.engine().history().size() == 2, 10000);

        // Both show in the menu-bar window and the history model, newest first.
        controller.toggleMenuPanel();
        MenuBarPanel* panel = controller.menuPanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->rows().size(), 2);
        QCOMPARE(panel->rows().at(0)->text(), QStringLiteral("copied last"));
        QCOMPARE(panel->rows().at(1)->text(), QStringLiteral("the chosen clip"));
        panel->hidePanel();
        controller.toggleHistory();
        QVERIFY(controller.panel().isVisible());
        QCOMPARE(controller.model().visible().size(), 2);
        QCOMPARE(controller.model().visible().at(1).kind.text, QStringLiteral("the chosen clip"));
        controller.panel().hide();

        Child child;
        QVERIFY2(child.ready(), "the child's field never took the focus");
        const HistoryItem chosen = controller.model().items().at(1);
        controller.model().actions.choose(chosen, false, false);
        if (pasteDirectly) {
            QTRY_COMPARE_WITH_TIMEOUT(child.text(), QStringLiteral("the chosen clip"), 5000);
        } else {
            QTest::qWait(600);
            QCOMPARE(child.text(), QString());
        }
        QCOMPARE(clipboardElsewhere(), QStringLiteral("the chosen clip"));
        // Choosing puts it back without recording it a second time.
        QCOMPARE(controller.engine().history().size(), 2);

        controller.applicationWillTerminate();
        Edition::setCurrentForTesting(std::nullopt);
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    test::XvfbSession xvfb;
    g_skipReason = xvfb.failureReason();
    if (g_skipReason.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        TestClipboardEndToEnd test;
        return QTest::qExec(&test, argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestClipboardEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestClipboardEndToEnd.moc"
