#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace pemzo {

namespace {

// Halves away from zero.
int roundPoint(double value) { return int(std::round(value)); }

} // namespace

std::optional<int> PanelPlacement::screenFor(const QList<PanelScreen>& screens, int primary, const QPoint& pointer)
{
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].frame.contains(pointer))
            return i;
    }
    if (screens.isEmpty())
        return std::nullopt;
    return (primary >= 0 && primary < screens.size()) ? primary : 0;
}

QPoint PanelPlacement::origin(const QRect& available, const QSize& size)
{
    const double midX = available.x() + available.width() / 2.0;
    const double midY = available.y() + available.height() / 2.0;
    const double x = midX - size.width() / 2.0;
    const double y = midY - size.height() / 2.0 - raise * available.height();
    return {roundPoint(x), roundPoint(y)};
}

std::optional<QPoint> PanelPlacement::place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer,
                                            const QSize& size)
{
    const auto index = screenFor(screens, primary, pointer);
    if (!index)
        return std::nullopt;
    return origin(screens[*index].available, size);
}

QList<PanelScreen> PanelPlacement::currentScreens()
{
    QList<PanelScreen> list;
    for (QScreen* screen : QGuiApplication::screens())
        list.append({screen->geometry(), screen->availableGeometry()});
    return list;
}

int PanelPlacement::currentPrimary()
{
    return int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
}

} // namespace pemzo
