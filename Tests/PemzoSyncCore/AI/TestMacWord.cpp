/*
 * Checks a single word entry: the key it is compared by, and its way to JSON and back. toJson()
 * writes the fields out in full, while fromJson() is strict about the word and forgiving about the
 * rest, so a damaged optional field does not cost the entry.
 */
#include "PemzoSyncCore/AI/MacWord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace pemzo;

Q_DECLARE_METATYPE(std::optional<pemzo::MacWord>)

class TestMacWord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void key_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("key");
        // Four things happen here: the typographic apostrophe becomes a plain one, runs of blanks
        // shrink to one, the ends are trimmed and the case is lowered, so spellings that differ in
        // these ways share a key.
        QTest::newRow("normalised and lower case") << QStringLiteral("  Don\u2019t   Panic\n") << QStringLiteral("don't panic");
        QTest::newRow("already a key") << QStringLiteral("tabb") << QStringLiteral("tabb");
    }

    void key()
    {
        QFETCH(QString, word);
        QFETCH(QString, key);
        QCOMPARE(MacWord{word}.key(), key);
    }

    void everyKeyIsWritten()
    {
        // The timestamp does not fit in 32 bits, so this also shows that updated goes through JSON
        // as a whole 64-bit value.
        const MacWord word{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}, 1'750'000'000'000, true};
        QCOMPARE(QJsonDocument(word.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"deleted":true,"heardAs":["fan tories"],"updated":1750000000000,"word":"Vantorix"})"));
        QCOMPARE(MacWord::fromJson(word.toJson()), std::optional(word));
        QCOMPARE(MacWord{QStringLiteral("a")}.toJson().keys().size(), 4);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<MacWord>>("expected");
        QTest::newRow("word only") << QByteArray(R"({"word":"Tabb"})") << std::optional(MacWord{QStringLiteral("Tabb")});
        QTest::newRow("bad types keep the defaults")
            << QByteArray(R"({"word":"Tabb","heardAs":"tab","updated":"12","deleted":1})")
            << std::optional(MacWord{QStringLiteral("Tabb")});
        // One element that is not a string drops the entire heardAs list, "tab" included, and 1.5
        // is not rounded: both fields go back to their defaults while the word is kept.
        QTest::newRow("heardAs holding a number") << QByteArray(R"({"word":"Tabb","heardAs":["tab",2],"updated":1.5})")
                                                  << std::optional(MacWord{QStringLiteral("Tabb")});
        QTest::newRow("no word") << QByteArray(R"({"heardAs":[],"updated":1,"deleted":false})") << std::optional<MacWord>();
        QTest::newRow("word a number") << QByteArray(R"({"word":5})") << std::optional<MacWord>();
        QTest::newRow("not an object") << QByteArray(R"(["Tabb"])") << std::optional<MacWord>();
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<MacWord>, expected);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // fromJson() takes a value, not a document, so the array of the last row is passed on as a
        // value to reach the type check.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        QCOMPARE(MacWord::fromJson(value), expected);
    }
};

QTEST_GUILESS_MAIN(TestMacWord)
#include "TestMacWord.moc"
