#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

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

} // namespace pemzo::test
