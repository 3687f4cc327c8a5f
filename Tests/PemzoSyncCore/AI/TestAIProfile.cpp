/*
 * Checks how a profile is read from JSON and written back. A table feeds fromJson() with inputs
 * and the profile expected from each, or an empty optional where the whole input must be refused.
 * A missing id is tested apart, because the one made up for it differs on every read and can't
 * stand in a table. The last test sends profiles through toJson() and fromJson() and expects them
 * back unchanged.
 */
#include "PemzoSyncCore/AI/AIProfile.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace pemzo;

namespace {

QJsonValue json(const char* text)
{
    // Text that doesn't parse gives an empty object here, not an error, so the rows must hold
    // valid JSON to test what their names say.
    return QJsonDocument::fromJson(text).object();
}

// Anchored at both ends, so the braces that QUuid puts around its text by default would not match.
const QRegularExpression lowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

// Lets QTest carry these types as table columns. The macro belongs outside any namespace, hence
// the full names.
Q_DECLARE_METATYPE(pemzo::AIProfile)
Q_DECLARE_METATYPE(std::optional<pemzo::AIProfile>)

class TestAIProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<std::optional<AIProfile>>("expected");

        const AIProfile full{QStringLiteral("x1"), QStringLiteral("Pirate"), QStringLiteral("\U0001F3F4"),
                             QStringLiteral("Talk like a pirate."), 0.9, QStringLiteral("quote")};
        QTest::newRow("every member")
            << json(R"({"id":"x1","name":"Pirate","emoji":"🏴","instruction":"Talk like a pirate.",)"
                    R"("temperature":0.9,"icon":"quote"})")
            << std::optional(full);

        // The defaults for members left out: an empty emoji, a temperature of 0.5 and no icon.
        AIProfile minimal{QStringLiteral("x1"), QStringLiteral("Pirate"), QString(), QStringLiteral("Arr."), 0.5,
                          std::nullopt};
        QTest::newRow("no temperature, emoji or icon")
            << json(R"({"id":"x1","name":"Pirate","instruction":"Arr."})") << std::optional(minimal);
        // Null reads the same as absent for these three, but a null name is refused further down.
        QTest::newRow("null for the members that may be left out")
            << json(R"({"id":"x1","name":"Pirate","instruction":"Arr.","emoji":null,"temperature":null,"icon":null})")
            << std::optional(minimal);
        // A number written without a fraction is still a temperature: 1 reads as 1.0.
        AIProfile integral = minimal;
        integral.temperature = 1;
        QTest::newRow("a whole-number temperature")
            << json(R"({"id":"x1","name":"Pirate","instruction":"Arr.","temperature":1})") << std::optional(integral);

        // The objects below each have one thing wrong and are otherwise complete, so a refusal can
        // be traced to that member.
        const std::optional<AIProfile> fails;
        QTest::newRow("no name") << json(R"({"id":"x1","instruction":"Arr."})") << fails;
        QTest::newRow("no instruction") << json(R"({"id":"x1","name":"Pirate"})") << fails;
        QTest::newRow("a number under name") << json(R"({"id":"x1","name":7,"instruction":"Arr."})") << fails;
        QTest::newRow("null name") << json(R"({"id":"x1","name":null,"instruction":"Arr."})") << fails;
        // An id of the wrong type is refused, though an id that is absent is replaced with a new
        // one.
        QTest::newRow("a number under id") << json(R"({"id":3,"name":"Pirate","instruction":"Arr."})") << fails;
        // A wrong type under an optional member fails the whole profile: "0.4" in quotes is
        // neither read as 0.4 nor replaced by the default 0.5.
        QTest::newRow("a string temperature")
            << json(R"({"id":"x1","name":"Pirate","instruction":"Arr.","temperature":"0.4"})") << fails;
        QTest::newRow("an emoji list") << json(R"({"id":"x1","name":"Pirate","instruction":"Arr.","emoji":["a"]})")
                                       << fails;
        QTest::newRow("a numeric icon") << json(R"({"id":"x1","name":"Pirate","instruction":"Arr.","icon":1})")
                                        << fails;
        QTest::newRow("not an object") << QJsonValue(QStringLiteral("style")) << fails;
    }

    void decode()
    {
        QFETCH(QJsonValue, input);
        QFETCH(std::optional<AIProfile>, expected);
        QCOMPARE(AIProfile::fromJson(input), expected);
    }

    void missingIDGetsAFreshLowerCaseUuid()
    {
        const QJsonValue input = json(R"({"name":"Pirate","instruction":"Arr."})");
        const auto first = AIProfile::fromJson(input);
        // The same input is read twice to show that the id is made anew each time, so two reads of
        // one text without an id give different profiles.
        const auto second = AIProfile::fromJson(input);
        QVERIFY(first && second);
        QVERIFY2(lowerUuid.match(first->id).hasMatch(), qPrintable(first->id));
        QVERIFY2(lowerUuid.match(second->id).hasMatch(), qPrintable(second->id));
        QVERIFY(first->id != second->id);
    }

    void encodingReadsBack_data()
    {
        QTest::addColumn<AIProfile>("style");
        QTest::newRow("with icon") << AIProfile{QStringLiteral("ur"), QStringLiteral("Urdu"),
                                                QStringLiteral("\U0001F1F5\U0001F1F0"), QStringLiteral("Translate."),
                                                0.4, QStringLiteral("languages")};
        // An empty emoji is still written out, unlike a missing icon.
        QTest::newRow("no icon, empty emoji")
            << AIProfile{QStringLiteral("a"), QStringLiteral("A"), QString(), QStringLiteral("Do."), 0.25, std::nullopt};
    }

    void encodingReadsBack()
    {
        QFETCH(AIProfile, style);
        const QJsonObject encoded = style.toJson();
        QCOMPARE(encoded.contains(QStringLiteral("icon")), style.icon.has_value());
        // The id, name, emoji, instruction and temperature make five members. An icon adds a
        // sixth, and without one the member is left out rather than written as null.
        QCOMPARE(encoded.size(), style.icon ? 6 : 5);
        QCOMPARE(AIProfile::fromJson(encoded), std::optional(style));
    }
};

QTEST_GUILESS_MAIN(TestAIProfile)
#include "TestAIProfile.moc"
