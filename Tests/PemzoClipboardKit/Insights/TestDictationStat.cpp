/*
 * Checks how a dictation record is reduced to a DictationStat and how that stat goes to JSON and
 * back. The first test runs a table of records through DictationStat::of and compares whole stats.
 * The others write with toJson, and the round trip reads the result through Qt's parser and
 * fromJson. toJson returns an optional because it can refuse a stat.
 */
#include "PemzoClipboardKit/Insights/DictationStat.h"

#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

using Text = std::optional<QString>;
// Unset, which is not the same as Text(""): a mode that is cut down to nothing stays set but
// empty.
const Text none;

} // namespace

class TestDictationStat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statOfRecord_data()
    {
        // The first five columns are input and the last five are what the stat should hold. The
        // values in each row must follow this order and these types.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Text>("error");
        QTest::addColumn<Text>("mode");
        QTest::addColumn<Text>("polishedBy");
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<Text>("statMode");
        QTest::addColumn<Text>("engine");
        QTest::addColumn<double>("statSeconds");

        // Left unset, so the stat falls back on the record's own 7.5 seconds.
        const std::optional<double> recordSeconds;
        QTest::newRow("three words around a line break")
            << "  one two\nthree  " << none << none << none << recordSeconds << 3 << false << none << none << 7.5;
        QTest::newRow("empty text fails without an error")
            << "" << none << none << none << recordSeconds << 0 << true << none << none << 7.5;
        // Only the text decides failure: this row has an error and still succeeds, while the empty
        // text above fails with no error at all.
        QTest::newRow("an error with text doesn't fail")
            << "hi" << Text("Couldn't paste") << none << none << recordSeconds << 1 << false << none << none << 7.5;
        QTest::newRow("no-break space splits")
            << "one\u00a0two" << none << none << none << recordSeconds << 2 << false << none << none << 7.5;
        QTest::newRow("ideographic space splits")
            << "東京\u3000大阪" << none << none << none << recordSeconds << 2 << false << none << none << 7.5;
        QTest::newRow("the mode's note is cut")
            << "a" << none << Text("Plain (stopped as heard)") << none << recordSeconds << 1 << false << Text("Plain")
            << none << 7.5;
        QTest::newRow("a mode that begins with a bracket is empty")
            << "a" << none << Text("(stopped)") << none << recordSeconds << 1 << false << Text("") << none << 7.5;
        // Cutting at the bracket leaves "\t Email\n ". Tabs and spaces then go from both ends, and
        // the line break stops the trimming, which leaves "Email\n". QString::trimmed would take
        // the line break as well.
        QTest::newRow("tabs and spaces go, a line break stays")
            << "a" << none << Text("\t Email\n (x)") << none << recordSeconds << 1 << false << Text("Email\n")
            << none << 7.5;
        // The engine is shortened to the matching prefix, so the model named after it is dropped.
        QTest::newRow("Groq by prefix")
            << "a" << none << none << Text("Groq · llama-3.3-70b") << recordSeconds << 1 << false << none
            << Text("Groq") << 7.5;
        QTest::newRow("this computer's model by prefix")
            << "a" << none << none << Text("This computer · Qwen3 4B") << recordSeconds << 1 << false << none
            << Text("This computer") << 7.5;
        QTest::newRow("prefixes are case-sensitive")
            << "a" << none << none << Text("groq · x") << recordSeconds << 1 << false << none << Text("groq · x")
            << 7.5;
        QTest::newRow("another engine is kept")
            << "a" << none << none << Text("Phone") << recordSeconds << 1 << false << none << Text("Phone") << 7.5;
        // The record still says 7.5, so 2.25 can only have come from the argument.
        QTest::newRow("the seconds given win")
            << "a" << none << none << none << std::optional<double>(2.25) << 1 << false << none << none << 2.25;
    }

    void statOfRecord()
    {
        QFETCH(QString, text);
        QFETCH(Text, error);
        QFETCH(Text, mode);
        QFETCH(Text, polishedBy);
        QFETCH(std::optional<double>, seconds);
        // The heard text has two words, so counting it in place of text would fail the rows that
        // expect another number.
        DictationRecord record{.id = QStringLiteral("d1"),
                               .text = text,
                               .heard = QStringLiteral("heard differently"),
                               .app = QStringLiteral("org.gnome.TextEditor"),
                               .appName = QStringLiteral("Text Editor"),
                               .created = 1'750'000'000'123,
                               .seconds = 7.5,
                               .mode = mode,
                               .model = QStringLiteral("Your voice v2"),
                               .polishedBy = polishedBy,
                               .error = error};

        const DictationStat stat = DictationStat::of(record, seconds);

        QFETCH(int, words);
        QFETCH(bool, failed);
        QFETCH(Text, statMode);
        QFETCH(Text, engine);
        QFETCH(double, statSeconds);
        const DictationStat expected{.id = QStringLiteral("d1"),
                                     .at = 1'750'000'000'123,
                                     .words = words,
                                     .seconds = statSeconds,
                                     .mode = statMode,
                                     .engine = engine,
                                     .app = QStringLiteral("org.gnome.TextEditor"),
                                     .appName = QStringLiteral("Text Editor"),
                                     .failed = failed,
                                     .model = QStringLiteral("Your voice v2")};
        // Compares exactly, doubles included. That works because 7.5 and 2.25 have exact binary
        // forms and are passed on unchanged.
        QCOMPARE(stat, expected);
    }

    // Every text survives the hand-written writer and Qt's reader.
    void textsRoundTrip()
    {
        // Mixes characters that JSON must escape with text beyond ASCII, the emoji being a
        // surrogate pair in UTF-16. The space after \x01 ends that escape; a hex digit there would
        // be read as part of it.
        const QString awkward = QStringLiteral("\"quoted\" \\ back\nline\ttab\x01 é 東京 😀");
        // 0.1 has no exact binary form, so the writer must give enough digits to get the same
        // double back. The fields not named here must come back unset too.
        const DictationStat stat{.id = awkward, .at = -1, .words = 0, .seconds = 0.1, .appName = awkward};
        const std::optional<QByteArray> json = stat.toJson();
        QVERIFY(json);
        const QJsonDocument parsed = QJsonDocument::fromJson(*json);
        QVERIFY(parsed.isObject());
        QCOMPARE(DictationStat::fromJson(parsed.object()), stat);
        // A lone surrogate can't be UTF-8: it reads back as U+FFFD.
        const DictationStat lone{.id = QString(QChar(0xd800)) + u'x'};
        const QJsonDocument again = QJsonDocument::fromJson(*lone.toJson());
        // The loss is limited to the bad unit, and the x after it survives.
        QCOMPARE(DictationStat::fromJson(again.object())->id, QStringLiteral("\ufffdx"));
    }

    void secondsJSONCantHoldAreRefused()
    {
        // JSON has no way to write infinity or NaN as numbers, so the whole stat is refused and
        // not just this field.
        QCOMPARE(DictationStat{.seconds = qInf()}.toJson(), std::nullopt);
        QCOMPARE(DictationStat{.seconds = qQNaN()}.toJson(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDictationStat)
#include "TestDictationStat.moc"
