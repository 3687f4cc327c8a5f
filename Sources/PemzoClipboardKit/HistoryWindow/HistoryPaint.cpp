#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuScrollBar.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace pemzo {

namespace {

QFont capFont() { return DivuFont::system(10.5, QFont::Medium, DivuFont::Design::rounded); }

} // namespace

void HistoryPaint::rowIcon(QPainter* p, const QWidget* on, const RowIconData& icon, const QRectF& frame, qreal size)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF inner(frame.center().x() - size / 2, frame.center().y() - size / 2, size, size);
    switch (icon.kind) {
    case RowIconData::Kind::fileIcon:
    case RowIconData::Kind::appIcon:
        if (!icon.image.isNull()) {
            p->drawImage(inner, icon.image);
        } else {
            // No icon theme to draw from: a plain document glyph.
            const RowIconData doc{RowIconData::Kind::glyph, QStringLiteral("doc"), DivuPalette::muted(), {}};
            p->restore();
            rowIcon(p, on, doc, frame, size);
            return;
        }
        break;
    case RowIconData::Kind::thumbnail: {
        // Fills the whole frame, keeping the aspect ratio and cropping the overflow.
        const QPainterPath clip = DivuShapes::rounded(frame, 4);
        p->setClipPath(clip);
        const QSizeF scaled = QSizeF(icon.image.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p->drawImage(target, icon.image);
        p->setClipping(false);
        p->fillPath(DivuShapes::roundedRing(frame, 4, 1), DivuPalette::hairline().resolve(on));
        break;
    }
    case RowIconData::Kind::glyph:
        p->fillPath(DivuShapes::rounded(inner, 5), DivuPalette::surface().resolve(on));
        p->fillPath(DivuShapes::roundedRing(inner, 5, 1), DivuPalette::hairline().resolve(on));
        DivuSymbol::paint(p, icon.glyph, inner.adjusted(size / 4, size / 4, -size / 4, -size / 4), icon.tint.resolve(on),
                          size / 2, QFont::Medium);
        break;
    }
    p->restore();
}

QSizeF HistoryPaint::keyCapSize(const QString& label)
{
    const QFontMetricsF metrics(capFont());
    return {std::max<qreal>(18, metrics.horizontalAdvance(label) + 10), 17};
}

qreal HistoryPaint::keyCap(QPainter* p, const QWidget* on, const QString& label, const QPointF& centreLeft)
{
    const QSizeF size = keyCapSize(label);
    const QRectF r(centreLeft.x(), centreLeft.y() - size.height() / 2, size.width(), size.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillPath(DivuShapes::rounded(r, 4.5), DivuPalette::surface().resolve(on));
    p->fillPath(DivuShapes::roundedRing(r, 4.5, 1), DivuPalette::hairline().resolve(on));
    p->setFont(capFont());
    p->setPen(DivuPalette::muted().resolve(on));
    p->drawText(r.adjusted(5, 0, -5, 0), Qt::AlignCenter | Qt::TextSingleLine, label);
    p->restore();
    return size.width();
}

QImage HistoryPaint::fileIcon(const QString& path, int pixels)
{
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        return {};
    return icon.pixmap(pixels, pixels).toImage();
}

QScrollArea* HistoryPaint::plainScroll(QWidget* inner)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    DivuScrollBar::quiet(scroll->verticalScrollBar());
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(inner);
    // Set after setWidget(), which turns the fill on.
    inner->setAutoFillBackground(false);
    return scroll;
}

SchemeLabel::SchemeLabel(const QString& text, const QFont& font, const DivuColor& color, QWidget* parent)
    : QLabel(text, parent)
    , m_color(color)
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void SchemeLabel::paintEvent(QPaintEvent* event)
{
    // Set only on a change, so the repaint this asks for settles at once.
    const QColor wanted = m_color.resolve(this);
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, wanted);
        pal.setColor(QPalette::Text, wanted);
        setPalette(pal);
    }
    QLabel::paintEvent(event);
}

RowIconView::RowIconView(const RowIconData& icon, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_size(size)
{
    setFixedSize(sizeHint());
}

QSize RowIconView::sizeHint() const
{
    const int side = int(std::ceil(m_size + 2));
    return {side, side};
}

void RowIconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    HistoryPaint::rowIcon(&p, this, m_icon, QRectF(rect()), m_size);
}

HistoryPaint::Title HistoryPaint::fitTitle(const QString& title, const QList<HighlightRange>& highlights,
                                           const QFont& font, const QColor& ink, qreal width)
{
    const QFontMetricsF metrics(font);
    const auto formatted = [&](const QString& shown) {
        // An elided text ends in the ellipsis, which no match covers.
        const qsizetype kept = shown.size() - (shown.size() < title.size() ? 1 : 0);
        Title out{shown, {}};
        for (const HighlightRange& range : highlights) {
            if (range.start >= kept)
                continue;
            QTextLayout::FormatRange f;
            f.start = range.start;
            f.length = int(std::min<qsizetype>(range.length, kept - range.start));
            f.format.setForeground(ink);
            f.format.setFontWeight(QFont::Bold);
            out.formats.append(f);
        }
        return out;
    };
    qreal budget = std::max<qreal>(0, width);
    Title fitted = formatted(metrics.elidedText(title, Qt::ElideRight, budget));
    // Bold matches are wider than the plain text the cut was measured by.
    for (int tries = 0; tries < 8 && budget > 0; ++tries) {
        const qreal over = titleWidth(fitted, font) - width;
        if (over <= 0)
            break;
        budget = std::max<qreal>(0, budget - over - 1);
        fitted = formatted(metrics.elidedText(title, Qt::ElideRight, budget));
    }
    return fitted;
}

QTextLine HistoryPaint::layOutTitle(QTextLayout& layout, const Title& title, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(title.formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(width);
    layout.endLayout();
    return line;
}

qreal HistoryPaint::titleWidth(const Title& title, const QFont& font)
{
    QTextLayout layout(title.text, font);
    const QTextLine line = layOutTitle(layout, title, 1e6);
    return line.isValid() ? line.naturalTextWidth() : 0;
}

} // namespace pemzo
