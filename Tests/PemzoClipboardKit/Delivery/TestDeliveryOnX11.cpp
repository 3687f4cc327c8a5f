/*
 * Delivers text into a real line edit of another process on an X server and checks where it ends
 * up. The same program plays both sides: started with --child it shows a window with two fields,
 * reports their texts as lines on standard output and moves the focus on command. A test starts a
 * Child, waits for "ready", takes a snapshot of its focused field with targetOf and passes that to
 * deliver, which runs events until the delivery has ended. What counts is then the returned
 * Result, the texts the child reported and the clipboard as xclip reads it.
 */
#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoClipboardKit/Delivery/HUD.h"
#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Delivery/TextTarget.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoClipboardKit/Delivery/DesktopDelivery.h"
#include "Support/AccessibleDesktopMain.h"
#include "Support/AccessibilitySession.h"
#include "Support/ChildProgram.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <unistd.h>

using namespace pemzo;
using test::say;
using test::waitUntil;
using test::xclipOut;
using Result = TextInserter::Result;
using Check = TextInserter::Check;

namespace {

// Passed to execOnAccessibleDesktop in main and read in initTestCase. When it isn't empty, the
// tests are skipped with this text.
QString g_skipReason;
const QString windowTitle = QStringLiteral("Pemzo Test Window");
const QString placeholder = QStringLiteral("Say something");

// ---- The child: a window with a line edit and a password field that reports
// their texts on standard output and takes commands on standard input.

int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Returns the word after the name, or the fallback when the name is missing or is the last
    // word and so has no value.
    const auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    QWidget window;
    window.setWindowTitle(option(QStringLiteral("--title"), windowTitle));
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QLineEdit;
    plain->setPlaceholderText(placeholder);
    // Set before textChanged is connected, so the starting text is never reported and Child::text
    // stays empty until something changes the field.
    plain->setText(option(QStringLiteral("--text"), {}));
    auto* secret = new QLineEdit;
    secret->setEchoMode(QLineEdit::Password);
    layout->addWidget(plain);
    layout->addWidget(secret);
    // Base64 keeps a report on one line, whatever characters the text contains.
    QObject::connect(plain, &QLineEdit::textChanged, [](const QString& t) { say("plain " + t.toUtf8().toBase64()); });
    QObject::connect(secret, &QLineEdit::textChanged, [](const QString& t) { say("secret " + t.toUtf8().toBase64()); });
    window.resize(400, 120);
    window.show();
    // Any word other than "secret" selects the plain field. Its caret goes to --caret, or to the
    // end of the text without that option.
    const auto focusOn = [&](const QString& which) {
        window.activateWindow();
        QLineEdit* edit = which == QLatin1String("secret") ? secret : plain;
        edit->setFocus();
        if (edit == plain)
            plain->setCursorPosition(option(QStringLiteral("--caret"), QString::number(plain->text().size())).toInt());
    };
    // The window gets 200 ms to appear before it asks for the focus, and another 300 ms for the
    // focus to settle before the test is told to go on.
    QTimer::singleShot(200, [&] {
        focusOn(option(QStringLiteral("--focus"), QStringLiteral("plain")));
        QTimer::singleShot(300, [] { say("ready"); });
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means that the test side closed the pipe, so the child ends too instead of staying
        // behind.
        if (n <= 0) {
            app.quit();
            return;
        }
        // One read can return several commands. The empty piece after the last line break matches
        // nothing.
        for (const QByteArray& command : QByteArray(buffer, int(n)).split('\n')) {
            if (command.startsWith("focus ")) {
                focusOn(QString::fromUtf8(command.mid(6)));
                // The answer waits 150 ms so that the focus has moved by the time the test reads
                // it. The command is captured by value because the loop variable is gone when the
                // timer fires.
                QTimer::singleShot(150, [command] { say("focused " + command.mid(6)); });
            }
        }
    });
    return app.exec();
}

// ---- The test side.

class Child {
public:
    explicit Child(const QStringList& args) : m_program(args, test::AccessibilitySession::accessibleEnvironment()) {}

    bool waitForLine(const QByteArray& line, int timeoutMs = 10000) { return m_program.waitForLine(line, timeoutMs); }
    bool ready() { return waitForLine("ready"); }
    void command(const QByteArray& line) { m_program.write(line); }
    qint64 pid() const { return m_program.pid(); }

    // The field's last reported text; none before any change.
    std::optional<QString> text(const QByteArray& field) const
    {
        // A line such as "plain aGVsbG8=" is found by the prefix "plain "; dropping its 6
        // characters leaves the base64 of "hello".
        const auto line = m_program.last(field + ' ');
        if (!line)
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(field.size() + 1)));
    }

private:

    test::ChildProgram m_program;
};

} // namespace

