#include "PemzoSyncCore/ClipCrypto.h"

#include <QDateTime>
#include <QSet>
#include <QTest>

#include <functional>

using namespace pemzo;

using Error = ClipCrypto::CryptoError;
Q_DECLARE_METATYPE(Error::Code)
Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

const QByteArray testKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// The CryptoError code that call throws, or none when it returns normally.
std::optional<Error::Code> thrownCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& e) {
        return e.code;
    }
    return std::nullopt;
}

} // namespace

class TestClipCrypto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void knownAnswer_data();
    void knownAnswer();
    void openFailures_data();
    void openFailures();
    void flippedByteFails();
    void sealingRefusals_data();
    void sealingRefusals();
    void keyOfExactLength();
    void emptyPlaintext();
    void freshIVs();
    void givenIVRepeats();
    void wireRoundTrip();
    void randomLengths();
    void copiesShareTheKey();
    void base64Encode_data();
    void base64Encode();
    void base64Decode_data();
    void base64Decode();
    void base64RoundTrip();
    void nowMillisIsCurrent();
};

// Published AES-256-GCM vectors. The id string is the associated data as UTF-8, so only
// vectors whose associated data is valid UTF-8 can be expressed; the McGrew-Viega test
// case 16 (associated data feedface deadbeef ...) is not, hence the RFC 7516 vector.
void TestClipCrypto::knownAnswer_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("sealed"); // ciphertext ‖ tag

    // RFC 7516 (JSON Web Encryption), Appendix A.1: A256GCM content encryption; the
    // associated data is the ASCII of the encoded protected header. Ciphertext and tag
    // are given there as base64url: 5eym8TW_...QD_A and XFBoMYUZodetZdvTiFvSkQ.
    QTest::newRow("RFC 7516 A.1, ASCII associated data")
        << bytesOf({177, 161, 244, 128, 84, 143, 225, 115, 63, 180, 3, 255, 107, 154, 212, 246,
                    138, 7, 110, 91, 112, 46, 34, 105, 47, 130, 203, 46, 122, 234, 64, 252})
        << bytesOf({227, 197, 117, 252, 2, 219, 233, 68, 180, 225, 77, 219})
        << QStringLiteral("eyJhbGciOiJSU0EtT0FFUCIsImVuYyI6IkEyNTZHQ00ifQ")
        << QByteArray("The true sign of intelligence is not knowledge but imagination.")
        << QByteArray::fromHex("e5eca6f135bf73c4ae2b496d277ae9608cce783433ed300bbedbba506f68328e"
                               "2fa73b3db57fc4152852f2207b8fa8e249d8b0908af76a3c10cda06d403fc0"
                               "5c5068318519a1d7ad65dbd3885bd291");

    // McGrew & Viega, "The Galois/Counter Mode of Operation (GCM)", test cases 13-15
    // (256-bit key, no associated data).
    QTest::newRow("McGrew-Viega case 13, empty plaintext")
        << QByteArray(32, '\0') << QByteArray(12, '\0') << QString() << QByteArray()
        << QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
    QTest::newRow("McGrew-Viega case 14, one zero block")
        << QByteArray(32, '\0') << QByteArray(12, '\0') << QString() << QByteArray(16, '\0')
        << QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    QTest::newRow("McGrew-Viega case 15, 64 bytes")
        << QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
        << QByteArray::fromHex("cafebabefacedbaddecaf888") << QString()
        << QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
        << QByteArray::fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                               "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                               "b094dac5d93471bdec1a502270e3cc6c");

    // Not published: computed with pyca/cryptography's AESGCM, to pin the associated data
    // to the id's UTF-8 bytes (not UTF-16, not Latin-1) for text beyond ASCII.
    QTest::newRow("non-ASCII id, UTF-8 associated data")
        << testKey << QByteArray::fromHex("0102030405060708090a0b0c")
        << QStringLiteral("clip:Ünïcode-☃-😀") << QStringLiteral("Grüße, 世界").toUtf8()
        << QByteArray::fromHex("429899692f0b95aa6c46dbd1f786668599bae92ea9c0546dd7dfab68d7c3c2");
}

