/*
 * Checks how an edition (kind, keychain service, folder and app name) is picked from a bundle's
 * JSON. Most checks build a BundleInfo in memory and pass the test-run flag by hand, so both
 * outcomes can be reached from one process. The rest read the process-wide current edition, which
 * can be overridden and so has to be put back before the next slot runs.
 */
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Edition.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

class TestEdition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The public edition needs the exact text "public"; other values, other types and a missing
    // key fall back to personal. BundleIdentifier becomes the keychain service of a public
    // edition.
    void resolvesFromBundle_data()
    {
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("name");

        const QString personal = QStringLiteral("Pemzo Clipboard");
        QTest::newRow("public with identifier")
            << QJsonObject{{"PemzoEdition", "public"}, {"BundleIdentifier", "com.example.desk"}} << true
            << "com.example.desk" << "Pemzo";
        QTest::newRow("public without identifier")
            << QJsonObject{{"PemzoEdition", "public"}} << true << "app.pemzo.desktop" << "Pemzo";
        // An empty identifier counts as absent, so the service is the default and not an empty
        // name.
        QTest::newRow("public with empty identifier")
            << QJsonObject{{"PemzoEdition", "public"}, {"BundleIdentifier", ""}} << true << "app.pemzo.desktop"
            << "Pemzo";
        QTest::newRow("capitalised Public") << QJsonObject{{"PemzoEdition", "Public"}} << false << "app.pemzo.mac"
                                            << personal;
        QTest::newRow("personal") << QJsonObject{{"PemzoEdition", "personal"}} << false << "app.pemzo.mac"
                                  << personal;
        QTest::newRow("missing key") << QJsonObject{} << false << "app.pemzo.mac" << personal;
        QTest::newRow("not a text") << QJsonObject{{"PemzoEdition", true}} << false << "app.pemzo.mac" << personal;
    }

    void resolvesFromBundle()
    {
        QFETCH(QJsonObject, bundle);
        QFETCH(bool, isPublic);
        QFETCH(QString, service);
        QFETCH(QString, name);

        // Passing false keeps the test-run rule out of the result; with true, no row could come
        // out public.
        const Edition edition = Edition::resolve(BundleInfo(bundle), false);
        QCOMPARE(edition.isPublic(), isPublic);
        QCOMPARE(edition.keychainService, service);
        QCOMPARE(edition.folderName, name);
        QCOMPARE(edition.appName, name);
        QVERIFY(!edition.voiceTraining());
    }

    void testRunnerWinsOverBundle()
    {
        // The bundle says public, yet the flag wins: the kind is personal and the service ends in
        // ".tests", which keeps test entries apart from "app.pemzo.mac". The folder name gets no
        // such suffix.
        const Edition edition = Edition::resolve(BundleInfo(QJsonObject{{"PemzoEdition", "public"}}), true);
        QCOMPARE(edition.kind, Edition::Kind::personal);
        QCOMPARE(edition.keychainService, QStringLiteral("app.pemzo.mac.tests"));
        QCOMPARE(edition.folderName, QStringLiteral("Pemzo Clipboard"));
    }

    void thisProcessIsATestRun()
    {
        QVERIFY(Edition::underTestRunner());
        QCOMPARE(Edition::current().keychainService, QStringLiteral("app.pemzo.mac.tests"));
        QCOMPARE(Edition::phone(), QStringLiteral("Dodu"));
    }

    void phoneFollowsTheCurrentEdition()
    {
        Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        QCOMPARE(Edition::phone(), QStringLiteral("phone"));
        // The override is process-wide. Without this reset the next slot, which expects the
        // personal app name from current(), would see the public edition.
        Edition::setCurrentForTesting(std::nullopt);
        QCOMPARE(Edition::phone(), QStringLiteral("Dodu"));
    }

    void equalityIsFieldByField()
    {
        QCOMPARE(Edition::personal(), Edition::personal());
        Edition copy = Edition::current();
        copy.appName = QStringLiteral("Other");
        // The copy differs in appName alone, so the comparison has to include that field.
        QVERIFY(copy != Edition::current());
        QCOMPARE(Edition::current().appName, QStringLiteral("Pemzo Clipboard"));
    }

    void kindRawValues()
    {
        QCOMPARE(Edition::kindFromRaw("public"), Edition::Kind::public_);
        QCOMPARE(Edition::kindFromRaw("personal"), Edition::Kind::personal);
        // Parsing is case-sensitive, and an unknown text gives an empty result instead of a
        // default kind.
        QVERIFY(!Edition::kindFromRaw("Public"));
        QCOMPARE(Edition::rawValue(Edition::Kind::public_), QStringLiteral("public"));
    }

    void bundleFileIsRead()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath("good.json");
        const QString bad = dir.filePath("bad.json");
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"PemzoEdition": "public", "BundleIdentifier": "a.b"})");
        // Closing flushes the buffered text to disk, so fromFile() sees the whole document.
        f.close();
        QFile g(bad);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("{not json");
        g.close();

        QCOMPARE(BundleInfo::fromFile(good).identifier(), QStringLiteral("a.b"));
        // Broken JSON and a missing file both act like a bundle without the key, which resolves to
        // personal.
        QVERIFY(BundleInfo::fromFile(bad).value("PemzoEdition").isUndefined());
        QVERIFY(BundleInfo::fromFile(dir.filePath("missing.json")).value("PemzoEdition").isUndefined());
    }
};

QTEST_GUILESS_MAIN(TestEdition)
#include "TestEdition.moc"
