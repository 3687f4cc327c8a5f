#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace pemzo {

class DivuText;
struct DivuColor;

// A note with its icon: the symbol in the palette's green, 11 points
// semibold, then the title in the font and colour around it, 6 points apart.
class NoteLabelStyle final : public QWidget {
public:
    static constexpr int gap = 6;
    static constexpr qreal symbolSize = 11;

    NoteLabelStyle(const QString& symbol, const QString& title, const QFont& font, const DivuColor& color,
                   QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    DivuText* title() const { return m_title; }

private:
    QString m_symbol;
    DivuText* m_title;
};

} // namespace pemzo
