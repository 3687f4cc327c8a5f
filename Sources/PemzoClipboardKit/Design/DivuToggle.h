#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// Base of the controls that show one bound on/off value (switch, chip, check
// box): a click asks the binding for the other value and then shows what the
// binding holds, so a refused change stays as it was. Assistive technologies
// see a check box with its state.
class DivuToggle : public DivuControl {
    Q_OBJECT
public:
    bool isOn() const { return m_isOn.value(); }
    // Re-reads the bound value.
    virtual void sync() { update(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    void addAccessibleState(QAccessible::State& state) const override;

Q_SIGNALS:
    void toggled(bool on);

protected:
    DivuToggle(DivuBinding<bool> isOn, QWidget* parent);

    void activate() override;
    void replaceBinding(DivuBinding<bool> isOn) { m_isOn = std::move(isOn); }

private:
    DivuBinding<bool> m_isOn;
};

} // namespace pemzo
