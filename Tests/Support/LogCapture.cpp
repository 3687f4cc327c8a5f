#include "Support/LogCapture.h"

#include <QMutexLocker>

namespace pemzo::test {

namespace {

LogCapture* current = nullptr;

} // namespace

LogCapture::LogCapture(const char* category)
    : m_category(QString::fromLatin1(category))
{
    Q_ASSERT(!current);
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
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
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_lock);
    m_messages.clear();
}

} // namespace pemzo::test
