#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace pemzo {

// A named symbol drawn at a size in a tint; it takes no clicks.
class DivuSymbolView : public QWidget {
public:
    DivuSymbolView(const QString& name, qreal size, QFont::Weight weight, const DivuColor& tint,
                   QWidget* parent = nullptr);
    QString name() const { return m_name; }
    void setName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QFont::Weight m_weight;
    DivuColor m_tint;
};

} // namespace pemzo
