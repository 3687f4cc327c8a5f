/*
 * Owns the restore's model and puts its view into a titled window of fixed size. The view refers
 * to the model, so the model is set up first and outlives it.
 */
#include "PemzoClipboardKit/Backup/RestoreWindow.h"

#include "PemzoClipboardKit/Backup/RestoreModel.h"
#include "PemzoClipboardKit/Backup/RestoreView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"

#include <QVBoxLayout>

namespace pemzo {

RestoreWindow::RestoreWindow(std::unique_ptr<RestoreModel> model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_model(std::move(model))
    , m_view(new RestoreView(*m_model, this))
{
    setWindowTitle(QString());
    // Closing just hides the window, so present() can show it again, and its owner must delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing it as the last visible window doesn't end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(RestoreView::size);
    SettingsWindow::centre(this);
}

RestoreWindow::~RestoreWindow()
{
    // The view reads the model while it goes.
    delete m_view;
}

void RestoreWindow::present()
{
    show();
    raise();
    activateWindow();
}

} // namespace pemzo
