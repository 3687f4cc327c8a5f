/*
 * Shows the picker window, feeds its key presses to the model and hands one answer back to whoever
 * presented it. Presenting fills the model, sizes and places the window, then takes the keyboard.
 * A key or a click reaches finish through the model's choose callback, and a lost keyboard reaches
 * it directly. The stored completion doubles as the sign that a presentation is still open, so a
 * second ending finds it empty and does nothing.
 */
#include "PemzoClipboardKit/Rewrite/RewritePickerPanel.h"

#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuWindowShape.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace pemzo {

RewritePickerPanel::RewritePickerPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_model(new RewritePickerModel(this))
    , m_view(new RewritePickerView(*m_model, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing neither destroys the window nor counts towards quitting the application, so the same
    // panel can be presented again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(RewritePickerView::title);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(RewritePickerView::panelWidth, 300);

    screens = &PanelPlacement::currentScreens;
    primaryScreen = &PanelPlacement::currentPrimary;
    pointer = [] { return QCursor::pos(); };

    QPointer<RewritePickerPanel> weak(this);
    m_model->choose = [weak](const std::optional<AIProfile>& choice) {
        if (weak)
            weak->finish(choice);
    };
}

RewritePickerPanel::~RewritePickerPanel() = default;

void RewritePickerPanel::present(const QList<AIProfile>& profiles, const QMap<QString, Shortcut>& shortcuts,
                                 const QString& preview, Done done)
{
    m_model->setProfiles(profiles);
    m_model->setShortcuts(shortcuts);
    m_model->setPreview(preview);
    // Set after the profiles, so that the view scrolls to the first of the new rows and not within
    // the old list.
    m_model->setSelected(0);
    m_done = std::move(done);

    const int height = RewritePickerView::heightFor(int(profiles.size()));
    setFixedSize(RewritePickerView::panelWidth, height);
    // The shape is built from rect(), so the window must already have its new size here.
    DivuWindowShape::apply(this, DivuShapes::rounded(QRectF(rect()), RewritePickerView::radius));
    if (const auto at = place(screens(), primaryScreen(), pointer(), height))
        move(*at);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void RewritePickerPanel::finish(const std::optional<AIProfile>& choice)
{
    if (!m_done)
        return;
    // The completion is taken out before hide() and before it runs. Hiding can deactivate the
    // window, and lostKeyboard must then find nothing left to end. The completion may also present
    // the panel again without its new completion being wiped afterwards.
    Done done = std::move(m_done);
    m_done = nullptr;
    hide();
    done(choice);
}

QPoint RewritePickerPanel::origin(const QRect& available, int height)
{
    // For a 1920 by 1080 area at 0,0 and a height of 300, the top is 540 - 150 - 0.08 * 1080 =
    // 303.6, rounded to 304.
    const double middleX = available.x() + available.width() / 2.0;
    const double middleY = available.y() + available.height() / 2.0;
    // Qt's vertical axis grows downwards: raising subtracts.
    return {int(std::round(middleX - RewritePickerView::panelWidth / 2.0)),
            int(std::round(middleY - height / 2.0 - lift * available.height()))};
}

std::optional<QPoint> RewritePickerPanel::place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer,
                                                int height)
{
    const auto index = PanelPlacement::screenFor(screens, primary, pointer);
    if (!index)
        return std::nullopt;
    return origin(screens.at(*index).available, height);
}

quint16 RewritePickerPanel::macKeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return: return RewritePickerModel::returnKey;
    case Qt::Key_Enter: return RewritePickerModel::enterKey;
    case Qt::Key_Tab: return RewritePickerModel::tabKey;
    case Qt::Key_Down: return RewritePickerModel::downKey;
    case Qt::Key_Up: return RewritePickerModel::upKey;
    case Qt::Key_Escape: return RewritePickerModel::escapeKey;
    // Digit keys land here too. 0 is none of the model's named keys, so handle goes on to read the
    // typed text.
    default: return 0;
    }
}

void RewritePickerPanel::keyPressEvent(QKeyEvent* event)
{
    if (m_model->handle(macKeyCode(event->key()), event->text())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RewritePickerPanel::event(QEvent* event)
{
    // Tab would otherwise move the focus between the window's widgets.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab arrives as Key_Backtab, which has no Mac code here, so it moves no highlight.
        // Returning true still keeps the focus where it is.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    if (event->type() == QEvent::WindowDeactivate)
        lostKeyboard();
    return QWidget::event(event);
}

void RewritePickerPanel::lostKeyboard()
{
    // Decided on the next turn: a window that gets the keyboard back at once stays.
    QPointer<RewritePickerPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        // By this turn a choice may already have ended the presentation, or the window may be
        // active again. Only a visible, inactive window that still owes an answer is cancelled.
        if (!self || !self->isVisible() || self->isActiveWindow() || !self->m_done)
            return;
        self->finish(std::nullopt);
    });
}

} // namespace pemzo
