#pragma once

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>

#include <memory>

namespace pemzo {

class AppState;
class HistoryModel;
class InsightsModel;

// One made-up user for the pictures and the window checks: a clip history,
// the history windows' model, the whole UI state and 30 days of insights.
// Nothing is read but the edition; every value is a constant or follows the
// time given. Each call makes new objects, owned by the caller.
namespace Previews {

// The phone's and this computer's device names in every sample.
inline const QString phoneName = QStringLiteral("Dodu");
inline const QString computerName = QStringLiteral("Mac");

// A clock that stands at one moment, so a picture shows times as they were
// when its models were made; what it schedules never falls due.
class StillClock final : public QObject, public Clock, public Scheduler {
public:
    explicit StillClock(const QDateTime& now);
    qint64 nowMillis() const override { return m_millis; }
    double monotonicSeconds() const override { return double(m_millis) / 1000.0; }
    std::unique_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override;
    std::unique_ptr<ScheduledWork> every(double interval, double tolerance, std::function<void()> work) override;

private:
    qint64 m_millis;
};

// Dark cards on a dark gradient with one accent bar and an accent circle.
QImage sampleImage(int width, int height);

// Eleven clips, newest first; each lies a fixed time before `now`.
QList<HistoryItem> sampleItems(const QDateTime& now);

// A history model over those clips whose clock stands still at `now`: the
// work it schedules, such as the end of a toast, never comes.
std::unique_ptr<HistoryModel> sampleModel(const QDateTime& now);

// A user linked to a phone with everything set up, or a fresh unlinked one.
std::unique_ptr<AppState> sampleState(bool linked);

// The dictations and clips the insights count: some on each of the 30 days
// before `now`, two of the dictations failed.
QList<DictationStat> sampleStats(const QDateTime& now);
QList<HistoryItem> sampleCopies(const QDateTime& now);

// The insights of those over 30 days at the current time, with two voice
// model versions seen.
std::unique_ptr<InsightsModel> sampleInsights();

} // namespace Previews

} // namespace pemzo
