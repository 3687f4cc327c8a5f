/*
 * Checks how the sync records read and write JSON: the exact bytes, the rules for missing, null
 * and mistyped members, the range of integers and the strictness of the parser. Expected texts are
 * written by hand and not taken from toJson(), so a mistake made alike in reading and writing
 * still shows. recordCases() describes the fields of each record, and codingRules_data() turns
 * that table into rows which roundTrip() sends to the right record type. The remaining tests give
 * literals or whole messages to fromJson() directly.
 */
#include "PemzoSyncCore/Sync/Models.h"
#include "PemzoSyncCore/Sync/WireJson.h"

#include <QtTest>

#include <concepts>
#include <limits>

using namespace pemzo;

namespace {

using Members = QList<std::pair<QByteArray, QByteArray>>; // name, raw JSON value

// Values are pasted as raw JSON and names aren't escaped, so broken values can be built too. The
// members {"a", "1"} and {"b", "null"} give {"a":1,"b":null}, and an empty list gives {}.
QByteArray objectText(const Members& members)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i)
            out += ',';
        out += '"' + members[i].first + "\":" + members[i].second;
    }
    return out + '}';
}

// Works on its own copy, so the caller's list stays whole for the next row. A name that isn't
// there changes nothing.
Members without(Members members, const QByteArray& name)
{
    members.removeIf([&](const auto& m) { return m.first == name; });
    return members;
}

// Replaces rather than repeats: the old member is removed first, so the name stands once, now at
// the end. A name that is new is simply added.
Members with(Members members, const QByteArray& name, const QByteArray& value)
{
    members = without(members, name);
    members.append({name, value});
    return members;
}

// Holds the required members only, without deviceId. It serves as a sound element inside pages and
// messages.
const QByteArray remoteClipText = R"({"seq":7,"id":"A1","iv":"aXY","ct":"Y3Q","blob":false,"device":"Phone","created":1700000000000})";
// Has neither id nor current, which deviceWithoutCurrentOrId() relies on.
const QByteArray deviceText = R"({"name":"Phone","online":true,"lastSeen":5,"lastClip":6})";

// The fields of each record: name, a valid raw value, whether it is optional,
// and a value of the wrong JSON type.
struct Field {
    // Both value and wrongType are raw JSON, so a string carries its own quotes: "\"640\"" is a
    // string where 640 is a number.
    QByteArray name;
    QByteArray value;
    bool optional;
    QByteArray wrongType;
};

struct RecordCase {
    QString record;
    QList<Field> fields;
};

// A field added to a record belongs in this table too, with its optional flag, and
// codingRules_data() then makes its rows. The wrong values for integers include fractions such as
// 480.5, because a number that isn't whole counts as the wrong type.
QList<RecordCase> recordCases()
{
    return {
        {QStringLiteral("ClipPayload"),
         {{"type", "\"text\"", false, "1"},
          {"text", "\"hello\"", true, "true"},
          {"mime", "\"image/png\"", true, "[]"},
          {"w", "640", true, "\"640\""},
          {"h", "480", true, "480.5"},
          {"device", "\"Phone\"", false, "{}"},
          {"created", "1700000000000", false, "\"1700000000000\""},
          {"kind", "\"code\"", true, "0"},
          {"from", "\"Bank\"", true, "false"}}},
        {QStringLiteral("ClipUpload"),
         {{"id", "\"A1\"", false, "1"},
          {"iv", "\"aXY\"", false, "null"},
          {"ct", "\"Y3Q\"", false, "[\"Y3Q\"]"},
          {"blob", "true", false, "1"},
          {"device", "\"Mac\"", false, "true"},
          {"created", "1700000000000", false, "1.5"}}},
        {QStringLiteral("RemoteClip"),
         {{"seq", "7", false, "\"7\""},
          {"id", "\"A1\"", false, "7"},
          {"iv", "\"aXY\"", false, "{}"},
          {"ct", "\"Y3Q\"", false, "false"},
          {"blob", "false", false, "\"false\""},
          {"device", "\"Phone\"", false, "null"},
          {"created", "1700000000000", false, "1.7e-3"},
          {"deviceId", "\"d-1\"", true, "1"}}},
        {QStringLiteral("ClipsPage"),
         {{"clips", "[" + remoteClipText + "]", false, remoteClipText},
          {"latest", "9", false, "\"9\""}}},
        {QStringLiteral("Device"),
         {{"name", "\"Phone\"", false, "1"},
          {"online", "true", false, "\"true\""},
          {"lastSeen", "5", false, "5.25"},
          {"lastClip", "6", false, "\"6\""},
          {"id", "\"d-1\"", true, "2"},
          {"current", "true", true, "1"}}},
        {QStringLiteral("DevicesPage"), {{"devices", "[" + deviceText + "]", false, deviceText}}},
        {QStringLiteral("SocketMessage"),
         {{"type", "\"clip\"", false, "5"},
          {"clip", remoteClipText, true, "[]"},
          {"devices", "[" + deviceText + "]", true, deviceText},
          {"id", "\"A1\"", true, "1"}}},
    };
}

