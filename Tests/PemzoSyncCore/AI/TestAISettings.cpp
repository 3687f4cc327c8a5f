/*
 * Pins how the phone's AI settings record is decoded, encoded, sealed and opened, and how its
 * words are cleaned and joined with their heard spellings. The decoding tests seal raw JSON under
 * a fixed link key and pass it to AISettings::open, so the cases run through the same path as a
 * real record. Three outcomes are kept apart: a record, no record for another version, and an
 * exception for unreadable content or failed decryption. The vocabulary tests work on plain values
 * without sealing.
 */
#include "PemzoSyncCore/AI/AISettings.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace pemzo;

using CryptoError = ClipCrypto::CryptoError;
using Vocabulary = QList<std::pair<QString, QStringList>>;
using Spellings = QMap<QString, QStringList>;

// These types travel through QtTest columns. The word list is declared by its alias because the
// comma inside its template type would split the macro's argument.
Q_DECLARE_METATYPE(pemzo::AISettings)
Q_DECLARE_METATYPE(std::optional<pemzo::AISettings>)
Q_DECLARE_METATYPE(Vocabulary)
Q_DECLARE_METATYPE(CryptoError::Code)

namespace {

// The label the phone seals its record with.
const QString phoneLabel = QStringLiteral("pemzo-ai-settings");

// Only the key matters to the tests in this file, as none of them sends a request; the address,
// the token and the 1 are filler.
LinkCode linkWithKey(const QByteArray& key)
{
    return LinkCode{QUrl(QStringLiteral("https://sync.example.com")), QStringLiteral("token"), key, 1};
}

// Keys are 32 bytes long; the tests below show that 31 and 16 bytes are refused.
const LinkCode testLink = linkWithKey(QByteArray(32, '\x42'));

// Seals JSON text as given instead of an AISettings value, which makes it possible to seal records
// that the encoder would not write, even broken JSON. The default key and label are the ones
// AISettings::open accepts for testLink; the failure rows replace one of them at a time.
QByteArray sealedJson(const QByteArray& json, const QByteArray& key = testLink.key, const QString& label = phoneLabel)
{
    return ClipCrypto(key).sealBlob(json, label);
}

// The code of the CryptoError the call throws, or none.
std::optional<CryptoError::Code> cryptoErrorOf(const std::function<void()>& call)
{
    // Only a CryptoError is turned into a value. An exception of an unrelated type passes through
    // and fails the test instead of looking like "none".
    try {
        call();
    } catch (const CryptoError& error) {
        return error.code;
    }
    return std::nullopt;
}

// Builds an expected record as one expression: the defaults plus the single change that a row is
// about.
AISettings with(const std::function<void(AISettings&)>& change)
{
    AISettings settings;
    change(settings);
    return settings;
}

// Gives each field checked in the defaults test, apart from v, a value other than its default. A
// field lost in the round trip then shows as a difference, so a new field belongs here too.
AISettings everyField()
{
    AISettings settings;
    settings.updated = 1'750'000'000'123;
    settings.device = QStringLiteral("Ana's phone");
    settings.profiles = {AIProfile{QStringLiteral("formal"), QStringLiteral("Formal"), QStringLiteral("\U0001F454"),
                                   QStringLiteral("Make it formal."), 0.2, QStringLiteral("briefcase")}};
    settings.model = QStringLiteral("llama-3.1-8b-instant");
    settings.myWords = {QStringLiteral("Vantorix"), QStringLiteral("Tabb")};
    settings.groqKey = QStringLiteral("gsk-phone");
    settings.smartDictation.enabled = true;
    settings.heardAs = {{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}}};
    settings.wordsFromMac = 1'749'999'999'000;
    settings.neverRules = {NeverRule{QStringLiteral("r1"), QStringLiteral("No exclamation marks"), true}};
    return settings;
}

} // namespace

