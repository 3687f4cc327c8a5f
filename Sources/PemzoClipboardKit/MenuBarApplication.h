#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace pemzo {

class ApplicationDelegate;
class TerminationSignal;

// Drives the tray program on the Qt event loop: the delegate's launch once the
// loop runs, its stop once when the loop is told to quit. SIGTERM takes the
// same road as Quit, so the stop always runs in order before the process ends.
// TerminationSignal::blockInProcess() must have run in main before any thread.
class MenuBarApplication : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(MenuBarApplication)
public:
    explicit MenuBarApplication(ApplicationDelegate& delegate, QObject* parent = nullptr);
    ~MenuBarApplication() override;

    // Runs the event loop; 0 when it returns.
    int exec();

    // The one way to end the program; the delegate's stop follows.
    static void terminate();

    // The program was started again: the delegate's reopen, once it has launched.
    void reopen();
    // Files to open, from a second start: handed to the delegate, held until it has launched.
    void open(const QStringList& paths);

Q_SIGNALS:
    // The delegate's launch has run.
    void launched();

private:
    void launch();
    void stop();

    ApplicationDelegate& m_delegate;
    TerminationSignal* m_signal = nullptr;
    bool m_launched = false;
    bool m_stopped = false;
    QList<QUrl> m_waiting;
};

} // namespace pemzo