// Decodes with the named record and writes it again: absent when it does not decode.
std::optional<QByteArray> roundTrip(const QString& record, const QByteArray& json)
{
    // The return type is spelled out because the two returns differ, one being std::nullopt and
    // the other a QByteArray.
    auto again = [](const auto& decoded) -> std::optional<QByteArray> {
        if (!decoded)
            return std::nullopt;
        return decoded->toJson();
    };
    if (record == QLatin1String("ClipPayload"))
        return again(ClipPayload::fromJson(json));
    if (record == QLatin1String("ClipUpload"))
        return again(ClipUpload::fromJson(json));
    if (record == QLatin1String("RemoteClip"))
        return again(RemoteClip::fromJson(json));
    if (record == QLatin1String("ClipsPage"))
        return again(ClipsPage::fromJson(json));
    if (record == QLatin1String("Device"))
        return again(Device::fromJson(json));
    if (record == QLatin1String("DevicesPage"))
        return again(DevicesPage::fromJson(json));
    if (record == QLatin1String("SocketMessage"))
        return again(SocketMessage::fromJson(json));
    // A name without a branch looks like a failed decode. If a record is added to recordCases()
    // but not here, its "every field" row fails instead of passing unnoticed.
    return std::nullopt;
}

// A record's written bytes and what reading them back and writing again gives,
// with whether the read-back record equals the one written.
template<typename Record>
void addWrittenRow(const char* name, const Record& record, const QByteArray& expected)
{
    // Reads the hand-written text and not the record's own output, so reader and writer are tested
    // apart.
    const std::optional<Record> read = Record::fromJson(expected);
    bool equal = read.has_value();
    // A record type without operator== can only be checked for having decoded; its rewritten bytes
    // still show whether a value was lost.
    if constexpr (std::equality_comparable<Record>)
        equal = equal && *read == record;
    // If the text can't be read, the third value is empty and can't match the expected one.
    QTest::newRow(name) << record.toJson() << expected << (read ? read->toJson() : QByteArray()) << equal;
}

RemoteClip fullRemoteClip()
{
    // Takes the limits on purpose: maxSequence is 2^53 (9007199254740992), the largest sequence
    // number that reads back, and created is the smallest 64-bit integer. The slashes in the
    // strings show whether the writer escapes them.
    return RemoteClip{maxSequence, QStringLiteral("A1/b"), QStringLiteral("aXY+/="), QStringLiteral("Y3Q+/=="), true,
                      QStringLiteral("Phone/1"), std::numeric_limits<qint64>::min(), QStringLiteral("d-1/x")};
}

