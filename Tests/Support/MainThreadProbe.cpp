/*
 * Measures how far a repeating timer falls behind and how much resident memory grows while other
 * code runs. Each tick compares the elapsed time with the previous tick and samples the memory;
 * the getters also take in the present moment.
 */
#include "Support/MainThreadProbe.h"

#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace pemzo::test {

MainThreadProbe::MainThreadProbe()
{
    m_startResident = residentBytes();
    m_peakResident = m_startResident;
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MainThreadProbe::tick);
    m_clock.start();
    m_timer.start(intervalMs);
}

// With the last tick at 100 ms and the clock at 350 ms, the pending tick is already 240 ms late.
qint64 MainThreadProbe::maxLateMs() const
{
    // A block that ended just now has not let its late tick run yet.
    return std::max(m_maxLate, m_clock.elapsed() - m_last - intervalMs);
}

qint64 MainThreadProbe::peakGrowthBytes() const
{
    return std::max<qint64>(0, std::max(m_peakResident, residentBytes()) - m_startResident);
}

qint64 MainThreadProbe::residentBytes()
{
    // The second field of statm: resident pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE);
}

void MainThreadProbe::tick()
{
    const qint64 now = m_clock.elapsed();
    // Lateness is counted from the previous tick, not from a fixed grid, so one delay isn't
    // counted again in later ticks.
    m_maxLate = std::max(m_maxLate, now - m_last - intervalMs);
    m_last = now;
    m_peakResident = std::max(m_peakResident, residentBytes());
}

} // namespace pemzo::test