class TestDeliveryOnX11 : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::DesktopDelivery> m_desktop;
    std::unique_ptr<QtPasteboard> m_pasteboard;

    // The child's field as a snapshot once it shows on the accessibility bus.
    std::optional<InsertTarget> targetOf(const Child& child)
    {
        std::optional<InsertTarget> found;
        // A new window takes a while to show on the bus, so the snapshot is repeated for up to 8
        // seconds. Comparing process ids keeps another program's focused field from being taken;
        // nothing is returned if the child's never shows.
        waitUntil(
            [&] {
                const InsertTarget t = TextTarget::snapshot();
                if (t.app && t.app->pid == child.pid() && t.element) {
                    found = t;
                    return true;
                }
                return false;
            },
            8000);
        return found;
    }

    TextInserter::Request request(const QString& text, AfterDictating mode, const std::optional<InsertTarget>& target)
    {
        TextInserter::Request r;
        r.text = text;
        r.mode = mode;
        r.target = target;
        // A plain pointer to the fixture's pasteboard, which stays in place until cleanupTestCase.
        r.pasteboard = m_pasteboard.get();
        return r;
    }

    Result deliver(const TextInserter::Request& r)
    {
        std::optional<Result> result;
        // The request is passed by value, so the coroutine keeps its own copy while suspended. The
        // lambda captures nothing, because captures would be gone with the temporary lambda at the
        // first suspension.
        [](TextInserter::Request req, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(req);
        }(r, &result);
        waitUntil([&] { return result.has_value(); }, 15000);
        // A delivery that hasn't ended after 15 seconds counts as dropped. No test expects that
        // result, so the comparison fails.
        return result.value_or(Result::dropped());
    }

    void setClipboard(const QByteArray& text)
    {
        PasteboardItem item;
        item.setData(PasteboardType::string, text);
        m_pasteboard->setItems({item});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase skips all the tests of the class.
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        m_desktop = std::make_unique<test::DesktopDelivery>();
        QVERIFY2(m_desktop->problem().isEmpty(), qPrintable(m_desktop->problem()));
        m_pasteboard = std::make_unique<QtPasteboard>();
    }
    void cleanupTestCase()
    {
        // Every connection closes while the server still runs.
        m_pasteboard.reset();
        m_desktop.reset();
    }

    void snapshotReadsTheField()
    {
        Child child({QStringLiteral("--text"), QStringLiteral("abc😀def"), QStringLiteral("--caret"), QStringLiteral("5")});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY2(target, "the child's field never showed on the accessibility bus");
        const TextTargetContext& c = target->context;
        QVERIFY(!c.app.isEmpty());
        QCOMPARE(c.hint, placeholder);
        QCOMPARE(c.field, QStringLiteral("single-line text box · “Say something”"));
        QCOMPARE(c.windowTitle, windowTitle);
        // The caret sits after the emoji: five UTF-16 units.
        QCOMPARE(c.selectedRange, std::optional<TextRange>(TextRange{5, 0}));
        // The cut follows the same count: three letters and the two units of the emoji make 5, so
        // the pair isn't split.
        QCOMPARE(c.before, QStringLiteral("abc😀"));
        QVERIFY(!c.selected);
        QVERIFY(!c.secure);
        QVERIFY(TextTarget::isTextInput(*target->element));
        QVERIFY(!TextTarget::isInWebArea(*target->element));
        QCOMPARE(m_desktop->ax.role(*target->element), std::optional<AccessibleRole>(AccessibleRole::textField));
    }

    void passwordFieldIsSecureAndNeverPasted()
    {
        Child child({QStringLiteral("--focus"), QStringLiteral("secret")});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY(target);
        // A password field's snapshot may carry the app, its bundle ID and the flag. A hint,
        // window title or text in it would make this comparison fail.
        TextTargetContext expected = TextTargetContext::empty(target->context.app, target->context.bundleID);
        expected.secure = true;
        QCOMPARE(target->context, expected);

        // Pasting was asked for, but the text only goes to the clipboard and the result carries
        // the sentence that says why.
        QCOMPARE(deliver(request(QStringLiteral("hunter2"), AfterDictating::pasteAndKeep, target)),
                 Result::copied(TextInserter::passwordFieldSentence));
        QCOMPARE(xclipOut(), QStringLiteral("hunter2"));

        // The snapshot was of the line edit, but the password field has the focus when the keys would go down.
        child.command("focus plain");
        QVERIFY(child.waitForLine("focused plain"));
        const auto plainTarget = targetOf(child);
        QVERIFY(plainTarget && !plainTarget->context.secure);
        auto r = request(QStringLiteral("hunter3"), AfterDictating::pasteAndRestore, plainTarget);
        // The delivery calls check more than once. Moving the focus on the second call changes the
        // field while the delivery is under way, and waiting for the child's answer makes sure the
        // move is done before it continues.
        int asked = 0;
        r.check = [&] {
            if (++asked == 2) {
                child.command("focus secret");
                child.waitForLine("focused secret");
            }
            return Check::go();
        };
        QCOMPARE(deliver(r), Result::copied(TextInserter::passwordFieldSentence));
        // Gives a wrongly sent paste time to reach the child; without the wait, the checks below
        // could pass too early.
        QTest::qWait(300);
        QVERIFY(!child.text("secret"));
        QVERIFY(!child.text("plain"));
        // The request was to restore the clipboard, but as nothing was pasted, the text stays
        // there for the user.
        QCOMPARE(xclipOut(), QStringLiteral("hunter3"));
    }

    void pastesAndRestoresTheClipboard()
    {
        Child child({});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY(target);
        setClipboard("previous clip");
        QCOMPARE(deliver(request(QStringLiteral("hello"), AfterDictating::pasteAndRestore, target)), Result::pasted());
        // The child's report travels through a pipe and can come after the delivery has returned,
        // so it is waited for.
        QVERIFY(waitUntil([&] { return child.text("plain") == QStringLiteral("hello"); }, 5000));
        QCOMPARE(xclipOut(), QStringLiteral("previous clip"));
    }

    void backToBackDeliveriesArriveInOrder()
    {
        Child child({});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY(target);
        setClipboard("before both");
        std::optional<Result> first;
        std::optional<Result> second;
        const auto start = [](TextInserter::Request req, std::optional<Result>* out) -> QCoro::Task<> {
            *out = co_await TextInserter::deliver(req);
        };
        // Neither delivery is waited for before the next one starts, so the second has to queue
        // behind the first.
        start(request(QStringLiteral("one "), AfterDictating::pasteAndRestore, target), &first);
        start(request(QStringLiteral("two"), AfterDictating::pasteAndRestore, target), &second);
        QVERIFY(waitUntil([&] { return first && second; }, 20000));
        QCOMPARE(*first, Result::pasted());
        QCOMPARE(*second, Result::pasted());
        QVERIFY(waitUntil([&] { return child.text("plain") == QStringLiteral("one two"); }, 5000));
        // The second delivery must not take the first one's "one " for the user's clipboard and
        // restore that at the end.
        QCOMPARE(xclipOut(), QStringLiteral("before both"));
    }

    // A notice on screen takes neither the keyboard nor the paste.
    void noticeTakesNoFocus()
    {
        Child child({});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY(target);
        HUD hud;
        hud.show(QStringLiteral("Copied"), QStringLiteral("doc.on.clipboard"), 1.6);
        QVERIFY(QTest::qWaitForWindowExposed(hud.panel()));
        // Leaves time for a change of focus that the notice might cause, so the check of the
        // active window means something.
        QTest::qWait(200);
        const auto active = m_desktop->windows.activeWindow();
        QVERIFY(active && active->pid == child.pid());
        QCOMPARE(deliver(request(QStringLiteral("under the notice"), AfterDictating::pasteAndKeep, target)),
                 Result::pasted());
        QVERIFY(waitUntil([&] { return child.text("plain") == QStringLiteral("under the notice"); }, 5000));
        // The notice was still up after the paste, so the text really went past it.
        QVERIFY(hud.isShowing());
    }

    void focusMovingToAnotherProcessStopsThePaste()
    {
        Child child({});
        QVERIFY(child.ready());
        const auto target = targetOf(child);
        QVERIFY(target);
        Child other({QStringLiteral("--title"), QStringLiteral("Other Window"), QStringLiteral("--focus"), QStringLiteral("none")});
        QVERIFY(other.ready());
        // The other window took the keyboard when it showed; the delivery brings the target back first.
        auto r = request(QStringLiteral("not for you"), AfterDictating::pasteAndKeep, target);
        int asked = 0;
        r.check = [&] {
            if (++asked == 2) {
                // The other window is brought forward in the middle of the delivery, and the wait
                // lasts until the X server reports it as active, so the next step meets the
                // changed focus.
                m_desktop->windows.activate(other.pid());
                waitUntil([&] { return m_desktop->windows.activeWindow() && m_desktop->windows.activeWindow()->pid == other.pid(); }, 3000);
            }
            return Check::go();
        };
        QCOMPARE(deliver(r), Result::copied(TextInserter::couldNotGoBack + target->context.app));
        QTest::qWait(300);
        QVERIFY(!child.text("plain"));
        // Neither window may have received the text, neither the intended one nor the one that
        // took the keyboard.
        QVERIFY(!other.text("plain"));
        QCOMPARE(xclipOut(), QStringLiteral("not for you"));
    }
};

int main(int argc, char** argv)
{
    // Decided before the test side sets up its desktop, so a child goes straight to its window.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return pemzo::test::execOnAccessibleDesktop<TestDeliveryOnX11>(argc, argv, g_skipReason);
}

#include "TestDeliveryOnX11.moc"