Device fullDevice()
{
    // 9007199254740993 is 2^53 + 1, which a double rounds to ...992. If the reader or writer went
    // through a double, the last digit would give it away. The false at the end is a current that
    // is present, not an absent one.
    return Device{QStringLiteral("Ada's phone/2"), true, 9007199254740993LL, std::numeric_limits<qint64>::max(),
                  QStringLiteral("d/7"), false};
}

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writtenBytes_data();
    void writtenBytes();
    void codingRules_data();
    void codingRules();
    void integerLiterals_data();
    void integerLiterals();
    void sequenceNumbers_data();
    void sequenceNumbers();
    void largeIntegersRoundTrip_data();
    void largeIntegersRoundTrip();
    void strictJsonSyntax_data();
    void strictJsonSyntax();
    void payloadsWriteSortedMembers();
    void codeWithoutFromReadsBackEqual();
    void imageAndCodeFlags_data();
    void imageAndCodeFlags();
    void deviceWithoutCurrentOrId();
    void oneBadElementFailsThePage();
    void socketMessages_data();
    void socketMessages();
    void stringsKeepEveryCharacter();
};

// The exact bytes each record writes, fully populated and with its optionals
// absent: members sorted, "/" unescaped, 64-bit integers whole. The phone reads them.
void TestModels::writtenBytes_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("rewritten");
    QTest::addColumn<bool>("readsBackEqual");

    ClipPayload payload;
    payload.type = QStringLiteral("text");
    payload.text = QStringLiteral("a/b \"q\" \\ é 😀\n\t") + QChar(0x7);
    payload.mime = QStringLiteral("image/png");
    payload.w = 640;
    payload.h = -1;
    payload.device = QStringLiteral("Mac/Studio");
    payload.created = 9007199254740993LL;
    payload.kind = QStringLiteral("code");
    payload.from = QStringLiteral("Bank/2");
    addWrittenRow("ClipPayload: every field", payload,
                  R"({"created":9007199254740993,"device":"Mac/Studio","from":"Bank/2","h":-1,"kind":"code",)"
                  R"("mime":"image/png","text":"a/b \"q\" \\ é 😀\n\t\u0007","type":"text","w":640})");
    ClipPayload bare;
    bare.type = QStringLiteral("image");
    // A null QString in a required member is written as "", while the optionals that aren't set
    // leave no member behind.
    bare.device = QString();
    bare.created = 0;
    addWrittenRow("ClipPayload: required fields only", bare, R"({"created":0,"device":"","type":"image"})");

    addWrittenRow("ClipUpload", ClipUpload{QStringLiteral("A1/b"), QStringLiteral("aXY+/="), QStringLiteral("Y3Q+/=="), true,
                                           QStringLiteral("Mac"), std::numeric_limits<qint64>::max()},
                  R"({"blob":true,"created":9223372036854775807,"ct":"Y3Q+/==","device":"Mac","id":"A1/b","iv":"aXY+/="})");
    // False, a negative number and empty strings are values like others and are still written;
    // only an absent optional is left out.
    addWrittenRow("ClipUpload: false blob", ClipUpload{"", "", "", false, "", -5},
                  R"({"blob":false,"created":-5,"ct":"","device":"","id":"","iv":""})");

    const QByteArray remoteClip = R"({"blob":true,"created":-9223372036854775808,"ct":"Y3Q+/==","device":"Phone/1",)"
                                  R"("deviceId":"d-1/x","id":"A1/b","iv":"aXY+/=","seq":9007199254740992})";
    addWrittenRow("RemoteClip: every field", fullRemoteClip(), remoteClip);
    RemoteClip remoteWithoutId = fullRemoteClip();
    remoteWithoutId.deviceId = std::nullopt;
    remoteWithoutId.seq = 0;
    const QByteArray remoteClipWithoutId = R"({"blob":true,"created":-9223372036854775808,"ct":"Y3Q+/==",)"
                                           R"("device":"Phone/1","id":"A1/b","iv":"aXY+/=","seq":0})";
    addWrittenRow("RemoteClip: without deviceId", remoteWithoutId, remoteClipWithoutId);

    // Built from the texts of the two single clips, so a clip inside a page must have the same
    // bytes as one written alone. The clips also keep their order.
    addWrittenRow("ClipsPage", ClipsPage{{fullRemoteClip(), remoteWithoutId}, maxSequence},
                  "{\"clips\":[" + remoteClip + "," + remoteClipWithoutId + "],\"latest\":9007199254740992}");
    addWrittenRow("ClipsPage: empty", ClipsPage{{}, 0}, R"({"clips":[],"latest":0})");

    const QByteArray device = R"({"current":false,"id":"d/7","lastClip":9223372036854775807,)"
                              R"("lastSeen":9007199254740993,"name":"Ada's phone/2","online":true})";
    addWrittenRow("Device: every field", fullDevice(), device);
    const Device bareDevice{QStringLiteral("Mac"), false, 0, -1, std::nullopt, std::nullopt};
    const QByteArray bareDeviceText = R"({"lastClip":-1,"lastSeen":0,"name":"Mac","online":false})";
    addWrittenRow("Device: without id and current", bareDevice, bareDeviceText);

    addWrittenRow("DevicesPage", DevicesPage{{fullDevice(), bareDevice}},
                  "{\"devices\":[" + device + "," + bareDeviceText + "]}");
    addWrittenRow("DevicesPage: empty", DevicesPage{}, R"({"devices":[]})");

    SocketMessage every;
    every.type = QStringLiteral("clip/x");
    every.clip = fullRemoteClip();
    every.devices = QList<Device>{bareDevice};
    every.id = QStringLiteral("A1/b");
    addWrittenRow("SocketMessage: every field", every,
                  "{\"clip\":" + remoteClip + ",\"devices\":[" + bareDeviceText + R"(],"id":"A1/b","type":"clip/x"})");
    SocketMessage presence;
    presence.type = QStringLiteral("presence");
    // A list that is set but empty is written as [], whereas the ping below has no list and so no
    // "devices" member. A reader can tell "no devices" from "not told".
    presence.devices = QList<Device>();
    addWrittenRow("SocketMessage: empty device list", presence, R"({"devices":[],"type":"presence"})");
    SocketMessage ping;
    ping.type = QStringLiteral("ping");
    addWrittenRow("SocketMessage: type only", ping, R"({"type":"ping"})");
}

