/*
 * Wraps the insights page in a top-level window that is hidden, not destroyed, on closing, so
 * present() brings the same page back.
 */
#include "PemzoClipboardKit/InsightsView/InsightsWindow.h"

#include "PemzoClipboardKit/InsightsView/InsightsView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"

#include <QVBoxLayout>

namespace pemzo {

InsightsWindow::InsightsWindow(InsightsModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_view(new InsightsView(model, InsightsView::size.height(), this))
{
    setWindowTitle(title);
    // Kept for the life of the program; the program goes on in the tray.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The view was made with this same height and the layout has no margins, so the page fills the
    // window exactly.
    setFixedSize(InsightsView::size);
}

void InsightsWindow::present()
{
    show();
    raise();
    activateWindow();
}

void InsightsWindow::centre() { SettingsWindow::centre(this); }

} // namespace pemzo