void TestClipCrypto::knownAnswer()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QString, id);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, sealed);

    const ClipCrypto crypto(key);
    const QByteArray blob = crypto.sealBlob(plaintext, id, iv);
    QCOMPARE(blob.toHex(), (iv + sealed).toHex());
    QCOMPARE(crypto.openBlob(blob, id), plaintext);

    const ClipCrypto::Wire wire = crypto.seal(plaintext, id, iv);
    QCOMPARE(wire.iv, Base64URL::encode(iv));
    QCOMPARE(wire.ct, Base64URL::encode(sealed));
    QCOMPARE(crypto.open(wire.iv, wire.ct, id), plaintext);
}

void TestClipCrypto::openFailures_data()
{
    QTest::addColumn<std::function<void()>>("call");
    QTest::addColumn<Error::Code>("expected");

    const ClipCrypto crypto(testKey);
    const QString id = QStringLiteral("clip:a");
    const QByteArray blob = crypto.sealBlob("secret text", id);
    const ClipCrypto::Wire wire = crypto.seal("secret text", id);
    const QByteArray otherKey = QByteArray(32, '\x5a');

    QTest::newRow("wrong id") << std::function<void()>([=] { (void)crypto.openBlob(blob, QStringLiteral("clip:b")); })
                              << Error::authenticationFailed;
    QTest::newRow("empty id") << std::function<void()>([=] { (void)crypto.openBlob(blob, QString()); })
                              << Error::authenticationFailed;
    QTest::newRow("id differing in case")
        << std::function<void()>([=] { (void)crypto.openBlob(blob, QStringLiteral("Clip:a")); })
        << Error::authenticationFailed;
    QTest::newRow("wrong key") << std::function<void()>([=] { (void)ClipCrypto(otherKey).openBlob(blob, id); })
                               << Error::authenticationFailed;
    QTest::newRow("27-byte blob") << std::function<void()>([=] { (void)crypto.openBlob(blob.left(27), id); })
                                  << Error::truncated;
    QTest::newRow("empty blob") << std::function<void()>([=] { (void)crypto.openBlob(QByteArray(), id); })
                                << Error::truncated;
    QTest::newRow("blob cut to 28 bytes") << std::function<void()>([=] { (void)crypto.openBlob(blob.left(28), id); })
                                          << Error::authenticationFailed;
    QTest::newRow("wire, wrong id") << std::function<void()>([=] { (void)crypto.open(wire.iv, wire.ct, QString()); })
                                    << Error::authenticationFailed;
    QTest::newRow("wire iv decoding to 16 bytes")
        << std::function<void()>([=] { (void)crypto.open(Base64URL::encode(QByteArray(16, '\1')), wire.ct, id); })
        << Error::badIV;
    QTest::newRow("wire iv not base64") << std::function<void()>([=] { (void)crypto.open(QStringLiteral("not base64!!"), wire.ct, id); })
                                        << Error::badIV;
    QTest::newRow("wire iv checked before ct")
        << std::function<void()>([=] { (void)crypto.open(QStringLiteral("abcde"), QStringLiteral("%%%"), id); })
        << Error::badIV;
    QTest::newRow("wire ct not base64")
        << std::function<void()>([=] { (void)crypto.open(wire.iv, QStringLiteral("*** not base64 ***"), id); })
        << Error::truncated;
    QTest::newRow("wire ct of 15 bytes")
        << std::function<void()>([=] { (void)crypto.open(wire.iv, Base64URL::encode(QByteArray(15, '\7')), id); })
        << Error::truncated;
    QTest::newRow("wire ct of 16 bytes, bad tag")
        << std::function<void()>([=] { (void)crypto.open(wire.iv, Base64URL::encode(QByteArray(16, '\7')), id); })
        << Error::authenticationFailed;
    QTest::newRow("wire iv of another seal")
        << std::function<void()>([=] { (void)crypto.open(crypto.seal("secret text", id).iv, wire.ct, id); })
        << Error::authenticationFailed;
}

