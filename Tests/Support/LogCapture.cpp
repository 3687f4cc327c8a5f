#include "Support/LogCapture.h"

<<<<<<< HEAD
#include <QMutexLocker>
=======
#include <atomic>
>>>>>>> wt31

namespace pemzo::test {

namespace {

<<<<<<< HEAD
LogCapture* current = nullptr;

} // namespace

LogCapture::LogCapture(const char* category)
    : m_category(QString::fromLatin1(category))
{
    Q_ASSERT(!current);
    current = this;
=======
std::atomic<LogCapture*> active = nullptr;

} // namespace

LogCapture::LogCapture(const QString& category) : m_category(category)
{
    Q_ASSERT(!active.load());
    active = this;
>>>>>>> wt31
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
<<<<<<< HEAD
    current = nullptr;
=======
    active = nullptr;
>>>>>>> wt31
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
<<<<<<< HEAD
    LogCapture* capture = current;
    if (capture && context.category && capture->m_category == QLatin1String(context.category)) {
        QMutexLocker locker(&capture->m_lock);
        capture->m_messages.append({type, message});
        return;
    }
    if (capture && capture->m_previous)
        capture->m_previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_lock);
    QStringList lines;
    for (const auto& [type, message] : m_messages)
        lines.append(message);
    return lines;
}

QStringList LogCapture::linesAt(QtMsgType wanted) const
{
    QMutexLocker locker(&m_lock);
    QStringList lines;
    for (const auto& [type, message] : m_messages) {
        if (type == wanted)
            lines.append(message);
    }
    return lines;
=======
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
>>>>>>> wt31
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_lock);
<<<<<<< HEAD
    m_messages.clear();
=======
    m_entries.clear();
>>>>>>> wt31
}

} // namespace pemzo::test