void TestModels::writtenBytes()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, rewritten);
    QFETCH(bool, readsBackEqual);
    // Three separate faults can show here: the first line checks the writer, the second what the
    // reader kept, and the last that the record read equals the one built in memory.
    QCOMPARE(written, expected);
    QCOMPARE(rewritten, expected);
    QVERIFY(readsBackEqual);
}

// Each record gets five rows of its own and three for each field: missing, null and wrong type.
// DevicesPage with its one field makes 8 rows, ClipPayload with nine makes 32. A missing or null
// member is fine for an optional field and fatal for a required one.
void TestModels::codingRules_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");

    for (const RecordCase& c : recordCases()) {
        Members all;
        Members required;
        // Sorts the fields into two lists: all has every member, and required is the smallest
        // object that must still decode.
        for (const Field& f : c.fields) {
            all.append({f.name, f.value});
            if (!f.optional)
                required.append({f.name, f.value});
        }
        // Kept in a variable because addRow() below is given a pointer into its bytes; a temporary
        // would be gone by then.
        const QByteArray r = c.record.toUtf8();
        QTest::addRow("%s: every field", r.constData()) << c.record << objectText(all) << true;
        QTest::addRow("%s: required fields only", r.constData()) << c.record << objectText(required) << true;
        QTest::addRow("%s: unknown member", r.constData()) << c.record << objectText(with(all, "extra", "{\"x\":[1,2]}")) << true;
        QTest::addRow("%s: not an object", r.constData()) << c.record << QByteArray("[]") << false;
        QTest::addRow("%s: trailing garbage", r.constData()) << c.record << objectText(all) + "x" << false;
        for (const Field& f : c.fields) {
            const char* n = f.name.constData();
            if (f.optional) {
                QTest::addRow("%s: optional %s missing", r.constData(), n) << c.record << objectText(without(all, f.name)) << true;
                QTest::addRow("%s: optional %s null", r.constData(), n) << c.record << objectText(with(all, f.name, "null")) << true;
            } else {
                QTest::addRow("%s: required %s missing", r.constData(), n) << c.record << objectText(without(all, f.name)) << false;
                QTest::addRow("%s: required %s null", r.constData(), n) << c.record << objectText(with(all, f.name, "null")) << false;
            }
            QTest::addRow("%s: %s of the wrong type", r.constData(), n)
                << c.record << objectText(with(all, f.name, f.wrongType)) << false;
        }
    }
}

