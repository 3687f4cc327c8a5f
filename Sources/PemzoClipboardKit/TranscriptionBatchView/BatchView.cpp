#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"

#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/HistoryWindow/DroppedFiles.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchFooter.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchOutputPanel.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchQueueView.h"
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QShortcut>
#include <QVBoxLayout>

namespace pemzo {

BatchView::BatchView(TranscriptionBatch& batch, Scheduler& scheduler, QWidget* parent)
    : DivuBackground(Material::windowBackground, parent)
    , m_batch(batch)
    , m_header(new BatchHeader(batch, scheduler, this))
    , m_queue(new BatchQueueView(batch, this))
    , m_panel(new BatchOutputPanel(batch, this))
    , m_footer(new BatchFooter(batch, this))
    , m_highlight(new DropHighlight(this))
{
    setMinimumSize(minimum);
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // 1.
    column->addWidget(m_header);
    // 2.
    column->addWidget(new DivuHairline(false, this));
    // 3.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(m_queue, 1);
    middle->addWidget(new DivuHairline(true, this));
    middle->addWidget(m_panel);
    column->addLayout(middle, 1);
    // 4.
    column->addWidget(new DivuHairline(false, this));
    // 5.
    column->addWidget(m_footer);
    m_highlight->hide();
    m_highlight->raise();

    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, m_footer, &BatchFooter::defaultAction);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, m_footer, &BatchFooter::cancelAction);

    for (auto changed : {&TranscriptionBatch::stageChanged, &TranscriptionBatch::skippedChanged,
                         &TranscriptionBatch::optionsChanged, &TranscriptionBatch::startedChanged,
                         &TranscriptionBatch::finishedAtChanged, &TranscriptionBatch::savedChanged})
        connect(&batch, changed, this, &BatchView::sync);
    connect(&batch, &TranscriptionBatch::itemsChanged, this, [this] {
        watchItems();
        sync();
    });
    watchItems();
}

BatchView::~BatchView() = default;

void BatchView::watchItems()
{
    delete m_itemWatch;
    m_itemWatch = new QObject(this);
    for (TranscriptionBatchItem* item : m_batch.items())
        for (auto changed : {&TranscriptionBatchItem::stateChanged, &TranscriptionBatchItem::durationChanged,
                             &TranscriptionBatchItem::doneChanged})
            connect(item, changed, m_itemWatch, [this] { sync(); });
}

void BatchView::sync()
{
    m_header->sync();
    m_footer->sync();
}

void BatchView::setDropping(bool dropping)
{
    m_dropping = dropping;
    m_highlight->fit();
    m_highlight->raise();
    m_highlight->setVisible(dropping);
}

void BatchView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropping(true);
}

void BatchView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void BatchView::dragLeaveEvent(QDragLeaveEvent*)
{
    setDropping(false);
}

void BatchView::dropEvent(QDropEvent* event)
{
    setDropping(false);
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QList<QUrl> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(url);
    QPointer<BatchView> self(this);
    DroppedFiles::load(files, this, [self](const QList<QUrl>& urls) {
        if (self)
            self->dropped(urls);
    });
}

void BatchView::dropped(const QList<QUrl>& urls)
{
    if (m_batch.stage() == BatchQueue::Stage::finished)
        m_batch.reset();
    m_batch.add(urls);
}

void BatchView::resizeEvent(QResizeEvent* event)
{
    DivuBackground::resizeEvent(event);
    m_highlight->fit();
}

} // namespace pemzo
