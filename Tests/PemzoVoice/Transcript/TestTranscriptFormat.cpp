/*
 * Checks how seconds are written as clock times and subtitle stamps, how a long segment is cut
 * into cues, and how a whole result is rendered in each format. The clock cuts off fractions and
 * shows hours when there are some, while the stamp rounds to milliseconds and always has hours.
 * Rendering brings these together: the format with times uses the clock, and SRT and WebVTT use
 * stamps with a comma or a full stop.
 */
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include "Support/TranscriptValues.h"

#include <QTest>

using namespace pemzo;
using Segment = OfflineTranscriber::Segment;
using Segments = QList<Segment>;

class TestTranscriptFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clock_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative") << -3.0 << "00:00";
        // A clock never runs ahead: 59.9 s still shows 00:59, where rounding would give 01:00.
        QTest::newRow("truncated") << 59.9 << "00:59";
        QTest::newRow("minutes") << 425.0 << "07:05";
        QTest::newRow("the last under an hour") << 3599.0 << "59:59";
        // From 3600 s the hour appears without a leading zero, and the minutes keep two digits.
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        QTest::newRow("hours, minutes, seconds") << 3729.0 << "1:02:09";
        QTest::newRow("ten hours") << 36000.0 << "10:00:00";
    }

    void clock()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptFormat::clock(seconds), expected);
    }

    void stamp_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("comma");
        QTest::addColumn<QString>("expected");
        // 1.0005 s is 1000.5 ms, which becomes 1001.
        QTest::newRow("half a millisecond rounds up") << 1.0005 << true << "00:00:01,001";
        QTest::newRow("a full stop") << 3661.25 << false << "01:01:01.250";
        QTest::newRow("negative") << -1.0 << true << "00:00:00,000";
        // Rounding has to come before the split into fields: 59.9996 s becomes 60000 ms and
        // carries into the minute, where a late rounding would write 60 seconds.
        QTest::newRow("just under a minute") << 59.9996 << true << "00:01:00,000";
        // 360000 s is 100 hours; two digits is the least width for hours, not the most.
        QTest::newRow("over 99 hours") << 360000.0 << false << "100:00:00.000";
    }

    void stamp()
    {
        QFETCH(double, seconds);
        QFETCH(bool, comma);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptFormat::stamp(seconds, comma), expected);
    }

    void cues_data()
    {
        QTest::addColumn<Segment>("segment");
        QTest::addColumn<Segments>("expected");
        const QString word = QStringLiteral("abcde");
        const QString twenty = QStringList(20, word).join(QLatin1Char(' '));
        // Fourteen words take 14 × 5 + 13 = 83 characters. A fifteenth would make 89, which no
        // longer fits a line.
        const QString first = QStringList(14, word).join(QLatin1Char(' '));
        const QString second = QStringList(6, word).join(QLatin1Char(' '));
        // 119 characters in 118 s: lines of 83 and 35 characters, 83 s and 35 s.
        QTest::newRow("twenty five-letter words")
            << Segment{10, 128, twenty} << Segments{{10, 93, first}, {93, 128, second}};
        // Lines break between words, so a word longer than a line gets a cue to itself and is not
        // cut.
        const QString long90(90, QLatin1Char('x'));
        QTest::newRow("one long word stays whole") << Segment{0, 2, long90} << Segments{{0, 2, long90}};
        QTest::newRow("no words") << Segment{0, 2, "   "} << Segments{};
        // The text is split at spaces alone: the double space closes up, but "b\tc" counts as one
        // word and keeps its tab.
        QTest::newRow("empty pieces dropped, tabs kept") << Segment{0, 2, " a  b\tc "} << Segments{{0, 2, "a b\tc"}};
        // Flags of one character and four units each: 42 fill a line of 83.
        const QString flags = QStringList(43, QStringLiteral("\U0001F1EB\U0001F1F7")).join(QLatin1Char(' '));
        // Counted in QChar units, far fewer flags would fit. The first 42 take 83 of the 84
        // counted characters and so 83 of the 84 s. Cutting 5 units off the end removes the last
        // flag and the space before it.
        QTest::newRow("lengths in characters")
            << Segment{0, 84, flags} << Segments{{0, 83, flags.left(flags.size() - 5)}, {83, 84, flags.right(4)}};
    }

    void cues()
    {
        QFETCH(Segment, segment);
        QFETCH(Segments, expected);
        const Segments got = TranscriptFormat::cues({segment}, TranscriptFormat::cueCharacters);
        // The sizes are compared first, since the loop indexes both lists.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].text, expected[i].text);
            // Cue times are shares of the segment's length, so they are compared with a tolerance
            // and not exactly.
            QVERIFY2(qAbs(got[i].start - expected[i].start) < 1e-9, qPrintable(QString::number(got[i].start)));
            QVERIFY2(qAbs(got[i].end - expected[i].end) < 1e-9, qPrintable(QString::number(got[i].end)));
        }
    }

    void render_data()
    {
        // The format travels as an int, so the column needs no metatype for it; render() casts it
        // back.
        QTest::addColumn<int>("format");
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<QString>("expected");
        // 3724 s shows as 01:02:04 in a stamp but as 1:02:04 in the clock.
        const Segments two{{1.5, 3.25, "Hello there."}, {3724, 3725.5, "General Kenobi."}};
        QTest::newRow("SRT of two segments") << int(TranscriptFormat::srt) << two
                                             << "1\n00:00:01,500 --> 00:00:03,250\nHello there.\n"
                                                "\n"
                                                "2\n01:02:04,000 --> 01:02:05,500\nGeneral Kenobi.\n";
        QTest::newRow("WebVTT of two segments") << int(TranscriptFormat::vtt) << two
                                                << "WEBVTT\n\n"
                                                   "00:00:01.500 --> 00:00:03.250\nHello there.\n"
                                                   "\n"
                                                   "01:02:04.000 --> 01:02:05.500\nGeneral Kenobi.\n";
        QTest::newRow("SRT of none") << int(TranscriptFormat::srt) << Segments{} << "";
        // The header is written even with no cues, because a WebVTT file has to begin with it. SRT
        // has no header and comes out empty.
        QTest::newRow("WebVTT of none") << int(TranscriptFormat::vtt) << Segments{} << "WEBVTT\n\n";
        QTest::newRow("with times") << int(TranscriptFormat::timestamps) << two
                                    << "[00:01] Hello there.\n[1:02:04] General Kenobi.\n";
        // This format writes the result's own text and leaves the segments out, so the two differ
        // here on purpose.
        QTest::newRow("text") << int(TranscriptFormat::text) << two << "The whole text.\n";
    }

    void render()
    {
        QFETCH(int, format);
        QFETCH(Segments, segments);
        QFETCH(QString, expected);
        const OfflineTranscriber::Result result{QStringLiteral("The whole text."), segments, 3726};
        QCOMPARE(TranscriptFormat(TranscriptFormat::Case(format)).render(result), expected);
    }

    void names()
    {
        QStringList rows;
        for (const TranscriptFormat format : TranscriptFormat::allCases()) {
            rows.append(format.rawValue() + "|" + format.label() + "|" + format.fileExtension());
            // Each raw value has to lead back to its format.
            QCOMPARE(TranscriptFormat::fromRawValue(format.rawValue()), format);
        }
        QCOMPARE(rows, (QStringList{"text|Text|txt", "timestamps|With times|txt", "srt|SRT subtitles|srt",
                                    "vtt|WebVTT subtitles|vtt"}));
        // Raw values are matched with their case, so "SRT" is not "srt".
        QCOMPARE(TranscriptFormat::fromRawValue("SRT"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptFormat)
#include "TestTranscriptFormat.moc"
