#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace pemzo {

// A symbol in the accent ink (or another tint) on a surface-coloured disc
// with a hairline rim, as empty states show it.
class DivuSymbolDisc : public QWidget {
public:
    DivuSymbolDisc(const QString& symbol, int diameter, qreal symbolSize, QFont::Weight weight,
                   QWidget* parent = nullptr);

    void setTint(const DivuColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    QFont::Weight m_weight;
    DivuColor m_tint = DivuPalette::amberInk();
};

} // namespace pemzo
