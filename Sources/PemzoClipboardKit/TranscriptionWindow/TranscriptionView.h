#pragma once

#include "PemzoClipboardKit/Design/DivuBackground.h"

#include <QString>

namespace pemzo {

class Clock;
class DropHighlight;
class FileDropTarget;
class ExportBar;
class ReaderText;
class ReaderToolbar;
class Scheduler;
class StatePanel;
class TranscribingPanel;
class TranscriptHeader;
class TranscriptionJob;
class TranscriptSearch;

// The whole of a reader window: the file's header and, by the job's phase,
// the progress of its transcription, why there is no transcript, or the
// transcript with its search, reader and export bar. Files dropped on it go
// to the job's onDrop. Main thread only.
class TranscriptionView final : public DivuBackground {
    Q_OBJECT
public:
    enum class Content { transcribing, reader, noSpeech, cancelled, failed };

    static inline const QString noSpeechTitle = QStringLiteral("No speech found");
    static inline const QString noSpeechMessage = QStringLiteral("Nothing in this file sounded like speech.");
    static inline const QString cancelledTitle = QStringLiteral("Cancelled");
    static inline const QString cancelledMessage = QStringLiteral("Nothing was saved.");
    static inline const QString startAgainTitle = QStringLiteral("Start Again");
    static inline const QString failedTitle = QStringLiteral("Couldn't transcribe this file");
    static inline const QString tryAgainTitle = QStringLiteral("Try Again");
    static constexpr QSize minimum{560, 420};

    // The job must outlive the view. The clock and scheduler time the
    // progress line and the reader's time pill.
    TranscriptionView(TranscriptionJob& job, const QString& query, Clock& clock, Scheduler& scheduler,
                      QWidget* parent = nullptr);
    ~TranscriptionView() override;

    TranscriptionJob& job() const { return m_job; }
    TranscriptSearch& search() const { return *m_search; }
    Content content() const { return m_content; }
    bool isDropping() const;

    TranscriptHeader* header() const { return m_header; }
    // Each is null unless its content shows.
    TranscribingPanel* transcribingPanel() const { return m_panel; }
    StatePanel* statePanel() const { return m_state; }
    ReaderToolbar* toolbar() const { return m_toolbar; }
    ReaderText* reader() const { return m_reader; }
    ExportBar* exportBar() const { return m_exportBar; }
    DropHighlight* dropHighlight() const;

    // What a job in this state shows.
    static Content contentFor(const TranscriptionJob& job);

protected:
private:
    void sync();
    void build(Content content);
    // The reader's text and times, the search over them, and the matches.
    void showTranscript();
    void paintMatches();

    TranscriptionJob& m_job;
    Clock& m_clock;
    Scheduler& m_scheduler;
    TranscriptSearch* m_search;
    Content m_content = Content::transcribing;
    bool m_built = false;
    QString m_failure;
    TranscriptHeader* m_header;
    QWidget* m_body = nullptr;
    TranscribingPanel* m_panel = nullptr;
    StatePanel* m_state = nullptr;
    ReaderToolbar* m_toolbar = nullptr;
    ReaderText* m_reader = nullptr;
    ExportBar* m_exportBar = nullptr;
    FileDropTarget* m_drops;
};

} // namespace pemzo
