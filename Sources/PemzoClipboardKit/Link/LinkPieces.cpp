#include "PemzoClipboardKit/Link/LinkPieces.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>

namespace pemzo {

namespace {

const QString bold = QStringLiteral("**");

QColor white(double opacity) { return QColor(255, 255, 255, int(std::lround(opacity * 255))); }

} // namespace

Step::Step(int n, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_n(n)
{
    m_document.setDocumentMargin(0);
    m_document.setDefaultFont(DivuFont::system(13));
    m_document.setHtml(html(text));
    setAccessibleName(plainText());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QString Step::html(const QString& text)
{
    // Runs alternate plain and bold; an unclosed ** stays as it was typed.
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(bold, at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(bold, open + bold.size());
        if (close < 0) {
            out += text.mid(at).toHtmlEscaped();
            break;
        }
        out += text.mid(at, open - at).toHtmlEscaped();
        out += QStringLiteral("<b>") + text.mid(open + bold.size(), close - open - bold.size()).toHtmlEscaped()
            + QStringLiteral("</b>");
        at = close + bold.size();
    }
    return out;
}

QSize Step::sizeHint() const { return {360, heightForWidth(360)}; }

QSize Step::minimumSizeHint() const { return {badge + gap + 80, badge}; }

int Step::heightForWidth(int width) const
{
    m_document.setTextWidth(std::max(1, width - badge - gap));
    return std::max(badge, int(std::ceil(m_document.size().height())));
}

void Step::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_document.setTextWidth(std::max(1, width() - badge - gap));
    // The badge sits level with the first line of text.
    qreal firstLine = QFontMetricsF(m_document.defaultFont()).height();
    const QTextBlock block = m_document.firstBlock();
    if (block.layout() && block.layout()->lineCount() > 0)
        firstLine = block.layout()->lineAt(0).height();
    const QRectF circle(0, std::max<qreal>(0, (firstLine - badge) / 2), badge, badge);
    p.setPen(Qt::NoPen);
    p.setBrush(DivuPalette::amber().resolve(this));
    p.drawEllipse(circle);
    p.setPen(QColor(0, 0, 0, int(0.85 * 255)));
    p.setFont(DivuFont::system(11, QFont::Bold, DivuFont::Design::rounded));
    p.drawText(circle, Qt::AlignCenter, QString::number(m_n));

    p.translate(badge + gap, 0);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, DivuPalette::text().resolve(this));
    m_document.documentLayout()->draw(&p, context);
}

Tip::Tip(const QString& keys, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_frame(new QWidget)
    , m_cap(new DivuKeyCap(keys))
    , m_text(new DivuText(text, DivuFont::system(12.5), DivuPalette::text()))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_frame->setFixedWidth(capWidth());
    auto* inFrame = new QHBoxLayout(m_frame);
    inFrame->setContentsMargins(0, 0, 0, 0);
    inFrame->addWidget(m_cap, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_frame, 0, Qt::AlignTop);
    m_text->setWrap(DivuText::Wrap::wrap);
    row->addWidget(m_text, 1);
}

QString Tip::keys() const { return m_cap->label(); }

void Tip::setKeys(const QString& keys) { m_cap->setLabel(keys); }

int Tip::capWidth() const { return std::max(52, m_cap->sizeHint().width()); }

void Tip::setCapColumn(int width) { m_frame->setFixedWidth(std::max(width, capWidth())); }

QString Tip::text() const { return m_text->text(); }

AppMark::AppMark(int size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Pemzo"));
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void AppMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal unit = width() / 64.0;
    p.scale(unit, unit);
    const QColor amber = DivuPalette::amber().resolve(this);

    // The tile.
    const QRectF tile(0.5, 0.5, 63, 63);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, white(0.13));
    fill.setColorAt(1, white(0.03));
    p.fillPath(DivuShapes::rounded(tile, 15), fill);
    p.setPen(QPen(white(0.12), 1 / unit));
    p.setBrush(Qt::NoBrush);
    p.drawPath(DivuShapes::rounded(tile, 15));

    // The key cap.
    const QRectF cap(15, 12, 34, 32);
    p.fillPath(DivuShapes::rounded(cap, 6), white(0.09));
    p.setPen(QPen(DivuPalette::withOpacity(amber, 0.9), 1.4));
    p.drawPath(DivuShapes::rounded(cap, 6));

    // The monogram: a P whose bowl opens into a stem.
    QPainterPath monogram;
    monogram.moveTo(27, 37);
    monogram.lineTo(27, 19);
    monogram.lineTo(33, 19);
    monogram.arcTo(QRectF(28, 19, 10, 10), 90, -180);
    monogram.lineTo(27, 29);
    p.setPen(QPen(white(0.93), 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(monogram);

    // Two arcs under the cap, from 20° to 160° below the centre.
    const auto arc = [&p](qreal radius, const QColor& colour, qreal width) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(32 - radius, 47 - radius, 2 * radius, 2 * radius), -20 * 16, -140 * 16);
    };
    arc(6, DivuPalette::withOpacity(amber, 0.9), 1.6);
    arc(10, DivuPalette::withOpacity(amber, 0.5), 1.2);
}

} // namespace pemzo
