#pragma once

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QPointer>

namespace pemzo {

class BatchFooter;
class BatchHeader;
class BatchOutputPanel;
class BatchQueueView;
class DropHighlight;
class FileDropTarget;
class Scheduler;

// The batch window's content: the header, the queue beside the output
// panel, and the footer, all showing one batch. Files dropped on it go to
// the batch; a finished batch is emptied first.
class BatchView final : public DivuBackground {
    Q_OBJECT
public:
    static constexpr QSize minimum{700, 460};

    // Both must outlive the view.
    BatchView(TranscriptionBatch& batch, Scheduler& scheduler, QWidget* parent = nullptr);
    ~BatchView() override;

    TranscriptionBatch& batch() const { return m_batch; }
    BatchHeader* header() const { return m_header; }
    BatchQueueView* queue() const { return m_queue; }
    BatchOutputPanel* panel() const { return m_panel; }
    BatchFooter* footer() const { return m_footer; }
    DropHighlight* highlight() const;
    bool isDropping() const;

private:
    void dropped(const QList<QUrl>& urls);
    void watchItems();
    void sync();

    TranscriptionBatch& m_batch;
    BatchHeader* m_header;
    BatchQueueView* m_queue;
    BatchOutputPanel* m_panel;
    BatchFooter* m_footer;
    FileDropTarget* m_drops;
    // Holds the connections to the current items.
    QPointer<QObject> m_itemWatch;
};

} // namespace pemzo
