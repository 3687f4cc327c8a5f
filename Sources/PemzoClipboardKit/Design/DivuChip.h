#pragma once

#include "PemzoClipboardKit/Design/DivuToggle.h"

namespace pemzo {

// An on/off chip: a 24-high capsule with its label, amber when on.
class DivuChip : public DivuToggle {
    Q_OBJECT
public:
    DivuChip(const QString& label, DivuBinding<bool> isOn, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    // A symbol before the label; none by default.
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }

    QFont labelFont() const;
    QColor labelColor() const;
    QColor fillColor() const;
    QColor ringColor() const;
    QSize sizeHint() const override;

protected:
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_symbol;
};

} // namespace pemzo
