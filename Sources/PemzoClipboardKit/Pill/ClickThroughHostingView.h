#pragma once

#include <QWidget>

#include <functional>

namespace pemzo {

// The widget inside the pill's panel that holds the pill's view, filling the
// panel, and turns wheel movement over it into steps: -1 when the gathered
// distance is positive, +1 otherwise, at most one per event.
class ClickThroughHostingView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(ClickThroughHostingView)
public:
    // Distance for a step: pixels for precise (touchpad) scrolling, lines for a wheel.
    static constexpr double pixelThreshold = 24;
    static constexpr double lineThreshold = 1;

    // Takes the root view as its child.
    explicit ClickThroughHostingView(QWidget* root, QWidget* parent = nullptr);

    QWidget* root() const { return m_root; }

    std::function<void(int)> onScroll = [](int) {};
    // The distance gathered since the last step.
    double scrolled = 0;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QWidget* m_root;
};

} // namespace pemzo
