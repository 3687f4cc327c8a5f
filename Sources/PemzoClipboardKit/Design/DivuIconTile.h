#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

namespace pemzo {

// A square tile with a symbol, amber-tinted when lit. Decoration only.
class DivuIconTile : public DivuControl {
    Q_OBJECT
public:
    DivuIconTile(const QString& symbol, bool lit, qreal size, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    bool isLit() const { return m_lit; }
    void setLit(bool lit);
    qreal side() const { return m_size; }
    qreal symbolSize() const { return m_size * 0.44; }
    qreal cornerRadius() const { return m_size * 0.27; }
    QColor symbolColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
    bool accessibleHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_lit;
    qreal m_size;
};

} // namespace pemzo