void TestClipCrypto::openFailures()
{
    QFETCH(std::function<void()>, call);
    QFETCH(Error::Code, expected);
    const std::optional<Error::Code> code = thrownCode(call);
    QVERIFY2(code.has_value(), "no CryptoError was thrown");
    QCOMPARE(*code, expected);
}

// One changed byte anywhere (IV, ciphertext or tag) must stop the blob from opening.
void TestClipCrypto::flippedByteFails()
{
    const ClipCrypto crypto(testKey);
    const QString id = QStringLiteral("history:row 7");
    const QByteArray blob = crypto.sealBlob("a clip of forty bytes, give or take some", id);
    for (qsizetype i = 0; i < blob.size(); ++i) {
        for (char mask : {char(0x01), char(0x80)}) {
            QByteArray altered = blob;
            altered[i] = char(altered[i] ^ mask);
            const auto code = thrownCode([&] { (void)crypto.openBlob(altered, id); });
            QVERIFY2(code == Error::authenticationFailed, qPrintable(QStringLiteral("byte %1 mask %2").arg(i).arg(int(uchar(mask)))));
        }
    }
}

void TestClipCrypto::sealingRefusals_data()
{
    QTest::addColumn<std::function<void()>>("call");
    QTest::addColumn<Error::Code>("expected");

    const ClipCrypto crypto(testKey);
    QTest::newRow("31-byte key") << std::function<void()>([] { (void)ClipCrypto(QByteArray(31, 'k')); }) << Error::badKey;
    QTest::newRow("33-byte key") << std::function<void()>([] { (void)ClipCrypto(QByteArray(33, 'k')); }) << Error::badKey;
    QTest::newRow("empty key") << std::function<void()>([] { (void)ClipCrypto(QByteArray()); }) << Error::badKey;
    QTest::newRow("blob, 11-byte IV") << std::function<void()>([=] { (void)crypto.sealBlob("x", "id", QByteArray(11, 'i')); })
                                      << Error::badIV;
    QTest::newRow("blob, 13-byte IV") << std::function<void()>([=] { (void)crypto.sealBlob("x", "id", QByteArray(13, 'i')); })
                                      << Error::badIV;
    QTest::newRow("blob, empty IV") << std::function<void()>([=] { (void)crypto.sealBlob("x", "id", QByteArray()); })
                                    << Error::badIV;
    QTest::newRow("wire, 11-byte IV") << std::function<void()>([=] { (void)crypto.seal("x", "id", QByteArray(11, 'i')); })
                                      << Error::badIV;
    QTest::newRow("wire, 13-byte IV") << std::function<void()>([=] { (void)crypto.seal("x", "id", QByteArray(13, 'i')); })
                                      << Error::badIV;
}

void TestClipCrypto::sealingRefusals()
{
    QFETCH(std::function<void()>, call);
    QFETCH(Error::Code, expected);
    const std::optional<Error::Code> code = thrownCode(call);
    QVERIFY2(code.has_value(), "no CryptoError was thrown");
    QCOMPARE(*code, expected);
}

void TestClipCrypto::keyOfExactLength()
{
    const QByteArray key = ClipCrypto::randomKey();
    QCOMPARE(key.size(), 32);
    const ClipCrypto crypto(key);
    QCOMPARE(crypto.key(), key);
    QCOMPARE(crypto.openBlob(crypto.sealBlob("hello", "id"), "id"), QByteArray("hello"));
}

