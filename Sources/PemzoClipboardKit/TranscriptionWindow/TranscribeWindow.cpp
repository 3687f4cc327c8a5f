/*
 * Wraps one content widget in a top-level window and looks after its size and place. keepFrame
 * names the place in the defaults and restores from it; later resizes start m_keep, whose timeout
 * writes the size through saveFrame. Only the size is stored, so the owner calls centre or cascade
 * for the position, then present.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscribeWindow.h"

#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace pemzo {

namespace {

const QString widthKey = QStringLiteral("width");
const QString heightKey = QStringLiteral("height");

// The screens in Qt's order, with the index of the primary one written to the argument, or -1 if
// there is none.
QList<PanelScreen> screenList(int* primary)
{
    QList<PanelScreen> list;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        list.append({screen->geometry(), screen->availableGeometry()});
    *primary = int(screens.indexOf(QGuiApplication::primaryScreen()));
    return list;
}

} // namespace

TranscribeWindow::TranscribeWindow(QSize size, QSize minimum, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing this window, even as the last one open, must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setMinimumSize(minimum);
    resize(size);
    m_keep.setSingleShot(true);
    m_keep.setInterval(keepDelayMs);
    connect(&m_keep, &QTimer::timeout, this, &TranscribeWindow::saveFrame);
}

void TranscribeWindow::setContent(QWidget* content)
{
    if (m_content) {
        layout()->removeWidget(m_content);
        // Deleted later, from the event loop, so the old content may be replaced from within one
        // of its own handlers.
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

QString TranscribeWindow::frameKey(const QString& name)
{
    return QStringLiteral("windowFrame.") + name;
}

void TranscribeWindow::keepFrame(UserDefaults& defaults, const QString& name)
{
    m_defaults = &defaults;
    m_frameKey = frameKey(name);
    if (const auto kept = defaults.dictionary(m_frameKey)) {
        const QSize size(kept->value(widthKey).toInt(), kept->value(heightKey).toInt());
        // A kept size below the minimum is raised side by side: 500 by 700 with a minimum of 560
        // by 420 opens at 560 by 700.
        if (size.isValid())
            resize(size.expandedTo(minimumSize()));
    }
}

void TranscribeWindow::saveFrame()
{
    if (!m_defaults)
        return;
    m_defaults->set(m_frameKey, QVariantMap{{widthKey, width()}, {heightKey, height()}});
}

void TranscribeWindow::centre()
{
    int primary = 0;
    const QList<PanelScreen> screens = screenList(&primary);
    if (const auto origin = SettingsWindow::centredOrigin(screens, primary, QCursor::pos(), size()))
        move(*origin);
}

void TranscribeWindow::cascade(const QWidget& open, QPoint step)
{
    const QScreen* screen = open.screen() ? open.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(), size());
    move(cascadedOrigin(open.frameGeometry(), frameGeometry().size(), available, step));
}

QPoint TranscribeWindow::cascadedOrigin(const QRect& open, const QSize& size, const QRect& available, QPoint step)
{
    const QPoint next = open.topLeft() + step;
    // The whole window must fit. On a work area of 1920 by 1080 at 0, 0, a window 760 wide put at
    // x 1174 would end at 1934, so with a step of 24, 24 it goes to 24, 24.
    if (available.contains(QRect(next, size)))
        return next;
    return available.topLeft() + step;
}

void TranscribeWindow::present()
{
    show();
    raise();
    activateWindow();
}

void TranscribeWindow::closeEvent(QCloseEvent* event)
{
    // A resize still settling is written now, without waiting for the timer.
    if (m_keep.isActive()) {
        m_keep.stop();
        saveFrame();
    }
    QWidget::closeEvent(event);
    Q_EMIT closing();
}

void TranscribeWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resizes before the window is shown, such as the restored size, are not written back. Each
    // further resize restarts the timer, so a drag ends in one write.
    if (m_defaults && isVisible())
        m_keep.start();
}

} // namespace pemzo