void TestModels::codingRules()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    const auto written = roundTrip(record, json);
    QCOMPARE(written.has_value(), decodes);
    // Rows that must not decode are done here, as there is no text to examine.
    if (!written)
        return;
    // What is written reads back to the same text; absent optionals are left out, never null.
    QVERIFY(!written->contains("null"));
    // Compared with the first output and not with the input: the first pass may reorder members
    // and drop unknown or null ones, but a second pass must change nothing.
    QCOMPARE(roundTrip(record, *written), written);
}

// What counts is the number's value and not how it is spelled: a fraction or exponent is fine as
// long as the result is whole and fits 64 bits. Where "reads" is false, the value column is only a
// filler.
void TestModels::integerLiterals_data()
{
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<qint64>("value");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    QTest::newRow("negative zero") << QByteArray("-0") << true << qint64(0);
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << true << qint64(9007199254740993LL);
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    // One above the largest value has to be refused; it must not wrap round or be cut to the
    // limit.
    QTest::newRow("int64 max + 1") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("whole fraction") << QByteArray("12.000") << true << qint64(12);
    // 17 times 10^11 is 1700000000000.
    QTest::newRow("exponent") << QByteArray("17e11") << true << qint64(1700000000000LL);
    // 1200 divided by 100 is 12, so the negative exponent only removes zeros. In the row "15e-1"
    // it would remove the 5, leaving 1.5, and that is refused.
    QTest::newRow("negative exponent, whole") << QByteArray("1200e-2") << true << qint64(12);
    QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
    QTest::newRow("small fraction") << QByteArray("0.0000001") << false << qint64(0);
    QTest::newRow("negative exponent, not whole") << QByteArray("15e-1") << false << qint64(0);
    QTest::newRow("huge exponent") << QByteArray("1e400") << false << qint64(0);
    // The exponent itself just fits in 64 bits. Code that multiplied by ten in a loop that often
    // would never end, so the size has to be judged beforehand.
    QTest::newRow("int64-max exponent") << QByteArray("1e9223372036854775807") << false << qint64(0);
    QTest::newRow("fraction, int64-max exponent") << QByteArray("1.0e9223372036854775807") << false << qint64(0);
    // Without its decimal point this is 15 with an exponent one lower, which is below the smallest
    // 64-bit integer. Moving the point must not overflow the exponent.
    QTest::newRow("fraction, int64-min exponent") << QByteArray("1.5e-9223372036854775808") << false << qint64(0);
    // Zero stays zero under any exponent, even one of twenty digits that no 64-bit integer can
    // hold.
    QTest::newRow("zero with huge exponent") << QByteArray("0e99999999999999999999") << true << qint64(0);
    QTest::newRow("number as string") << QByteArray("\"12\"") << false << qint64(0);
    QTest::newRow("boolean") << QByteArray("true") << false << qint64(0);
}

void TestModels::integerLiterals()
{
    QFETCH(QByteArray, literal);
    QFETCH(bool, reads);
    QFETCH(qint64, value);
    // The literal is pasted in without quotes as created, the one member that varies; the rest of
    // the clip is sound, so a refusal can only come from the number.
    const auto clip = RemoteClip::fromJson(
        R"({"seq":1,"id":"A","iv":"i","ct":"c","blob":true,"device":"P","created":)" + literal + "}");
    QCOMPARE(clip.has_value(), reads);
    if (clip)
        QCOMPARE(clip->created, value);
}

