#pragma once

#include <QWidget>

namespace pemzo {

// The small level bar of a take being recorded: an amber capsule over a
// hairline track, empty at −52 dB and below, full at −12 dB and above.
class LevelMeter final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal shownFraction READ shownFraction WRITE setShownFraction)
public:
    static constexpr int meterWidth = 160;
    static constexpr int meterHeight = 6;

    explicit LevelMeter(float level = 0, QWidget* parent = nullptr);

    // The share of the bar a linear level fills, 0 to 1.
    static qreal fill(float level);

    float level() const { return m_level; }
    // A change slides linearly over 0.05 seconds (at once with reduced motion).
    void setLevel(float level);

    qreal shownFraction() const { return m_shown; }
    void setShownFraction(qreal fraction);

    QSize sizeHint() const override { return {meterWidth, meterHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level;
    qreal m_shown;
};

} // namespace pemzo