// QtTest runs the private slots in this order and feeds the table from name_data() to the slot
// called name(), so the two names of a pair must change together.
class TestAISettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyObjectOpensToTheDefaults();
    void decoding_data();
    void decoding();
    void encodingLeavesOutAbsentOptionals();
    void sealAndOpen();
    void openFailures_data();
    void openFailures();
    void sealRefusesABadKey();
    void normalize_data();
    void normalize();
    void vocabulary_data();
    void vocabulary();
};

// States the default values literally. The decoding rows compare against a default-built
// AISettings and would not notice if a default itself changed.
void TestAISettings::emptyObjectOpensToTheDefaults()
{
    const std::optional<AISettings> settings = AISettings::open(sealedJson("{}"), testLink);
    // Leaves the test before the lines below dereference an empty optional.
    QVERIFY(settings);
    QCOMPARE(settings->v, 1);
    QCOMPARE(settings->updated, 0);
    QCOMPARE(settings->device, QStringLiteral("Dodu"));
    QVERIFY(settings->profiles.isEmpty());
    QCOMPARE(settings->model, QStringLiteral("openai/gpt-oss-120b"));
    QVERIFY(settings->myWords.isEmpty());
    QCOMPARE(settings->groqKey, std::nullopt);
    QCOMPARE(settings->smartDictation.enabled, false);
    QVERIFY(settings->heardAs.isEmpty());
    QCOMPARE(settings->wordsFromMac, std::nullopt);
    QVERIFY(settings->neverRules.isEmpty());
}

// Outcome: a record (compared in full), none (another version) or the
// bad-response error (the whole record unreadable).
void TestAISettings::decoding_data()
{
    // The values streamed into a row must follow the order in which the columns are added.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<AISettings>("expected");

    // Doubles as the filler for the expected column in rows where no record is compared.
    const AISettings defaults;
    const auto opens = [](const char* name, const char* json, const AISettings& expected) {
        QTest::newRow(name) << QByteArray(json) << QStringLiteral("opens") << expected;
    };
    const auto fails = [&](const char* name, const char* json) {
        QTest::newRow(name) << QByteArray(json) << QStringLiteral("fails") << defaults;
    };

    opens("empty object", "{}", defaults);
    opens("empty model and key", R"({"model":"","groqKey":""})", defaults);
    // Null is accepted for each key here, even for v and smartDictation, which reject a value of
    // the wrong type further down.
    opens("nulls count as missing",
          R"({"v":null,"updated":null,"device":null,"profiles":null,"model":null,"myWords":null,"groqKey":null,)"
          R"("smartDictation":null,"heardAs":null,"wordsFromMac":null,"neverRules":null})",
          defaults);
    opens("unknown keys", R"({"theme":"dark","v":1})", defaults);
    // Another version is not an error: open returns nothing and does not throw. A v that is no
    // whole number, as in the next rows, does throw.
    QTest::newRow("v 2") << QByteArray(R"({"v":2,"model":"m"})") << QStringLiteral("none") << defaults;
    fails("v as text", R"({"v":"1"})");
    fails("v 1.5", R"({"v":1.5})");
    // In JSON 1.0 and 1 are the same number, so this passes where 1.5 fails.
    opens("v 1.0", R"({"v":1.0})", defaults);
    fails("updated 1.5", R"({"updated":1.5})");
    fails("updated as text", R"({"updated":"12"})");
    opens("updated", R"({"updated":1750000000123})", with([](AISettings& s) { s.updated = 1'750'000'000'123; }));
    fails("device a number", R"({"device":7})");
    fails("model a number", R"({"model":7})");
    fails("myWords holding a number", R"({"myWords":["a",1]})");
    fails("groqKey a number", R"({"groqKey":1})");
    // The object may be missing or null, but once present it must hold a Boolean "enabled".
    fails("smartDictation empty", R"({"smartDictation":{}})");
    fails("smartDictation enabled as text", R"({"smartDictation":{"enabled":"yes"}})");
    fails("smartDictation a Boolean", R"({"smartDictation":true})");
    opens("smartDictation on", R"({"smartDictation":{"enabled":true}})",
          with([](AISettings& s) { s.smartDictation.enabled = true; }));
    fails("profiles not a list", R"({"profiles":{}})");
    // One style without a name fails the whole record, although the style before it has one. The
    // never rules below are read more leniently.
    fails("a style without name", R"({"profiles":[{"id":"a","name":"A","instruction":"x"},{"instruction":"y"}]})");
    fails("a style without instruction", R"({"profiles":[{"name":"A"}]})");
    // A heardAs of the wrong type counts as empty and the rest of the record survives, here
    // myWords.
    opens("heardAs a number", R"({"heardAs":5,"myWords":["a"]})",
          with([](AISettings& s) { s.myWords = {QStringLiteral("a")}; }));
    // A lone string becomes a list of one, and entries that are not strings are dropped from a
    // list, so ["y",2,null] leaves "y". An object or a null as the value keeps the key with an
    // empty list.
    opens("heardAs forms", R"({"heardAs":{"a":"x","b":["y",2,null],"c":{"k":"z"},"d":["p","q"],"e":null}})",
          with([](AISettings& s) {
              s.heardAs = {{QStringLiteral("a"), {QStringLiteral("x")}},
                           {QStringLiteral("b"), {QStringLiteral("y")}},
                           {QStringLiteral("c"), {}},
                           {QStringLiteral("d"), {QStringLiteral("p"), QStringLiteral("q")}},
                           {QStringLiteral("e"), {}}};
          }));
    // An unusable wordsFromMac is dropped, where the same kind of value in "updated" fails the
    // record. The 3 shows that the other fields are still read.
    opens("wordsFromMac as text", R"({"wordsFromMac":"1750000000000","updated":3})",
          with([](AISettings& s) { s.updated = 3; }));
    opens("wordsFromMac 1.5", R"({"wordsFromMac":1.5})", defaults);
    opens("wordsFromMac", R"({"wordsFromMac":1750000000000})",
          with([](AISettings& s) { s.wordsFromMac = 1'750'000'000'000; }));
    // Of five entries only r1 stays: 5 and null are no objects, r2 has an empty text and r3 has
    // none. A rule that is switched off is kept, with its false.
    opens("neverRules with junk, an empty text and no text",
          R"({"neverRules":[5,{"id":"r1","text":"No emoji","on":false},{"id":"r2","text":""},{"id":"r3"},null]})",
          with([](AISettings& s) { s.neverRules = {NeverRule{QStringLiteral("r1"), QStringLiteral("No emoji"), false}}; }));
    opens("neverRules not a list", R"({"neverRules":{"id":"r1","text":"x"}})", defaults);
    // Valid JSON is not enough; the top level has to be an object.
    fails("a list, not an object", "[]");
    fails("not JSON", "{\"v\":");
}

