#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace pemzo {

class DivuIconTile;
class DivuText;

// The top of a reader window: the file's tile, its name, and a line of
// facts (its length, the voice model, how fast it went).
class TranscriptHeader final : public QWidget {
    Q_OBJECT
public:
    static inline const QString unknownSize = QStringLiteral("Audio or video");

    // The job must outlive the header.
    explicit TranscriptHeader(TranscriptionJob& job, QWidget* parent = nullptr);

    // The facts joined by middle dots; the file's size, or "Audio or video",
    // while none is known.
    static QString details(double duration, const QString& modelLabel, const std::optional<QString>& speed,
                           qint64 fileBytes);

    DivuIconTile* tile() const { return m_tile; }
    DivuText* nameText() const { return m_name; }
    DivuText* detailsText() const { return m_details; }

private:
    void sync();

    TranscriptionJob& m_job;
    DivuIconTile* m_tile;
    DivuText* m_name;
    DivuText* m_details;
};

} // namespace pemzo