void TestModels::sequenceNumbers_data()
{
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<bool>("reads");
    QTest::newRow("zero") << QByteArray("0") << true;
    QTest::newRow("2^53") << QByteArray("9007199254740992") << true;
    // The limit itself is allowed and one above it isn't. The same number is accepted for created
    // in integerLiterals_data(), so this range belongs to sequence numbers alone.
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << false;
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << false;
    QTest::newRow("minus one") << QByteArray("-1") << false;
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << false;
}

// Outside 0...2^53 a sequence number is malformed, wherever it stands; the
// page or message holding it fails as a whole.
void TestModels::sequenceNumbers()
{
    QFETCH(QByteArray, literal);
    QFETCH(bool, reads);
    const QByteArray clip = R"({"seq":)" + literal + R"(,"id":"A","iv":"i","ct":"c","blob":true,"device":"P","created":1})";
    QCOMPARE(RemoteClip::fromJson(clip).has_value(), reads);
    QCOMPARE(SocketMessage::fromJson(R"({"type":"clip","clip":)" + clip + "}").has_value(), reads);
    // The clip list is empty here, so only latest can be the reason for a refusal.
    QCOMPARE(ClipsPage::fromJson(R"({"latest":)" + literal + R"(,"clips":[]})").has_value(), reads);
    const QByteArray good = R"({"seq":1,"id":"B","iv":"i","ct":"c","blob":true,"device":"P","created":1})";
    // The first clip and latest are sound, which leaves the second clip as the only cause; one
    // good element doesn't save the page.
    QCOMPARE(ClipsPage::fromJson(R"({"latest":1,"clips":[)" + good + "," + clip + "]}").has_value(), reads);
}

void TestModels::largeIntegersRoundTrip_data()
{
    QTest::addColumn<qint64>("value");
    QTest::newRow("2^53 + 1") << qint64(9007199254740993LL);
    QTest::newRow("int64 max") << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << std::numeric_limits<qint64>::min();
    // This is -(2^53 + 3). A double can hold only even numbers at that size, so a detour through
    // one would change it.
    QTest::newRow("negative beyond -2^53") << qint64(-9007199254740995LL);
}

void TestModels::largeIntegersRoundTrip()
{
    QFETCH(qint64, value);
    // Halving gives lastClip a different value from lastSeen, so the comparison would notice the
    // two being swapped.
    Device device{QStringLiteral("Phone"), false, value, value / 2, std::nullopt, std::nullopt};
    ClipsPage page;
    page.latest = maxSequence;
    page.clips.append(RemoteClip{maxSequence, "A", "i", "c", false, "P", value, std::nullopt});
    // The plain decimal digits must stand in the text, which rules out rounding and exponent
    // notation even if reading happened to undo them.
    QVERIFY(device.toJson().contains(QByteArray::number(value)));
    QCOMPARE(Device::fromJson(device.toJson()), device);
    QCOMPARE(ClipsPage::fromJson(page.toJson()), page);
    SocketMessage message;
    message.type = QStringLiteral("clip");
    message.clip = page.clips.first();
    const auto read = SocketMessage::fromJson(message.toJson());
    // Both have to be checked before the next line reaches through them; QVERIFY leaves the
    // function if either is absent.
    QVERIFY(read && read->clip);
    QCOMPARE(read->clip->created, value);
}