void TestAISettings::decoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, outcome);
    QFETCH(AISettings, expected);
    try {
        // Sealed and opened with the same link, so a failure comes from the JSON and not from the
        // key.
        const std::optional<AISettings> opened = AISettings::open(sealedJson(json), testLink);
        // Without this check, a row marked "fails" that opened to nothing would pass the
        // comparison below.
        QVERIFY2(outcome != QLatin1String("fails"), "opened a record that must fail");
        // A "none" row expects an empty optional, so it fails if a record comes back.
        QCOMPARE(opened, outcome == QLatin1String("opens") ? std::optional(expected) : std::nullopt);
    } catch (const SyncAPI::APIError& error) {
        // Also catches the opposite mistake: a row marked "opens" or "none" that throws ends here
        // with a mismatch in outcome.
        QCOMPARE(outcome, QStringLiteral("fails"));
        QCOMPARE(error.code, SyncAPI::APIError::badResponse);
        QCOMPARE(error.description(), QStringLiteral("The sync server sent something unexpected."));
    }
}

void TestAISettings::encodingLeavesOutAbsentOptionals()
{
    // An absent optional leaves its key out altogether and is not written as null. "enabled" is a
    // plain Boolean, so its false is written.
    const QJsonObject plain = AISettings().toJson();
    QVERIFY(!plain.contains(QLatin1String("groqKey")));
    QVERIFY(!plain.contains(QLatin1String("wordsFromMac")));
    QCOMPARE(plain.value(QLatin1String("smartDictation")).toObject(), (QJsonObject{{QStringLiteral("enabled"), false}}));
    const QJsonObject full = everyField().toJson();
    QCOMPARE(full.value(QLatin1String("groqKey")).toString(), QStringLiteral("gsk-phone"));
    // Read as a 64-bit integer, since a time in milliseconds such as 1,749,999,999,000 does not
    // fit in 32 bits.
    QCOMPARE(full.value(QLatin1String("wordsFromMac")).toInteger(), 1'749'999'999'000);
    QCOMPARE(full.value(QLatin1String("heardAs")).toObject().value(QLatin1String("Vantorix")).toArray(),
             QJsonArray{QStringLiteral("fan tories")});
}

