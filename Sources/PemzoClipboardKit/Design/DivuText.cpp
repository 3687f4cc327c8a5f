/*
 * Draws a text label that either stays on one elided line or wraps to the width it is given.
 * linesAt does the line breaking for both measuring and painting, so the height reported to the
 * layout matches what is drawn. Setters that affect size call updateGeometry, while colour,
 * alignment and elide mode only repaint.
 */
#include "PemzoClipboardKit/Design/DivuText.h"

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

namespace pemzo {

DivuText::DivuText(const QString& text, const QFont& font, const DivuColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(color)
{
    DivuControl::installAccessibility();
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Colour is resolved during painting, so a scheme change needs a repaint but no new layout.
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuText::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void DivuText::setColor(const DivuColor& color)
{
    m_color = color;
    update();
}

void DivuText::setTextFont(const QFont& font)
{
    if (m_font == font)
        return;
    m_font = font;
    updateGeometry();
    update();
}

void DivuText::setWrap(Wrap wrap, int maxLines)
{
    m_wrap = wrap;
    m_maxLines = maxLines;
    QSizePolicy policy = sizePolicy();
    // Layouts consult heightForWidth only when the policy has this flag, and sizePolicy() returned
    // a copy, so it must be set back below.
    policy.setHeightForWidth(wrap == Wrap::wrap);
    if (wrap == Wrap::wrap)
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
    setSizePolicy(policy);
    updateGeometry();
}

void DivuText::wrapWithin(int most)
{
    setWrap(Wrap::wrap);
    // The size is fixed from the current text and font, so set both before calling this. Text 120
    // pixels wide with a limit of 200 gives 121; text 500 wide gives 200 and wraps.
    const int width = std::min(most, QFontMetrics(m_font).horizontalAdvance(m_text) + 1);
    setFixedSize(width, heightForWidth(width));
}

void DivuText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void DivuText::setElide(Qt::TextElideMode elide)
{
    m_elide = elide;
    update();
}

QStringList DivuText::linesAt(int width) const
{
    const QFontMetrics fm(m_font);
    if (m_wrap == Wrap::singleLine)
        return {fm.elidedText(m_text, m_elide, std::max(width, 0))};
    QStringList lines;
    QTextLayout layout(m_text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(width, 1));
        // A limit of zero or less means no limit. With a limit of 2, the second pass finds one
        // line stored and puts all the remaining text on line two, where simplified() turns line
        // breaks into spaces before eliding.
        if (m_maxLines > 0 && lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, cut to fit.
            const QString rest = m_text.mid(line.textStart());
            lines << fm.elidedText(rest.simplified(), Qt::ElideRight, std::max(width, 0));
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // At least one entry keeps the height in heightForWidth from going negative.
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

QSize DivuText::sizeHint() const
{
    const QFontMetrics fm(m_font);
    const int w = fm.horizontalAdvance(m_text) + 1;
    if (m_wrap == Wrap::wrap) {
        // Once laid out, the hint follows the width the text really has, so
        // layouts that ignore height-for-width still give it all its lines.
        const int at = testAttribute(Qt::WA_Resized) && width() > 0 ? width() : std::min(w, 300);
        return {std::min(w, 300), heightForWidth(at)};
    }
    return {w, fm.height()};
}

QSize DivuText::minimumSizeHint() const
{
    const QFontMetrics fm(m_font);
    if (m_wrap == Wrap::wrap)
        return {fm.averageCharWidth() * 4, fm.height()};
    return {std::min(fm.horizontalAdvance(m_text) + 1, fm.averageCharWidth() * 3), fm.height()};
}

int DivuText::heightForWidth(int width) const
{
    const QFontMetrics fm(m_font);
    // Leading counts only between lines: three lines of height 16 with leading 2 take 3 * 18 - 2 =
    // 52.
    return int(linesAt(width).size()) * fm.lineSpacing() - fm.leading();
}

void DivuText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The wrapped hint depends on the current width, so the layout is told only when the new width
    // changes the height.
    if (m_wrap == Wrap::wrap && heightForWidth(event->oldSize().width()) != heightForWidth(event->size().width()))
        updateGeometry();
}

void DivuText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    p.setPen(m_color.resolve(this));
    const QFontMetrics fm(m_font);
    const QStringList lines = linesAt(width());
    const int total = int(lines.size()) * fm.lineSpacing() - fm.leading();
    int y = 0;
    // Text taller than the widget gets a negative start when centred, so it is cut equally at top
    // and bottom.
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - total) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - total;
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), fm.height()), int(horizontal | Qt::AlignTop | Qt::TextSingleLine), line);
        y += fm.lineSpacing();
    }
}

} // namespace pemzo
