#pragma once

#include "PemzoVoice/Capture/InputLevels.h"

#include <QWidget>

namespace pemzo {

class DivuText;

// The microphone test's level: a bar filled to the latest level with a mark
// at the background level, and the numbers under it.
class LevelMeterBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 8;
    static constexpr qreal minimumFill = 4;
    static constexpr int markerWidth = 2;

    explicit LevelMeterBar(const InputLevels& levels = {}, QWidget* parent = nullptr);

    // Where a level in dBFS sits on the bar: −60 and below 0, 0 and above 1.
    static qreal position(double dbfs);
    static qreal fillWidth(qreal width, double level);
    static QString nowText(double level);
    static QString rangeText(double floor, double peak);

    const InputLevels& levels() const { return m_levels; }
    void setLevels(const InputLevels& levels);
    // The bar's area, in this widget's coordinates.
    QRect barRect() const;
    QString caption() const;
    QString range() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    InputLevels m_levels;
    DivuText* m_now = nullptr;
    DivuText* m_range = nullptr;
};

} // namespace pemzo