void TestAISettings::sealAndOpen()
{
    const AISettings settings = everyField();
    const QByteArray sealed = settings.seal(testLink);
    // This comparison is only as strong as the equality of AISettings, which is why that is tested
    // at the end.
    QCOMPARE(AISettings::open(sealed, testLink), std::optional(settings));
    // Sealed under the phone's label, with a fresh IV each time.
    QVERIFY(!ClipCrypto(testLink.key).openBlob(sealed, phoneLabel).isEmpty());
    // The first 12 bytes are the IV, so two seals of one record must differ there.
    QVERIFY(settings.seal(testLink).left(12) != sealed.left(12));

    // Equality takes every field.
    AISettings other = settings;
    // One optional and one list nested in a map stand for the fields that a hand-written
    // comparison could easily miss.
    other.wordsFromMac.reset();
    QVERIFY(other != settings);
    other = settings;
    other.heardAs[QStringLiteral("Vantorix")].append(QStringLiteral("van torix"));
    QVERIFY(other != settings);
}

// The key column is the one used for opening; the key and label used for sealing are already baked
// into the blob.
void TestAISettings::openFailures_data()
{
    QTest::addColumn<QByteArray>("sealed");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<CryptoError::Code>("error");
    // A record that would decode, so these rows can fail on the cryptography alone.
    const QByteArray json("{}");
    QTest::newRow("another link's key") << sealedJson(json, QByteArray(32, '\x07')) << testLink.key
                                        << CryptoError::authenticationFailed;
    // The key is right here and only the label differs. The label is part of what is
    // authenticated, so the error is the same as for a wrong key.
    QTest::newRow("another label") << sealedJson(json, testLink.key, QStringLiteral("pemzo-words-mac")) << testLink.key
                                   << CryptoError::authenticationFailed;
    // Too short to be authenticated at all, which is reported as truncated and not as a failed
    // authentication.
    QTest::newRow("27 bytes") << sealedJson(QByteArray()).left(27) << testLink.key << CryptoError::truncated;
    // The blob is intact; the key of the opening link is one byte short.
    QTest::newRow("a testLink key of 31 bytes") << sealedJson(json) << QByteArray(31, '\x42') << CryptoError::badKey;
}

void TestAISettings::openFailures()
{
    QFETCH(QByteArray, sealed);
    QFETCH(QByteArray, key);
    QFETCH(CryptoError::Code, error);
    // If open does not throw, the helper returns an empty optional, which equals no error code,
    // and the row fails.
    QCOMPARE(cryptoErrorOf([&] { (void)AISettings::open(sealed, linkWithKey(key)); }), std::optional(error));
}

void TestAISettings::sealRefusesABadKey()
{
    // Sealing has to throw on a short key and not fall back to a weaker cipher: 16 bytes are
    // refused even though AES has a key size of that length.
    QCOMPARE(cryptoErrorOf([] { (void)AISettings().seal(linkWithKey(QByteArray(16, '\x01'))); }),
             std::optional(CryptoError::badKey));
}

