#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// An on/off chip: a 24-high capsule with its label, amber when on.
class DivuChip : public DivuControl {
    Q_OBJECT
public:
    DivuChip(const QString& label, DivuBinding<bool> isOn, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isOn() const { return m_isOn.value(); }
    void sync() { update(); }

    QFont labelFont() const;
    QColor labelColor() const;
    QColor fillColor() const;
    QColor ringColor() const;
    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    void addAccessibleState(QAccessible::State& state) const override;

Q_SIGNALS:
    void toggled(bool on);

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DivuBinding<bool> m_isOn;
};

} // namespace pemzo
