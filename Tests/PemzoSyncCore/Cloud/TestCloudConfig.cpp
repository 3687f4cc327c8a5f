#include "PemzoSyncCore/Cloud/CloudConfig.h"

#include "PemzoPlatform/Settings/BundleInfo.h"

#include <QJsonObject>
#include <QTest>

using namespace pemzo;

class TestCloudConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void models_data()
    {
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<QStringList>("environment"); // "NAME=value"
        QTest::addColumn<QString>("expected");

        const QString fallback = CloudConfig::defaultModels;
        QTest::newRow("neither names a server") << QJsonObject{} << QStringList{} << fallback;
        QTest::newRow("the bundle's key")
            << QJsonObject{{"PemzoModels", "https://mirror.example.org/models"}} << QStringList{}
            << "https://mirror.example.org/models";
        QTest::newRow("the environment wins over the bundle")
            << QJsonObject{{"PemzoModels", "https://mirror.example.org"}}
            << QStringList{"PEMZO_MODELS=http://127.0.0.1:8080/"} << "http://127.0.0.1:8080/";
        QTest::newRow("an unexpanded build variable")
            << QJsonObject{{"PemzoModels", "$(PEMZO_MODELS)"}} << QStringList{} << fallback;
        QTest::newRow("an empty text") << QJsonObject{{"PemzoModels", ""}} << QStringList{} << fallback;
        QTest::newRow("not a text") << QJsonObject{{"PemzoModels", 42}} << QStringList{} << fallback;
        QTest::newRow("a configured value that is no address")
            << QJsonObject{{"PemzoModels", "https://mirror.example.org"}} << QStringList{"PEMZO_MODELS=models here"}
            << fallback;
    }

    void models()
    {
        QFETCH(QJsonObject, bundle);
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QProcessEnvironment variables;
        for (const QString& pair : environment)
            variables.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        if (expected == CloudConfig::defaultModels && !environment.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("PEMZO_MODELS is no server address"));
        QCOMPARE(CloudConfig::resolve(BundleInfo(bundle), variables).models, QUrl(expected));
    }

    void currentIsReadAtEachCall()
    {
        qputenv("PEMZO_MODELS", "https://one.example.org");
        QCOMPARE(CloudConfig::current().models, QUrl("https://one.example.org"));
        qputenv("PEMZO_MODELS", "https://two.example.org");
        QCOMPARE(CloudConfig::current().models, QUrl("https://two.example.org"));
        qunsetenv("PEMZO_MODELS");
        QVERIFY(CloudConfig::defaultModels.startsWith("https://"));
    }
};

QTEST_GUILESS_MAIN(TestCloudConfig)
#include "TestCloudConfig.moc"
