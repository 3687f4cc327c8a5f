/*
 * Turns a blocked SIGTERM into a Qt signal: the signal stays pending, the descriptor becomes
 * readable, and the notifier calls readSignal() on the event loop. Without the block the default
 * action would end the process first.
 */
#include "PemzoPlatform/System/TerminationSignal.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")

sigset_t termSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void TerminationSignal::blockInProcess()
{
    const sigset_t set = termSet();
    // Threads inherit this mask from the thread that starts them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignal::TerminationSignal(QObject* parent)
    : QObject(parent)
{
    const sigset_t set = termSet();
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcApp) << "no signalfd for SIGTERM";
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::readSignal);
}

TerminationSignal::~TerminationSignal()
{
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
    if (m_fd >= 0)
        close(m_fd);
}

void TerminationSignal::readSignal()
{
    signalfd_siginfo info{};
    bool got = false;
    // Reads until nothing is left, which needs the non-blocking descriptor, and emits once however
    // many were read.
    while (read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        got = true;
    if (got)
        Q_EMIT received();
}

} // namespace pemzo
