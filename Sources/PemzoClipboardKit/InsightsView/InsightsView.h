#pragma once

#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Insights/InsightsSummary.h"
#include "PemzoClipboardKit/InsightsView/Stat.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace pemzo {

class Breakdown;
class ChartCard;
class DayChart;
class DayTable;
class DivuChip;
class DivuStepper;
class DivuText;
class InsightsModel;
class ModelCard;
class StatStrip;
struct ModelSeen;

// The insights window's page: the period's dictations and clips as figures,
// charts and breakdowns, the voice-model versions, and the day table. It
// reads only its model and writes back the period, the typing speed and the
// table switch.
class InsightsView : public QWidget {
    Q_OBJECT
public:
    using Day = InsightsSummary::Day;

    static constexpr QSize size{760, 720};
    static constexpr int slowestTypingWPM = 10;
    static constexpr int fastestTypingWPM = 150;
    static constexpr int typingStep = 5;

    explicit InsightsView(InsightsModel& model, int height = size.height(), QWidget* parent = nullptr);
    ~InsightsView() override;

    InsightsModel& model() const { return m_model; }
    int pageHeight() const { return m_height; }
    // The day under the pointer in each chart; each chart sets only its own.
    std::optional<QDateTime> hoveredDay() const { return m_hoveredDay; }
    std::optional<QDateTime> hoveredClipDay() const { return m_hoveredClipDay; }

    DivuSegmented* rangePicker() const { return m_range; }
    DivuChip* tableChip() const { return m_tableChip; }
    DivuStepper* typingStepper() const { return m_typing; }
    DivuText* rangeLine() const { return m_rangeLine; }
    StatStrip* dictationStrip() const { return m_dictationStrip; }
    StatStrip* clipStrip() const { return m_clipStrip; }
    ChartCard* wordsCard() const { return m_wordsCard; }
    ChartCard* clipsCard() const { return m_clipsCard; }
    DayChart* wordsChart() const { return m_wordsChart; }
    DayChart* clipsChart() const { return m_clipsChart; }
    QList<Breakdown*> breakdowns() const;
    ModelCard* modelCard() const { return m_modelCard; }
    DayTable* table() const { return m_table; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // The words of the page.
    static const QList<DivuOption>& ranges();
    // "1,204 words in the last 30 days", "No dictations in the last year".
    static QString rangeSummary(const InsightsSummary& summary, int span);
    struct Failure {
        QString value;
        QString label;
        std::optional<QString> help;
        bool operator==(const Failure&) const = default;
    };
    static Failure failure(int failed, int dictations);
    // "<1 min", "12 min", "2.5 h".
    static QString minutes(double minutes);
    // Rounded plain digits, or a dash without a rate.
    static QString wordsAMinute(const InsightsSummary& summary);
    // "First used Mar 3, 2026 · 12 dictations in these days".
    static QString versionLine(const ModelSeen& version, const InsightsSummary& summary);
    static QStringList wordsTip(const Day& day);
    static QStringList clipsTip(const Day& day);
    // The days the horizontal axis labels: about five, evenly spaced.
    static QList<QDateTime> ticks(const QList<Day>& days);
    static QList<Stat> dictationStats(const InsightsSummary& summary, int typingWPM);
    static QList<Stat> clipStats(const InsightsSummary& summary);
    static QString typingText(int wordsPerMinute);
    static QString footnote();

private:
    QWidget* makeFilters();
    QWidget* makeDictationSection(QWidget* host);
    QWidget* makeClipboardSection(QWidget* host);
    QWidget* makeFootnote();
    void sync();
    void setHoveredDay(const std::optional<QDateTime>& day);
    void setHoveredClipDay(const std::optional<QDateTime>& day);

    InsightsModel& m_model;
    int m_height;
    std::optional<QDateTime> m_hoveredDay;
    std::optional<QDateTime> m_hoveredClipDay;

    DivuSegmented* m_range = nullptr;
    DivuChip* m_tableChip = nullptr;
    QScrollArea* m_scroll = nullptr;
    DivuText* m_rangeLine = nullptr;
    StatStrip* m_dictationStrip = nullptr;
    DivuStepper* m_typing = nullptr;
    ChartCard* m_wordsCard = nullptr;
    DayChart* m_wordsChart = nullptr;
    Breakdown* m_modes = nullptr;
    Breakdown* m_engines = nullptr;
    Breakdown* m_apps = nullptr;
    StatStrip* m_clipStrip = nullptr;
    ChartCard* m_clipsCard = nullptr;
    DayChart* m_clipsChart = nullptr;
    Breakdown* m_copyApps = nullptr;
    ModelCard* m_modelCard = nullptr;
    DayTable* m_table = nullptr;
};

} // namespace pemzo
