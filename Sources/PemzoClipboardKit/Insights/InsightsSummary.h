#pragma once

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <functional>

namespace pemzo {

// The figures of one period: an entry per calendar day for the charts, the
// dictation and clipboard totals, the minutes saved against typing and the
// top-six breakdowns. A value; `make` is pure.
struct InsightsSummary {
    // One calendar day.
    struct Day {
        QDateTime day;      // its start, in the calendar's time zone
        int dictations = 0; // failed ones included
        qint64 words = 0;   // of the dictations that didn't fail
        int fromMac = 0;    // clips copied on this computer
        int fromPhone = 0;  // clips from other devices

        bool operator==(const Day&) const = default;
    };

    // One row of a breakdown.
    struct Count {
        QString name;
        int count = 0;

        bool operator==(const Count&) const = default;
    };

    using AppName = std::function<QString(const QString& bundleID)>;

    static constexpr int topRows = 6;
    static inline const QString plainMode = QStringLiteral("Plain");
    static inline const QString notPolished = QStringLiteral("Not polished");

    QList<Day> days;        // ascending
    int dictations = 0;     // failed ones included
    int failed = 0;
    qint64 words = 0;       // of the dictations that didn't fail
    double minutes = 0;     // spoken in the dictations that didn't fail
    double savedMinutes = 0;
    QList<Count> modes;
    QList<Count> engines;
    QList<Count> apps;
    QList<Count> models;
    int polished = 0;       // dictations that didn't fail and were polished
    int copiesOnMac = 0;    // clips copied on this computer
    int fromPhone = 0;      // clips from another device
    int toPhone = 0;        // clips copied here that are text or images
    QList<Count> copyApps;  // apps copied from on this computer

    bool operator==(const InsightsSummary&) const = default;

    // Words a minute; 0 without minutes.
    double wpm() const { return minutes > 0 ? double(words) / minutes : 0; }
    // 0 without dictations.
    double failureRate() const { return dictations > 0 ? double(failed) / double(dictations) : 0; }

    // The `days` calendar days up to today in the time zone (none for 0:
    // then only what is dated from tomorrow on counts). Stats and clips
    // dated after today count in the totals but in no day. `me` is this
    // computer's device name; `appName` names a clip's app. `days` must not
    // be negative. The empty summary when the period's start can't be had.
    [[nodiscard]] static InsightsSummary make(const QList<DictationStat>& stats, const QList<HistoryItem>& clips,
                                              const QString& me, int days, int typingWPM, const QDateTime& now,
                                              const QTimeZone& calendar, const AppName& appName);

    // The rows by count, most first, equal counts by name (code points
    // after NFC, no locale), at most `limit` of them.
    [[nodiscard]] static QList<Count> top(QList<Count> rows, int limit = topRows);
};

} // namespace pemzo