void TestClipCrypto::emptyPlaintext()
{
    const ClipCrypto crypto(testKey);
    const QByteArray blob = crypto.sealBlob(QByteArray(), QStringLiteral("empty"));
    QCOMPARE(blob.size(), 28);
    const QByteArray opened = crypto.openBlob(blob, QStringLiteral("empty"));
    QVERIFY(opened.isEmpty());

    const ClipCrypto::Wire wire = crypto.seal(QByteArray(), QStringLiteral("empty"));
    QVERIFY(crypto.open(wire.iv, wire.ct, QStringLiteral("empty")).isEmpty());
}

void TestClipCrypto::freshIVs()
{
    const ClipCrypto crypto(testKey);
    QSet<QByteArray> blobs;
    QSet<QString> ivs;
    for (int i = 0; i < 64; ++i) {
        blobs.insert(crypto.sealBlob("same text", "same id"));
        const ClipCrypto::Wire wire = crypto.seal("same text", "same id");
        QCOMPARE(wire.iv.size(), 16);
        QVERIFY(!wire.iv.contains(QLatin1Char('=')));
        ivs.insert(wire.iv);
    }
    QCOMPARE(blobs.size(), 64);
    QCOMPARE(ivs.size(), 64);
    QVERIFY(ClipCrypto::randomIV() != ClipCrypto::randomIV());
    QCOMPARE(ClipCrypto::randomIV().size(), 12);
    QVERIFY(ClipCrypto::randomKey() != ClipCrypto::randomKey());
}

void TestClipCrypto::givenIVRepeats()
{
    const ClipCrypto crypto(testKey);
    const QByteArray iv = QByteArray::fromHex("0102030405060708090a0b0c");
    const QByteArray first = crypto.sealBlob("repeatable", "id", iv);
    QCOMPARE(crypto.sealBlob("repeatable", "id", iv), first);
    QCOMPARE(first.left(12), iv);
    QCOMPARE(first.size(), 10 + 28);
    // The wire form carries the same bytes as the blob.
    const ClipCrypto::Wire wire = crypto.seal("repeatable", "id", iv);
    QCOMPARE(Base64URL::decode(wire.iv), std::optional<QByteArray>(iv));
    QCOMPARE(Base64URL::decode(wire.ct), std::optional<QByteArray>(first.mid(12)));
}

void TestClipCrypto::wireRoundTrip()
{
    const ClipCrypto crypto(testKey);
    // Non-ASCII id: its UTF-8 bytes, not its UTF-16 units, are the associated data.
    const QString id = QStringLiteral("clip:Ünïcode-☃-😀");
    const QByteArray text = QStringLiteral("Grüße, 世界").toUtf8();
    const ClipCrypto::Wire wire = crypto.seal(text, id);
    QCOMPARE(crypto.open(wire.iv, wire.ct, id), text);
    // Padded standard base64 of the same bytes opens too.
    const QString paddedCt = QString::fromLatin1(Base64URL::decode(wire.ct)->toBase64());
    QCOMPARE(crypto.open(wire.iv, paddedCt, id), text);
    QCOMPARE(thrownCode([&] { (void)crypto.open(wire.iv, wire.ct, QStringLiteral("clip:Ünïcode-☃-😁")); }),
             std::optional<Error::Code>(Error::authenticationFailed));
}

