#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace pemzo {

class ScheduledWork;
class Scheduler;

// The time of the top paragraph, shown over the reader's upper right corner
// while a long transcript scrolls, fading away a moment after it stops.
class TimePill final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 64;
    static constexpr int height = 22;
    static constexpr int rightGap = 22;
    static constexpr int topGap = 12;
    static constexpr double holdSeconds = 1.1;
    static constexpr double fadeOutSeconds = 0.35;
    static constexpr double fadeInSeconds = 0.12;

    explicit TimePill(Scheduler& scheduler, QWidget* parent = nullptr);
    ~TimePill() override;

    // Shows the text, and fades out a while after the last call.
    void showTime(const QString& text);
    QString text() const { return m_text; }
    // Whether it is shown or fading in, rather than gone or fading out.
    bool isShowing() const { return m_showing; }
    qreal opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fadeTo(qreal opacity, double seconds);

    Scheduler& m_scheduler;
    QString m_text;
    bool m_showing = false;
    QGraphicsOpacityEffect* m_effect;
    QPropertyAnimation* m_fade;
    std::unique_ptr<ScheduledWork> m_hide;
};

} // namespace pemzo
