#pragma once

#include <QObject>

class QSocketNotifier;

namespace pemzo {

// SIGTERM read through a signalfd on the event loop, so a termination request
// takes the same orderly road as Quit. blockInProcess() must run in main before
// any thread starts, so that no thread takes the signal's default action.
class TerminationSignal : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TerminationSignal)
public:
    static void blockInProcess();

    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

    bool isValid() const { return m_fd >= 0; }

Q_SIGNALS:
    void received();

private:
    void readSignal();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace pemzo