void TestModels::strictJsonSyntax_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("parses");
    // White space is allowed around the document and between any two tokens.
    QTest::newRow("white space around") << QByteArray(" \n{\"a\" : [ 1 , 2 ] }\r\n") << true;
    QTest::newRow("trailing comma") << QByteArray("{\"a\":1,}") << false;
    QTest::newRow("single quotes") << QByteArray("{'a':1}") << false;
    QTest::newRow("leading zero") << QByteArray("{\"a\":01}") << false;
    QTest::newRow("plus sign") << QByteArray("{\"a\":+1}") << false;
    QTest::newRow("bare dot") << QByteArray("{\"a\":1.}") << false;
    // The C++ escape puts a real tab into the string. JSON wants control characters there to be
    // escaped.
    QTest::newRow("control character in string") << QByteArray("{\"a\":\"x\ty\"}") << false;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}") << false;
    // The doubled backslash leaves the escape for the JSON parser to read. Half a surrogate pair
    // is no character and is refused; the full pair in the next row is accepted.
    QTest::newRow("lone surrogate escape") << QByteArray("{\"a\":\"\\ud800\"}") << false;
    QTest::newRow("surrogate pair escape") << QByteArray("{\"a\":\"\\ud83d\\ude00\"}") << true;
    QTest::newRow("two documents") << QByteArray("{}{}") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Well-formed but 100 levels deep, so the refusal comes from a depth limit. The next row shows
    // that 60 levels are still accepted, which puts the limit between the two.
    QTest::newRow("deep nesting") << QByteArray(100, '[') + QByteArray(100, ']') << false;
    QTest::newRow("nesting within limit") << QByteArray(60, '[') + QByteArray(60, ']') << true;
}

void TestModels::strictJsonSyntax()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, parses);
    QCOMPARE(WireJson::parse(json).has_value(), parses);
}

void TestModels::payloadsWriteSortedMembers()
{
    const auto text = ClipPayload::textClip(QStringLiteral("a/b"), QStringLiteral("Mac"), 5);
    // Compared byte for byte, so a mime, kind or from member written by mistake would fail too.
    QCOMPARE(text.toJson(), QByteArray(R"({"created":5,"device":"Mac","text":"a/b","type":"text"})"));
    const auto image = ClipPayload::imageClip(QStringLiteral("image/png"), 640, 480, QStringLiteral("Mac"), 5);
    QCOMPARE(image.toJson(), QByteArray(R"({"created":5,"device":"Mac","h":480,"mime":"image/png","type":"image","w":640})"));
}

void TestModels::codeWithoutFromReadsBackEqual()
{
    const auto code = ClipPayload::codeClip(QStringLiteral("123456"), std::nullopt, QStringLiteral("Phone"), 9);
    // Looks for the quoted name, because an absent sender must leave no member, not even a null
    // one.
    QVERIFY(!code.toJson().contains("\"from\""));
    QCOMPARE(ClipPayload::fromJson(code.toJson()), code);
    const auto withFrom = ClipPayload::codeClip(QStringLiteral("123456"), QStringLiteral("Bank"), QStringLiteral("Phone"), 9);
    QCOMPARE(ClipPayload::fromJson(withFrom.toJson()), withFrom);
}

void TestModels::imageAndCodeFlags_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isImage");
    QTest::addColumn<bool>("isCode");
    QTest::newRow("text") << "text" << QString() << false << false;
    QTest::newRow("code") << "text" << "code" << false << true;
    // The type decides first: kind "code" counts only for a payload that isn't an image, so the
    // two flags aren't both true.
    QTest::newRow("image marked code is an image") << "image" << "code" << true << false;
    QTest::newRow("image") << "image" << QString() << true << false;
    QTest::newRow("other kind") << "text" << "note" << false << false;
}

void TestModels::imageAndCodeFlags()
{
    QFETCH(QString, type);
    QFETCH(QString, kind);
    QFETCH(bool, isImage);
    QFETCH(bool, isCode);
    ClipPayload payload;
    payload.type = type;
    // An empty string in the table means that kind is absent, so the optional is left unset
    // instead of holding "".
    if (!kind.isEmpty())
        payload.kind = kind;
    QCOMPARE(payload.isImage(), isImage);
    QCOMPARE(payload.isCode(), isCode);
}

void TestModels::deviceWithoutCurrentOrId()
{
    const auto device = Device::fromJson(deviceText);
    QVERIFY(device);
    QVERIFY(!device->current.has_value());
    QVERIFY(!device->id.has_value());
    // Without an id the name stands in for it; the device below has an id, and its listID() gives
    // "d-7" instead of "Phone".
    QCOMPARE(device->listID(), QStringLiteral("Phone"));
    const auto withId = Device::fromJson(R"({"name":"Phone","online":false,"lastSeen":0,"lastClip":0,"id":"d-7","current":false})");
    QVERIFY(withId);
    QCOMPARE(withId->listID(), QStringLiteral("d-7"));
    // A current of false is kept as a value and isn't the same as the absent one checked above.
    QCOMPARE(withId->current, std::optional<bool>(false));
}

