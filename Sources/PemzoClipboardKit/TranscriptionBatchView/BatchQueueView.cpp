#include "PemzoClipboardKit/TranscriptionBatchView/BatchQueueView.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuSectionLabel.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchRow.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchScrollArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr qreal chevronSize = 8;
constexpr int gap = 5;

QFont countFont() { return DivuFont::system(11, QFont::DemiBold); }
QFont reasonFont() { return DivuFont::system(11); }

} // namespace

BatchSkippedToggle::BatchSkippedToggle(QWidget* parent)
    : DivuControl(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QString BatchSkippedToggle::text(qsizetype count)
{
    return prefix + QString::number(count);
}

void BatchSkippedToggle::setCount(qsizetype count)
{
    m_count = count;
    setAccessibleName(text(count) + QStringLiteral(", ") + TranscriptionBatch::notMedia);
    updateGeometry();
    update();
}

void BatchSkippedToggle::setTurn(qreal turn)
{
    m_turn = turn;
    update();
}

void BatchSkippedToggle::turnTo(bool open)
{
    DivuMotion::animate(this, "turn", open ? 1.0 : 0.0, DivuMotion::quick());
}

QSize BatchSkippedToggle::sizeHint() const
{
    const QFontMetrics count(countFont());
    const QFontMetrics reason(reasonFont());
    const int width = int(chevronSize) + 2 + gap + count.horizontalAdvance(text(m_count)) + gap
                      + reason.horizontalAdvance(TranscriptionBatch::notMedia) + 1;
    return {width, std::max(count.height(), reason.height()) + 4};
}

void BatchSkippedToggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chevron(1, (height() - chevronSize) / 2.0, chevronSize, chevronSize);
    p.save();
    p.translate(chevron.center());
    p.rotate(90 * m_turn);
    p.translate(-chevron.center());
    DivuSymbol::paint(&p, QStringLiteral("chevron.right"), chevron, DivuPalette::muted().resolve(this), chevronSize,
                      QFont::Bold);
    p.restore();
    qreal x = chevron.right() + 1 + gap;
    const QString count = text(m_count);
    p.setFont(countFont());
    p.setPen(DivuPalette::muted().resolve(this));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
    x += QFontMetrics(countFont()).horizontalAdvance(count) + gap;
    p.setFont(reasonFont());
    p.setPen(DivuPalette::faint().resolve(this));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               TranscriptionBatch::notMedia);
}

BatchQueueView::BatchQueueView(TranscriptionBatch& batch, QWidget* parent)
    : QWidget(parent)
    , m_batch(batch)
    , m_choose(new DivuButton(chooseTitle))
    , m_scroll(new BatchScrollArea(16, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_choose->onClick = [this] { m_batch.onChooseMore(); };
    m_empty = new DivuEmptyState(emptySymbol, emptyTitle, emptyMessage, m_choose, this);
    auto* emptyHolder = new QWidget(this);
    auto* centred = new QVBoxLayout(emptyHolder);
    centred->setContentsMargins(24, 0, 24, 0);
    centred->addStretch(1);
    centred->addWidget(m_empty);
    centred->addStretch(1);
    outer->addWidget(emptyHolder, 1);
    outer->addWidget(m_scroll, 1);

    QVBoxLayout* column = m_scroll->columnLayout();
    // 1.
    m_note = new QWidget;
    auto* note = new QHBoxLayout(m_note);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    note->addWidget(new DivuSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, QFont::Normal,
                                       DivuPalette::hot()),
                    0, Qt::AlignTop);
    m_noteText = new DivuText(QString(), DivuFont::system(12), DivuPalette::hot());
    m_noteText->setWrap(DivuText::Wrap::wrap);
    note->addWidget(m_noteText, 1);
    column->addWidget(m_note);

    // 2.
    m_queueBlock = new QWidget;
    m_queueLayout = new QVBoxLayout(m_queueBlock);
    m_queueLayout->setContentsMargins(0, 0, 0, 0);
    m_queueLayout->setSpacing(8);
    auto* label = new DivuSectionLabel(queueLabel);
    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(4, 0, 0, 0);
    labelRow->addWidget(label);
    m_queueLayout->addLayout(labelRow);
    column->addWidget(m_queueBlock);

    // 3.
    m_skippedBlock = new QWidget;
    m_skippedLayout = new QVBoxLayout(m_skippedBlock);
    m_skippedLayout->setContentsMargins(0, 0, 0, 0);
    m_skippedLayout->setSpacing(8);
    m_toggle = new BatchSkippedToggle;
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(4, 0, 0, 0);
    toggleRow->addWidget(m_toggle);
    toggleRow->addStretch(1);
    m_skippedLayout->addLayout(toggleRow);
    connect(m_toggle, &BatchSkippedToggle::toggled, this, &BatchQueueView::toggleSkipped);
    column->addWidget(m_skippedBlock);
    column->addStretch(1);

    connect(&batch, &TranscriptionBatch::itemsChanged, this, [this] {
        rebuildItems();
        sync();
    });
    connect(&batch, &TranscriptionBatch::skippedChanged, this, [this] {
        rebuildSkipped();
        sync();
    });
    connect(&batch, &TranscriptionBatch::noteChanged, this, &BatchQueueView::sync);
    rebuildItems();
    rebuildSkipped();
    sync();
}

void BatchQueueView::toggleSkipped()
{
    m_showSkipped = !m_showSkipped;
    m_toggle->turnTo(m_showSkipped);
    sync();
}

QList<BatchRow*> BatchQueueView::rows() const
{
    return m_queueCard ? m_queueCard->findChildren<BatchRow*>() : QList<BatchRow*>();
}

QList<BatchRow*> BatchQueueView::skippedRows() const
{
    return m_skippedCard ? m_skippedCard->findChildren<BatchRow*>() : QList<BatchRow*>();
}

DivuSettingsCard* BatchQueueView::cardOf(const QList<TranscriptionBatchItem*>& items, QVBoxLayout* into,
                                         DivuSettingsCard* old)
{
    // Lines are made afresh: the lists change only when files come or go.
    if (old) {
        into->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    auto* card = new DivuSettingsCard;
    for (TranscriptionBatchItem* item : items)
        card->addRow(new BatchRow(m_batch, *item, card));
    into->addWidget(card);
    return card;
}

void BatchQueueView::rebuildItems()
{
    m_queueCard = cardOf(m_batch.items(), m_queueLayout, m_queueCard);
}

void BatchQueueView::rebuildSkipped()
{
    m_skippedCard = cardOf(m_batch.skipped(), m_skippedLayout, m_skippedCard);
}

void BatchQueueView::sync()
{
    const bool empty = m_batch.items().isEmpty() && m_batch.skipped().isEmpty();
    m_empty->parentWidget()->setVisible(empty);
    m_scroll->setVisible(!empty);
    const std::optional<QString>& note = m_batch.note();
    m_noteText->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
    m_queueBlock->setVisible(!m_batch.items().isEmpty());
    m_skippedBlock->setVisible(!m_batch.skipped().isEmpty());
    m_toggle->setCount(m_batch.skipped().size());
    m_skippedCard->setVisible(m_showSkipped);
}

} // namespace pemzo
