#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <QtGlobal>

namespace pemzo::test {

// Notes how late a 10 ms timer of the main thread ever fired, and the
// process's largest resident size meanwhile: whether the main thread kept
// answering and memory stayed bounded while something ran.
class MainThreadProbe : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(MainThreadProbe)
public:
    static constexpr int intervalMs = 10;

    MainThreadProbe();

    // The largest lateness so far, in milliseconds, a tick that is due now included.
    qint64 maxLateMs() const;
    // The largest resident size seen since the start, less the size at the start.
    qint64 peakGrowthBytes() const;

    // The resident size of this process; -1 when it can't be read.
    static qint64 residentBytes();

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxLate = 0;
    qint64 m_startResident = 0;
    qint64 m_peakResident = 0;
};

} // namespace pemzo::test
