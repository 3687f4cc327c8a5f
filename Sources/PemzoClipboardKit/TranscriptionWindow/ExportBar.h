#pragma once

#include "PemzoVoice/Transcript/TranscriptExport.h"
#include "PemzoVoice/Transcript/TranscriptParagraph.h"

#include <QList>
#include <QString>
#include <QWidget>

class QMenu;

namespace pemzo {

class DivuButton;
class DivuText;
class NoteLabelStyle;
class TranscriptionJob;

// The foot of a finished transcript: its size, or the note of the last copy
// or save, then the export menu and the copy button. Ctrl+S saves again in
// the last format; Ctrl+Shift+C copies the version shown.
class ExportBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 52;
    static inline const QString copyTitle = QStringLiteral("Copy");
    static inline const QString copyHelp = QStringLiteral("Copy the transcript (Ctrl+Shift+C)");
    static inline const QString exportTitle = QStringLiteral("Export");

    // The job must outlive the bar.
    explicit ExportBar(TranscriptionJob& job, QWidget* parent = nullptr);

    // "1,234 words · 1 paragraph", in the user's locale.
    static QString size(const QList<TranscriptParagraph>& paragraphs);
    // The export menu's help, naming the format Ctrl+S saves in.
    static QString menuHelp(TranscriptExport::Format last);
    // "Subtitles (.srt)…"
    static QString itemTitle(TranscriptExport::Format format);

    DivuText* sizeText() const { return m_size; }
    NoteLabelStyle* note() const { return m_note; }
    DivuButton* exportButton() const { return m_export; }
    QMenu* exportMenu() const { return m_menu; }
    DivuButton* copyButton() const { return m_copy; }

private:
    void sync();

    TranscriptionJob& m_job;
    DivuText* m_size;
    NoteLabelStyle* m_note = nullptr;
    DivuButton* m_export;
    QMenu* m_menu;
    DivuButton* m_copy;
};

} // namespace pemzo
