#include "PemzoClipboardKit/Design/DivuControl.h"

#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

#include <QAccessibleWidget>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include <mutex>

namespace pemzo {

namespace {

class DivuAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit DivuAccessible(DivuControl* control)
        : QAccessibleWidget(control, control->accessibleRole())
    {
    }

    DivuControl* control() const { return static_cast<DivuControl*>(widget()); }

    QAccessible::Role role() const override { return control()->accessibleRole(); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return control()->accessibleValueText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (control()->accessibleHidden())
            s.invisible = true;
        control()->addAccessibleState(s);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface && control()->accessibleAdjustable())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        if (control()->accessibleHidden())
            return {};
        if (control()->accessibleAdjustable())
            return {increaseAction(), decreaseAction()};
        QStringList names{pressAction()};
        QAccessible::State s = state();
        if (s.checkable)
            names << toggleAction();
        return names + control()->accessibleNamedActions();
    }

    void doAction(const QString& name) override
    {
        if (!control()->isEnabled())
            return;
        if (name == increaseAction() && control()->accessibleAdjustable())
            control()->accessibleIncrement();
        else if (name == decreaseAction() && control()->accessibleAdjustable())
            control()->accessibleDecrement();
        else if (name == pressAction() || name == toggleAction())
            control()->click();
        else if (control()->accessibleNamedActions().contains(name))
            control()->runAccessibleNamedAction(name);
    }

    // The value interface exists so readers announce the control as adjustable;
    // its value is the caller's text, read through text(Value).
    QVariant currentValue() const override { return control()->accessibleValueText(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return {}; }
    QVariant minimumValue() const override { return {}; }
    QVariant minimumStepSize() const override { return {}; }
};

class DivuTextAccessible : public QAccessibleWidget {
public:
    explicit DivuTextAccessible(DivuText* text)
        : QAccessibleWidget(text, QAccessible::StaticText)
    {
    }
    // Read each time: a text can be made a heading after it was first asked about.
    QAccessible::Role role() const override
    {
        return static_cast<DivuText*>(widget())->isHeading() ? QAccessible::Heading : QAccessible::StaticText;
    }
};

// The plain views: a fixed role; decoration is hidden from readers.
class DivuViewAccessible : public QAccessibleWidget {
public:
    DivuViewAccessible(QWidget* widget, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(widget, role)
        , m_hidden(hidden)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (m_hidden)
            s.invisible = true;
        return s;
    }

private:
    bool m_hidden;
};

QAccessibleInterface* divuFactory(const QString&, QObject* object)
{
    if (auto* control = qobject_cast<DivuControl*>(object))
        return new DivuAccessible(control);
    if (auto* group = qobject_cast<DivuSegmented*>(object))
        return new QAccessibleWidget(group, QAccessible::Grouping);
    if (auto* text = qobject_cast<DivuText*>(object))
        return new DivuTextAccessible(text);
    if (auto* w = qobject_cast<DivuKeyCap*>(object))
        return new DivuViewAccessible(w, QAccessible::StaticText, false);
    if (auto* w = qobject_cast<DivuStatusDot*>(object))
        return new DivuViewAccessible(w, QAccessible::Graphic, true);
    if (auto* w = qobject_cast<DivuHairline*>(object))
        return new DivuViewAccessible(w, QAccessible::Separator, true);
    if (auto* w = qobject_cast<DivuBackground*>(object))
        return new DivuViewAccessible(w, QAccessible::Pane, false);
    if (auto* w = qobject_cast<DivuSettingsSection*>(object))
        return new DivuViewAccessible(w, QAccessible::Grouping, false);
    if (auto* w = qobject_cast<DivuSettingsCard*>(object))
        return new DivuViewAccessible(w, QAccessible::Grouping, false);
    if (auto* w = qobject_cast<DivuMenuHeader*>(object))
        return new DivuViewAccessible(w, QAccessible::Grouping, false);
    if (auto* w = qobject_cast<DivuVoiceModelRow*>(object))
        return new DivuViewAccessible(w, QAccessible::Grouping, false);
    return nullptr;
}

} // namespace

void DivuControl::installAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(divuFactory); });
}

DivuControl::DivuControl(QWidget* parent)
    : QWidget(parent)
{
    installAccessibility();
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuControl::click()
{
    if (isEnabled())
        activate();
}

void DivuControl::setHover(bool hover)
{
    if (m_hover == hover)
        return;
    m_hover = hover;
    update();
    Q_EMIT hoverChanged(hover);
}

void DivuControl::syncHoverWithPointer()
{
    setHover(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

void DivuControl::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QWidget::enterEvent(event);
}

void DivuControl::leaveEvent(QEvent* event)
{
    setHover(false);
    QWidget::leaveEvent(event);
}

void DivuControl::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton || !hitArea(event->position())) {
        event->ignore();
        return;
    }
    m_down = true;
    m_pressed = true;
    update();
}

void DivuControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_down)
        return;
    // Dragging out of the control drops the press look, as buttons do.
    const bool inside = hitArea(event->position());
    if (m_pressed != inside) {
        m_pressed = inside;
        update();
    }
}

void DivuControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool was = m_down;
    m_down = false;
    m_pressed = false;
    update();
    if (was && isEnabled() && hitArea(event->position()))
        activate();
}

void DivuControl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DivuControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_down = false;
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace pemzo
