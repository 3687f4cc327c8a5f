#pragma once

#include <QObject>

class QWidget;

namespace pemzo {

// The colour scheme the design system draws in. The app-wide value lives in
// DivuScheme::shared() and follows the app's appearance setting; a widget
// tree can carry its own (off-screen pictures) through the "divuScheme"
// property on any ancestor.
class DivuScheme : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DivuScheme)
public:
    enum class Value { light, dark };

    static DivuScheme& shared();

    Value current() const { return m_current; }
    // Emits changed() only when the value differs; widgets repaint on it.
    void setCurrent(Value value);

    // The scheme a widget draws in: the nearest ancestor's "divuScheme"
    // property, else the shared value.
    static Value of(const QWidget* widget);
    static void setFor(QWidget* widget, Value value);

    // Whether backgrounds under this widget draw plainly instead of over a
    // material ("divuSolid" on an ancestor); off-screen pictures set it.
    static bool solidFor(const QWidget* widget);
    static void setSolid(QWidget* widget, bool solid);

Q_SIGNALS:
    void changed();

private:
    DivuScheme() = default;
    Value m_current = Value::light;
};

} // namespace pemzo
