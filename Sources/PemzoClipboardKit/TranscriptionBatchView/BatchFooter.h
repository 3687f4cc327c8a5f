#pragma once

#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QWidget>

namespace pemzo {

class DivuButton;

// The bottom of the batch window: adding files on the left, and on the
// right the one action of the stage (start, cancel, show the results).
class BatchFooter final : public QWidget {
    Q_OBJECT
public:
    using Stage = BatchQueue::Stage;

    static inline const QString addTitle = QStringLiteral("Add Files\u2026");
    static inline const QString moreTitle = QStringLiteral("Transcribe More\u2026");
    static inline const QString cancelTitle = QStringLiteral("Cancel All");
    static inline const QString showTitle = QStringLiteral("Show in Files");
    static constexpr int footerHeight = 52;

    // The batch must outlive the footer.
    explicit BatchFooter(TranscriptionBatch& batch, QWidget* parent = nullptr);

    // "Transcribe", "Transcribe 1 File", "Transcribe 12 Files".
    static QString startLabel(qsizetype waiting);

    DivuButton* addButton() const { return m_add; }
    DivuButton* moreButton() const { return m_more; }
    DivuButton* startButton() const { return m_start; }
    DivuButton* cancelButton() const { return m_cancel; }
    DivuButton* showButton() const { return m_show; }
    // Return: start, or show the results, when that button can be pressed.
    void defaultAction();
    // Escape: cancel while running.
    void cancelAction();
    void sync();

private:
    TranscriptionBatch& m_batch;
    DivuButton* m_add;
    DivuButton* m_more;
    DivuButton* m_start;
    DivuButton* m_cancel;
    DivuButton* m_show;
};

} // namespace pemzo
