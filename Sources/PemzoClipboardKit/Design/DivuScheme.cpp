#include "PemzoClipboardKit/Design/DivuScheme.h"

#include <QVariant>
#include <QWidget>

namespace pemzo {

namespace {
constexpr const char* schemeProperty = "divuScheme";
constexpr const char* solidProperty = "divuSolid";
} // namespace

DivuScheme& DivuScheme::shared()
{
    static DivuScheme instance;
    return instance;
}

void DivuScheme::setCurrent(Value value)
{
    if (m_current == value)
        return;
    m_current = value;
    Q_EMIT changed();
}

DivuScheme::Value DivuScheme::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(schemeProperty);
        if (v.isValid())
            return v.toInt() == int(Value::dark) ? Value::dark : Value::light;
    }
    return shared().current();
}

void DivuScheme::setFor(QWidget* widget, Value value)
{
    widget->setProperty(schemeProperty, int(value));
    widget->update();
}

bool DivuScheme::solidFor(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(solidProperty);
        if (v.isValid())
            return v.toBool();
    }
    return false;
}

void DivuScheme::setSolid(QWidget* widget, bool solid)
{
    widget->setProperty(solidProperty, solid);
    widget->update();
}

} // namespace pemzo
