/*
 * Fixes how a DictationRecord is written to JSON and read back, and how its small derived answers
 * behave. Writing goes through toJson(); reading has three ways in, fromJson() on a parsed object,
 * fromJsonText() on raw bytes, and a DictationRecordReader used for one row after another. The
 * tests first settle what fromJson() accepts, then use Qt's parser followed by fromJson() as the
 * measure for the other two, so those tables hold inputs but no expected results. The rest covers
 * word counts, failure, the raw text and equality.
 */
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace pemzo;

namespace {

// Text that isn't a valid JSON object gives an empty object, which then fails to decode for want
// of the required keys.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Fills the optional fields too, so that a field lost on the way through JSON shows up as an
// unequal record. A new field should be added here as well.
DictationRecord everyField()
{
    // The created value is 2^53 + 1; passing through a double would turn its final 3 into a 2. The
    // peaks need their explicit length because their first byte is zero, where a plain C string
    // would end.
    DictationRecord record{.id = "0f8e5a3c-1d2b-4c6a-9e7f-123456789abc",
                           .text = "Send the report.",
                           .heard = "send the report",
                           .app = "org.example.mail",
                           .appName = "Mail",
                           .created = 9'007'199'254'740'993, // beyond a double's whole numbers
                           .seconds = 2.75,
                           .mode = "Email",
                           .model = "Stock",
                           .polishedBy = "Local",
                           .error = "Typed late",
                           .audio = "0f8e5a3c-1d2b-4c6a-9e7f-123456789abc.bin",
                           .peaks = QByteArray("\x00\x0c\xff", 3)};
    record.input = "USB microphone";
    return record;
}

} // namespace

class TestDictationRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Optional fields that aren't set must leave no key at all, not a null.
    void fourKeyRecordWritesFourKeys()
    {
        const DictationRecord record{.id = "a", .text = "hello", .created = 1'700'000'000'123, .seconds = 1.5};
        const std::optional<QJsonObject> json = record.toJson();
        QVERIFY(json);
        QStringList keys = json->keys();
        keys.sort();
        QCOMPARE(keys, QStringList({"created", "id", "seconds", "text"}));
        QCOMPARE(DictationRecord::fromJson(*json), record);
    }

    void everyFieldRoundTripsThroughText()
    {
        const DictationRecord record = everyField();
        const QByteArray text = QJsonDocument(*record.toJson()).toJson(QJsonDocument::Compact);
        // Peaks are written as unsigned numbers: the byte 0xff must appear as 255, not as -1.
        QVERIFY2(text.contains("\"peaks\":[0,12,255]"), text.constData());
        QVERIFY2(text.contains("\"created\":9007199254740993"), text.constData());
        QCOMPARE(DictationRecord::fromJson(QJsonDocument::fromJson(text).object()), record);
    }

    // An empty value and an absent one are different things: an empty text is written as "" and
    // empty peaks as [], and both must still be present after reading.
    void presentEmptyValuesStayPresent()
    {
        const DictationRecord record{.id = "a", .text = "", .heard = "", .peaks = QByteArray()};
        const QJsonObject json = *record.toJson();
        QCOMPARE(json.value("heard"), QJsonValue(""));
        QCOMPARE(json.value("peaks"), QJsonValue(QJsonArray()));
        QCOMPARE(DictationRecord::fromJson(json), record);
    }

    void nonFiniteSecondsFailToEncode_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteSecondsFailToEncode()
    {
        QFETCH(double, seconds);
        // JSON has no way to write NaN or infinity, so the whole record is refused rather than
        // written with a changed length. The extra parentheses keep the commas inside the braces
        // from splitting the macro's arguments.
        QCOMPARE((DictationRecord{.id = "a", .seconds = seconds}.toJson()), std::nullopt);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // The four required keys without braces, so that with() can append one more member and
        // close the object.
        const QByteArray base = R"("id":"a","text":"t","created":5,"seconds":1)";
        const auto with = [&](const char* more) { return "{" + base + "," + more + "}"; };
        QTest::newRow("the four required keys") << "{" + base + "}" << true;
        // An optional key may be null, which reads as absent. A value of the wrong type, as in the
        // audio 5 row below, refuses the whole record instead of being dropped.
        QTest::newRow("audio null") << with(R"("audio":null)") << true;
        QTest::newRow("peaks missing, unknown key") << with(R"("later":[1,2])") << true;
        QTest::newRow("peaks 0 and 255") << with(R"("peaks":[0,255])") << true;
        // What counts is whether the number is whole, not how it is spelled: 5.0 passes and 5.5
        // below doesn't.
        QTest::newRow("created written 5.0") << QByteArray(R"({"id":"a","text":"t","created":5.0,"seconds":1})") << true;
        QTest::newRow("audio 5") << with(R"("audio":5)") << false;
        QTest::newRow("heard true") << with(R"("heard":true)") << false;
        QTest::newRow("peaks [300]") << with(R"("peaks":[300])") << false;
        QTest::newRow("peaks [-1]") << with(R"("peaks":[-1])") << false;
        QTest::newRow("peaks [1.5]") << with(R"("peaks":[1.5])") << false;
        QTest::newRow("peaks a text") << with(R"("peaks":"abc")") << false;
        QTest::newRow("seconds missing") << QByteArray(R"({"id":"a","text":"t","created":5})") << false;
        QTest::newRow("seconds a text") << QByteArray(R"({"id":"a","text":"t","created":5,"seconds":"1"})") << false;
        QTest::newRow("created fractional") << QByteArray(R"({"id":"a","text":"t","created":5.5,"seconds":1})") << false;
        QTest::newRow("created a text") << QByteArray(R"({"id":"a","text":"t","created":"5","seconds":1})") << false;
        // 1e19 is a whole number but lies above the signed 64-bit limit of about 9.22e18, so it
        // must be refused, not wrapped or clamped.
        QTest::newRow("created beyond 64 bits") << QByteArray(R"({"id":"a","text":"t","created":1e19,"seconds":1})") << false;
        // Null stands for absent only with optional keys; a required one may not be null.
        QTest::newRow("text null") << QByteArray(R"({"id":"a","text":null,"created":5,"seconds":1})") << false;
        QTest::newRow("id a number") << QByteArray(R"({"id":7,"text":"t","created":5,"seconds":1})") << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Makes sure the sample itself is valid JSON, so that a refusal comes from fromJson() and
        // not from a typing error in the table.
        QVERIFY2(document.isObject(), json.constData());
        QCOMPARE(DictationRecord::fromJson(document.object()).has_value(), decodes);
    }

    // The quick reader of rows must answer exactly as the full parser does.
    void textReadsAsTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Has no text key; the rows built with with() supply it themselves, in whatever odd form
        // they test.
        const QByteArray head = R"({"id":"a","created":5,"seconds":1,)";
        const auto with = [&](const QByteArray& more) { return head + more + "}"; };
        // Inserts the numbers as raw characters, so that spellings no JSON writer would produce
        // can be tried too.
        const auto only = [](const char* seconds, const char* created = "5") {
            return QByteArray(R"({"id":"a","text":"t","created":)") + created + R"(,"seconds":)" + seconds + "}";
        };
        QTest::newRow("every field, compact") << QJsonDocument(*everyField().toJson()).toJson(QJsonDocument::Compact);
        QTest::newRow("every field, indented") << QJsonDocument(*everyField().toJson()).toJson();
        QTest::newRow("simple escapes") << with("\"text\":\"a\\\"b\\\\c\\nd\\te\\/f\\b\\f\\r\""); // moc misreads \" in a raw string
        QTest::newRow("u escape") << with(R"("text":"caf\u00e9 \ud83d\ude00")");
        // Half of a surrogate pair, which stands for no character by itself. The quick reader must
        // treat it just as Qt does, whatever that is.
        QTest::newRow("lone surrogate escape") << with(R"("text":"\ud83d")");
        QTest::newRow("raw UTF-8") << with("\"text\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
        QTest::newRow("invalid UTF-8") << with("\"text\":\"\xff\"");
        // The bytes C0 AF are a forbidden two-byte spelling of the slash, and ED A0 80 in the next
        // row encodes the surrogate U+D800. A decoder that only counts continuation bytes would
        // let both through.
        QTest::newRow("overlong UTF-8") << with("\"text\":\"\xc0\xaf\"");
        QTest::newRow("encoded surrogate") << with("\"text\":\"\xed\xa0\x80\"");
        QTest::newRow("raw tab in a string") << with("\"text\":\"a\tb\"");
        QTest::newRow("white space around") << QByteArray(R"( { "id" : "a" , "text" : "t" , "created" : 5 , "seconds" : 1 } )");
        QTest::newRow("a key twice") << with(R"("text":"one","text":"two")");
        // A reader that gives up at the first mistyped value may answer differently from one that
        // has seen the whole object.
        QTest::newRow("a key twice, first mistyped") << with(R"("text":5,"text":"two")");
        QTest::newRow("escaped key") << with(R"("t\u0065xt":"t")");
        QTest::newRow("unknown key") << with(R"("text":"t","later":{"a":[1,2]})");
        QTest::newRow("null optional") << with(R"("text":"t","mode":null)");
        QTest::newRow("no text") << QByteArray(R"({"id":"a","created":5,"seconds":1})");
        QTest::newRow("empty peaks") << with(R"("text":"t","peaks":[])");
        QTest::newRow("peaks 01") << with(R"("text":"t","peaks":[01])");
        QTest::newRow("peaks 256") << with(R"("text":"t","peaks":[1,256])");
        // A reader that stops after three digits would see a valid 255 here and stumble over the
        // 0; the number as a whole is out of range.
        QTest::newRow("peaks 2550") << with(R"("text":"t","peaks":[2550])");
        QTest::newRow("peaks -0") << with(R"("text":"t","peaks":[-0])");
        QTest::newRow("peaks 1e2") << with(R"("text":"t","peaks":[1e2])");
        QTest::newRow("peaks trailing comma") << with(R"("text":"t","peaks":[1,])");
        QTest::newRow("peaks of one to three digits") << with(R"("text":"t","peaks":[0,9,10,99,100,255])");
        QTest::newRow("peaks 00") << with(R"("text":"t","peaks":[00])");
        QTest::newRow("peaks 1000") << with(R"("text":"t","peaks":[1000])");
        QTest::newRow("peaks with spaces") << with(R"("text":"t","peaks":[1 , 2])");
        QTest::newRow("peaks cut short") << QByteArray(R"({"id":"a","text":"t","created":5,"seconds":1,"peaks":[1,2)");
        QTest::newRow("400 peaks") << with("\"text\":\"t\",\"peaks\":[" + QByteArray("7,").repeated(399) + "7]");
        QTest::newRow("created 1e3") << only("1", "1e3");
        QTest::newRow("created -0") << only("1", "-0");
        QTest::newRow("created 01") << only("1", "01");
        // This is 2^63 - 1, the largest signed 64-bit value; the next row is one higher and no
        // longer fits. Both would round to the same double, so they can't be told apart after a
        // conversion.
        QTest::newRow("created at the top") << only("1", "9223372036854775807");
        QTest::newRow("created past the top") << only("1", "9223372036854775808");
        QTest::newRow("seconds -0") << only("-0");
        QTest::newRow("seconds -0.0") << only("-0.0");
        QTest::newRow("seconds 0.1") << only("0.1");
        QTest::newRow("seconds 1E2") << only("1E2");
        // The smallest positive double, while 1e400 in the next row is beyond the largest. They
        // try both ends of the number conversion.
        QTest::newRow("seconds denormal") << only("5e-324");
        QTest::newRow("seconds 1e400") << only("1e400");
        QTest::newRow("seconds 1.") << only("1.");
        QTest::newRow("seconds .5") << only(".5");
        QTest::newRow("seconds +1") << only("+1");
        QTest::newRow("seconds past 64 bits") << only("9223372036854775808");
        QTest::newRow("trailing garbage") << with(R"("text":"t")") + "x";
        QTest::newRow("cut short") << QByteArray(R"({"id":"a","text":"t")");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("an array") << QByteArray("[1]");
    }
    void textReadsAsTheFullParser()
    {
        QFETCH(QByteArray, text);
        const QJsonDocument document = QJsonDocument::fromJson(text);
        // Text that is no valid JSON, or is something other than an object, counts as no record,
        // and the quick reader must say the same.
        const std::optional<DictationRecord> full =
            document.isObject() ? DictationRecord::fromJson(document.object()) : std::nullopt;
        const std::optional<DictationRecord> quick = DictationRecord::fromJsonText(text);
        QCOMPARE(quick, full);
        // Negative zero equals zero in a comparison, so a lost sign would slip through the check
        // above; the sign bit is compared separately.
        if (quick && full)
            QCOMPARE(std::signbit(quick->seconds), std::signbit(full->seconds));
    }

    // The rows are near misses of one another: a model that extends the one before, an app one
    // letter shorter, an app's text used as a mode, and an escape that adds an exclamation mark.
    // Matching by prefix, by length or by raw bytes would hand a row the wrong text.
    void readerSharesOnlyEqualTexts()
    {
        // One reader over a run of records, as the history reads its rows.
        const QList<QByteArray> texts{
            R"({"id":"a","text":"t","created":1,"seconds":1,"app":"org.example.mail","model":"Stock"})",
            R"({"id":"b","text":"t","created":2,"seconds":1,"app":"org.example.mail","model":"Stock 2"})",
            R"({"id":"c","text":"t","created":3,"seconds":1,"app":"org.example.mai","mode":"org.example.mail"})",
            R"({"id":"d","text":"t","created":4,"seconds":1,"app":"org.example.mail\u0021"})",
            R"({"id":"e","text":"t","created":5,"seconds":1,"app":"org.example.mail","model":"Stock 2"})",
            R"({"id":"f","text":"t","created":6,"seconds":1,"app":"org.example.mail"x})",
            R"({"id":"g","text":"t","created":7,"seconds":1})",
        };
        // Lives across the loop on purpose: whatever it keeps from one row must not show in the
        // next. Row f is broken by the x after its app, and row g, which has no app or model, must
        // still read correctly after it.
        DictationRecordReader reader;
        for (const QByteArray& text : texts) {
            DictationRecord record;
            const bool read = reader.read(text, record);
            const QJsonDocument document = QJsonDocument::fromJson(text);
            const auto full = document.isObject() ? DictationRecord::fromJson(document.object()) : std::nullopt;
            QCOMPARE(read, full.has_value());
            if (read)
                QCOMPARE(record, *full);
        }
    }

    // Null and missing optionals both come back as nullopt. A negative created value is accepted,
    // since only its being a whole number in range is required.
    void absentAndNullOptionalsReadEmpty()
    {
        const auto record = DictationRecord::fromJson(parse(R"({"id":"a","text":"t","created":-5,"seconds":0.25,"audio":null})"));
        QVERIFY(record);
        QCOMPARE(record->audio, std::nullopt);
        QCOMPARE(record->peaks, std::nullopt);
        QCOMPARE(record->created, -5);
        QCOMPARE(record->seconds, 0.25);
    }

    // Words are runs of characters between white space, so blanks at the ends or in a row add
    // nothing: "  one two\nthree  " gives 3. The Unicode spaces in the later rows separate as
    // well, but U+200B doesn't count as white space and leaves one word.
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("words");
        QTest::newRow("blanks around and a line break") << QString("  one two\nthree  ") << 3;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("blanks only") << QString(" \t\r\n ") << 0;
        QTest::newRow("one word") << QString("word") << 1;
        QTest::newRow("no-break space") << QString("a\u00a0b") << 2;
        QTest::newRow("ideographic space") << QString("a\u3000b") << 2;
        QTest::newRow("line separator") << QString("a\u2028b") << 2;
        QTest::newRow("next line") << QString("a\u0085b") << 2;
        QTest::newRow("zero-width space is no white space") << QString("a\u200bb") << 1;
    }
    void words()
    {
        QFETCH(QString, text);
        QFETCH(int, words);
        QCOMPARE(DictationRecord{.text = text}.words(), words);
    }

    // A take has failed only if it has an error and no text. An error beside text, such as words
    // that were heard but not typed, is not a failure, and neither is an empty take without an
    // error.
    void failed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("failed");
        QTest::newRow("error, no text") << QString() << std::optional<QString>("No sound") << true;
        QTest::newRow("error and text") << QString("hi") << std::optional<QString>("Not typed") << false;
        QTest::newRow("no error, no text") << QString() << std::optional<QString>() << false;
    }
    void failed()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, failed);
        QCOMPARE((DictationRecord{.text = text, .error = error}.failed()), failed);
    }

    // The heard text wins whenever it is present, even when empty; only if it is absent does raw()
    // fall back to the final text. Testing for emptiness instead of presence would break the
    // second case.
    void raw()
    {
        QCOMPARE((DictationRecord{.text = "Typed.", .heard = "typed"}.raw()), QString("typed"));
        QCOMPARE((DictationRecord{.text = "Typed.", .heard = ""}.raw()), QString());
        QCOMPARE(DictationRecord{.text = "Typed."}.raw(), QString("Typed."));
    }

    // The input takes part in equality, so the round-trip tests above would also notice if it were
    // lost.
    void equalityComparesInput()
    {
        DictationRecord a = everyField();
        DictationRecord b = a;
        QCOMPARE(a, b);
        b.input = "recovered";
        QVERIFY(a != b);
    }
};

// Runs without creating an application object, as nothing tested here needs an event loop.
QTEST_APPLESS_MAIN(TestDictationRecord)
#include "TestDictationRecord.moc"
