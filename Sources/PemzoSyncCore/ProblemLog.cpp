#include "PemzoSyncCore/ProblemLog.h"

#include "PemzoPlatform/System/SystemLog.h"

#include <QLocale>
#include <QTimeZone>

namespace pemzo {

Q_LOGGING_CATEGORY(lcProblems, "app.pemzo.mac.problems")

namespace {

constexpr qint64 repeatWindowMs = 60 * 1000;

QString levelName(SystemLog::Level level)
{
    switch (level) {
    case SystemLog::Level::notice: return QStringLiteral("note ");
    case SystemLog::Level::error:
    case SystemLog::Level::fault: return QStringLiteral("ERROR");
    case SystemLog::Level::debug:
    case SystemLog::Level::info: break;
    }
    return QStringLiteral("info ");
}

// "app.pemzo.mac.sync" is shown as "sync".
QString shortCategory(const QString& category)
{
    const QString prefix = QString::fromLatin1(SystemLog::subsystem) + QLatin1Char('.');
    return category.startsWith(prefix) ? category.mid(prefix.size()) : category;
}

} // namespace

QString ProblemLog::Entry::line() const
{
    return QLocale().toString(date.toLocalTime(), QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + area
        + QStringLiteral(": ") + message;
}

ProblemLog& ProblemLog::shared()
{
    static ProblemLog log(50);
    return log;
}

ProblemLog::ProblemLog(int limit, std::function<QDateTime()> clock)
    : m_limit(limit)
    , m_clock(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); })
{
}

void ProblemLog::add(const QString& area, const QString& message)
{
    const Entry entry{m_clock(), area, message};
    qCCritical(lcProblems, "%s: %s", qUtf8Printable(area), qUtf8Printable(message));

    std::function<void()> callback;
    {
        const QMutexLocker locker(&m_lock);
        if (!m_entries.isEmpty()) {
            const Entry& newest = m_entries.constLast();
            if (newest.area == area && newest.message == message
                && newest.date.msecsTo(entry.date) < repeatWindowMs)
                return;
        }
        m_entries.append(entry);
        if (m_entries.size() > m_limit)
            m_entries.remove(0, m_entries.size() - m_limit);
        callback = m_onChange;
    }
    if (callback)
        callback();
}

QList<ProblemLog::Entry> ProblemLog::recent() const
{
    const QMutexLocker locker(&m_lock);
    QList<Entry> newestFirst(m_entries.crbegin(), m_entries.crend());
    return newestFirst;
}

void ProblemLog::clear()
{
    const QMutexLocker locker(&m_lock);
    m_entries.clear();
}

std::function<void()> ProblemLog::onChange() const
{
    const QMutexLocker locker(&m_lock);
    return m_onChange;
}

void ProblemLog::setOnChange(std::function<void()> callback)
{
    const QMutexLocker locker(&m_lock);
    m_onChange = std::move(callback);
}

QString ProblemLog::exportLog(const QDateTime& since, const QString& header)
{
    QString text = header + QStringLiteral("\n\n");
    for (const SystemLog::Line& line : SystemLog::linesSince(since)) {
        text += line.date.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + levelName(line.level)
            + QStringLiteral(" [") + shortCategory(line.category) + QStringLiteral("] ") + line.message
            + QLatin1Char('\n');
    }
    return text;
}

} // namespace pemzo
