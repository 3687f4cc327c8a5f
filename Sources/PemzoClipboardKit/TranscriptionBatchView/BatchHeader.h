#pragma once

#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QWidget>

#include <memory>

namespace pemzo {

class DivuIconTile;
class DivuProgressBar;
class DivuText;
class ScheduledWork;
class Scheduler;

// The top of the batch window: what the batch is and how far it has got.
// While shown it refreshes every 5 seconds, so the time left moves on
// when the batch reports nothing.
class BatchHeader final : public QWidget {
    Q_OBJECT
public:
    using Stage = BatchQueue::Stage;

    static inline const QString emptyTitle = QStringLiteral("Transcribe files");
    static inline const QString nothingQueued = QStringLiteral("Nothing queued yet");
    static inline const QString runningPrefix = QStringLiteral("Transcribing file ");
    static inline const QString donePrefix = QStringLiteral("Done \u00B7 ");
    static inline const QString barLabel = QStringLiteral("Batch progress");
    static constexpr double tickSeconds = 5;
    // The window manager's title bar stays, so no room is kept for window buttons.
    static constexpr int topMargin = 16;

    // Both must outlive the header.
    BatchHeader(TranscriptionBatch& batch, Scheduler& scheduler, QWidget* parent = nullptr);
    ~BatchHeader() override;

    static QString title(const TranscriptionBatch& batch);
    static QString subtitle(const TranscriptionBatch& batch);
    static QString symbol(Stage stage);

    DivuIconTile* tile() const { return m_tile; }
    DivuText* titleText() const { return m_title; }
    DivuText* subtitleText() const { return m_subtitle; }
    DivuProgressBar* bar() const { return m_bar; }
    bool isTicking() const { return m_tick != nullptr; }
    void sync();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TranscriptionBatch& m_batch;
    Scheduler& m_scheduler;
    std::unique_ptr<ScheduledWork> m_tick;
    DivuIconTile* m_tile;
    DivuText* m_title;
    DivuText* m_subtitle;
    DivuProgressBar* m_bar;
};

} // namespace pemzo
