/*
 * Hooks into Qt's global message handler, stores the messages of the wanted category and forwards
 * each one to the handler found at construction. Messages may come from several threads, so the
 * list is guarded by a mutex. The query methods filter a snapshot of it.
 */
#include "Support/LogCapture.h"

#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace pemzo::test {

namespace {

// Qt's handler is a plain function without a user argument, so it finds its object through this
// pointer. That allows one capture at a time, which the constructor asserts.
std::atomic<LogCapture*> current{nullptr};

} // namespace

LogCapture::LogCapture(const QString& category)
    : m_category(category)
{
    Q_ASSERT(!current.load());
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // The old handler goes back first, so new messages take that way before the pointer is
    // cleared.
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* capture = current.load();
    if (!capture)
        return;
    // The context's category can be null, so it is tested before the comparison; an empty wanted
    // category takes everything.
    if (capture->m_category.isEmpty() || (context.category && capture->m_category == QLatin1String(context.category))) {
        // The lock ends with this block, so the previous handler runs without it.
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

QStringList LogCapture::lines() const
{
    QStringList lines;
    for (const Entry& entry : entries())
        lines.append(entry.message);
    return lines;
}

QStringList LogCapture::linesAt(QtMsgType wanted) const
{
    QStringList lines;
    for (const Entry& entry : entries()) {
        if (entry.type == wanted)
            lines.append(entry.message);
    }
    return lines;
}

QStringList LogCapture::matching(const QString& text) const
{
    QStringList lines;
    for (const Entry& entry : entries()) {
        if (entry.message.contains(text))
            lines.append(entry.message);
    }
    return lines;
}

QStringList LogCapture::matchingAny(const QStringList& texts) const
{
    QStringList lines;
    for (const Entry& entry : entries()) {
        // An entry is added once however many texts it contains, and an empty list of texts
        // matches nothing.
        if (std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return entry.message.contains(text); }))
            lines.append(entry.message);
    }
    return lines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_lock);
    m_entries.clear();
}

} // namespace pemzo::test
