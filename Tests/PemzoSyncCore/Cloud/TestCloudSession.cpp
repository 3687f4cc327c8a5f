/*
 * Pins down the stored JSON of CloudSession. Each writtenBytes row must encode to the listed bytes
 * exactly and decode back to an equal session, so a change in member order, number form or
 * escaping shows up as a failure. The reading rows start from a text with the required members and
 * vary it to find what fromJson refuses.
 */
#include "PemzoSyncCore/Cloud/CloudSession.h"

#include <QTest>

using namespace pemzo;

Q_DECLARE_METATYPE(CloudSession)

// The keyring keeps the session as these bytes: they must read back after an update.
class TestCloudSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writtenBytes_data();
    void writtenBytes();
    void reading_data();
    void reading();
};

void TestCloudSession::writtenBytes_data()
{
    QTest::addColumn<CloudSession>("session");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("every field")
        << CloudSession{QStringLiteral("eyJh.b/c+d"), QStringLiteral("r/1"), 1750000061.25,
                        QStringLiteral("device-7"), QStringLiteral("user/1"), QStringLiteral("ada@example.org")}
        << QByteArray(R"({"deviceId":"device-7","email":"ada@example.org","expiresAt":1750000061.25,)"
                      R"("refresh":"r/1","session":"eyJh.b/c+d","userId":"user/1"})");
    // The whole expiry is written as 1.75e+09 and still reads back equal to 1750000000. An empty
    // device id is written as "", while an absent email leaves no member.
    QTest::newRow("no email, whole expiry")
        << CloudSession{QStringLiteral("s"), QStringLiteral("r"), 1750000000, QString(), QStringLiteral("u"),
                        std::nullopt}
        << QByteArray(R"({"deviceId":"","expiresAt":1.75e+09,"refresh":"r","session":"s","userId":"u"})");
    // 0.1 has no exact binary form, so the short text must lead back to the same double. The
    // quotes inside the email are escaped.
    QTest::newRow("fraction of a second")
        << CloudSession{QStringLiteral("s"), QStringLiteral("r"), 0.1, QStringLiteral("d"), QStringLiteral("u"),
                        QStringLiteral("\"q\"")}
        << QByteArray(R"({"deviceId":"d","email":"\"q\"","expiresAt":0.1,"refresh":"r","session":"s","userId":"u"})");
}

void TestCloudSession::writtenBytes()
{
    QFETCH(CloudSession, session);
    QFETCH(QByteArray, expected);
    QCOMPARE(session.toJson(), expected);
    QCOMPARE(CloudSession::fromJson(expected), std::optional(session));
}

void TestCloudSession::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("reads");
    // Has no email, which shows that it may be missing; the rows below change one thing each.
    const QByteArray good = R"({"deviceId":"d","expiresAt":5,"refresh":"r","session":"s","userId":"u"})";
    QTest::newRow("required fields") << good << true;
    QTest::newRow("null email") << QByteArray(R"({"deviceId":"d","email":null,"expiresAt":5,"refresh":"r","session":"s","userId":"u"})") << true;
    QTest::newRow("no deviceId") << QByteArray(R"({"expiresAt":5,"refresh":"r","session":"s","userId":"u"})") << false;
    QTest::newRow("expiry as text") << QByteArray(R"({"deviceId":"d","expiresAt":"5","refresh":"r","session":"s","userId":"u"})") << false;
    QTest::newRow("email a number") << QByteArray(R"({"deviceId":"d","email":1,"expiresAt":5,"refresh":"r","session":"s","userId":"u"})") << false;
    // The object inside is good; the array around it is what gets refused.
    QTest::newRow("not an object") << QByteArray("[" + good + "]") << false;
}

void TestCloudSession::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, reads);
    QCOMPARE(CloudSession::fromJson(json).has_value(), reads);
}

QTEST_GUILESS_MAIN(TestCloudSession)
#include "TestCloudSession.moc"
