#include "PemzoClipboardKit/Design/DivuSettingsCard.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// The card's edge is drawn over its rows, so it lives in a child on top.
class CardOutline : public QWidget {
public:
    explicit CardOutline(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.fillPath(DivuShapes::roundedRing(r, DivuSettingsCard::cornerRadius, 1), DivuPalette::hairline().resolve(this));
    }
};

// The first widget of a container's layout that is shown.
const QWidget* firstShown(const QWidget* container)
{
    const QLayout* layout = container->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        const QWidget* w = layout->itemAt(i)->widget();
        if (w && w->isVisibleTo(container))
            return w;
    }
    return nullptr;
}

} // namespace

DivuSettingsCard::DivuSettingsCard(QWidget* parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
    , m_outline(new CardOutline(this))
{
    DivuControl::installAccessibility();
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuSettingsCard::addRow(QWidget* row)
{
    m_rows->addWidget(row);
    m_outline->raise();
}

QList<QWidget*> DivuSettingsCard::rows() const
{
    QList<QWidget*> list;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget* w = m_rows->itemAt(i)->widget())
            list << w;
    }
    return list;
}

bool DivuSettingsCard::showsSeparator(const QWidget* row)
{
    const QWidget* parent = row->parentWidget();
    const auto* card = qobject_cast<const DivuSettingsCard*>(parent);
    if (!card) {
        // The top row of a group that opens the card opens it too.
        if (parent && qobject_cast<const DivuSettingsCard*>(parent->parentWidget()) && firstShown(parent) == row)
            return showsSeparator(parent);
        return true;
    }
    for (QWidget* r : card->rows()) {
        if (r->isVisibleTo(card))
            return r != row;
    }
    return true;
}

void DivuSettingsCard::paintSeparator(QWidget* row)
{
    if (!showsSeparator(row))
        return;
    QPainter p(row);
    p.fillRect(QRect(DivuCardRow::sideInset, 0, row->width() - DivuCardRow::sideInset, 1),
               DivuPalette::hairline().resolve(row));
}

QPainterPath DivuSettingsCard::rowArea(const QWidget* row)
{
    QPainterPath area;
    area.addRect(QRectF(row->rect()));
    const auto* card = qobject_cast<const DivuSettingsCard*>(row->parentWidget());
    if (!card)
        return area;
    const QRectF cardRect = QRectF(card->rect()).translated(-QPointF(row->pos()));
    return area.intersected(DivuShapes::rounded(cardRect, cornerRadius));
}

void DivuSettingsCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
    m_outline->raise();
}

void DivuSettingsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(DivuShapes::rounded(rect(), cornerRadius), DivuPalette::surface().resolve(this));
}

DivuCardRow::DivuCardRow(QWidget* content, int vertical, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    setMinimumHeight(minimumRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (content) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(sideInset, vertical, sideInset, vertical);
        layout->addWidget(content, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void DivuCardRow::paintEvent(QPaintEvent*) { DivuSettingsCard::paintSeparator(this); }

} // namespace pemzo