// Trims the ends, turns the curly apostrophe U+2019 into a straight one and folds inner runs of
// white space, no-break spaces included, into one space. Letter case stays.
void TestAISettings::normalize_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("normal");
    QTest::newRow("spaces, apostrophe, inner runs, line feed")
        << QStringLiteral("  McDonald\u2019s   Big\u00A0\u00A0Mac\n") << QStringLiteral("McDonald's Big Mac");
    // Three characters in a row, tab, carriage return and line feed, give one space and not three.
    QTest::newRow("tab and line break inside") << QStringLiteral("a\t\r\nb") << QStringLiteral("a b");
    QTest::newRow("case kept") << QStringLiteral("iPhone") << QStringLiteral("iPhone");
    // White space alone normalises to an empty string, which the vocabulary then leaves out.
    QTest::newRow("white space only") << QStringLiteral(" \u00A0\n") << QString();
}

void TestAISettings::normalize()
{
    QFETCH(QString, word);
    QFETCH(QString, normal);
    QCOMPARE(AISettings::normalize(word), normal);
}

// Words keep the order of myWords. For the last row the sorted keys give "so a", then "zoey" with
// its repeated "so a" dropped, then "zo e".
void TestAISettings::vocabulary_data()
{
    QTest::addColumn<QStringList>("myWords");
    QTest::addColumn<Spellings>("heardAs");
    QTest::addColumn<Vocabulary>("expected");

    // " Vantorix " repeats the first word once trimmed, and the empty word is dropped. The key
    // "Vantorix " still serves "Vantorix"; its "fan  tories" folds into the spelling before it and
    // " " vanishes, which leaves one spelling. "Tabb" has none and keeps an empty list.
    QTest::newRow("repeats, blanks and a key with a trailing space")
        << QStringList{QStringLiteral("Vantorix"), QStringLiteral(" Vantorix "), QString(), QStringLiteral("Tabb")}
        << Spellings{{QStringLiteral("Vantorix "),
                                       {QStringLiteral("fan tories"), QStringLiteral("fan  tories"), QStringLiteral(" ")}}}
        << Vocabulary{{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}}, {QStringLiteral("Tabb"), {}}};
    // Keys are compared with case after normalising, so spellings filed under "vantorix" do not
    // reach "Vantorix", and no word is added for a key that has no match.
    QTest::newRow("a key in another case serves nothing")
        << QStringList{QStringLiteral("Vantorix")}
        << Spellings{{QStringLiteral("vantorix"), {QStringLiteral("fan tories")}}}
        << Vocabulary{{QStringLiteral("Vantorix"), {}}};
    QTest::newRow("words differing in case are two words")
        << QStringList{QStringLiteral("Tabb"), QStringLiteral("tabb")} << Spellings{}
        << Vocabulary{{QStringLiteral("Tabb"), {}}, {QStringLiteral("tabb"), {}}};
    // " Zo\u00EB" sorts before "Zo\u00EB", so its spelling comes first on every read.
    QTest::newRow("keys that normalise alike, in sorted order")
        << QStringList{QStringLiteral("Zo\u00EB")}
        << Spellings{{QStringLiteral("Zo\u00EB"), {QStringLiteral("zoey"), QStringLiteral("so a")}},
                                      {QStringLiteral("Zo\u00EB\n"), {QStringLiteral("zo e")}},
                                      {QStringLiteral(" Zo\u00EB"), {QStringLiteral("so a")}}}
        << Vocabulary{{QStringLiteral("Zo\u00EB"), {QStringLiteral("so a"), QStringLiteral("zoey"), QStringLiteral("zo e")}}};
}

void TestAISettings::vocabulary()
{
    QFETCH(QStringList, myWords);
    QFETCH(Spellings, heardAs);
    QFETCH(Vocabulary, expected);
    // The vocabulary is worked out from these two fields; the rest stay at their defaults.
    AISettings settings;
    settings.myWords = myWords;
    settings.heardAs = heardAs;
    // List equality also checks the order of the words and of the spellings within a word.
    QCOMPARE(settings.vocabulary(), expected);
}

QTEST_GUILESS_MAIN(TestAISettings)
#include "TestAISettings.moc"
