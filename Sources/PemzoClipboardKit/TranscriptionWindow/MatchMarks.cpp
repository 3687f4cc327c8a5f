/*
 * Paints a strip of bars from a list of fractions and an optional index into that list. Both
 * setters just store and ask for a repaint, so the index is checked against the list at paint
 * time.
 */
#include "PemzoClipboardKit/TranscriptionWindow/MatchMarks.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QPainter>

namespace pemzo {

MatchMarks::MatchMarks(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void MatchMarks::setPlaces(const QList<qreal>& places)
{
    m_places = places;
    update();
}

void MatchMarks::setCurrent(std::optional<qsizetype> current)
{
    m_current = current;
    update();
}

// The padding keeps the ends free: in a strip 212 tall, place 0.5 gives 6 + 0.5 * 200 = 106.
qreal MatchMarks::at(qreal place, qreal height)
{
    return endPadding + place * (height - 2 * endPadding);
}

void MatchMarks::paintEvent(QPaintEvent*)
{
    if (m_places.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor amber = DivuReaderPalette::amber().resolve(this);
    p.setBrush(DivuPalette::withOpacity(amber, 0.55));
    const qreal h = height();
    for (qsizetype i = 0; i < m_places.size(); ++i) {
        if (i == m_current)
            continue;
        p.drawRoundedRect(QRectF(2, at(m_places[i], h), width - 5, 2), 1, 1);
    }
    // Painted after the loop, so the current bar lies over its neighbours.
    if (m_current && *m_current >= 0 && *m_current < m_places.size()) {
        p.setBrush(amber);
        p.drawRoundedRect(QRectF(0, at(m_places[*m_current], h), width, 3), 1.5, 1.5);
    }
}

} // namespace pemzo
