/*
 * Builds the text of saved transcripts as Markdown, plain text or subtitles, plus one Markdown
 * document for a whole batch. Single and combined Markdown share detailLine and markdownBody, so
 * their headers and paragraphs look alike; the combined one adds a summary, separates its sections
 * with rules and lists failures last. The functions return strings and leave saving to the caller.
 * Dates go through a replaceable Day function, whose default formats with ICU and falls back to
 * Qt.
 */
#include "PemzoVoice/Transcript/TranscriptExport.h"

#include "PemzoVoice/Transcript/TranscriptFormat.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <unicode/udat.h>

#include <memory>

namespace pemzo::TranscriptExport {

namespace {

struct Row {
    const char* raw;
    const char* extension;
    const char* name;
};

// In the order of the cases.
constexpr Row rows[] = {
    {"markdown", "md", "Markdown"},
    {"text", "txt", "Plain text"},
    {"srt", "srt", "Subtitles"},
    {"vtt", "vtt", "Web subtitles"},
};

// Uses the case's number as the position in rows, so a new case needs its row at the same place;
// otherwise a wrong row, or memory past the array, would be read.
const Row& row(Format format)
{
    return rows[Format::Case(format)];
}

const QString separator = QStringLiteral(" \u00B7 ");
// The blank line before the dashes matters: in Markdown, dashes directly under a line of text turn
// that text into a heading instead of drawing a rule.
const QString rule = QStringLiteral("\n\n---\n\n");

// Lets unique_ptr release the ICU formatter on every return path. unique_ptr doesn't call it for a
// null pointer, so a failed open needs no special handling.
struct DateFormatClose {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// Paragraphs whose start repeats the one before come from one group; only
// the first carries the time.
bool leadsWithTime(const QList<TranscriptParagraph>& paragraphs, qsizetype i)
{
    // With starts 0, 0 and 12.5, the first and third paragraphs carry a time. Testing i == 0 first
    // keeps i - 1 in range.
    return i == 0 || paragraphs[i].start != paragraphs[i - 1].start;
}

// The same layout as markdown(), one heading level down and without a final line feed, because
// combined() puts the rule between sections and ends the document itself.
QString section(const Entry& entry, bool timestamps, const Day& day)
{
    return QStringLiteral("## ") + entry.details.name + QStringLiteral("\n\n*") + detailLine(entry.details, day)
        + QStringLiteral("*\n\n") + markdownBody(entry.paragraphs, timestamps);
}

} // namespace

// The match is exact, including case: "srt" is found, "SRT" isn't.
std::optional<Format> Format::fromRawValue(const QString& raw)
{
    for (const Format format : allCases()) {
        if (format.rawValue() == raw)
            return format;
    }
    return std::nullopt;
}

QString Format::rawValue() const
{
    return QLatin1String(row(*this).raw);
}

QString Format::fileExtension() const
{
    return QLatin1String(row(*this).extension);
}

QString Format::name() const
{
    return QLatin1String(row(*this).name);
}

QString Format::menuLabel() const
{
    return name() + QStringLiteral(" (.") + fileExtension() + QLatin1Char(')');
}

QString day(const QDateTime& date)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toUtf8();
    // The null zone selects ICU's default time zone, and the lengths of -1 mean the strings end at
    // their null character or are absent.
    const std::unique_ptr<UDateFormat, DateFormatClose> format(
        udat_open(UDAT_NONE, UDAT_MEDIUM, locale.constData(), nullptr, -1, nullptr, -1, &status));
    if (U_FAILURE(status))
        return QLocale().toString(date.date(), QLocale::ShortFormat);
    const UDate when = UDate(date.toMSecsSinceEpoch());
    UChar buffer[128];
    const int32_t length = udat_format(format.get(), when, buffer, int32_t(std::size(buffer)), nullptr, &status);
    // A date too long for the buffer is reported as a failure too, so the length used below stays
    // within the buffer.
    if (U_FAILURE(status))
        return QLocale().toString(date.date(), QLocale::ShortFormat);
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

QString markdown(const QList<TranscriptParagraph>& paragraphs, const Details& details, bool timestamps, const Day& day)
{
    return QStringLiteral("# ") + details.name + QStringLiteral("\n\n*") + detailLine(details, day)
        + QStringLiteral("*\n\n") + markdownBody(paragraphs, timestamps) + QLatin1Char('\n');
}

QString text(const QList<TranscriptParagraph>& paragraphs, bool timestamps)
{
    QStringList blocks;
    blocks.reserve(paragraphs.size());
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const TranscriptParagraph& paragraph = paragraphs[i];
        if (timestamps && leadsWithTime(paragraphs, i))
            blocks.append(QLatin1Char('[') + TranscriptFormat::clock(paragraph.start) + QStringLiteral("] ")
                          + paragraph.text);
        else
            blocks.append(paragraph.text);
    }
    return blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

QString subtitles(Format format, const OfflineTranscriber::Result& result, bool cleanUp)
{
    // The result is const, so a copy takes the cleaned segments while its other fields reach the
    // renderer unchanged.
    OfflineTranscriber::Result cleaned = result;
    cleaned.segments = TranscriptLayout::cleanSegments(result.segments, cleanUp);
    return TranscriptFormat(format == Format::vtt ? TranscriptFormat::vtt : TranscriptFormat::srt).render(cleaned);
}

QString combined(const QString& title, const QList<Entry>& entries, const QList<Failure>& failed, bool timestamps,
                 const std::optional<QString>& model, const QDateTime& date, const Day& day)
{
    // Only transcribed entries add to the count and the total time; failed files appear just in
    // the last section. Two entries of 60 and 30 seconds give "2 transcripts" and the clock for 90
    // seconds.
    double seconds = 0;
    for (const Entry& entry : entries)
        seconds += entry.details.duration;
    QStringList summary{QString::number(entries.size()) + QStringLiteral(" transcript")
                            + (entries.size() == 1 ? QString() : QStringLiteral("s")),
                        TranscriptFormat::clock(seconds) + QStringLiteral(" of audio")};
    if (model && !model->isEmpty())
        summary.append(*model);
    summary.append(day(date));

    QStringList sections;
    sections.reserve(entries.size() + 1);
    for (const Entry& entry : entries)
        sections.append(section(entry, timestamps, day));
    if (!failed.isEmpty()) {
        QStringList lines;
        for (const Failure& failure : failed)
            lines.append(QStringLiteral("- ") + failure.first + QStringLiteral(": ") + failure.second);
        sections.append(QStringLiteral("## Not transcribed\n\n") + lines.join(QLatin1Char('\n')));
    }
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + summary.join(separator) + QStringLiteral("\n\n")
        + sections.join(rule) + QLatin1Char('\n');
}

QString detailLine(const Details& details, const Day& day)
{
    QString line = TranscriptFormat::clock(details.duration);
    if (details.date)
        line += separator + day(*details.date);
    return line;
}

QString markdownBody(const QList<TranscriptParagraph>& paragraphs, bool timestamps)
{
    QStringList blocks;
    blocks.reserve(paragraphs.size());
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const TranscriptParagraph& paragraph = paragraphs[i];
        // A paragraph with a time begins with "**", so its own text no longer starts the line and
        // needs no escape. Without one, a text such as "# 1 priority" would become a heading.
        if (timestamps && leadsWithTime(paragraphs, i))
            blocks.append(QStringLiteral("**") + TranscriptFormat::clock(paragraph.start) + QStringLiteral("** ")
                          + paragraph.text);
        else
            blocks.append(escapeBlock(paragraph.text));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// Changes at most one place, at the start of the text: "# one" becomes "\# one". The list markers
// include their space, so "-5 degrees" is left alone.
QString escapeBlock(const QString& line)
{
    static const QStringList structural{QStringLiteral("#"),  QStringLiteral(">"),   QStringLiteral("- "),
                                        QStringLiteral("+ "), QStringLiteral("* "),  QStringLiteral("---"),
                                        QStringLiteral("===")};
    for (const QString& start : structural) {
        if (line.startsWith(start))
            return QLatin1Char('\\') + line;
    }
    // Markdown escapes punctuation but not digits, so the backslash goes after the number: "1.
    // Milk" becomes "1\. Milk". The lookahead keeps the dot and space out of the match, so
    // capturedEnd() is the end of the digits. "3.5 million" has no space after the dot and is
    // unchanged.
    static const QRegularExpression numbered(QStringLiteral("^[0-9]+(?=[.)] )"));
    const QRegularExpressionMatch match = numbered.match(line);
    if (match.hasMatch())
        return line.left(match.capturedEnd()) + QLatin1Char('\\') + line.mid(match.capturedEnd());
    return line;
}

} // namespace pemzo::TranscriptExport
