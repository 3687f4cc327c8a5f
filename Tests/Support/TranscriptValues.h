#pragma once

// How transcript values read in a failed comparison.

#include "PemzoVoice/Transcript/TranscriptParagraph.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QList>
#include <QTest>

Q_DECLARE_METATYPE(QList<pemzo::OfflineTranscriber::Segment>)
Q_DECLARE_METATYPE(QList<pemzo::TranscriptParagraph>)

namespace pemzo {

inline char* toString(const TranscriptParagraph& paragraph)
{
    return QTest::toString(QStringLiteral("[%1–%2] %3").arg(paragraph.start).arg(paragraph.end).arg(paragraph.text));
}

namespace OfflineTranscriber {
inline char* toString(const Segment& segment)
{
    return QTest::toString(QStringLiteral("[%1–%2] %3").arg(segment.start).arg(segment.end).arg(segment.text));
}
} // namespace OfflineTranscriber

} // namespace pemzo
