/*
 * Drives whole rewrites on an X11 desktop: a helper process shows a window with its text selected,
 * a key chord is typed through the X server, and the test then reads the changed text, the
 * clipboard, the pill and the request that reached the test chat server. The executable has two
 * roles, since main becomes the helper window when its first argument is "--child" and otherwise
 * runs the tests. Both kinds of helper report over standard output with the lines "ready" and
 * "text " plus base64. The order matters in the shortcut tests: the hot key is registered first,
 * then the helper must be ready and active, and only then is the chord typed.
 */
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
#include "Support/LogCapture.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace pemzo;
using test::say;
using test::waitUntil;
using test::LogCapture;
using test::xclipOut;

namespace {

// Handed to execOnAccessibleDesktop in main and read in initTestCase, where any text in it skips
// the whole class.
QString g_skipReason;
// Shared by the key store and the AIController, so both are given the same service name.
const QString service = QStringLiteral("pemzo-test");
// The server's own key codes (evdev): Control, Alt and Y.
constexpr int xLeftControl = 37, xLeftAlt = 64, xY = 29;
// Y on the Mac's layout.
constexpr quint32 macY = 16;

// The child: one line edit holding the text, all of it selected, that reports its text.
int runChild(int argc, char** argv)
{
    // The arguments are the program, "--child" and the text, so the text has index 2; value()
    // gives an empty string when it is absent.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Rewrite Test Window"));
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    edit->setText(app.arguments().value(2));
    layout->addWidget(edit);
    // Connected after setText, so the starting text is not reported and a "text" line always means
    // a later change. Base64 keeps line breaks and non-ASCII characters from breaking the one-line
    // protocol.
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { say("text " + t.toUtf8().toBase64()); });
    window.resize(400, 80);
    window.show();
    // The event loop runs for 200 ms first, so the window can be shown before it asks for
    // activation and focus.
    QTimer::singleShot(200, [&] {
        window.activateWindow();
        edit->setFocus();
        edit->selectAll();
        // "ready" comes 300 ms after the selection is made, to give focus and selection time to
        // settle before the parent types the chord.
        QTimer::singleShot(300, [] { say("ready"); });
    });
    test::quitWhenInputCloses();
    return app.exec();
}

// The test's handle on a process running runChild, started with the accessible environment so that
// its field can be read from outside.
class Child {
public:
    explicit Child(const QString& text) : m_program({text}, test::AccessibilitySession::accessibleEnvironment()) {}

    bool ready() { return m_program.waitForLine("ready"); }
    qint64 pid() const { return m_program.pid(); }
    // Gives the latest reported text, or nothing while the field has not changed since it was
    // filled. A test can therefore tell "unchanged" from "emptied".
    std::optional<QString> text() const
    {
        const auto line = m_program.last("text ");
        if (!line)
            return std::nullopt;
        // mid(5) drops the prefix "text " with its space: "text YWJj" leaves "YWJj", which decodes
        // to "abc".
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
    }

private:

    test::ChildProgram m_program;
};


// Openbox on the test's server while it lives, as on a desktop.
class WindowManager {
public:
    WindowManager()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_started = m_process.waitForStarted(5000);
        // waitForStarted only tells that the process runs. The pause gives it time to take over
        // window management before a test opens windows.
        QTest::qWait(500);
    }
    // Asks the process to end and kills it only if it is still there after 3 seconds, so that the
    // next test does not inherit a window manager.
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

// What a rewrite runs on: the chat stand-in answering `answer`, the AI side
// with a key, the pill, the real clipboard and hot keys, and a controller
// whose first style rewrites on Ctrl+Alt+Y.
struct Rewriter {
    // Joins up the members once they all exist. Nothing here reports a failure, so a test must
    // check ready() before it types the chord.
    explicit Rewriter(const QString& answer = QStringLiteral("The cat sat."))
    {
        chat.setDefaultAnswer(answer);
        // The key goes into the same in-memory keychain that the AIController was given, and the
        // result is kept for ready().
        m_keySaved = keys.save(QStringLiteral("gsk_test"));
        polish.session = &session;
        polish.problems = &problems;
        polisher = std::make_shared<AIPolisher>(ai, local, sync.defaults, polish);
        RewriteController::Services services;
        services.hotKeys = &hotKeys;
        services.pasteboard = &pasteboard;
        controller = std::make_unique<RewriteController>(ai, *sync.engine, pill, sync.defaults, services);
        controller->polisher = polisher;
        // Only one style gets a shortcut, which is why ready() expects a styleKeyCount of exactly
        // 1.
        const AIProfile style = AIProfiles::defaults().first();
        controller->setProfileShortcuts({{style.id, Shortcut{macY, Shortcut::controlKey | Shortcut::optionKey}}});
    }

