#include "PemzoClipboardKit/GuardedApplication.h"

#include <QLoggingCategory>

#include <exception>
#include <new>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcEvents, "app.pemzo.mac.events")
}

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        ++m_thrown;
        qCCritical(lcEvents) << "out of memory handling an event of type" << event->type() << "for" << receiver;
    } catch (const std::exception& e) {
        ++m_thrown;
        qCCritical(lcEvents) << "an event handler failed:" << e.what() << "(event" << event->type() << ")";
    } catch (...) {
        ++m_thrown;
        qCCritical(lcEvents) << "an event handler failed (event" << event->type() << ")";
    }
    return false;
}

} // namespace pemzo
