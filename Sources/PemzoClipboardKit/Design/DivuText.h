#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QFont>
#include <QWidget>

namespace pemzo {

// A run of text in the palette: one line, or wrapping onto as many lines as
// it needs, or onto at most maxLines with the last one cut.
class DivuText : public QWidget {
    Q_OBJECT
public:
    enum class Wrap { singleLine, wrap };

    DivuText(const QString& text, const QFont& font, const DivuColor& color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(const DivuColor& color);
    DivuColor color() const { return m_color; }
    QFont textFont() const { return m_font; }
    void setTextFont(const QFont& font);
    void setWrap(Wrap wrap, int maxLines = 0);
    // Wraps at its natural width, at most this wide, and keeps the wrapped
    // size: a column that centres it gives it no height-for-width pass.
    void wrapWithin(int most);
    void setAlignment(Qt::Alignment alignment);
    // Where one line too long is cut; at the end unless told.
    void setElide(Qt::TextElideMode elide);
    // Announced as a heading.
    void setHeading(bool heading) { m_heading = heading; }
    bool isHeading() const { return m_heading; }

    // The lines shown at a width: the text laid out and, past maxLines, cut.
    QStringList linesAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap == Wrap::wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    DivuColor m_color;
    Wrap m_wrap = Wrap::singleLine;
    int m_maxLines = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    bool m_heading = false;
};

} // namespace pemzo
