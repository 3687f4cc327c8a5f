/*
 * Checks the texts a transcript is exported as: Markdown for one or several recordings, plain
 * text, and SRT and WebVTT subtitles. Most tests compare whole strings, with a fixed day function
 * passed in so that locale and time zone can't change them. The subtitle tests go further and
 * write each text to a file, which FFmpeg's demuxers read back as cues to compare with the
 * segments that went in. Those segments are the raw ones for TranscriptFormat and the cleaned ones
 * for TranscriptExport, as the second cleans before it writes.
 */
#include "PemzoVoice/Transcript/TranscriptExport.h"

#include "PemzoVoice/Transcript/TranscriptFormat.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"
#include "Support/TranscriptValues.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace pemzo;
using namespace pemzo::TranscriptExport;
using Paragraphs = QList<TranscriptParagraph>;

// These let the data tables carry the types in a QVariant, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Details)
Q_DECLARE_METATYPE(QList<Entry>)
Q_DECLARE_METATYPE(QList<Failure>)

namespace {

// Stands in for the locale's date format in the expected strings. Converting to UTC first keeps
// the day the same on a machine in any time zone.
QString fixedDay(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

const QDateTime recorded(QDate(2026, 12, 17), QTime(15, 30), Qt::UTC);

// Two paragraphs cut from one group share a start; the text of the first
// and the third would read as Markdown structure.
const Paragraphs sample{{0, 9, "# not a heading"}, {62, 70, "12) Apples and pears"}, {62, 70, "Then we left."}};

using Segment = OfflineTranscriber::Segment;

// One subtitle as FFmpeg reads it, with its times in seconds.
struct Cue {
    double start = 0;
    double end = 0;
    QString text;
};

// The cues FFmpeg's own demuxer for the format reads back from the text;
// none, with the reason, when it can't open it.
std::optional<QList<Cue>> readBack(const QString& text, const char* format, const QTemporaryDir& dir, QString* why)
{
    // The name depends on the format alone, so a second call for the same format and directory
    // overwrites the first file.
    const QString path = dir.filePath(QStringLiteral("cues.") + QLatin1String(format));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        *why = file.errorString();
        return std::nullopt;
    }
    // Closing flushes the text to disk before FFmpeg opens the file by its path.
    file.close();
    AVFormatContext* context = nullptr;
    // Naming the demuxer stops FFmpeg from guessing the format from the content. On failure
    // avformat_open_input frees the context itself, so the early return has nothing to release.
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), av_find_input_format(format), nullptr) < 0) {
        *why = QStringLiteral("FFmpeg doesn't open it as ") + QLatin1String(format);
        return std::nullopt;
    }
    QList<Cue> cues;
    AVPacket* packet = av_packet_alloc();
    // For these formats a packet is one cue, and the loop ends at the first read that gives none.
    while (av_read_frame(context, packet) >= 0) {
        // Packet times are ticks of the stream's time base: with a base of 1/1000, a pts of 1500
        // is 1.5 s.
        const AVRational base = context->streams[packet->stream_index]->time_base;
        const double start = double(packet->pts) * av_q2d(base);
        // The text is copied by its size before the packet is released, as packet data isn't a C
        // string to be read up to a zero.
        cues.append({start, start + double(packet->duration) * av_q2d(base),
                     QString::fromUtf8(reinterpret_cast<const char*>(packet->data), packet->size)});
        // Gives up this packet's buffer, so the same AVPacket can take the next cue.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return cues;
}

// The words a reader sees, whatever the spaces between them.
QString words(const QString& text)
{
    // Line breaks and the Unicode line and paragraph separators count as space here, so
    // "one\r\ntwo" equals "one two".
    return text.simplified();
}

} // namespace

class TestTranscriptExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void markdown_data()
    {
        QTest::addColumn<Paragraphs>("paragraphs");
        QTest::addColumn<Details>("details");
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<QString>("expected");
        // 3725 s is 3600 + 2 × 60 + 5, hence 1:02:05 in the line under the title.
        const Details dated{"interview.m4a", 3725, recorded};
        // The backslash stops "#" from making a heading and "12)" from making a list item. The
        // third paragraph has nothing to escape.
        QTest::newRow("without times: escaped") << sample << dated << false
                                                << "# interview.m4a\n\n*1:02:05 \u00B7 2026-12-17*\n\n"
                                                   "\\# not a heading\n\n12\\) Apples and pears\n\nThen we left.\n";
        // 62 s gives 01:02 once, since the third paragraph starts at 62 as well. After a bold time
        // the text no longer begins its line, so "#" and "12)" can't read as structure and stay as
        // they are.
        QTest::newRow("with times: only a new start carries one, and is written as is")
            << sample << dated << true
            << "# interview.m4a\n\n*1:02:05 \u00B7 2026-12-17*\n\n"
               "**00:00** # not a heading\n\n**01:02** 12) Apples and pears\n\nThen we left.\n";
        // Without a date the dot before it goes too. With no paragraphs the header's blank line is
        // followed by just the final line break.
        QTest::newRow("no date, no paragraphs") << Paragraphs{} << Details{"a.mp3", 5, std::nullopt} << true
                                                << "# a.mp3\n\n*00:05*\n\n\n";
    }

    void markdown()
    {
        QFETCH(Paragraphs, paragraphs);
        QFETCH(Details, details);
        QFETCH(bool, timestamps);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptExport::markdown(paragraphs, details, timestamps, fixedDay), expected);
    }

    void plainText()
    {
        // Plain text has neither a title nor escapes, and a repeated start is left out here as it
        // is in Markdown.
        QCOMPARE(TranscriptExport::text(sample, false),
                 "# not a heading\n\n12) Apples and pears\n\nThen we left.\n");
        QCOMPARE(TranscriptExport::text(sample, true),
                 "[00:00] # not a heading\n\n[01:02] 12) Apples and pears\n\nThen we left.\n");
    }

    void escapeBlock_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // "#" is escaped even with no space after it, unlike the dash, plus and star, which need
        // one.
        QTest::newRow("heading") << "#tag" << "\\#tag";
        QTest::newRow("quote") << "> so" << "\\> so";
        QTest::newRow("dash item") << "- one" << "\\- one";
        QTest::newRow("plus item") << "+ one" << "\\+ one";
        QTest::newRow("star item") << "* one" << "\\* one";
        // One backslash before a run of dashes or equals signs is enough, because the line then no
        // longer starts with the run.
        QTest::newRow("rule") << "--- and" << "\\--- and";
        QTest::newRow("underline") << "=== and" << "\\=== and";
        // The backslash goes before the full stop, not the digit: Markdown would print a backslash
        // put before a digit.
        QTest::newRow("numbered with a full stop") << "12. Apples" << "12\\. Apples";
        QTest::newRow("numbered with a bracket") << "3) Pears" << "3\\) Pears";
        // With no space after the mark this is no list item, so a decimal number stays readable.
        QTest::newRow("a number without a space after") << "3.5 litres" << "3.5 litres";
        QTest::newRow("a dash without a space") << "-5 degrees" << "-5 degrees";
        // A star followed by another star starts bold text, which has to survive.
        QTest::newRow("a bold start") << "**so**" << "**so**";
        QTest::newRow("plain") << "So we met." << "So we met.";
    }

    void escapeBlock()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptExport::escapeBlock(line), expected);
    }

    void combined_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QList<Failure>>("failed");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<QString>("expected");
        const Entry one{{"a.m4a", 65, std::nullopt}, {{0, 5, "First file."}}};
        // "# Second" comes after a time on its line, so it is expected without a backslash.
        const Entry two{{"b.mp3", 30, recorded}, {{0, 5, "# Second"}, {7, 9, "file."}}};
        // With no entries the totals are still written, as 0 transcripts and 00:00.
        QTest::newRow("none") << QList<Entry>{} << QList<Failure>{} << std::optional<QString>("Parakeet")
                              << "# Talks\n\n0 transcripts \u00B7 00:00 of audio \u00B7 Parakeet \u00B7 2027-01-02\n\n\n";
        // A missing model removes its part of the line together with the dot, and a count of one
        // takes the singular.
        QTest::newRow("one, without a model") << QList<Entry>{one} << QList<Failure>{} << std::optional<QString>()
                                              << "# Talks\n\n1 transcript \u00B7 01:05 of audio \u00B7 2027-01-02\n\n"
                                                 "## a.m4a\n\n*01:05*\n\n**00:00** First file.\n";
        // An empty label counts as no model. The audio total adds both files, 65 + 30 = 95 s or
        // 01:35. A rule stands between sections, and the failures come last as a list.
        QTest::newRow("two and failures, an empty model label")
            << QList<Entry>{one, two} << QList<Failure>{{"c.wav", "The file has no sound to transcribe."}, {"d.mov", "Cancelled"}}
            << std::optional<QString>("")
            << "# Talks\n\n2 transcripts \u00B7 01:35 of audio \u00B7 2027-01-02\n\n"
               "## a.m4a\n\n*01:05*\n\n**00:00** First file.\n\n---\n\n"
               "## b.mp3\n\n*00:30 \u00B7 2026-12-17*\n\n**00:00** # Second\n\n**00:07** file.\n\n---\n\n"
               "## Not transcribed\n\n- c.wav: The file has no sound to transcribe.\n- d.mov: Cancelled\n";
    }

    void combined()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QList<Failure>, failed);
        QFETCH(std::optional<QString>, model);
        QFETCH(QString, expected);
        // The day the page was made, which goes in the top line. An entry's own recording day goes
        // under its heading.
        const QDateTime made(QDate(2027, 1, 2), QTime(9, 0), Qt::UTC);
        QCOMPARE(TranscriptExport::combined("Talks", entries, failed, true, model, made, fixedDay), expected);
    }

    // Subtitles take the recogniser's segments, each cleaned on its own.
    void subtitles()
    {
        // "um" goes, "period" becomes a full stop, and the second segment holds only a filler, so
        // no cue is written for it. The result's own text must not turn up in either output.
        const OfflineTranscriber::Result result{"ignored", {{0, 1, "um hello there period"}, {1.5, 2, "uh"}}, 2};
        QCOMPARE(TranscriptExport::subtitles(Format::srt, result, true), "1\n00:00:00,000 --> 00:00:01,000\nHello there.\n");
        QCOMPARE(TranscriptExport::subtitles(Format::vtt, result, true),
                 "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello there.\n");
    }

    // Whatever the words of a segment, both writers' subtitles read back in
    // FFmpeg's own SRT and WebVTT demuxers as one cue per segment, in order,
    // none overlapping, with the segment's words ("-->" written "->").
    void subtitlesHoldTheirCues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a timing line") << "00:00:01,000 --> 00:00:02,000";
        // The settings after the times, "line:0", make this a complete WebVTT timing line.
        QTest::newRow("a WebVTT timing line") << "00:00:01.000 --> 00:00:09.000 line:0";
        // A blank line ends a cue in both formats, so one left inside the text would cut off
        // "after".
        QTest::newRow("a blank line") << "before\n\nafter";
        // A number above a timing line is just how SRT begins its next cue.
        QTest::newRow("a number then a timing line") << "the end\n7\n00:00:05,000 --> 00:00:06,000\nmore words";
        QTest::newRow("an arrow") << "left --> right";
        // This holds "-->" within a longer run, so replacing exactly two dashes would leave "-->"
        // behind.
        QTest::newRow("a longer arrow") << "left ---> right";
        QTest::newRow("CR LF and CR") << "one\r\ntwo\rthree\r\n\r\nfour";
        QTest::newRow("tabs") << "one\ttwo\t\t three";
        QTest::newRow("line and paragraph separators") << QString::fromUtf8("one\u2028two\u2029\u2029three");
    }

    void subtitlesHoldTheirCues()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        // The awkward text stands between two plain segments that touch it in time, so a cue that
        // splits, swallows its neighbour or runs over it shows up in the count, the words or the
        // times.
        const QList<Segment> segments{{0, 1, "we begin"}, {1, 2.5, text}, {2.5, 4, "and we end"}};
        const OfflineTranscriber::Result result{"ignored", segments, 4};
        const QList<Segment> cleaned = TranscriptLayout::cleanSegments(segments, true);
        // No segment may vanish in cleaning, or the exported files would be tested with fewer cues
        // than the rendered ones.
        QCOMPARE(cleaned.size(), segments.size());

        // One subtitle text to check: a label for failure messages, the FFmpeg demuxer to read it
        // with, the text, and the segments it should hold.
        struct Writer {
            const char* name;
            const char* format;
            QString file;
            QList<Segment> given;
        };
        // FFmpeg's name for the second format is "webvtt", while the code under test calls it vtt.
        const QList<Writer> writers{
            {"render, SRT", "srt", TranscriptFormat(TranscriptFormat::srt).render(result), segments},
            {"render, WebVTT", "webvtt", TranscriptFormat(TranscriptFormat::vtt).render(result), segments},
            {"export, SRT", "srt", TranscriptExport::subtitles(Format::srt, result, true), cleaned},
            {"export, WebVTT", "webvtt", TranscriptExport::subtitles(Format::vtt, result, true), cleaned},
        };
        for (const Writer& writer : writers) {
            QString why;
            // The reason is filled in when there are no cues, and the check below puts it in the
            // failure message.
            const std::optional<QList<Cue>> cues = readBack(writer.file, writer.format, dir, &why);
            QVERIFY2(cues, qPrintable(QLatin1String(writer.name) + QStringLiteral(": ") + why));
            const QString shown = QLatin1String(writer.name) + QStringLiteral(":\n") + writer.file;
            // The counts have to match before the loop uses one index for both lists.
            QVERIFY2(cues->size() == writer.given.size(), qPrintable(shown));
            for (qsizetype i = 0; i < cues->size(); ++i) {
                const Cue& cue = cues->at(i);
                QString expected = words(writer.given[i].text);
                // The whole run of dashes shrinks to one, so both "left --> right" and "left --->
                // right" are expected as "left -> right".
                expected.replace(QRegularExpression(QStringLiteral("-{2,}>")), QStringLiteral("->"));
                QVERIFY2(words(cue.text) == expected, qPrintable(shown + QStringLiteral("\ncue ") + words(cue.text)));
                QVERIFY2(!cue.text.contains(QStringLiteral("-->")), qPrintable(shown));
                // Stamps hold whole milliseconds, so a time can come back slightly off; 2 ms
                // leaves room for that rounding.
                QVERIFY2(qAbs(cue.start - writer.given[i].start) < 0.002, qPrintable(shown));
                QVERIFY2(qAbs(cue.end - writer.given[i].end) < 0.002, qPrintable(shown));
                // Cues may touch, as 1 and 1 or 2.5 and 2.5 do here. The half millisecond absorbs
                // the floating-point error of adding a duration to a start.
                if (i > 0)
                    QVERIFY2(cue.start >= cues->at(i - 1).end - 0.0005, qPrintable(shown));
            }
        }
    }

    void formats()
    {
        QStringList rows;
        for (const Format format : Format::allCases()) {
            rows.append(QStringList{format.rawValue(), format.fileExtension(), format.name(), format.menuLabel(),
                                    format.isSubtitles() ? "subtitles" : "document"}
                            .join('|'));
            // Each format must come back from its own raw value.
            QCOMPARE(Format::fromRawValue(format.rawValue()), format);
        }
        // The order of the rows is checked too, so moving a case within allCases fails here.
        QCOMPARE(rows, (QStringList{"markdown|md|Markdown|Markdown (.md)|document",
                                    "text|txt|Plain text|Plain text (.txt)|document",
                                    "srt|srt|Subtitles|Subtitles (.srt)|subtitles",
                                    "vtt|vtt|Web subtitles|Web subtitles (.vtt)|subtitles"}));
        // "md" is the file extension of Markdown, not its raw value, and is refused.
        QCOMPARE(Format::fromRawValue("md"), std::nullopt);
        QCOMPARE(Format::fromRawValue(""), std::nullopt);
    }

    void day()
    {
        // The exported day follows the process's default locale, so the default is set before each
        // call.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(TranscriptExport::day(QDateTime(QDate(2026, 12, 17), QTime(12, 0))), "Dec 17, 2026");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(TranscriptExport::day(QDateTime(QDate(2026, 12, 17), QTime(12, 0))), "17.12.2026");
        // Puts back the C locale, as the default is shared by the whole process.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestTranscriptExport)
#include "TestTranscriptExport.moc"
