/*
 * Hosts the root view edge to edge and adds up wheel movement across events until it reaches a
 * threshold, then reports one step through onScroll and starts again from zero.
 */
#include "PemzoClipboardKit/Pill/ClickThroughHostingView.h"

#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace pemzo {

namespace {

// One wheel notch as Qt counts it.
constexpr double eighthsPerLine = 120;

} // namespace

ClickThroughHostingView::ClickThroughHostingView(QWidget* root, QWidget* parent) : QWidget(parent), m_root(root)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_root)
        layout->addWidget(m_root);
}

void ClickThroughHostingView::wheelEvent(QWheelEvent* event)
{
    const QPoint pixels = event->pixelDelta();
    const bool precise = !pixels.isNull();
    // Both axes count, so sideways scrolling steps too. Two wheel events of 60 make 0.5 + 0.5 = 1
    // line, which is one step of -1.
    const double delta = precise ? double(pixels.y() + pixels.x())
                                 : (event->angleDelta().y() + event->angleDelta().x()) / eighthsPerLine;
    scrolled += delta;
    const double threshold = precise ? pixelThreshold : lineThreshold;
    if (std::abs(scrolled) >= threshold) {
        const int step = scrolled > 0 ? -1 : 1;
        // Any surplus is dropped: 60 pixels in one event still give a single step.
        scrolled = 0;
        onScroll(step);
    }
    event->accept();
}

} // namespace pemzo
