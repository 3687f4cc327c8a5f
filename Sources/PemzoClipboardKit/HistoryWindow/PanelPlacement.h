#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace pemzo {

// Where the history panel opens, worked out from the screens alone so it can
// be checked without a display. Qt's vertical axis grows downwards, so
// "raised" subtracts.
struct PanelScreen {
    QRect frame;
    QRect available; // the frame without panels and docks
};

class PanelPlacement {
public:
    static constexpr QSize panelSize{780, 500};
    static constexpr double raise = 0.08;

    // The first screen whose frame holds the pointer, else the primary one;
    // none when there is no screen at all.
    static std::optional<int> screenFor(const QList<PanelScreen>& screens, int primary, const QPoint& pointer);
    // The panel's top-left corner inside a screen's available area: centred
    // across, raised above the middle by 8% of the available height.
    static QPoint origin(const QRect& available, const QSize& size = panelSize);
    // Both steps together; none means "leave the panel where it stands".
    static std::optional<QPoint> place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer,
                                       const QSize& size = panelSize);

    // The screens of the display now, in Qt's order, and the primary one's index.
    static QList<PanelScreen> currentScreens();
    static int currentPrimary();
};

} // namespace pemzo
