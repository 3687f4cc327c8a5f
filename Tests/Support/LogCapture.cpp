#include "Support/LogCapture.h"

#include <atomic>

namespace pemzo::test {

namespace {

std::atomic<LogCapture*> active = nullptr;

} // namespace

LogCapture::LogCapture(const QString& category) : m_category(category)
{
    Q_ASSERT(!active.load());
    active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* capture = active.load();
    if (!capture)
        return;
    if (context.category && capture->m_category == QLatin1String(context.category)) {
        QMutexLocker locker(&capture->m_lock);
        capture->m_entries.append({type, message});
    }
    if (capture->m_previous)
        capture->m_previous(type, context, message);
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker locker(&m_lock);
    return m_entries;
}

QStringList LogCapture::matching(const QString& text) const
{
    QMutexLocker locker(&m_lock);
    QStringList found;
    for (const Entry& entry : m_entries) {
        if (entry.message.contains(text))
            found.append(entry.message);
    }
    return found;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_lock);
    m_entries.clear();
}

} // namespace pemzo::test
