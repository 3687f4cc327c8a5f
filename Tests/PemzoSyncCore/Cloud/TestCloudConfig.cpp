/*
 * Checks how the cloud settings are put together from a bundle and an environment. The data
 * functions describe the settings as rows, the test functions turn a row into a BundleInfo and a
 * QProcessEnvironment, and CloudConfig::resolve gets both as arguments, so the process's own
 * variables play no part there. A refused server address leaves one entry in the shared
 * ProblemLog, which is therefore emptied before each run. The last test goes through
 * CloudConfig::current instead and does change the variables of the process.
 */
#include "PemzoSyncCore/Cloud/CloudConfig.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/ProblemLog.h"

#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

// Splits at the first '=' and keeps the rest whole, so "A=b=c" sets A to "b=c". The environment
// starts out empty and holds nothing but these pairs.
QProcessEnvironment variables(const QStringList& pairs)
{
    QProcessEnvironment environment;
    for (const QString& pair : pairs)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    return environment;
}

} // namespace

class TestCloudConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each data row, so servers() can expect an exact count without
    // entries from the row before.
    void init() { ProblemLog::shared().clear(); }

    // Both server addresses follow one rule; each row runs for the account
    // server and for the model server.
    void servers_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QJsonValue>("bundleValue"); // undefined: no key
        QTest::addColumn<QStringList>("environment"); // values of the variable
        QTest::addColumn<QString>("expected");        // empty: the default
        QTest::addColumn<bool>("problem");

        struct Server {
            const char* name;
            QString variable;
            QString key;
            QString fallback;
        };
        const Server servers[] = {
            {"api", "PEMZO_CLOUD_API", "PemzoCloudAPI", CloudConfig::defaultApi},
            {"models", "PEMZO_MODELS", "PemzoModels", CloudConfig::defaultModels},
        };
        struct Row {
            const char* name;
            QJsonValue bundle;
            QStringList environment;
            QString expected;
            bool problem;
        };
        // An undefined value stands for a key that is not in the bundle; servers() then leaves the
        // key out rather than inserting a null.
        const QJsonValue none(QJsonValue::Undefined);
        // The environment list tells an unset variable, {}, from one set to nothing, {""}. The
        // empty variable still beats the bundle's good address, fails the check and ends at the
        // default, not at the bundle's value. An unexpanded, empty or non-text bundle value counts
        // as no setting and is no problem, while a bundle text that names a refused address is
        // one.
        const Row rows[] = {
            {"neither names a server", none, {}, {}, false},
            {"the bundle's key", "https://mirror.example.org/base", {}, "https://mirror.example.org/base", false},
            {"the environment wins over the bundle", "https://mirror.example.org", {"http://127.0.0.1:8080/"},
             "http://127.0.0.1:8080/", false},
            {"plain http to localhost", none, {"http://localhost:9000"}, "http://localhost:9000", false},
            {"plain http to ::1", none, {"http://[::1]:9000"}, "http://[::1]:9000", false},
            {"an unexpanded build variable", "$(SERVER)", {}, {}, false},
            {"an empty bundle text", "", {}, {}, false},
            {"a bundle value that is no text", 42, {}, {}, false},
            {"an empty variable is not skipped", "https://mirror.example.org", {""}, {}, true},
            {"a variable that is no address", none, {"models here"}, {}, true},
            {"plain http to another host", none, {"http://sync.example.org"}, {}, true},
            {"another scheme", none, {"ftp://sync.example.org"}, {}, true},
            {"no host", none, {"https:///v2"}, {}, true},
            {"a relative address", none, {"/v2"}, {}, true},
            {"a bundle value of plain http", "http://sync.example.org", {}, {}, true},
        };
        // 15 rows for two servers make 30 runs, with names such as "api: no host".
        for (const Server& server : servers) {
            for (const Row& row : rows) {
                QStringList environment;
                // The rows hold bare values; the variable's name is put in front here, so one row
                // serves both servers.
                for (const QString& value : row.environment)
                    environment.append(server.variable + u'=' + value);
                QTest::addRow("%s: %s", server.name, row.name)
                    << server.variable << server.key << server.fallback << row.bundle << environment
                    << (row.expected.isEmpty() ? server.fallback : row.expected) << row.problem;
            }
        }
    }

    void servers()
    {
        QFETCH(QString, variable);
        QFETCH(QString, key);
        QFETCH(QString, fallback);
        QFETCH(QJsonValue, bundleValue);
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QFETCH(bool, problem);
        QJsonObject bundle;
        if (!bundleValue.isUndefined())
            bundle.insert(key, bundleValue);
        // Has to be announced before resolve() logs it; QtTest also fails the row if the message
        // doesn't come.
        if (problem)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("isn't a usable server address"));

        const CloudConfig config = CloudConfig::resolve(BundleInfo(bundle), variables(environment));

        QCOMPARE(variable == QLatin1String("PEMZO_MODELS") ? config.models : config.api, QUrl(expected));
        // The other server is untouched by this one's settings.
        QCOMPARE(variable == QLatin1String("PEMZO_MODELS") ? config.api : config.models,
                 QUrl(variable == QLatin1String("PEMZO_MODELS") ? CloudConfig::defaultApi : CloudConfig::defaultModels));
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        QCOMPARE(problems.size(), problem ? 1 : 0);
        if (problem) {
            // The message opens with the name of the setting that was refused: the variable where
            // the row sets one, otherwise the bundle key.
            QVERIFY(problems.first().message.startsWith(environment.isEmpty() ? key : variable));
            // The value stays out of the log.
            for (const QString& pair : environment) {
                // Any text contains the empty string, so the row with the empty variable would
                // fail the check below.
                if (!pair.section(u'=', 1).isEmpty())
                    QVERIFY(!problems.first().message.contains(pair.section(u'=', 1)));
            }
        }
    }

    // An absent client value is expected as nullopt, not as an empty string, so these columns are
    // optionals.
    void signInProviders_data()
    {
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<std::optional<QString>>("clientID");
        QTest::addColumn<std::optional<QString>>("clientSecret");
        QTest::addColumn<bool>("apple");

        const std::optional<QString> none;
        QTest::newRow("nothing configured") << QJsonObject{} << QStringList{} << none << none << false;
        QTest::newRow("an id without a secret")
            << QJsonObject{{"PemzoGoogleClientID", "123.apps.example"}} << QStringList{}
            << std::optional<QString>("123.apps.example") << none << false;
        QTest::newRow("an id and a secret")
            << QJsonObject{{"PemzoGoogleClientID", "123.apps.example"}, {"PemzoGoogleClientSecret", "s+/1"}}
            << QStringList{} << std::optional<QString>("123.apps.example") << std::optional<QString>("s+/1") << false;
        QTest::newRow("unexpanded and empty values")
            << QJsonObject{{"PemzoGoogleClientID", "$(GOOGLE_ID)"}, {"PemzoGoogleClientSecret", ""}} << QStringList{}
            << none << none << false;
        // Unlike the server addresses, the client id does not come from the environment: neither
        // of these two spellings sets it.
        QTest::newRow("no variable names the client")
            << QJsonObject{} << QStringList{"PemzoGoogleClientID=123", "PEMZO_GOOGLE_CLIENT_ID=123"} << none << none
            << false;
        QTest::newRow("Apple on") << QJsonObject{{"PemzoAppleSignIn", true}} << QStringList{} << none << none << true;
        QTest::newRow("Apple off") << QJsonObject{{"PemzoAppleSignIn", false}} << QStringList{} << none << none
                                   << false;
        // Sign-in turns on for the JSON boolean true; the text "YES" here and the number 1 below
        // both leave it off.
        QTest::newRow("Apple as a text that reads yes")
            << QJsonObject{{"PemzoAppleSignIn", "YES"}} << QStringList{} << none << none << false;
        QTest::newRow("Apple as a number") << QJsonObject{{"PemzoAppleSignIn", 1}} << QStringList{} << none << none
                                           << false;
    }

    void signInProviders()
    {
        QFETCH(QJsonObject, bundle);
        QFETCH(QStringList, environment);
        QFETCH(std::optional<QString>, clientID);
        QFETCH(std::optional<QString>, clientSecret);
        QFETCH(bool, apple);
        const CloudConfig config = CloudConfig::resolve(BundleInfo(bundle), variables(environment));
        QCOMPARE(config.googleClientID, clientID);
        QCOMPARE(config.googleClientSecret, clientSecret);
        QCOMPARE(config.appleSignIn, apple);
    }

    // Changes a variable between two calls: the second call returns the new address, so nothing is
    // kept from the first.
    void currentIsReadAtEachCall()
    {
        qputenv("PEMZO_CLOUD_API", "https://one.example.org");
        qputenv("PEMZO_MODELS", "https://one.example.org/models");
        const CloudConfig first = CloudConfig::current();
        QCOMPARE(first.api, QUrl("https://one.example.org"));
        QCOMPARE(first.models, QUrl("https://one.example.org/models"));
        qputenv("PEMZO_CLOUD_API", "https://two.example.org");
        QCOMPARE(CloudConfig::current().api, QUrl("https://two.example.org"));
        // Both are taken back so that the process goes on without them.
        qunsetenv("PEMZO_CLOUD_API");
        qunsetenv("PEMZO_MODELS");
        // The defaults stand in for refused addresses and are themselves https.
        QVERIFY(CloudConfig::defaultApi.startsWith("https://"));
        QVERIFY(CloudConfig::defaultModels.startsWith("https://"));
    }
};

QTEST_GUILESS_MAIN(TestCloudConfig)
#include "TestCloudConfig.moc"
