#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace pemzo {

class DeliveryClock;

// The capsule inside the notice: a symbol and one line of text.
class HUDView final : public QWidget {
    Q_OBJECT
public:
    HUDView(const QString& text, const QString& symbol, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const QString& symbol() const { return m_symbol; }
    QSize sizeHint() const override;

    static constexpr int capsuleHeight = 40;
    static constexpr int padding = 8;
    static constexpr int horizontalPadding = 16;
    static constexpr int spacing = 10;
    static constexpr int symbolSize = 14;
    static constexpr int textSize = 13;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_text;
    QString m_symbol;
};

// The one on-screen notice: a small capsule near the top of the screen under
// the pointer that fades in, stays a moment and fades out. Its window never
// takes the keyboard focus or the mouse. Main thread only.
class HUD final {
    Q_DISABLE_COPY(HUD)
public:
    static constexpr double fadeIn = 0.12;
    static constexpr double fadeOut = 0.25;

    // The system clock unless another is given.
    explicit HUD(DeliveryClock* clock = nullptr);
    ~HUD();

    // Shows the notice now, replacing the one showing, and hides it after
    // duration seconds. A window of ours that is shown takes it inside,
    // away from its title bar; otherwise it goes on the screen.
    void show(const QString& text, const QString& symbol, double duration, const QWidget* within = nullptr);

    // Where the notice goes: centred on the visible area of the screen under
    // the pointer (else the primary one), its top 12 % of that height below
    // the top. Screens are given by their full and visible (available) frames.
    struct Screen {
        QRect frame;
        QRect visible;
    };
    static std::optional<QRect> placement(const QSize& size, const QList<Screen>& screens, int primary,
                                          const QPoint& pointer);
    // Inside a window's content, given in screen coordinates: centred, its
    // top 12 % of the content's height below the content's top.
    static QRect placementIn(const QSize& size, const QRect& content);

    // The panel; null before the first show.
    QWidget* panel() const { return m_panel; }
    bool isShowing() const;

private:
    void hideLater(double duration, quint64 generation);

    DeliveryClock* m_clock;
    QPointer<QWidget> m_panel;
    HUDView* m_view = nullptr;
    // Bumped by every show; a pending fade-out of an older notice does nothing.
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pemzo
