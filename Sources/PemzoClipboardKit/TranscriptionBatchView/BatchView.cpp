/*
 * Lays out the batch window and connects it to one batch. Signals from the batch and its items end
 * in sync(), which refreshes the header and footer; the queue and the panel receive the batch at
 * construction and aren't refreshed from here. When the list of items changes, watchItems() renews
 * the per-item connections first. Dropped links take the opposite path, from the drop target
 * through dropped() into the batch.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchView.h"

#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchFooter.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchHeader.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchOutputPanel.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchQueueView.h"
#include "PemzoClipboardKit/TranscriptionWindow/FileDropTarget.h"

#include <QHBoxLayout>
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
    , m_drops(new FileDropTarget(this, {}, [this](const QList<QUrl>& urls) { dropped(urls); }))
{
    setMinimumSize(minimum);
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

    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut for the
    // default action.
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
    // Items already in the batch raise no itemsChanged for this view, so they are connected here.
    watchItems();
}

BatchView::~BatchView() = default;

void BatchView::watchItems()
{
    // The watch object is the context of every item connection, so deleting it drops them all at
    // once. Otherwise an item that stays in the list would call sync() once more after each list
    // change. On the first call the pointer is null and delete does nothing.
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

bool BatchView::isDropping() const { return m_drops->isDropping(); }

DropHighlight* BatchView::highlight() const { return m_drops->highlight(); }

void BatchView::dropped(const QList<QUrl>& urls)
{
    // Links that aren't files load as nothing: a finished batch is still emptied.
    QList<QUrl> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files.append(url);
    // The reset comes before add(), as it would otherwise clear the new files too. Dropping a web
    // link and a local file on a finished batch empties it, then adds the file alone.
    if (m_batch.stage() == BatchQueue::Stage::finished)
        m_batch.reset();
    m_batch.add(files);
}

} // namespace pemzo
