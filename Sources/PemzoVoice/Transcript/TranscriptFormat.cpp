/*
 * Writes a recogniser's result as text and formats the times in it. render chooses by the case:
 * plain text takes the result's own text, and the other three forms work from its segments. SRT
 * and WebVTT share one path: each segment's text is made a single line, cues splits it and shares
 * out its time, and stamp writes the timings. The names of a format come from one table, indexed
 * by the enum's number.
 */
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include "PemzoVoice/TextRules/Characters.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace pemzo {

namespace {

using Segment = OfflineTranscriber::Segment;

struct Row {
    const char* raw;
    const char* label;
    const char* extension;
};

// In the order of the cases.
constexpr Row rows[] = {
    {"text", "Text", "txt"},
    {"timestamps", "With times", "txt"},
    {"srt", "SRT subtitles", "srt"},
    {"vtt", "WebVTT subtitles", "vtt"},
};

// A new case needs its row at the same position in the table: srt has the number 2 and so finds
// the third row.
const Row& row(TranscriptFormat format)
{
    return rows[TranscriptFormat::Case(format)];
}

// A cue's text is one line: a line break in it could make a blank line,
// which ends the cue, or a number and a timing line, which start another;
// tabs go with the breaks, so no part of it reads as blank. "-->" marks a
// timing and may not stand in WebVTT cue text: it is written "->". The
// words stay as they were.
QString cueText(QString text)
{
    // The pattern takes the whole run of hyphens. Were just "-->" replaced, "--->" would become
    // "-->" again.
    static const QRegularExpression arrow(QStringLiteral("-{2,}>"));
    for (QChar& c : text) {
        if (c == u'\t' || Characters::isNewline(c))
            c = u' ';
    }
    return text.replace(arrow, QStringLiteral("->"));
}

// `numbered` means SRT: it adds the count before each cue and also picks the comma in the stamps.
QString subtitles(QList<Segment> segments, bool numbered)
{
    // Done before the split, because cues breaks at spaces alone: a line break turned into a space
    // becomes a place to split.
    for (Segment& segment : segments)
        segment.text = cueText(segment.text);
    const QList<Segment> lines = TranscriptFormat::cues(segments, TranscriptFormat::cueCharacters);
    QStringList cues;
    cues.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Segment& cue = lines[i];
        QString block = numbered ? QString::number(i + 1) + QLatin1Char('\n') : QString();
        block += TranscriptFormat::stamp(cue.start, numbered) + QStringLiteral(" --> ")
            + TranscriptFormat::stamp(cue.end, numbered) + QLatin1Char('\n') + cue.text + QLatin1Char('\n');
        cues.append(block);
    }
    // Each block ends with a line feed, so the one added between two blocks makes the blank line
    // that separates cues.
    return cues.join(QLatin1Char('\n'));
}

} // namespace

std::optional<TranscriptFormat> TranscriptFormat::fromRawValue(const QString& raw)
{
    for (const TranscriptFormat format : allCases()) {
        if (format.rawValue() == raw)
            return format;
    }
    return std::nullopt;
}

QString TranscriptFormat::rawValue() const
{
    return QLatin1String(row(*this).raw);
}

QString TranscriptFormat::label() const
{
    return QLatin1String(row(*this).label);
}

QString TranscriptFormat::fileExtension() const
{
    return QLatin1String(row(*this).extension);
}

QString TranscriptFormat::render(const OfflineTranscriber::Result& result) const
{
    switch (m_value) {
    case timestamps: {
        QStringList lines;
        lines.reserve(result.segments.size());
        for (const Segment& segment : result.segments)
            lines.append(QLatin1Char('[') + clock(segment.start) + QStringLiteral("] ") + segment.text);
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    case srt:
        return subtitles(result.segments, true);
    case vtt:
        return QStringLiteral("WEBVTT\n\n") + subtitles(result.segments, false);
    case text:
        break;
    }
    return result.text + QLatin1Char('\n');
}

QString TranscriptFormat::clock(double seconds)
{
    // The fraction is cut, not rounded: 59.9 gives "00:59", and 3729.5 gives "1:02:09".
    const qint64 whole = qint64(std::trunc(std::max(0.0, seconds)));
    if (whole < 3600)
        return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

QString TranscriptFormat::stamp(double seconds, bool comma)
{
    // Rounded once, before the split into fields, so a carry reaches them all: 59.9996 becomes
    // 60000 ms and "00:01:00.000", not 60 seconds.
    const qint64 ms = std::llround(std::max(0.0, seconds) * 1000);
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 - hours * 60;
    const qint64 secs = ms / 1000 - (ms / 60'000) * 60;
    return QString::asprintf("%02lld:%02lld:%02lld%c%03lld", hours, minutes, secs, comma ? ',' : '.', ms % 1000);
}

QList<Segment> TranscriptFormat::cues(const QList<Segment>& segments, int maxChars)
{
    QList<Segment> cues;
    for (const Segment& segment : segments) {
        QStringList lines;
        QString line;
        qsizetype length = 0;
        QList<qsizetype> lengths;
        for (const QString& word : segment.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype wordLength = Characters::count(word);
            // The first word of a line is taken whatever its length. After it the space counts
            // too: with a limit of 84, a line of 80 takes a word of 3, while a word of 4 would
            // make 85 and starts the next line.
            if (line.isEmpty()) {
                line = word;
                length = wordLength;
            } else if (length + 1 + wordLength > maxChars) {
                lines.append(line);
                lengths.append(length);
                line = word;
                length = wordLength;
            } else {
                line += QLatin1Char(' ') + word;
                length += 1 + wordLength;
            }
        }
        if (!line.isEmpty()) {
            lines.append(line);
            lengths.append(length);
        }
        // A segment without words gives no cue.
        if (lines.isEmpty())
            continue;
        qsizetype total = 0;
        for (const qsizetype each : lengths)
            total += each;
        const double duration = segment.end - segment.start;
        double at = segment.start;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const bool last = i + 1 == lines.size();
            // From 10 s to 16 s, lines of 80 and 40 characters get 10 to 14 and 14 to 16. The last
            // one takes the segment's own end, so rounding can't shift it.
            const double end = last ? segment.end : at + duration * double(lengths[i]) / double(total);
            cues.append({at, end, lines[i]});
            at = end;
        }
    }
    return cues;
}

} // namespace pemzo
