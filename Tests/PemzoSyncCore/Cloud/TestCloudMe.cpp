/*
 * Checks the JSON form of CloudMe in both directions. One pair of functions compares the written
 * bytes exactly and reads the same bytes back; the other feeds hand-written JSON and asks just
 * whether it reads.
 */
#include "PemzoSyncCore/Cloud/CloudMe.h"

#include <QTest>

using namespace pemzo;

Q_DECLARE_METATYPE(CloudMe)

class TestCloudMe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writtenBytes_data();
    void writtenBytes();
    void reading_data();
    void reading();
};

void TestCloudMe::writtenBytes_data()
{
    QTest::addColumn<CloudMe>("me");
    QTest::addColumn<QByteArray>("expected");
    // Members come out sorted by name, keyId before user and email before id, and "/" is not
    // escaped.
    QTest::newRow("every field") << CloudMe{CloudMe::User{QStringLiteral("u/1"), QStringLiteral("ada@example.org")},
                                            QStringLiteral("k/2")}
                                 << QByteArray(R"({"keyId":"k/2","user":{"email":"ada@example.org","id":"u/1"}})");
    // Absent optionals are left out of the text, not written as null.
    QTest::newRow("user without email") << CloudMe{CloudMe::User{QStringLiteral("u"), std::nullopt}, std::nullopt}
                                        << QByteArray(R"({"user":{"id":"u"}})");
    QTest::newRow("nothing") << CloudMe{} << QByteArray("{}");
}

void TestCloudMe::writtenBytes()
{
    QFETCH(CloudMe, me);
    QFETCH(QByteArray, expected);
    QCOMPARE(me.toJson(), expected);
    QCOMPARE(CloudMe::fromJson(expected), std::optional(me));
}

void TestCloudMe::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("reads");
    // Reading is wider than writing: null counts as absent and unknown members are skipped, but a
    // member of the wrong type, or a user without its id, refuses the whole text.
    QTest::newRow("null user and key") << QByteArray(R"({"user":null,"keyId":null})") << true;
    QTest::newRow("unknown members") << QByteArray(R"({"plan":"free","user":{"id":"u","name":"Ada"}})") << true;
    QTest::newRow("user without id") << QByteArray(R"({"user":{"email":"a@b"}})") << false;
    QTest::newRow("user not an object") << QByteArray(R"({"user":"u"})") << false;
    QTest::newRow("key a number") << QByteArray(R"({"keyId":7})") << false;
    QTest::newRow("not an object") << QByteArray("[]") << false;
}

void TestCloudMe::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, reads);
    QCOMPARE(CloudMe::fromJson(json).has_value(), reads);
}

QTEST_GUILESS_MAIN(TestCloudMe)
#include "TestCloudMe.moc"