void TestModels::oneBadElementFailsThePage()
{
    const QByteArray badClip = R"({"seq":8,"id":"B","iv":"i","ct":"c","device":"P","created":1})"; // no "blob"
    // Shows first that this clip fails alone, so that the page's failure on the next line can be
    // put down to it.
    QVERIFY(!RemoteClip::fromJson(badClip));
    QVERIFY(!ClipsPage::fromJson("{\"clips\":[" + remoteClipText + "," + badClip + "],\"latest\":8}"));
    QVERIFY(!DevicesPage::fromJson("{\"devices\":[" + deviceText + ",{\"name\":\"X\"}]}"));
    const auto empty = ClipsPage::fromJson(R"({"clips":[],"latest":0})");
    QVERIFY(empty && empty->clips.isEmpty());
    // An empty list is a valid page, but latest is required even when there are no clips.
    QVERIFY(!ClipsPage::fromJson(R"({"clips":[]})"));
}

// Decoding doesn't tie the type to its members: a "clip" without a clip, or an unknown type, still
// decodes. Code that handles a message therefore has to check the optional before using it. A clip
// that is present but broken fails the whole message.
void TestModels::socketMessages_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<bool>("hasClip");
    QTest::addColumn<bool>("hasDevices");
    QTest::newRow("clip") << QByteArray("{\"type\":\"clip\",\"clip\":" + remoteClipText + "}") << true << true << false;
    QTest::newRow("clip without clip") << QByteArray(R"({"type":"clip"})") << true << false << false;
    QTest::newRow("presence without devices") << QByteArray(R"({"type":"presence"})") << true << false << false;
    QTest::newRow("presence") << QByteArray("{\"type\":\"presence\",\"devices\":[" + deviceText + "]}") << true << false << true;
    QTest::newRow("delete") << QByteArray(R"({"type":"delete","id":"A1"})") << true << false << false;
    QTest::newRow("unknown type") << QByteArray(R"({"type":"weather","sun":true})") << true << false << false;
    QTest::newRow("clip with a broken clip") << QByteArray(R"({"type":"clip","clip":{"seq":1}})") << false << false << false;
    QTest::newRow("not JSON") << QByteArray("pong") << false << false << false;
}

void TestModels::socketMessages()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(bool, hasClip);
    QFETCH(bool, hasDevices);
    const auto message = SocketMessage::fromJson(json);
    QCOMPARE(message.has_value(), decodes);
    // Nothing is left to look at when decoding failed, so the last two columns have no effect in
    // those rows.
    if (!message)
        return;
    QCOMPARE(message->clip.has_value(), hasClip);
    QCOMPARE(message->devices.has_value(), hasDevices);
}

void TestModels::stringsKeepEveryCharacter()
{
    // The NUL is appended as a QChar so that it is surely part of the string. Code that treats the
    // text as a C string would lose it, and the comparison after reading back would fail.
    const QString text = QStringLiteral("quote \" backslash \\ slash / tab \t nl \n bell \a emoji 😀 nul ") + QChar(0);
    const auto payload = ClipPayload::textClip(text, QStringLiteral("Mac"), 1);
    const QByteArray json = payload.toJson();
    // Covers the slash, which stays bare, and the escapes for tab, newline and bell; the other
    // characters are left to the round trip below.
    QVERIFY(json.contains("slash / tab \\t nl \\n bell \\u0007"));
    QCOMPARE(ClipPayload::fromJson(json), payload);
    SocketMessage ping;
    ping.type = QStringLiteral("ping");
    QCOMPARE(ping.toJson(), QByteArray(R"({"type":"ping"})"));
    QCOMPARE(ping.toJson().size(), 15);
}

QTEST_GUILESS_MAIN(TestModels)
#include "TestModels.moc"
