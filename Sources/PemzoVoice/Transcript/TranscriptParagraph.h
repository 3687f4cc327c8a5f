#pragma once

#include <QString>

namespace pemzo {

// One paragraph of a transcript, as the reader shows it and the documents
// write it. Paragraphs cut from one group of speech share its times.
struct TranscriptParagraph {
    // Seconds from the start of the recording.
    double start = 0;
    double end = 0;
    // One line, without line breaks.
    QString text;

    bool operator==(const TranscriptParagraph& other) const = default;
};

} // namespace pemzo
