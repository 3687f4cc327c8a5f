#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTest>

#include <memory>

namespace pemzo::test {

// A private X server for tests that need a real display: starts Xvfb on a
// free display, points DISPLAY at it and stops it again on destruction.
// Construct it before the code under test first opens the display.
//
//     XvfbSession x;
//     if (!x.isRunning())
//         QSKIP(qPrintable(x.failureReason()));
class XvfbSession {
    Q_DISABLE_COPY(XvfbSession)
public:
    XvfbSession();
    ~XvfbSession();

    bool isRunning() const { return m_running; }
    // Why the server is not running; empty while it runs.
    QString failureReason() const { return m_reason; }
    // For example ":3".
    QString display() const { return m_display; }

    // Whether Xvfb is installed at all; reason says what is missing.
    static bool available(QString* reason = nullptr);

private:
    bool start();
    void stop();

    std::unique_ptr<QProcess> m_server;
    QString m_display;
    QString m_reason;
    bool m_running = false;
    bool m_hadDisplay = false;
    QByteArray m_previousDisplay;
};

// The main() of a test program that needs a display. The server starts before
// the application, so Qt's xcb platform connects to it; without one the tests
// run on the default platform and skipReason says why. App is
// QGuiApplication where the tests need the real X clipboard.
template <class TestObject, class App = QCoreApplication>
int execWithXvfb(int argc, char** argv, QString& skipReason)
{
    XvfbSession xvfb;
    skipReason = xvfb.failureReason();
    if (!xvfb.isRunning()) {
        QCoreApplication app(argc, argv);
        TestObject test;
        return QTest::qExec(&test, argc, argv);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    App app(argc, argv);
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace pemzo::test
