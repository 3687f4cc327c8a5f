#include "PemzoClipboardKit/Rewrite/RewriteController.h"

#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerPanel.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoClipboardKit/Delivery/DesktopDelivery.h"
#include "Support/AccessibleDesktopMain.h"
#include "Support/AccessibilitySession.h"
#include "Support/ChatTestServer.h"
#include "Support/ChildProgram.h"
#include "Support/SyncEngineRig.h"
#include "Support/XTestClient.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace pemzo;
using test::say;
using test::waitUntil;
using test::xclipOut;

namespace {

QString g_skipReason;
const QString service = QStringLiteral("pemzo-test");
// The server's own key codes (evdev): Control, Alt and Y.
constexpr int xLeftControl = 37, xLeftAlt = 64, xY = 29;
// Y on the Mac's layout.
constexpr quint32 macY = 16;

// The child: one line edit holding the text, all of it selected, that reports its text.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Rewrite Test Window"));
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    edit->setText(app.arguments().value(2));
    layout->addWidget(edit);
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { say("text " + t.toUtf8().toBase64()); });
    window.resize(400, 80);
    window.show();
    QTimer::singleShot(200, [&] {
        window.activateWindow();
        edit->setFocus();
        edit->selectAll();
        QTimer::singleShot(300, [] { say("ready"); });
    });
    test::quitWhenInputCloses();
    return app.exec();
}

class Child {
public:
    explicit Child(const QString& text) : m_program({text}, test::AccessibilitySession::accessibleEnvironment()) {}

    bool ready() { return m_program.waitForLine("ready"); }
    qint64 pid() const { return m_program.pid(); }
    std::optional<QString> text() const
    {
        const auto line = m_program.last("text ");
        if (!line)
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
    }

private:

    test::ChildProgram m_program;
};

} // namespace

class TestRewriteOnX11 : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::DesktopDelivery> m_desktop;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        m_desktop = std::make_unique<test::DesktopDelivery>();
        QVERIFY2(m_desktop->problem().isEmpty(), qPrintable(m_desktop->problem()));
    }

    void cleanupTestCase()
    {
        m_desktop.reset();
    }

    // With a window manager, as on a desktop: another window taking the
    // keyboard ends the picker once, with no choice.
    void losingTheKeyboardEndsThePickerOnce()
    {
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            QSKIP("openbox is needed as the window manager (apt-get install openbox)");
        QProcess windowManager;
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(windowManager.waitForStarted(5000));
        const auto endWindowManager = qScopeGuard([&] {
            windowManager.terminate();
            if (!windowManager.waitForFinished(3000))
                windowManager.kill();
        });
        QTest::qWait(500);

        Child child(QStringLiteral("some text"));
        QVERIFY(child.ready());
        RewritePickerPanel panel;
        int calls = 0;
        std::optional<AIProfile> chosen = AIProfiles::defaults().first();
        panel.present(AIProfiles::defaults(), {}, QStringLiteral("some text"),
                      [&](const std::optional<AIProfile>& choice) {
                          ++calls;
                          chosen = choice;
                      });
        QVERIFY(QTest::qWaitForWindowActive(&panel, 5000));
        QVERIFY(m_desktop->windows.activeWindow() && m_desktop->windows.activeWindow()->pid == QCoreApplication::applicationPid());

        QVERIFY(m_desktop->windows.activate(child.pid()));
        QVERIFY(waitUntil([&] { return calls > 0; }, 5000));
        QVERIFY(panel.isHidden());
        QCOMPARE(chosen, std::optional<AIProfile>());
        // Whatever else arrives of the deactivation reports nothing more.
        QTest::qWait(300);
        QCOMPARE(calls, 1);
    }

    void shortcutRewritesTheSelectionInPlace()
    {
        test::ChatTestServer chat;
        QVERIFY(chat.start());
        chat.setDefaultAnswer(QStringLiteral("The cat sat."));
        test::SyncEngineRig sync(test::SyncEngineRig::EditionKind::personal);
        sync.make();
        MemoryKeychain keychain;
        QNetworkAccessManager session;
        GroqClient groq(chat.chatUrl(), &session);
        const GroqKeyStore keys(service, GroqKeyStore::defaultAccount, keychain);
        QVERIFY(keys.save(QStringLiteral("gsk_test")));
        AIController ai(*sync.engine, sync.defaults, sync.directory, keys, groq, service,
                        AIController::Services{nullptr, nullptr, &keychain, &session});
        QTemporaryDir models;
        LocalModel local(LocalLLM::recommended(), models.path());
        ProblemLog problems(20);
        AIPolisher::Services polish;
        polish.session = &session;
        polish.problems = &problems;
        auto polisher = std::make_shared<AIPolisher>(ai, local, sync.defaults, polish);
        DictationPill pill;
        QtPasteboard pasteboard;
        X11GlobalHotKeys hotKeys;

        RewriteController::Services services;
        services.hotKeys = &hotKeys;
        services.pasteboard = &pasteboard;
        RewriteController controller(ai, *sync.engine, pill, sync.defaults, services);
        controller.polisher = polisher;
        const AIProfile style = AIProfiles::defaults().first();
        controller.setProfileShortcuts({{style.id, Shortcut{macY, Shortcut::controlKey | Shortcut::optionKey}}});
        QCOMPARE(controller.styleKeyCount(), 1);

        Child child(QStringLiteral("teh cat sat"));
        QVERIFY(child.ready());
        QVERIFY(waitUntil([&] {
            const auto active = m_desktop->windows.activeWindow();
            return active && active->pid == child.pid();
        }, 5000));

        test::XTestClient typist;
        typist.chord({xLeftControl, xLeftAlt, xY});
        QVERIFY2(waitUntil([&] { return child.text() == QStringLiteral("The cat sat."); }, 20000),
                 qPrintable(QStringLiteral("the field holds: ") + child.text().value_or(QStringLiteral("<unchanged>"))));
        QVERIFY(waitUntil([&] { return !controller.busy(); }, 5000));
        QCOMPARE(pill.model().phase(),
                 PillModel::Phase::done(QStringLiteral("Rewritten and copied · Ctrl+Z undoes it"), true));
        QCOMPARE(pill.model().detail(), std::optional<QString>(QStringLiteral("The cat sat.")));
        QCOMPARE(xclipOut(), QStringLiteral("The cat sat."));
        const auto asked = chat.requests(test::ChatTestServer::Route::chat);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().body.contains("teh cat sat"));
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return pemzo::test::execOnAccessibleDesktop<TestRewriteOnX11>(argc, argv, g_skipReason);
}

#include "TestRewriteOnX11.moc"
