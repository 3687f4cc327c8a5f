#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

BatchHeader::BatchHeader(TranscriptionBatch& batch, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_batch(batch)
    , m_scheduler(scheduler)
    , m_tile(new DivuIconTile(symbol(batch.stage()), true, 38, this))
    , m_title(new DivuText(QString(), DivuFont::system(15, QFont::DemiBold), DivuPalette::text(), this))
    , m_subtitle(new DivuText(QString(), DivuFont::system(12), DivuPalette::muted(), this))
    , m_bar(new DivuProgressBar(0, 5, barLabel, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, topMargin, 24, 16);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title->setHeading(true);
    m_title->setElide(Qt::ElideMiddle);
    // Qt 6.4 has no tabular-figures switch; the UI fonts' digits are of one width already.
    m_subtitle->setElide(Qt::ElideMiddle);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    top->addLayout(texts, 1);
    column->addLayout(top);
    column->addWidget(m_bar);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sync();
}

BatchHeader::~BatchHeader() = default;

QString BatchHeader::title(const TranscriptionBatch& batch)
{
    if (batch.items().isEmpty() && batch.skipped().isEmpty())
        return emptyTitle;
    return BatchQueue::title(batch.sources(), batch.folders());
}

QString BatchHeader::subtitle(const TranscriptionBatch& batch)
{
    switch (batch.stage()) {
    case Stage::ready:
        return batch.items().isEmpty() ? nothingQueued : batch.readyLine();
    case Stage::running: {
        QString line = runningPrefix + batch.position();
        if (const std::optional<QString> left = batch.timeLeft())
            line += QStringLiteral(" \u00B7 ") + *left;
        return line;
    }
    case Stage::finished:
        return donePrefix + batch.summary();
    }
    return {};
}

QString BatchHeader::symbol(Stage stage)
{
    switch (stage) {
    case Stage::ready:
        return QStringLiteral("folder");
    case Stage::running:
        return QStringLiteral("waveform");
    case Stage::finished:
        return QStringLiteral("checkmark");
    }
    return {};
}

void BatchHeader::sync()
{
    m_tile->setSymbol(symbol(m_batch.stage()));
    m_title->setText(title(m_batch));
    m_subtitle->setText(subtitle(m_batch));
    m_bar->setVisible(m_batch.stage() != Stage::ready);
    m_bar->setValue(m_batch.fraction());
}

void BatchHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sync();
    if (!m_tick)
        m_tick = m_scheduler.every(tickSeconds, 0, [this] { m_subtitle->setText(subtitle(m_batch)); });
}

void BatchHeader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tick.reset();
}

} // namespace pemzo
