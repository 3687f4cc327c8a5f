/*
 * Ties five buttons to a batch and shows the ones that fit its stage. A click calls the batch, and
 * the batch's signals lead back to sync(), where visibility, the start label and the enabled
 * states are set; the click handlers leave the buttons alone. The keyboard actions go through the
 * same buttons, so they obey the same conditions.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchFooter.h"

#include "PemzoClipboardKit/Design/DivuButton.h"

#include <QHBoxLayout>

namespace pemzo {

BatchFooter::BatchFooter(TranscriptionBatch& batch, QWidget* parent)
    : QWidget(parent)
    , m_batch(batch)
    , m_add(new DivuButton(addTitle, DivuButton::Kind::secondary, false, this))
    , m_more(new DivuButton(moreTitle, DivuButton::Kind::secondary, false, this))
    , m_start(new DivuButton(startLabel(0), DivuButton::Kind::primary, false, this))
    , m_cancel(new DivuButton(cancelTitle, DivuButton::Kind::destructive, false, this))
    , m_show(new DivuButton(showTitle, DivuButton::Kind::primary, false, this))
{
    setFixedHeight(footerHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);
    m_add->setSymbol(QStringLiteral("plus"));
    m_add->onClick = [this] { m_batch.onChooseMore(); };
    // The reset has to come first, since it empties the batch and would take newly chosen files
    // with it.
    m_more->onClick = [this] {
        m_batch.reset();
        m_batch.onChooseMore();
    };
    m_start->onClick = [this] { m_batch.start(); };
    m_cancel->onClick = [this] { m_batch.cancel(); };
    m_show->setToolTip(showTitle);
    m_show->onClick = [this] { m_batch.showInFinder(); };
    row->addWidget(m_add, 0, Qt::AlignVCenter);
    row->addWidget(m_more, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addStretch(1);
    // Hidden widgets take no room in the layout, so these three share the right end, one for each
    // stage.
    for (DivuButton* button : {m_start, m_cancel, m_show})
        row->addWidget(button, 0, Qt::AlignVCenter);

    // One loop works because these signals have the same signature; one with arguments would need
    // a connect of its own.
    for (auto changed : {&TranscriptionBatch::stageChanged, &TranscriptionBatch::itemsChanged,
                         &TranscriptionBatch::optionsChanged, &TranscriptionBatch::savedChanged})
        connect(&batch, changed, this, &BatchFooter::sync);
    // No signal announces the state the batch is already in.
    sync();
}

QString BatchFooter::startLabel(qsizetype waiting)
{
    if (waiting == 0)
        return QStringLiteral("Transcribe");
    if (waiting == 1)
        return QStringLiteral("Transcribe 1 File");
    return QStringLiteral("Transcribe %1 Files").arg(waiting);
}

void BatchFooter::sync()
{
    const Stage stage = m_batch.stage();
    m_add->setVisible(stage != Stage::finished);
    m_more->setVisible(stage == Stage::finished);
    m_start->setVisible(stage == Stage::ready);
    m_start->setText(startLabel(m_batch.waiting().size()));
    // canStart() also asks for an output format, so the button can read "Transcribe 3 Files" and
    // still be disabled.
    m_start->setEnabled(m_batch.canStart());
    m_cancel->setVisible(stage == Stage::running);
    m_show->setVisible(stage == Stage::finished);
    m_show->setEnabled(!m_batch.saved().isEmpty());
}

void BatchFooter::defaultAction()
{
    // isVisibleTo() asks about the button within the footer, so the answer doesn't depend on the
    // window being on screen.
    if (m_start->isVisibleTo(this) && m_start->isEnabled())
        m_start->click();
    else if (m_show->isVisibleTo(this) && m_show->isEnabled())
        m_show->click();
}

void BatchFooter::cancelAction()
{
    if (m_cancel->isVisibleTo(this))
        m_cancel->click();
}

} // namespace pemzo
