#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace pemzo {

// Base of the custom-painted controls: tracks hover and press, turns a
// click (or Space/Return with focus) inside hitArea() into activate(), and
// describes itself to assistive technologies. A disabled control reacts to
// nothing.
class DivuControl : public QWidget {
    Q_OBJECT
public:
    explicit DivuControl(QWidget* parent = nullptr);

    bool isHovered() const { return m_hover; }
    bool isPressed() const { return m_pressed; }

    // What assistive technologies see.
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
    virtual QString accessibleValueText() const { return {}; }
    virtual void addAccessibleState(QAccessible::State& state) const {}
    // Hidden controls (decoration) are skipped by assistive technologies.
    virtual bool accessibleHidden() const { return false; }
    virtual bool accessibleAdjustable() const { return false; }
    virtual void accessibleIncrement() {}
    virtual void accessibleDecrement() {}
    // Actions offered by name beside the press (a row's "Dictate in …").
    virtual QStringList accessibleNamedActions() const { return {}; }
    virtual void runAccessibleNamedAction(const QString& name) { Q_UNUSED(name); }

    // Describes the design system's widgets to assistive technologies; once per process.
    static void installAccessibility();

    // Runs what a click runs; also the accessible press action.
    void click();

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    // The click: only called while enabled.
    virtual void activate() {}
    // Where a click counts; the whole widget unless a control narrows it.
    virtual bool hitArea(const QPointF& point) const { return rect().contains(point.toPoint()); }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Takes the hover from where the pointer is now: a popup that had the
    // pointer's events may have kept the leave from the control.
    void syncHoverWithPointer();

private:
    void setHover(bool hover);

    bool m_hover = false;
    bool m_down = false;
    bool m_pressed = false;
};

} // namespace pemzo
