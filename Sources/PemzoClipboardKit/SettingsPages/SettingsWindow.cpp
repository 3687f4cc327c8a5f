/*
 * Hosts the settings view in a fixed-size window and works out where to centre a window on a
 * screen. The layout has no margins, so the view fills the window exactly. Centring first turns
 * Qt's screens into plain geometry records, then leaves the arithmetic to a static function that
 * asks Qt for nothing. If that function finds no screen, the window stays where it is.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"

#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoSyncCore/Edition.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace pemzo {

SettingsWindow::SettingsWindow(AppState& state, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_view(new SettingsView(state, this))
{
    setWindowTitle(Edition::current().appName + QStringLiteral(" Settings"));
    // Kept for the life of the program: closing only hides it, and the
    // program goes on in the tray.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(SettingsView::size);
}

void SettingsWindow::present()
{
    show();
    raise();
    activateWindow();
}

void SettingsWindow::centre() { centre(this); }

void SettingsWindow::centre(QWidget* window)
{
    QList<PanelScreen> list;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        list.append({screen->geometry(), screen->availableGeometry()});
    // The index comes from the list that filled `list`, so it fits both; without a primary screen
    // it is -1.
    const int primary = int(screens.indexOf(QGuiApplication::primaryScreen()));
    if (const auto origin = centredOrigin(list, primary, QCursor::pos(), window->size()))
        window->move(*origin);
}

std::optional<QPoint> SettingsWindow::centredOrigin(const QList<PanelScreen>& screens, int primary,
                                                    const QPoint& pointer, const QSize& size)
{
    const auto index = PanelPlacement::screenFor(screens, primary, pointer);
    if (!index)
        return std::nullopt;
    const QRect area = screens[*index].available;
    // Dividing by 2.0 keeps the half pixel for lround. An available area at y 25, 1055 high, and a
    // 620-high window give 25 + 217.5 = 242.5, so y is 243.
    return QPoint(int(std::lround(area.x() + (area.width() - size.width()) / 2.0)),
                  int(std::lround(area.y() + (area.height() - size.height()) / 2.0)));
}

} // namespace pemzo