    // True when the chat server runs, the key was saved and the one shortcut was counted. Without
    // the last check, a chord that could not be registered would show up only as a 20 second
    // timeout.
    bool ready() const { return started.ok && m_keySaved && controller->styleKeyCount() == 1; }

    // Started and made before the members that use them.
    struct Started {
        // C++ initialises members in the order of their declaration, so this constructor is
        // finished before groq asks for the server's address and before ai dereferences
        // sync.engine. Moving the member further down would break both.
        Started()
        {
            ok = chat.start();
            sync.make();
        }
        test::ChatTestServer chat;
        test::SyncEngineRig sync{test::SyncEngineRig::EditionKind::personal};
        bool ok = false;
    } started;
    // This and the next member are only shorter names for objects owned by started, so they must
    // stay below it.
    test::ChatTestServer& chat = started.chat;
    test::SyncEngineRig& sync = started.sync;
    MemoryKeychain keychain;
    QNetworkAccessManager session;
    GroqClient groq{chat.chatUrl(), &session};
    const GroqKeyStore keys{service, GroqKeyStore::defaultAccount, keychain};
    AIController ai{*sync.engine, sync.defaults, sync.directory, keys, groq, service,
                    AIController::Services{nullptr, nullptr, &keychain, &session}};
    // A fresh, empty folder, so no model from the user's own account is picked up.
    QTemporaryDir models;
    LocalModel local{LocalLLM::recommended(), models.path()};
    ProblemLog problems{20};
    AIPolisher::Services polish;
    std::shared_ptr<AIPolisher> polisher;
    DictationPill pill;
    QtPasteboard pasteboard;
    X11GlobalHotKeys hotKeys;
    // Declared after the pill, pasteboard and hot keys it uses, and so destroyed before them.
    std::unique_ptr<RewriteController> controller;

private:
    bool m_keySaved = false;
};

// A GTK 3 window with one multi-line text view holding the text, all of it
// selected, that reports its text as it changes; it ends when its input closes.
class GtkChild {
public:
    // The script sets this as its program name before it imports Gtk, because the window class is
    // derived from it. The test later looks for the name in the rewrite log.
    static inline const QString programName = QStringLiteral("pemzo-gtk-view");

