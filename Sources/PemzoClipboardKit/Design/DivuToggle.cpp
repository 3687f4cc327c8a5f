#include "PemzoClipboardKit/Design/DivuToggle.h"

namespace pemzo {

DivuToggle::DivuToggle(DivuBinding<bool> isOn, QWidget* parent)
    : DivuControl(parent)
    , m_isOn(std::move(isOn))
{
}

void DivuToggle::addAccessibleState(QAccessible::State& state) const
{
    state.checkable = true;
    state.checked = isOn();
}

void DivuToggle::activate()
{
    m_isOn.write(!isOn());
    sync();
    Q_EMIT toggled(isOn());
}

} // namespace pemzo
