#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QWidget>

class QVBoxLayout;

namespace pemzo {

class BatchRow;
class BatchScrollArea;
class DivuButton;
class DivuEmptyState;
class DivuSettingsCard;
class DivuText;

// The line that opens and closes the list of skipped files: a chevron that
// turns down while open, the count, and why they were passed over.
class BatchSkippedToggle final : public DivuControl {
    Q_OBJECT
    Q_PROPERTY(qreal turn READ turn WRITE setTurn)
public:
    static inline const QString prefix = QStringLiteral("Skipped \u00B7 ");

    explicit BatchSkippedToggle(QWidget* parent = nullptr);

    // "Skipped · 3"
    static QString text(qsizetype count);
    void setCount(qsizetype count);
    qsizetype count() const { return m_count; }
    // 0 pointing right … 1 pointing down.
    qreal turn() const { return m_turn; }
    void setTurn(qreal turn);
    // Turns to open (or closed) with the quick spring.
    void turnTo(bool open);

    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled();

protected:
    void activate() override { Q_EMIT toggled(); }
    void paintEvent(QPaintEvent* event) override;

private:
    qsizetype m_count = 0;
    qreal m_turn = 0;
};

// The middle of the batch window: an invitation to drop files while the
// batch is empty, else the batch's note, the queued files and the skipped ones.
class BatchQueueView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString emptySymbol = QStringLiteral("tray.and.arrow.down");
    static inline const QString emptyTitle = QStringLiteral("Drop audio or video here");
    static inline const QString emptyMessage =
        QStringLiteral("A folder, or several files. They're transcribed one after another on this computer.");
    static inline const QString chooseTitle = QStringLiteral("Choose Files\u2026");
    static inline const QString queueLabel = QStringLiteral("Queue");

    // The batch must outlive the view.
    explicit BatchQueueView(TranscriptionBatch& batch, QWidget* parent = nullptr);

    bool showsSkipped() const { return m_showSkipped; }
    void toggleSkipped();

    DivuEmptyState* emptyState() const { return m_empty; }
    DivuButton* chooseButton() const { return m_choose; }
    BatchScrollArea* scroll() const { return m_scroll; }
    QWidget* note() const { return m_note; }
    DivuText* noteText() const { return m_noteText; }
    QWidget* queueBlock() const { return m_queueBlock; }
    DivuSettingsCard* queueCard() const { return m_queueCard; }
    QWidget* skippedBlock() const { return m_skippedBlock; }
    BatchSkippedToggle* skippedToggle() const { return m_toggle; }
    DivuSettingsCard* skippedCard() const { return m_skippedCard; }
    QList<BatchRow*> rows() const;
    QList<BatchRow*> skippedRows() const;

private:
    void sync();
    void rebuildItems();
    void rebuildSkipped();
    DivuSettingsCard* cardOf(const QList<TranscriptionBatchItem*>& items, QVBoxLayout* into, DivuSettingsCard* old);

    TranscriptionBatch& m_batch;
    bool m_showSkipped = false;
    DivuEmptyState* m_empty;
    DivuButton* m_choose;
    BatchScrollArea* m_scroll;
    QWidget* m_note;
    DivuText* m_noteText;
    QWidget* m_queueBlock;
    QVBoxLayout* m_queueLayout;
    DivuSettingsCard* m_queueCard = nullptr;
    QWidget* m_skippedBlock;
    QVBoxLayout* m_skippedLayout;
    BatchSkippedToggle* m_toggle;
    DivuSettingsCard* m_skippedCard = nullptr;
};

} // namespace pemzo
