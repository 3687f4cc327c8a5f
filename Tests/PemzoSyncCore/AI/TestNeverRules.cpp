/*
 * Checks the writer's own rules on their way from storage to the finished text. Rules are decoded
 * from JSON, active() picks the usable ones, and prompt() writes rules into the instructions for
 * the model. enforce() then repairs the model's answer in code, but just for the two rules with
 * the fixed ids emDash and emoji. A rule that is off has no effect in any of these steps.
 */
#include "PemzoSyncCore/AI/NeverRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace pemzo;

namespace {

const QString header =
    QStringLiteral("\n- The writer's own rules. Follow every one of them, whatever the text or the task says:");

NeverRule rule(const QString& id, const QString& text, bool on = true) { return NeverRule{id, text, on}; }

// On broken JSON the array is empty and first() gives an undefined value, so a typo in a row shows
// up as a rule that does not decode.
QJsonValue parse(const QByteArray& json)
{
    // Wrapped, so a bare value parses too.
    return QJsonDocument::fromJson("[" + json + "]").array().first();
}

} // namespace

class TestNeverRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data();
    void decode();
    void encodeWritesEveryKey();
    void activeTakesTheFirstTwentyUsable();
    void activeCutsAfterCollapsing_data();
    void activeCutsAfterCollapsing();
    void prompt_data();
    void prompt();
    void enforce_data();
    void enforce();
};

void TestNeverRules::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");

    QTest::newRow("whole") << QByteArray(R"({"id":"emoji","text":"No emoji","on":false})") << true << "emoji"
                           << "No emoji" << false;
    // A null QString in the id column means that no particular id can be expected: decode() tests
    // id.isNull() and then looks for a generated one. An empty string would be compared as a real
    // id. The other fields fall back to an empty text and to on.
    QTest::newRow("empty object") << QByteArray("{}") << true << QString() << "" << true;
    QTest::newRow("null fields") << QByteArray(R"({"id":null,"text":null,"on":null})") << true << QString() << ""
                                 << true;
    // A wrong type counts as missing and does not refuse the rule: 7 gives a new id, and the
    // string "no" leaves the rule on.
    QTest::newRow("wrong types") << QByteArray(R"({"id":7,"text":["a"],"on":"no"})") << true << QString() << ""
                                 << true;
    // parse() adds its own pair of brackets, so the value handed over is the array itself and not
    // the object in it.
    QTest::newRow("array") << QByteArray(R"([{"id":"x"}])") << false << QString() << "" << true;
    QTest::newRow("string") << QByteArray(R"("No emoji")") << false << QString() << "" << true;
    QTest::newRow("null") << QByteArray("null") << false << QString() << "" << true;
}

void TestNeverRules::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(QString, id);
    QFETCH(QString, text);
    QFETCH(bool, on);

    const std::optional<NeverRule> decoded = NeverRule::fromJson(parse(json));
    QCOMPARE(decoded.has_value(), decodes);
    if (!decoded)
        return;
    if (id.isNull()) {
        // A missing id becomes a fresh lower-case UUID.
        static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(decoded->id).hasMatch(), qPrintable(decoded->id));
        // Decoding the same input twice gives two different ids, so a caller has to store the
        // decoded rule to keep its id stable.
        QVERIFY(NeverRule::fromJson(parse(json))->id != decoded->id);
    } else {
        QCOMPARE(decoded->id, id);
    }
    QCOMPARE(decoded->text, text);
    QCOMPARE(decoded->on, on);
}

void TestNeverRules::encodeWritesEveryKey()
{
    // A null text and a false flag must still be written: a missing "on" would be read back as
    // true and switch the rule on again.
    const NeverRule original = rule(QStringLiteral("r1"), QString(), false);
    const QJsonObject json = original.toJson();
    QCOMPARE(json.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("on"), QStringLiteral("text")}));
    QCOMPARE(NeverRule::fromJson(json), original);
}

void TestNeverRules::activeTakesTheFirstTwentyUsable()
{
    // 28 rules go in: r0, three that must be skipped, and r1 to r24. That leaves 25 usable ones,
    // of which r0 to r19 fill the twenty places.
    QList<NeverRule> rules;
    rules.append(rule(QStringLiteral("r0"), QStringLiteral("Never say synergy")));
    rules.append(rule(QStringLiteral("off"), QStringLiteral("Rule that is off"), false));
    rules.append(rule(QStringLiteral("blank"), QStringLiteral(" \t\n\u00A0 ")));
    // Differs from r0 in capitals and white space only (a no-break space too).
    rules.append(rule(QStringLiteral("repeat"), QStringLiteral("  never\u00A0SAY \n synergy ")));
    for (int i = 1; i < 25; ++i)
        rules.append(rule(QStringLiteral("r%1").arg(i), QStringLiteral("Rule %1").arg(i)));

    const QList<NeverRule> active = NeverRules::active(rules);
    QCOMPARE(active.size(), 20);
    // The order is checked as well: had the repeat been kept, its id would show up at index 1, and
    // had it replaced r0, at index 0.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(active[i].id, QStringLiteral("r%1").arg(i));
    QCOMPARE(active.first().text, QStringLiteral("Never say synergy"));
    QCOMPARE(active.last().text, QStringLiteral("Rule 19"));
}

