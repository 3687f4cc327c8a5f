/*
 * Checks that a VocabEntry survives a trip through JSON, that decoding turns down missing or
 * wrongly typed fields, that equality covers each field, and how entries are made from AISettings.
 * The decoding cases are rows of a data function, which Qt Test feeds to strictDecoding() one at a
 * time.
 */
#include "PemzoVoice/TextRules/VocabEntry.h"

#include "PemzoSyncCore/AI/AISettings.h"

#include <QJsonDocument>
#include <QTest>

using namespace pemzo;

class TestVocabEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip()
    {
        const VocabEntry entry{QStringLiteral("Vantorix"), {QStringLiteral("fan tories"), QStringLiteral("van torix")}, false};
        const QJsonObject json = entry.toJson();
        // QJsonObject keeps its keys sorted, so this byte comparison doesn't depend on the order
        // in which toJson() inserts them.
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"heardAs":["fan tories","van torix"],"own":false,"text":"Vantorix"})"));
        QCOMPARE(VocabEntry::fromJson(json), std::optional(entry));
    }

    void strictDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        QTest::newRow("complete") << QByteArray(R"({"text":"a","heardAs":[],"own":true})") << true;
        QTest::newRow("an unknown key is ignored") << QByteArray(R"({"text":"a","heardAs":[],"own":true,"x":1})") << true;
        QTest::newRow("no text") << QByteArray(R"({"heardAs":[],"own":true})") << false;
        QTest::newRow("no heardAs") << QByteArray(R"({"text":"a","own":true})") << false;
        QTest::newRow("no own") << QByteArray(R"({"text":"a","heardAs":[]})") << false;
        QTest::newRow("text a number") << QByteArray(R"({"text":1,"heardAs":[],"own":true})") << false;
        // A null is a wrong type, not an empty text.
        QTest::newRow("text null") << QByteArray(R"({"text":null,"heardAs":[],"own":true})") << false;
        QTest::newRow("heardAs a string") << QByteArray(R"({"text":"a","heardAs":"b","own":true})") << false;
        // One bad form rejects the whole entry; the good form "b" isn't kept.
        QTest::newRow("a heard-as form a number") << QByteArray(R"({"text":"a","heardAs":["b",2],"own":true})") << false;
        QTest::newRow("own a number") << QByteArray(R"({"text":"a","heardAs":[],"own":1})") << false;
        QTest::newRow("own a string") << QByteArray(R"({"text":"a","heardAs":[],"own":"true"})") << false;
    }

    void strictDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        // Malformed JSON gives an empty object, which is also rejected. A row that expects false
        // must therefore be valid JSON, or it passes without testing what its name says.
        QCOMPARE(VocabEntry::fromJson(QJsonDocument::fromJson(json).object()).has_value(), reads);
    }

    void equalityIsOverEveryFieldInOrder()
    {
        const VocabEntry entry{QStringLiteral("a"), {QStringLiteral("b"), QStringLiteral("c")}, true};
        // The extra parentheses stop the macro from splitting its argument at the commas inside
        // the braces.
        QVERIFY(entry == (VocabEntry{QStringLiteral("a"), {QStringLiteral("b"), QStringLiteral("c")}, true}));
        QVERIFY(entry != (VocabEntry{QStringLiteral("a"), {QStringLiteral("c"), QStringLiteral("b")}, true}));
        QVERIFY(entry != (VocabEntry{QStringLiteral("a"), {QStringLiteral("b"), QStringLiteral("c")}, false}));
    }

    void fromSettings()
    {
        QCOMPARE(VocabEntry::from(std::nullopt), QList<VocabEntry>{});
        AISettings settings;
        settings.myWords = {QStringLiteral(" Vantorix"), QStringLiteral("Tabb")};
        // The key has no leading space although the word above does, so the word must be trimmed
        // before its forms are looked up. The double space in the form shrinks to one.
        settings.heardAs = {{QStringLiteral("Vantorix"), {QStringLiteral("fan  tories")}}};
        // The result follows the order of myWords, and a word without forms still gets an entry.
        const QList<VocabEntry> expected{{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}, true},
                                         {QStringLiteral("Tabb"), {}, true}};
        QCOMPARE(VocabEntry::from(settings), expected);
    }
};

QTEST_GUILESS_MAIN(TestVocabEntry)
#include "TestVocabEntry.moc"
