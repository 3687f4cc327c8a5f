#include "PemzoClipboardKit/MenuBar/MenuBarRow.h"

#include "PemzoClipboardKit/History/ClipTitle.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"

#include <QPainter>

namespace pemzo {

namespace {

constexpr int padding = 8;
constexpr int spacing = 9;
constexpr int minimumGap = 4;
constexpr int sendSize = 18;
constexpr int rowHeight = 40;

QFont titleFont() { return DivuFont::system(12.5); }
QFont sourceFont() { return DivuFont::system(10.5); }
QFont hintFont() { return DivuFont::system(10.5, QFont::Normal, DivuFont::Design::rounded); }

// The send button of a hovered row: a paper plane.
class SendButton final : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {sendSize, sendSize}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        DivuSymbol::paint(&painter, QStringLiteral("paperplane"), rect(), DivuPalette::amberInk().resolve(this), 11);
    }
};

} // namespace

MenuBarRow::MenuBarRow(const HistoryItem& clip, const RowIconData& icon, int number, const QString& title,
                       const QString& sourceLine, bool canSend, const QString& phoneName, QWidget* parent)
    : QAbstractButton(parent)
    , m_clip(clip)
    , m_icon(icon)
    , m_number(number)
    , m_title(title)
    , m_sourceLine(sourceLine)
{
    setText(title);
    setAccessibleName(title);
    setToolTip(tooltipFor(clip));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (canSend) {
        m_send = new SendButton(this);
        const QString label = QStringLiteral("Send to your ") + phoneName;
        m_send->setToolTip(label);
        m_send->setAccessibleName(label);
        m_send->hide();
        connect(m_send, &QAbstractButton::clicked, this, &MenuBarRow::sendClicked);
    }
}

QString MenuBarRow::tooltipFor(const HistoryItem& clip)
{
    if (const auto text = clip.text())
        return leadingCharacters(*text, tooltipLength);
    return {};
}

void MenuBarRow::setRowIcon(const RowIconData& icon)
{
    if (m_icon == icon)
        return;
    m_icon = icon;
    update();
}

QSize MenuBarRow::sizeHint() const
{
    return {320, rowHeight};
}

void MenuBarRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (m_send)
        m_send->setVisible(hovered);
    update();
}

QString MenuBarRow::shortcutHint() const
{
    return QStringLiteral("Ctrl+") + QString::number(m_number);
}

void MenuBarRow::resizeEvent(QResizeEvent*)
{
    if (!m_send)
        return;
    const int hint = QFontMetrics(hintFont()).horizontalAdvance(shortcutHint());
    m_send->setGeometry(width() - padding - hint - spacing - sendSize, (height() - sendSize) / 2, sendSize, sendSize);
}

void MenuBarRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered)
        p.fillPath(DivuShapes::rounded(rect(), 7), DivuPalette::raised().resolve(this));
    const qreal middle = height() / 2.0;
    HistoryPaint::rowIcon(&p, this, m_icon, QRectF(padding, middle - (iconSize + 2) / 2.0, iconSize + 2, iconSize + 2),
                          iconSize);

    const QString hint = shortcutHint();
    const QFontMetricsF hintMetrics(hintFont());
    const qreal hintWidth = hintMetrics.horizontalAdvance(hint);
    qreal right = width() - padding - hintWidth;
    p.setFont(hintFont());
    p.setPen(DivuPalette::faint().resolve(this));
    p.drawText(QRectF(right, 0, hintWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, hint);
    right -= spacing;
    if (m_send && m_send->isVisible())
        right -= sendSize + spacing;
    right -= minimumGap + spacing;

    const qreal left = padding + iconSize + 2 + spacing;
    const int available = int(std::max<qreal>(0, right - left));
    p.setFont(titleFont());
    p.setPen(DivuPalette::text().resolve(this));
    p.drawText(QRectF(left, 5, available, 17), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(titleFont()).elidedText(m_title, Qt::ElideRight, available));
    p.setFont(sourceFont());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(QRectF(left, 22, available, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(sourceFont()).elidedText(m_sourceLine, Qt::ElideRight, available));
}

void MenuBarRow::enterEvent(QEnterEvent* event)
{
    Q_EMIT entered(m_clip->id);
    QAbstractButton::enterEvent(event);
}

void MenuBarRow::leaveEvent(QEvent* event)
{
    Q_EMIT left(m_clip->id);
    QAbstractButton::leaveEvent(event);
}

} // namespace pemzo
