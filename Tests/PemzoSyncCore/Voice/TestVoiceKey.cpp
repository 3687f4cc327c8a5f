/*
 * Checks how a voice key is derived from the link's key and how sealed blobs are opened with it.
 * The derivation is first held against published HKDF vectors and then against its own rules: a
 * fixed label, 32 bytes, the same result each time. Opening is tested with blobs sealed under the
 * derived key and under the bare link key, since both have to open. The failing rows name the
 * error code that has to come out.
 */
#include "PemzoSyncCore/Voice/VoiceKey.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QTest>

using namespace pemzo;

using Error = ClipCrypto::CryptoError;
Q_DECLARE_METATYPE(std::optional<Error::Code>)

namespace {

// The key is the part the tests vary; the rest of the link stays the same for every blob.
LinkCode linkWithKey(const QByteArray& key)
{
    return LinkCode{QUrl(QStringLiteral("https://sync.example.com")), QStringLiteral("token"), key, 1};
}

const QByteArray linkKey = QByteArray::fromHex("8f3a51c2d0e4b7a69182736455463728190a1b2c3d4e5f60718293a4b5c6d7e8");
const QString label = QStringLiteral("trainer-status");

} // namespace

class TestVoiceKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hkdfVectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        // RFC 5869, Appendix A.
        const QByteArray ikm(22, '\x0b');
        // The 42 bytes asked for are more than one 32-byte SHA-256 block, so the expansion has to
        // run a second round and cut it to 10 bytes.
        QTest::newRow("test case 1") << ikm << QByteArray::fromHex("000102030405060708090a0b0c")
                                     << QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9")
                                     << QByteArray::fromHex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                                            "34007208d5b887185865");
        const QByteArray case3 = QByteArray::fromHex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                                     "9d201395faa4b61a96c8");
        QTest::newRow("test case 3") << ikm << QByteArray() << QByteArray() << case3;
        // HMAC pads a short key with zeros, so the empty salt of case 3 is the
        // 32 zero bytes the voice key is derived with.
        QTest::newRow("test case 3, salt as 32 zero bytes") << ikm << QByteArray(32, '\0') << QByteArray() << case3;
    }

    void hkdfVectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // The length asked for is that of the expected output. Comparing as hex keeps a failure
        // readable.
        QCOMPARE(VoiceKey::hkdf(ikm, salt, info, int(okm.size())).toHex(), okm.toHex());
    }

    void derivedKey()
    {
        // The trainer derives with the same 23-byte label.
        QCOMPARE(VoiceKey::info, QByteArray("pemzo-voice-training-v1"));
        QCOMPARE(VoiceKey::info.size(), 23);
        const QByteArray key = VoiceKey::derive(linkKey);
        QCOMPARE(key.size(), 32);
        QCOMPARE(VoiceKey::derive(linkKey), key);
        QVERIFY(key != linkKey);
        // Another link key has to lead to another voice key.
        QVERIFY(VoiceKey::derive(QByteArray(32, '\x42')) != key);
    }

    void open_data()
    {
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<std::optional<Error::Code>>("error");
        const QByteArray plaintext("{\"current\":\"v3\"}");
        const ClipCrypto derived(VoiceKey::derive(linkKey));
        const ClipCrypto bare(linkKey);
        // No error code means that the blob has to open.
        const auto none = std::optional<Error::Code>();
        QTest::newRow("sealed with the derived key") << derived.sealBlob(plaintext, label) << linkKey << none;
        QTest::newRow("sealed with the link key") << bare.sealBlob(plaintext, label) << linkKey << none;
        // The label is bound to the sealed bytes, so the right key with another label fails just
        // as a wrong key does.
        QTest::newRow("derived key, another label")
            << derived.sealBlob(plaintext, QStringLiteral("voice-model-names")) << linkKey
            << std::optional(Error::authenticationFailed);
        QTest::newRow("link key, another label") << bare.sealBlob(plaintext, QStringLiteral("voice-model-names"))
                                                 << linkKey << std::optional(Error::authenticationFailed);
        QTest::newRow("another link") << derived.sealBlob(plaintext, label) << QByteArray(32, '\x42')
                                      << std::optional(Error::authenticationFailed);
        // An empty plaintext seals to 28 bytes, as emptyObjectOpens() checks, so 27 is one byte
        // below the smallest possible blob.
        QTest::newRow("27 bytes") << derived.sealBlob(QByteArray(), label).left(27) << linkKey
                                  << std::optional(Error::truncated);
        // A link key of the wrong length is reported as such and not as a failed authentication.
        QTest::newRow("link key of 16 bytes") << derived.sealBlob(plaintext, label) << QByteArray(16, '\x01')
                                              << std::optional(Error::badKey);
    }

    void open()
    {
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, key);
        QFETCH(std::optional<Error::Code>, error);
        try {
            const QByteArray plaintext = VoiceKey::open(sealed, label, linkWithKey(key));
            // Reached when nothing was thrown, which is wrong for a row that names an error. A
            // throw in a row without one fails in the handler, where a code is compared with none.
            QVERIFY2(!error, "opened although it should fail");
            QCOMPARE(plaintext, QByteArray("{\"current\":\"v3\"}"));
        } catch (const Error& thrown) {
            QCOMPARE(std::optional(thrown.code), error);
        }
    }

    void emptyObjectOpens()
    {
        // Nothing but the sealing's own 28 bytes is left here, and that still counts as a complete
        // blob.
        const QByteArray sealed = ClipCrypto(VoiceKey::derive(linkKey)).sealBlob(QByteArray(), label);
        QCOMPARE(sealed.size(), 28);
        QCOMPARE(VoiceKey::open(sealed, label, linkWithKey(linkKey)), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestVoiceKey)
#include "TestVoiceKey.moc"