    // A Python that has GTK 3, or empty.
    static QString python()
    {
        // The system Python comes first because the distribution's GTK bindings are installed for
        // it, while one found on the PATH may lack them. findExecutable gives an empty string when
        // it finds nothing, which the loop passes over.
        for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
            if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
                continue;
            // An executable alone proves nothing about GTK, so the candidate must import it. A
            // timeout, a crash or a non-zero exit code moves on to the next one.
            QProcess probe;
            probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '3.0'); "
                                                                         "from gi.repository import Gtk")});
            if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return candidate;
        }
        return {};
    }

    GtkChild(const QString& python, const QString& text)
    {
        const QString script = m_dir.filePath(QStringLiteral("view.py"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        // The script connects its "changed" handler after filling the buffer, so as in runChild
        // the starting text is not reported. It selects the text 300 ms after showing the window
        // and says "ready" 300 ms later. Both timer callbacks return False, which makes them run
        // once. Data or a hang-up on standard input ends it.
        file.write(R"(import base64, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import GLib
GLib.set_prgname(sys.argv[1])
from gi.repository import Gtk
def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()
window = Gtk.Window(title='Rewrite Test View')
scroll = Gtk.ScrolledWindow()
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(sys.argv[2])
scroll.add(view)
window.add(scroll)
window.resize(420, 200)
window.connect('destroy', Gtk.main_quit)
buffer.connect('changed', lambda b: say('text ' + base64.b64encode(
    b.get_text(b.get_start_iter(), b.get_end_iter(), True).encode()).decode()))
window.show_all()
def select():
    window.present()
    view.grab_focus()
    buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    GLib.timeout_add(300, lambda: say('ready') or False)
    return False
GLib.timeout_add(300, select)
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *a: Gtk.main_quit() or False)
Gtk.main()
)");
        // Closing writes out what is still buffered; Python must find the whole script when it
        // starts.
        file.close();
        QProcessEnvironment environment = test::AccessibilitySession::accessibleEnvironment();
        // With this variable set GTK 3 leaves out its accessibility bridge, and the text view
        // could not be read from outside.
        environment.remove(QStringLiteral("NO_AT_BRIDGE"));
        m_process.setProcessEnvironment(environment);
        // Output arrives in pieces of any size, so only complete lines are taken and the rest
        // waits in m_pending. "text YW" followed by "Jj\nrea" yields the line "text YWJj" and
        // keeps "rea".
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                m_lines.append(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        });
        // Keeps Python's warnings out of the line protocol; output() reads them separately.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(python, {script, programName, text});
    }

    // Closing the input makes the script leave its main loop. The process must be over before the
    // members go, since the read handler writes to m_pending and m_lines, which are destroyed
    // before m_process.
    ~GtkChild()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool ready() { return waitUntil([this] { return m_lines.contains("ready"); }, 15000); }
    qint64 pid() const { return m_process.processId(); }
    // Reading takes the text out of the process's buffer, so a second call returns only what was
    // written since.
    QString output() { return QString::fromUtf8(m_process.readAllStandardError()); }
    // Searches from the end because one replacement may be reported twice, first with the old text
    // deleted and then with the new text inserted. Only the newest state counts.
    std::optional<QString> text() const
    {
        for (qsizetype i = m_lines.size() - 1; i >= 0; --i)
            if (m_lines[i].startsWith("text "))
                return QString::fromUtf8(QByteArray::fromBase64(m_lines[i].mid(5)));
        return std::nullopt;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
};

} // namespace

class TestRewriteOnX11 : public QObject {
    Q_OBJECT
private:
    // One connection to the desktop, made in initTestCase and shared by the tests to ask for and
    // change the active window.
    std::unique_ptr<test::DesktopDelivery> m_desktop;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase makes Qt Test skip every test function of the class.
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
        WindowManager windowManager;
        QVERIFY(windowManager.started());

        Child child(QStringLiteral("some text"));
        QVERIFY(child.ready());
        RewritePickerPanel panel;
        int calls = 0;
        // Starts out as a real style, so finding it empty at the end proves that the callback
        // wrote "no choice" and not merely that nothing was written.
        std::optional<AIProfile> chosen = AIProfiles::defaults().first();
        panel.present(AIProfiles::defaults(), {}, QStringLiteral("some text"),
                      [&](const std::optional<AIProfile>& choice) {
                          ++calls;
                          chosen = choice;
                      });
        // The panel has to hold the keyboard before it can lose it; otherwise activating the child
        // would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&panel, 5000));
        // Qt's view is checked against the desktop's own: the active window must belong to this
        // process.
        QVERIFY(m_desktop->windows.activeWindow() && m_desktop->windows.activeWindow()->pid == QCoreApplication::applicationPid());

