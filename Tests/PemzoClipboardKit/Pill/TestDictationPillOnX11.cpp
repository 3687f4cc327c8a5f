// The pill on a real X server with a window manager: shown over another
// program's focused line edit it leaves the keyboard there, a click on the
// clear part of its panel reaches the window below, and one on the pill
// reaches the pill.

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Pill/PillView.h"
#include "Support/ChildProgram.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

// Xlib's macros clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace pemzo;
using test::say;
using test::waitUntil;
using Phase = PillModel::Phase;

namespace {

// Handed to execWithXvfb in main and read in initTestCase, where a text in it skips the whole
// class.
QString g_skipReason;

// ---- The child: a large window under the pill, which reports clicks on it
// and the text and focus of its line edit.

class Pad final : public QWidget {
protected:
    // Reports screen coordinates, so the test can compare them directly with the point it clicked.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPoint at = event->globalPosition().toPoint();
        say("clicked " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()));
    }
};

class Field final : public QLineEdit {
protected:
    // Leaves a lasting line for even a short loss of focus, which asking the X server now and then
    // could miss.
    void focusOutEvent(QFocusEvent* event) override
    {
        say("focus-out");
        QLineEdit::focusOutEvent(event);
    }
};

// Runs in a process of its own, since the focus has to belong to another program for the test to
// mean anything. It speaks to the test through printed lines.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Under the pill"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pad = new Pad;
    pad->setMinimumHeight(300);
    auto* field = new Field;
    layout->addWidget(pad);
    layout->addWidget(field);
    QObject::connect(field, &QLineEdit::textChanged, [](const QString& t) { say("text " + t.toUtf8()); });
    window.setGeometry(60, 0, 1160, 420);
    window.show();
    // The delays give the window manager time to map the window and then to grant the focus. The
    // pad's place is read after them, because the window manager may have moved the window.
    QTimer::singleShot(300, [&] {
        window.activateWindow();
        field->setFocus();
        QTimer::singleShot(400, [&] {
            const QRect r(pad->mapToGlobal(QPoint(0, 0)), pad->size());
            // Said before "ready", so a test that has waited for "ready" can already read the
            // pad's place.
            say("pad " + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' ' + QByteArray::number(r.width())
                + ' ' + QByteArray::number(r.height()));
            say(field->hasFocus() ? "ready" : "no-focus");
        });
    });
    test::quitWhenInputCloses();
    return app.exec();
}

// ---- The test side.

// Where the child's pad lies on the screen.
QRect padOf(const test::ChildProgram& child)
{
    const QList<QByteArray> parts = child.last("pad ").value_or(QByteArray()).split(' ');
    if (parts.size() != 5)
        return {};
    return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
}

} // namespace

class TestDictationPillOnX11 : public QObject {
    Q_OBJECT
private:
    // A connection of the test's own, beside the one Qt uses, for asking about the focus and
    // sending fake input.
    Display* m_display = nullptr;
    std::unique_ptr<QProcess> m_windowManager;

    // Asks the X server itself, because Qt knows about the focus of its own program's windows but
    // not of the child's.
    Window focus()
    {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        return window;
    }

