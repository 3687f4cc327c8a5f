/*
 * Checks the encrypted word list that the phone opens. seal() encrypts the JSON under the link's
 * key and a fixed label, and open() reverses this in two stages that fail differently: decryption
 * throws CryptoError, while decrypted JSON of the wrong shape throws APIError with badResponse. To
 * reach the second stage, the tests seal JSON of their own with ClipCrypto.
 */
#include "PemzoSyncCore/AI/MacWordsBlob.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

const LinkCode testLink{QUrl(QStringLiteral("https://sync.example.com")), QStringLiteral("token"), QByteArray(32, '\x42'), 1};
// The label the phone opens this computer's word list with.
const QString phoneLabel = QStringLiteral("pemzo-words-mac");

// Gives the code of a failed decryption, or nullopt when the blob opens. An APIError is not caught
// here and would leave the test as an unhandled exception.
std::optional<ClipCrypto::CryptoError::Code> openError(const QByteArray& sealed, const LinkCode& key)
{
    try {
        (void)MacWordsBlob::open(sealed, key);
    } catch (const ClipCrypto::CryptoError& error) {
        return error.code;
    }
    return std::nullopt;
}

// Several decoding rows are made by replacing bytes of this text, so its spacing and key names
// matter: if "v":1 were not found, replace() would change nothing and the version row would pass
// without testing a version.
const QByteArray complete = R"({"v":1,"updated":1750000000000,"device":"Mac","words":[{"word":"Tabb"}]})";

} // namespace

class TestMacWordsBlob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sealAndOpen()
    {
        const MacWordsBlob blob(1'750'000'000'000,
                                {MacWord{QStringLiteral("Vantorix"), {QStringLiteral("fan tories")}, 10, false},
                                 MacWord{QStringLiteral("Tabb"), {}, 20, true}});
        QCOMPARE(blob.v, 1);
        QCOMPARE(blob.device, QStringLiteral("Mac"));
        QCOMPARE(MacWordsBlob::blobID(), QStringLiteral("pemzo-words-mac"));
        const QByteArray sealed = blob.seal(testLink);
        QCOMPARE(MacWordsBlob::open(sealed, testLink), blob);
        // The phone opens it with the shared label; the deleted marker travels too.
        const QJsonDocument json = QJsonDocument::fromJson(ClipCrypto(testLink.key).openBlob(sealed, phoneLabel));
        QCOMPARE(json.object().value(QLatin1String("words")).toArray().size(), 2);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("opens");
        QTest::newRow("complete") << complete << true;
        QTest::newRow("another version opens") << QByteArray(complete).replace("\"v\":1", "\"v\":3") << true;
        for (const char* key : {"v", "updated", "device", "words"}) {
            QJsonObject object = QJsonDocument::fromJson(complete).object();
            object.remove(QLatin1String(key));
            QTest::addRow("no %s", key) << QJsonDocument(object).toJson(QJsonDocument::Compact) << false;
        }
        // One bad entry refuses the whole list instead of being left out. The pattern includes the
        // closing quote, so the key "words" is untouched.
        QTest::newRow("an entry without a word") << QByteArray(complete).replace("\"word\"", "\"text\"") << false;
        // Stricter than MacWord, where an updated of 1.5 just falls back to the default.
        QTest::newRow("updated 1.5") << QByteArray(complete).replace("1750000000000", "1.5") << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, opens);
        // Sealed with the right key and label, so decryption passes and the outcome depends on the
        // JSON alone.
        const QByteArray sealed = ClipCrypto(testLink.key).sealBlob(json, phoneLabel);
        try {
            (void)MacWordsBlob::open(sealed, testLink);
            QVERIFY(opens);
        } catch (const SyncAPI::APIError& error) {
            QVERIFY(!opens);
            QCOMPARE(error.code, SyncAPI::APIError::badResponse);
        }
    }

    void openNeedsTheLinkKeyAndLabel()
    {
        // Same key and valid contents, but another label: the label takes part in the
        // authentication, so a blob sealed for another purpose does not open as a word list.
        const QByteArray other = ClipCrypto(testLink.key).sealBlob(complete, QStringLiteral("pemzo-ai-settings"));
        QCOMPARE(openError(other, testLink), std::optional(ClipCrypto::CryptoError::authenticationFailed));
        LinkCode another = testLink;
        another.key = QByteArray(32, '\x07');
        QCOMPARE(openError(MacWordsBlob().seal(testLink), another), std::optional(ClipCrypto::CryptoError::authenticationFailed));
        // Cut to 27 bytes, the blob is reported as truncated and not as a failed authentication.
        QCOMPARE(openError(MacWordsBlob().seal(testLink).left(27), testLink), std::optional(ClipCrypto::CryptoError::truncated));
    }
};

QTEST_GUILESS_MAIN(TestMacWordsBlob)
#include "TestMacWordsBlob.moc"