        QVERIFY(m_desktop->windows.activate(child.pid()));
        QVERIFY(waitUntil([&] { return calls > 0; }, 5000));
        QVERIFY(panel.isHidden());
        QCOMPARE(chosen, std::optional<AIProfile>());
        // Whatever else arrives of the deactivation reports nothing more.
        QTest::qWait(300);
        // Hiding the panel and losing activation could each end it, so the count is taken again
        // after the pause.
        QCOMPARE(calls, 1);
    }

    void shortcutRewritesTheSelectionInPlace()
    {
        // Created before the child, so the shortcut is already registered when the child's window
        // takes the focus.
        Rewriter rewriter;
        QVERIFY(rewriter.ready());
        Child child(QStringLiteral("teh cat sat"));
        QVERIFY(child.ready());
        // The rewrite works on the active window, so the chord must wait until that is the
        // child's.
        QVERIFY(waitUntil([&] {
            const auto active = m_desktop->windows.activeWindow();
            return active && active->pid == child.pid();
        }, 5000));

        test::XTestClient typist;
        // These server codes press the same keys that the style was given as macY with Control and
        // Option.
        typist.chord({xLeftControl, xLeftAlt, xY});
        // An unset text compares unequal to the expected one, so this waits through the time
        // before the first change too.
        QVERIFY2(waitUntil([&] { return child.text() == QStringLiteral("The cat sat."); }, 20000),
                 qPrintable(QStringLiteral("the field holds: ") + child.text().value_or(QStringLiteral("<unchanged>"))));
        // The field can change before the controller has finished, so the pill and the clipboard
        // are read only once it is no longer busy.
        QVERIFY(waitUntil([&] { return !rewriter.controller->busy(); }, 5000));
        QCOMPARE(rewriter.pill.model().phase(),
                 PillModel::Phase::done(QStringLiteral("Rewritten and copied · Ctrl+Z undoes it"), true));
        QCOMPARE(rewriter.pill.model().detail(), std::optional<QString>(QStringLiteral("The cat sat.")));
        QCOMPARE(xclipOut(), QStringLiteral("The cat sat."));
        const auto asked = rewriter.chat.requests(test::ChatTestServer::Route::chat);
        // Exactly one request shows that a single press of the chord did not start two rewrites.
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().body.contains("teh cat sat"));
    }

    // A multi-line GTK text view (zenity --text-info, gedit) keeps its
    // selection on its own text; the rewrite reads it there and names the app.
    void aMultiLineGtkSelectionIsRewritten()
    {
        const QString python = GtkChild::python();
        if (python.isEmpty())
            QSKIP("python3 with GTK 3 is needed for the text view (apt-get install python3-gi gir1.2-gtk-3.0)");
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            QSKIP("openbox is needed: GTK marks a field focused only in an active window");
        WindowManager windowManager;
        QVERIFY(windowManager.started());

        Rewriter rewriter(QStringLiteral("The cat sat.\nThe dog ran."));
        QVERIFY(rewriter.ready());
        // Created before the chord is typed, so that the lines logged during the rewrite are
        // captured.
        LogCapture log(QStringLiteral("app.pemzo.mac.rewrite"));
        GtkChild child(python, QStringLiteral("teh cat sat\nteh dog ran"));
        // On failure the message shows what Python wrote to its error output, such as an import
        // error.
        QVERIFY2(child.ready(), qPrintable(child.output()));
        QVERIFY(waitUntil([&] {
            const auto active = m_desktop->windows.activeWindow();
            return active && active->pid == child.pid();
        }, 5000));

        test::XTestClient typist;
        typist.chord({xLeftControl, xLeftAlt, xY});
        QVERIFY2(waitUntil([&] { return child.text() == QStringLiteral("The cat sat.\nThe dog ran."); }, 20000),
                 qPrintable(QStringLiteral("the view holds: ") + child.text().value_or(QStringLiteral("<unchanged>"))
                            + QStringLiteral("; log: ") + log.lines().join(QStringLiteral(" | "))));
        QVERIFY(waitUntil([&] { return !rewriter.controller->busy(); }, 5000));
        const auto asked = rewriter.chat.requests(test::ChatTestServer::Route::chat);
        QCOMPARE(asked.size(), 1);
        // Looks for the second line alone, because a line break is escaped inside a JSON body and
        // the two lines would not match as one string. Finding it proves that more than the first
        // line was read.
        QVERIFY(asked.first().body.contains("teh dog ran"));
        // Named by its window's class when no desktop entry knows it.
        const QStringList lines = log.lines();
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString& line) {
                                 // Case is ignored because GTK capitalises the first letter of the
                                 // class: "pemzo-gtk-view" becomes "Pemzo-gtk-view".
                                 return line.contains(QStringLiteral(" in ") + GtkChild::programName, Qt::CaseInsensitive);
                             }),
                 qPrintable(lines.join(QStringLiteral(" | "))));
        // No line may give a question mark in place of the app's name.
        QVERIFY(log.matching(QStringLiteral(" in ?")).isEmpty());
    }
};

int main(int argc, char** argv)
{
    // Checked before anything else, so that a helper process only opens its window and does not
    // set up a test desktop of its own.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return pemzo::test::execOnAccessibleDesktop<TestRewriteOnX11>(argc, argv, g_skipReason);
}

#include "TestRewriteOnX11.moc"
