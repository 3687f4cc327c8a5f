/*
 * Checks the names given to voice models: how a stored name becomes the label shown, and how the
 * table of names is read from JSON and written back. Blank or absent names fall back on a label
 * built from the version.
 */
#include "PemzoSyncCore/Voice/VoiceModelNames.h"

#include <QTest>

using namespace pemzo;

class TestVoiceModelNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void label_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("label");
        QTest::newRow("a plain name") << QStringLiteral("Office") << QStringLiteral("Office");
        QTest::newRow("spaces and a line break around") << QStringLiteral("  Office\n ") << QStringLiteral("Office");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("Your voice v7");
        QTest::newRow("no stored name") << QString() << QStringLiteral("Your voice v7");
    }

    void label()
    {
        QFETCH(QString, stored);
        QFETCH(QString, label);
        VoiceModelNames names;
        // A null string stands for no entry at all, while the row of spaces is stored and has to
        // be recognised as blank.
        if (!stored.isNull())
            names.names.insert(QStringLiteral("v7"), stored);
        // A second entry shows that the label is looked up by version.
        names.names.insert(QStringLiteral("v8"), QStringLiteral("Other"));
        QCOMPARE(names.label(QStringLiteral("v7")), label);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("count");
        QTest::newRow("names") << QByteArray(R"({"names":{"v1":"Home","v2":"Work"}})") << true << 2;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0;
        QTest::newRow("names a list") << QByteArray(R"({"names":["Home"]})") << true << 0;
        // One value that isn't text empties the whole table, so the count is 0 and not 1.
        QTest::newRow("a name no text") << QByteArray(R"({"names":{"v1":"Home","v2":2}})") << true << 0;
        QTest::newRow("top level a list") << QByteArray("[]") << false << 0;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(int, count);
        const std::optional<VoiceModelNames> names = VoiceModelNames::fromJson(json);
        QCOMPARE(names.has_value(), decodes);
        // Whatever decodes, an empty table included, has to survive being written and read again.
        if (names) {
            QCOMPARE(names->names.size(), count);
            QVERIFY(VoiceModelNames::fromJson(names->toJson()) == names);
        }
    }
};

QTEST_GUILESS_MAIN(TestVoiceModelNames)
#include "TestVoiceModelNames.moc"