void TestClipCrypto::randomLengths()
{
    const ClipCrypto crypto(testKey);
    for (int length : {1, 15, 16, 17, 255, 4096, 100003}) {
        QByteArray plain(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            plain[i] = char(i * 31 + 7);
        const QByteArray blob = crypto.sealBlob(plain, "len");
        QCOMPARE(blob.size(), length + 28);
        QCOMPARE(crypto.openBlob(blob, "len"), plain);
    }
}

// Destroying one copy must not wipe the key that the others still use.
void TestClipCrypto::copiesShareTheKey()
{
    const QByteArray key = ClipCrypto::randomKey();
    const QByteArray keyCopy(key.constData(), key.size());
    {
        std::optional<ClipCrypto> first(std::in_place, key);
        const ClipCrypto second = *first;
        const QByteArray blob = first->sealBlob("kept", "id");
        first.reset();
        QCOMPARE(second.key(), keyCopy);
        QCOMPARE(second.openBlob(blob, "id"), QByteArray("kept"));
    }
    // The caller's buffer is its own and survives every ClipCrypto made from it.
    QCOMPARE(key, keyCopy);
}

void TestClipCrypto::base64Encode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("FB FF") << bytesOf({0xFB, 0xFF}) << QStringLiteral("-_8");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("one byte, no padding") << QByteArray("f") << QStringLiteral("Zg");
    QTest::newRow("three bytes") << QByteArray("foo") << QStringLiteral("Zm9v");
    QTest::newRow("12-byte IV") << QByteArray(12, '\xff') << QStringLiteral("________________");
}

void TestClipCrypto::base64Encode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Base64URL::encode(bytes), text);
}

void TestClipCrypto::base64Decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QByteArray>>("bytes");

    const std::optional<QByteArray> fbff = bytesOf({0xFB, 0xFF});
    const std::optional<QByteArray> none;
    QTest::newRow("url-safe") << QStringLiteral("-_8") << fbff;
    QTest::newRow("url-safe, padded") << QStringLiteral("-_8=") << fbff;
    QTest::newRow("leading space, trailing newline") << QStringLiteral(" -_8\n") << fbff;
    QTest::newRow("tabs and CRLF at the ends") << QStringLiteral("\t\r\n-_8\r\n") << fbff;
    QTest::newRow("standard, padded") << QStringLiteral("+/8=") << fbff;
    QTest::newRow("standard, unpadded") << QStringLiteral("+/8") << fbff;
    QTest::newRow("two pad characters") << QStringLiteral("Zg==") << std::optional<QByteArray>("f");
    QTest::newRow("empty") << QString() << std::optional<QByteArray>(QByteArray());
    QTest::newRow("only whitespace") << QStringLiteral(" \n ") << std::optional<QByteArray>(QByteArray());
    QTest::newRow("'=' not at the end") << QStringLiteral("ab=c") << none;
    // Only the position of the last character is checked; inner '=' are then dropped.
    QTest::newRow("'=' inside, '=' at the end") << QStringLiteral("Zg=Z=") << std::optional<QByteArray>("f\x06");
    QTest::newRow("five characters") << QStringLiteral("abcde") << none;
    QTest::newRow("one character") << QStringLiteral("a") << none;
    QTest::newRow("only padding") << QStringLiteral("=") << std::optional<QByteArray>(QByteArray());
    QTest::newRow("inner space") << QStringLiteral("Zm9v YmFy") << none;
    QTest::newRow("inner newline") << QStringLiteral("Zm9v\nYmFy") << none;
    QTest::newRow("character outside the alphabet") << QStringLiteral("Zm9*") << none;
    QTest::newRow("dot") << QStringLiteral("Zm9.") << none;
    QTest::newRow("non-ASCII letter") << QStringLiteral("Zm9é") << none;
    QTest::newRow("Latin-1 lookalike of '-'") << QStringLiteral("\u00ad_8") << none;
}

void TestClipCrypto::base64Decode()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QByteArray>, bytes);
    QCOMPARE(Base64URL::decode(text), bytes);
}

void TestClipCrypto::base64RoundTrip()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    for (qsizetype n = 0; n <= all.size(); n += 1 + n / 8) {
        const QByteArray bytes = all.left(n);
        const QString text = Base64URL::encode(bytes);
        QVERIFY(!text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('/')));
        QCOMPARE(Base64URL::decode(text), std::optional<QByteArray>(bytes));
    }
}

void TestClipCrypto::nowMillisIsCurrent()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = nowMillis();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(now >= before - 1 && now <= after + 1, qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(now).arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(TestClipCrypto)
#include "TestClipCrypto.moc"
