#pragma once

#include <QString>
#include <QWidget>

namespace pemzo {

class DivuButton;
class DivuChip;
class DivuSegmented;
class TranscriptionJob;
class TranscriptSearch;
class TranscriptSearchField;

// Above a finished transcript: the search, the polish control (the Polish
// button, its progress while it runs, then the switch between versions) and
// the Times chip.
class ReaderToolbar final : public QWidget {
    Q_OBJECT
public:
    enum class Polish { none, button, polishing, versions };

    static inline const QString polishTitle = QStringLiteral("Polish");
    static inline const QString polishHelp = QStringLiteral("Tidy the transcript with AI, a few paragraphs at a time");
    static inline const QString polishingTitle = QStringLiteral("Polishing");
    static inline const QString versionTitle = QStringLiteral("Version");
    static inline const QString versionHelp =
        QStringLiteral("Polished: tidied by AI. As heard: what your voice model wrote.");
    static inline const QString timesTitle = QStringLiteral("Times");
    static inline const QString timesHelp = QStringLiteral("Show when each paragraph starts");

    // The job and the search must outlive the toolbar.
    ReaderToolbar(TranscriptionJob& job, TranscriptSearch& search, QWidget* parent = nullptr);

    // The control that applies to the job now.
    static Polish polishFor(const TranscriptionJob& job);
    Polish polish() const { return m_shown; }

    TranscriptSearchField* searchField() const { return m_field; }
    // The control shown now; null when none is.
    QWidget* polishControl() const { return m_control; }
    DivuChip* timesChip() const { return m_times; }

private:
    void sync();

    TranscriptionJob& m_job;
    TranscriptSearchField* m_field;
    Polish m_shown = Polish::none;
    QWidget* m_control = nullptr;
    DivuChip* m_times;
};

} // namespace pemzo