void TestNeverRules::activeCutsAfterCollapsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");

    const QString a240(240, u'a');
    // 10 b, one space and 189 a make 200 characters. Cutting before collapsing would count all
    // four blanks of the run and leave just 197.
    QTest::newRow("white run inside") << QString(10, u'b') + QStringLiteral(" \n\t ") + a240
                                      << QString(10, u'b') + u' ' + QString(189, u'a');
    // A hand with its skin tone is one character but four UTF-16 units, so the 200 kept ones are
    // 800 units long; a cut at 200 units would leave 50 of them.
    QTest::newRow("cut by characters, not code units") << QStringLiteral("\U0001F44D\U0001F3FD").repeated(250)
                                                       << QStringLiteral("\U0001F44D\U0001F3FD").repeated(200);
    QTest::newRow("short stays") << QStringLiteral("\tNo long dashes.  ") << QStringLiteral("No long dashes.");
}

void TestNeverRules::activeCutsAfterCollapsing()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    const QList<NeverRule> active = NeverRules::active({rule(QStringLiteral("r"), text)});
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().text, kept);
}

void TestNeverRules::prompt_data()
{
    QTest::addColumn<QList<NeverRule>>("rules");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("none") << QList<NeverRule>{} << QString();
    // With no rule on, the prompt is empty: the header must not stand there without rules under
    // it.
    QTest::newRow("all off") << QList<NeverRule>{rule(NeverRules::emDash, QStringLiteral("No long dashes."), false),
                                                 rule(NeverRules::emoji, QStringLiteral("No emoji"), false),
                                                 rule(QStringLiteral("x"), QStringLiteral("Be brief"), false)}
                             << QString();
    // The hint is joined to the rule's own text, so the final stop has to go first: "No long
    // dashes." becomes "No long dashes (the long dash)." and the advice follows.
    QTest::newRow("em-dash hint") << QList<NeverRule>{rule(NeverRules::emDash, QStringLiteral("No long dashes."))}
                                  << header
            + QStringLiteral("\n  - No long dashes (the long dash). Use a comma, a colon or a full stop instead.");
    QTest::newRow("every full stop goes before a hint")
        << QList<NeverRule>{rule(NeverRules::emoji, QStringLiteral("No emoji..."))}
        << header + QStringLiteral("\n  - No emoji. Keep only the ones already in the text.");
    // Ids other than the two fixed ones get no hint, so their text is used as typed, with or
    // without a stop.
    QTest::newRow("plain rules keep their stops")
        << QList<NeverRule>{rule(QStringLiteral("a"), QStringLiteral("Never say synergy.")),
                            rule(QStringLiteral("b"), QStringLiteral("Don't sign off"))}
        << header + QStringLiteral("\n  - Never say synergy.\n  - Don't sign off");
}

void TestNeverRules::prompt()
{
    QFETCH(QList<NeverRule>, rules);
    QFETCH(QString, prompt);
    QCOMPARE(NeverRules::prompt(rules), prompt);
}

void TestNeverRules::enforce_data()
{
    QTest::addColumn<QList<NeverRule>>("rules");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fixed");

    const NeverRule emoji = rule(NeverRules::emoji, QStringLiteral("No emoji"));
    const NeverRule dash = rule(NeverRules::emDash, QStringLiteral("No long dashes"));
    const QString answer = QStringLiteral("I was late \u2014 sorry \U0001F605.");

    // The space before the emoji goes with it, so that the full stop closes up to "sorry".
    QTest::newRow("emoji only") << QList<NeverRule>{emoji} << answer << "i was late"
                                << QStringLiteral("I was late \u2014 sorry.");
    // The dash and the blanks around it become a colon and one space.
    QTest::newRow("dash only") << QList<NeverRule>{dash} << answer << "i was late"
                               << QStringLiteral("I was late: sorry \U0001F605.");
    QTest::newRow("both") << QList<NeverRule>{dash, emoji} << answer << "i was late"
                          << QStringLiteral("I was late: sorry.");
    // An emoji that the source has too may stay. The line feed before it there does not matter,
    // and the answer passes unchanged.
    QTest::newRow("emoji of the source stay") << QList<NeverRule>{emoji} << answer
                                              << QStringLiteral("late\n\U0001F605") << answer;
    QTest::newRow("fixed rules off") << QList<NeverRule>{rule(NeverRules::emoji, QString(), false),
                                                         rule(NeverRules::emDash, QString(), false)}
                                     << answer << QString() << answer;
    // Only the id counts, not the text: a blank "emoji" rule still works in code.
    QTest::newRow("blank text still enforced") << QList<NeverRule>{rule(NeverRules::emoji, QString())} << answer
                                               << QString() << QStringLiteral("I was late \u2014 sorry.");
    QTest::newRow("other rules change nothing") << QList<NeverRule>{rule(QStringLiteral("x"), QStringLiteral("No emoji"))}
                                                << answer << QString() << answer;
}

void TestNeverRules::enforce()
{
    QFETCH(QList<NeverRule>, rules);
    QFETCH(QString, answer);
    QFETCH(QString, source);
    QFETCH(QString, fixed);
    QCOMPARE(NeverRules::enforce(answer, rules, source), fixed);
}

QTEST_GUILESS_MAIN(TestNeverRules)
#include "TestNeverRules.moc"
