#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"

#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcHistoryPanel, "app.pemzo.mac.history")

namespace pemzo {

namespace {

// The window's shortcuts read Ctrl as the command key (Ctrl+1 chooses the
// first row), so Ctrl is what shows the row numbers.
bool isCommandKey(int key) { return key == Qt::Key_Control; }

} // namespace

HistoryPanel::HistoryPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_view(new HistoryView(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Kept for the life of the process: closing only hides it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(HistoryView::size);

    screens = &PanelPlacement::currentScreens;
    primaryScreen = &PanelPlacement::currentPrimary;
    pointer = [] { return QCursor::pos(); };

    qApp->installEventFilter(this);
}

HistoryPanel::~HistoryPanel() { qApp->removeEventFilter(this); }

HistoryViewActions& HistoryPanel::actions() { return m_view->actions(); }

void HistoryPanel::present()
{
    if (const auto origin = PanelPlacement::place(screens(), primaryScreen(), pointer(), size()))
        move(*origin);
    show();
    raise();
    activateWindow();
}

bool HistoryPanel::hasOwnModal() const
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == this || !widget->isVisible() || !widget->isModal())
            continue;
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            if (up == this)
                return true;
        }
    }
    return false;
}

bool HistoryPanel::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Only at the first stop: an event the field passes on also visits its
    // parents, and must not be handled again there. The first stop is this
    // window's own focus widget, where the window delivers its keys: the
    // application's focus widget is none while the activation is still on
    // its way, and then Ctrl+Z went on to the field's own undo.
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* first = focusWidget() ? focusWidget() : this;
    if (!widget || widget != first || widget->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (isCommandKey(key->key())) {
        noteCommand(type == QEvent::KeyPress);
        return false;
    }
    noteCommand(key->modifiers().testFlag(Qt::ControlModifier));
    if (type == QEvent::KeyPress)
        return handleKey(key);
    return false;
}

bool HistoryPanel::handleKey(QKeyEvent* event)
{
    bool selection = false;
    bool composing = false;
    if (auto* field = qobject_cast<SearchField*>(focusWidget())) {
        selection = field->hasSelectedText();
        composing = field->isComposing();
    }
    return actions().key(*event, selection, composing);
}

void HistoryPanel::noteCommand(bool held)
{
    if (held == m_commandHeld)
        return;
    m_commandHeld = held;
    actions().setCommandHeld(held);
}

void HistoryPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow()) {
        // A Ctrl key let go while elsewhere leaves no release behind.
        noteCommand(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
        return;
    }
    lostKeyboard();
}

void HistoryPanel::lostKeyboard()
{
    // Decided on the next turn: a panel that gets the keyboard back at once,
    // or that opened a dialog of its own, stays.
    QPointer<HistoryPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible() || self->isActiveWindow() || self->hasOwnModal())
            return;
        qCDebug(lcHistoryPanel) << "hidden after losing the keyboard";
        self->hide();
    });
}

} // namespace pemzo