    // Takes a point on the screen; the -1 leaves the pointer on its current X screen. The flush is
    // needed because Xlib buffers requests and nothing here waits for a reply.
    void click(const QPoint& at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    void type(KeySym key)
    {
        // XTest sends key codes, not symbols, so the symbol is first looked up in the server's
        // keyboard mapping.
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

    // A window manager that follows EWMH sets this property on the root window. The call returns
    // Success for a missing property too, so the item count has to be checked as well.
    bool windowManagerRuns()
    {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False, AnyPropertyType,
                                              &type, &format, &count, &after, &data)
                == Success
            && count > 0;
        // Xlib allocates the data even though the value itself is not used, so it has to be freed
        // here.
        if (data)
            XFree(data);
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
            QSKIP("the X server has no XTest extension");
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            QSKIP("openbox is not installed (package openbox); a window manager is needed to judge the focus");
        m_windowManager = std::make_unique<QProcess>();
        m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager->start(openbox, {QStringLiteral("--sm-disable")});
        // The process has started before it manages any windows; child windows opened too early
        // would get their focus without it.
        QVERIFY(waitUntil([&] { return windowManagerRuns(); }, 10000));
    }

    // Also runs when initTestCase stopped early, so both members may still be null.
    void cleanupTestCase()
    {
        if (m_windowManager) {
            m_windowManager->terminate();
            // Asks politely for up to 3 seconds and then kills; the last wait collects the process
            // before the QProcess object is destroyed.
            if (!m_windowManager->waitForFinished(3000))
                m_windowManager->kill();
            m_windowManager->waitForFinished(2000);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    void keyboardStaysWithTheFocusedLineEdit()
    {
        test::ChildProgram child;
        QVERIFY(child.waitForLine("ready"));
        const Window before = focus();
        QVERIFY(before > 1); // a real window, not None or PointerRoot

        DictationPill pill;
        int stops = 0;
        pill.model().onStop = [&] { ++stops; };
        pill.show(Phase::listening(true, true));
        QVERIFY(QTest::qWaitForWindowExposed(pill.panel()));
        // Leaves time for a late change of focus by the window manager, which a check made at once
        // would miss.
        QTest::qWait(500);
        QCOMPARE(focus(), before);
        QVERIFY(!pill.panel()->isActiveWindow());

        // A click on the pill stops the dictation, and typing still goes to the line edit.
        click(pill.panel()->pos() + pill.view()->layout().pill.center().toPoint());
        QVERIFY(waitUntil([&] { return stops == 1; }, 5000));
        QTest::qWait(200);
        QCOMPARE(focus(), before);
        // Goes to whichever window has the keyboard, so the child's "text x" shows that its line
        // edit still has it.
        type(XK_x);
        QVERIFY(child.waitForLine("text x"));
        QCOMPARE(child.count("focus-out"), 0);
    }

    void clearPartLetsClicksThrough()
    {
        test::ChildProgram child;
        QVERIFY(child.waitForLine("ready"));
        DictationPill pill;
        int dismissals = 0;
        pill.model().onDismiss = [&] { ++dismissals; };
        pill.show(Phase::done(QStringLiteral("Inserted"), true));
        QVERIFY(QTest::qWaitForWindowExposed(pill.panel()));
        QTest::qWait(500);

        const QRect panel = pill.panel()->geometry();
        // 24 px in from the left and 120 px down, beside and below the pill; the two checks that
        // follow confirm that the child's pad lies there and the pill's outline does not.
        const QPoint clear = panel.topLeft() + QPoint(24, 120);
        QVERIFY2(padOf(child).contains(clear), "the child's window lies under the panel's clear part");
        QVERIFY(!pill.view()->outline().contains(clear - panel.topLeft()));
        click(clear);
        QVERIFY(child.waitForPrefix("clicked"));
        // The exact coordinates show that this very click arrived, and not some other one.
        QCOMPARE(*child.last("clicked"), "clicked " + QByteArray::number(clear.x()) + ' ' + QByteArray::number(clear.y()));
        QCOMPARE(dismissals, 0);

        // On the pill, over the same window, the click is the pill's.
        const QRectF shape = pill.view()->layout().pill;
        // Five pixels above the pill's lower edge, in the middle of its width.
        const QPoint onPill = panel.topLeft() + QPoint(int(shape.center().x()), int(shape.bottom()) - 5);
        QVERIFY2(padOf(child).contains(onPill), "the child's window lies under the pill");
        click(onPill);
        QVERIFY(waitUntil([&] { return dismissals == 1; }, 5000));
        // Time for a click that wrongly went through to be reported; the count of 1 is the earlier
        // click on the clear part.
        QTest::qWait(200);
        QCOMPARE(child.count("clicked"), 1);

        // Hidden, even the pill's place lets clicks through.
        pill.hide(0);
        // This pill runs on real time, so the test waits out the fade before it clicks in the same
        // place again.
        QVERIFY(waitUntil([&] { return !pill.panel()->isVisible(); }, 5000));
        click(onPill);
        QVERIFY(waitUntil([&] { return child.count("clicked") == 2; }, 5000));
    }
};

int main(int argc, char** argv)
{
    // The same executable plays both parts. The child has to branch off first, or it would start a
    // test session of its own.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return test::execWithXvfb<TestDictationPillOnX11, QApplication>(argc, argv, g_skipReason);
}

#include "TestDictationPillOnX11.moc"
