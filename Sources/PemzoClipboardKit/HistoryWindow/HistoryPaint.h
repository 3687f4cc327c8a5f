#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QLabel>
#include <QRectF>
#include <QTextLayout>

class QPainter;
class QScrollArea;
class QWidget;

namespace pemzo {

// Drawing shared by the rows, the details block and the footer.
class HistoryPaint {
public:
    // A row icon of side size, centred in a square of size + 2.
    static void rowIcon(QPainter* painter, const QWidget* on, const RowIconData& icon, const QRectF& frame, qreal size);
    // A key cap as DivuKeyCap draws it; returns its width.
    static qreal keyCap(QPainter* painter, const QWidget* on, const QString& label, const QPointF& centreLeft);
    static QSizeF keyCapSize(const QString& label);
    // The icon of a file's type, from its name alone; null when the theme has none.
    static QImage fileIcon(const QString& path, int pixels);
    // A frameless vertical scroll area on the window's own ground, holding inner.
    static QScrollArea* plainScroll(QWidget* inner);

    // A row's title on one line within width, cut with an ellipsis, its
    // matches bold in the ink. Measured with the matches bold, so they never
    // push it past the width; a match cut away leaves the ellipsis plain.
    struct Title {
        QString text;
        QList<QTextLayout::FormatRange> formats;
    };
    static Title fitTitle(const QString& title, const QList<HighlightRange>& highlights, const QFont& font,
                          const QColor& ink, qreal width);
    // Lays a fitted title out on one line of the width, in a layout made
    // with its text and font; the line is invalid for an empty title.
    static QTextLine layOutTitle(QTextLayout& layout, const Title& title, qreal width);
    // The drawn width of a fitted title.
    static qreal titleWidth(const Title& title, const QFont& font);
};

// A selectable label whose text colour follows the widget's scheme.
class SchemeLabel : public QLabel {
    Q_OBJECT
public:
    SchemeLabel(const QString& text, const QFont& font, const DivuColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DivuColor m_color;
};

// A widget that draws a row icon.
class RowIconView : public QWidget {
    Q_OBJECT
public:
    RowIconView(const RowIconData& icon, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RowIconData m_icon;
    qreal m_size;
};

} // namespace pemzo
