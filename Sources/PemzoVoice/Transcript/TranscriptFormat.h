#pragma once

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

// A recogniser's result as text: plain, with a time before each segment, or
// as SRT or WebVTT subtitles; and the two time formats the rest of the
// program shows. Line breaks are single line feeds.
class TranscriptFormat {
public:
    enum Case { text, timestamps, srt, vtt };

    // The longest subtitle line, in characters.
    static constexpr int cueCharacters = 84;

    constexpr TranscriptFormat(Case value) : m_value(value) {}
    constexpr operator Case() const { return m_value; }

    static QList<TranscriptFormat> allCases() { return {text, timestamps, srt, vtt}; }
    static std::optional<TranscriptFormat> fromRawValue(const QString& raw);

    // Also the id.
    QString rawValue() const;
    QString label() const;
    QString fileExtension() const;

    // In SRT and WebVTT each cue's text is one line: line breaks and tabs in
    // a segment are spaces there, and "-->" is written "->", so no text reads
    // as the start or the end of a cue.
    QString render(const OfflineTranscriber::Result& result) const;

    // "07:05" under an hour, "1:02:09" from one; whole seconds, never negative.
    static QString clock(double seconds);
    // "00:00:01,001" (SRT, `comma`) or "00:00:01.001" (WebVTT).
    static QString stamp(double seconds, bool comma);
    // Segments split into lines of at most maxChars characters (a longer word
    // stays whole), each segment's time shared among its lines by length.
    static QList<OfflineTranscriber::Segment> cues(const QList<OfflineTranscriber::Segment>& segments, int maxChars);

private:
    Case m_value;
};

inline size_t qHash(TranscriptFormat format, size_t seed = 0) { return ::qHash(int(format), seed); }

} // namespace pemzo
