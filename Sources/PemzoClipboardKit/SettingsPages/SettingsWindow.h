#pragma once

#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"

#include <QWidget>

#include <optional>

namespace pemzo {

class AppState;
class SettingsView;

// The one settings window: a fixed-size window with a close button only,
// holding the settings view. Closing it only hides it, so the view keeps
// its search and its sections' state for the next time.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AppState& state, QWidget* parent = nullptr);

    SettingsView* view() const { return m_view; }
    // Shown, raised and made active; a window manager may only flag it.
    void present();
    // Centres the window on the screen under the pointer.
    void centre();
    // The same for any window.
    static void centre(QWidget* window);

    // The top-left corner that centres `size` in the available area of the
    // screen under the pointer (as the history panel picks it); none without
    // screens.
    static std::optional<QPoint> centredOrigin(const QList<PanelScreen>& screens, int primary, const QPoint& pointer,
                                               const QSize& size);

private:
    SettingsView* m_view;
};

} // namespace pemzo
