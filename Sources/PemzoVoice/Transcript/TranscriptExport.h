#pragma once

#include "PemzoVoice/Transcript/TranscriptParagraph.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace pemzo {

// The documents a user saves of a transcript: Markdown and plain text from
// paragraphs (maybe polished), subtitles always from the recogniser's own
// timed segments, and the combined Markdown document of a batch. Pure
// functions; any thread. Line breaks are single line feeds.
namespace TranscriptExport {

// The export menu's formats, in its order.
class Format {
public:
    enum Case { markdown, text, srt, vtt };

    constexpr Format(Case value) : m_value(value) {}
    constexpr operator Case() const { return m_value; }

    static QList<Format> allCases() { return {markdown, text, srt, vtt}; }
    // None for any other value.
    static std::optional<Format> fromRawValue(const QString& raw);

    // Also the id, and what the settings store.
    QString rawValue() const;
    QString fileExtension() const;
    // "Plain text"
    QString name() const;
    // "Plain text (.txt)"
    QString menuLabel() const;
    bool isSubtitles() const { return m_value == srt || m_value == vtt; }

private:
    Case m_value;
};

inline size_t qHash(Format format, size_t seed = 0) { return ::qHash(int(format), seed); }

// The header facts of one transcript.
struct Details {
    // The source file's name with its extension.
    QString name;
    // Seconds of audio.
    double duration = 0;
    // When the recording was made, when known.
    std::optional<QDateTime> date;

    bool operator==(const Details& other) const = default;
};

// One transcribed file of a combined document.
struct Entry {
    Details details;
    QList<TranscriptParagraph> paragraphs;

    bool operator==(const Entry& other) const = default;
};

// A file that wasn't transcribed: its name and the reason.
using Failure = std::pair<QString, QString>;

using Day = std::function<QString(const QDateTime&)>;

// The date in the user's locale's medium style, without a time ("Dec 17, 2026").
QString day(const QDateTime& date);

QString markdown(const QList<TranscriptParagraph>& paragraphs, const Details& details, bool timestamps,
                 const Day& day = TranscriptExport::day);
QString text(const QList<TranscriptParagraph>& paragraphs, bool timestamps);
// WebVTT for vtt, else SRT, of the result's segments cleaned one by one.
QString subtitles(Format format, const OfflineTranscriber::Result& result, bool cleanUp);
QString combined(const QString& title, const QList<Entry>& entries, const QList<Failure>& failed, bool timestamps,
                 const std::optional<QString>& model, const QDateTime& date, const Day& day = TranscriptExport::day);

// The pieces, for tests.

// The duration's clock, then " · " and the date when there is one.
QString detailLine(const Details& details, const Day& day);
QString markdownBody(const QList<TranscriptParagraph>& paragraphs, bool timestamps);
// A backslash where a line would begin a heading, quote, list or rule.
QString escapeBlock(const QString& line);

} // namespace TranscriptExport

} // namespace pemzo
