#include "PemzoClipboardKit/MenuBarApplication.h"

#include "PemzoClipboardKit/ApplicationDelegate.h"
#include "PemzoPlatform/System/TerminationSignal.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")
}

MenuBarApplication::MenuBarApplication(ApplicationDelegate& delegate, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
{
    // A tray program: closing its last window only hides it.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);

    m_signal = new TerminationSignal(this);
    connect(m_signal, &TerminationSignal::received, this, [] {
        qCInfo(lcApp) << "SIGTERM: quitting";
        terminate();
    });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MenuBarApplication::stop);
}

MenuBarApplication::~MenuBarApplication() = default;

int MenuBarApplication::exec()
{
    QTimer::singleShot(0, this, &MenuBarApplication::launch);
    QCoreApplication::exec();
    return 0;
}

void MenuBarApplication::terminate()
{
    // Not quit(): that first asks every window to close, and one that only
    // hides on close would cancel it. The stop runs on aboutToQuit either way.
    QCoreApplication::exit(0);
}

void MenuBarApplication::reopen()
{
    if (!m_launched || m_stopped)
        return;
    bool visible = false;
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        visible = visible || window->isVisible();
    m_delegate.applicationShouldHandleReopen(visible);
}

void MenuBarApplication::open(const QStringList& paths)
{
    if (m_stopped)
        return;
    for (const QString& path : paths)
        m_waiting.append(QUrl::fromLocalFile(path));
    if (!m_launched || m_waiting.isEmpty())
        return;
    const QList<QUrl> urls = std::exchange(m_waiting, {});
    m_delegate.applicationOpen(urls);
}

void MenuBarApplication::launch()
{
    if (m_launched || m_stopped)
        return;
    m_launched = true;
    m_delegate.applicationDidFinishLaunching();
    Q_EMIT launched();
    if (!m_waiting.isEmpty())
        m_delegate.applicationOpen(std::exchange(m_waiting, {}));
}

void MenuBarApplication::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_delegate.applicationWillTerminate();
}

} // namespace pemzo
