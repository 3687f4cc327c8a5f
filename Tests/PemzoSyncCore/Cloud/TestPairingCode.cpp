/*
 * Checks the text form of a pairing code: a prefix followed by base64url of a small JSON object
 * with the key as "k" and the user id as "u". Codes are made in two ways, by encoded() and by
 * codeOf() from JSON put together by hand, so the tests can compare the two and can also feed
 * parse() objects that encoded() would not produce. Further tests cover the looser check
 * looksLikeOne(), the key's id and fresh keys.
 */
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include "PemzoSyncCore/ClipCrypto.h"

#include <QTest>

using namespace pemzo;

namespace {

// Counts up from 00 to 1f, so a cut, shifted or reordered key cannot compare equal.
const QByteArray key32 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// A code's text from the JSON written by hand.
QString codeOf(const QByteArray& json) { return PairingCode::prefix + Base64URL::encode(json); }

// The user goes in as raw JSON text: a caller writes "\\n" in C++ to get the JSON escape \n. The
// key's length isn't checked, which the 31- and 33-byte rows rely on.
QByteArray jsonOf(const QByteArray& key, const QByteArray& user)
{
    return "{\"k\":\"" + Base64URL::encode(key).toLatin1() + "\",\"u\":\"" + user + "\"}";
}

} // namespace

class TestPairingCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodedIsTheKnownText()
    {
        // Written by hand: sorted members, "/" unescaped, no padding anywhere.
        const PairingCode code{key32, QStringLiteral("user/1")};
        QCOMPARE(code.encoded(), codeOf("{\"k\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\",\"u\":\"user/1\"}"));
        QVERIFY(!code.encoded().contains(u'='));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("userId");
        QTest::newRow("counting key") << key32 << "google-oauth2|1234";
        QTest::newRow("random key, user with a leading space") << ClipCrypto::randomKey() << " u";
        QTest::newRow("user with quotes, slashes and a non-Latin name")
            << ClipCrypto::randomKey() << "a\"b\\c/d Ævar 名前";
    }

    void roundTrip()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, userId);
        const PairingCode code{key, userId};
        QCOMPARE(PairingCode::parse(code.encoded()), std::optional<PairingCode>(code));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("userId");

        const QString good = PairingCode{key32, QStringLiteral("user-1")}.encoded();
        const QString body = good.mid(PairingCode::prefix.size());
        QTest::newRow("as written") << good << true << "user-1";
        // Spaces, tabs, line breaks and the no-break space are dropped even inside the body, which
        // is cut here after 10 and after 17 characters.
        QTest::newRow("broken over lines with spaces inside")
            << QStringLiteral("  pemzop1:") + body.left(10) + "\n  " + body.mid(10, 7) + "\t \u00a0" + body.mid(17) + "\r\n"
            << true << "user-1";
        QTest::newRow("prefix in capitals") << "PEMZOP1:" + body << false << "";
        // Refused here although looksLikeOne() accepts such a sentence: parse() wants the prefix
        // at the start, leading blanks aside.
        QTest::newRow("prefix inside a sentence") << "My code is " + good << false << "";
        QTest::newRow("not base64url") << QStringLiteral("pemzop1:***") << false << "";
        QTest::newRow("not JSON") << codeOf("k=1") << false << "";
        QTest::newRow("a JSON array") << codeOf("[1]") << false << "";
        QTest::newRow("31-byte key") << codeOf(jsonOf(key32.left(31), "u")) << false << "";
        QTest::newRow("33-byte key") << codeOf(jsonOf(key32 + 'x', "u")) << false << "";
        QTest::newRow("key not base64url") << codeOf("{\"k\":\"**\",\"u\":\"u\"}") << false << "";
        QTest::newRow("no u") << codeOf("{\"k\":\"" + Base64URL::encode(key32).toLatin1() + "\"}") << false << "";
        QTest::newRow("u a number") << codeOf("{\"k\":\"" + Base64URL::encode(key32).toLatin1() + "\",\"u\":7}")
                                    << false << "";
        // Blank ids are refused, and U+2003, an em space, counts as blank.
        QTest::newRow("u of spaces only") << codeOf(jsonOf(key32, "  \\t\\u2003")) << false << "";
        QTest::newRow("u of a line break") << codeOf(jsonOf(key32, "\\n")) << false << "";
        // NUL, a line break or a tab inside the id refuses the code, even between good characters.
        QTest::newRow("u holding a NUL") << codeOf(jsonOf(key32, "user\\u00001")) << false << "";
        QTest::newRow("u holding a line break") << codeOf(jsonOf(key32, "user-1\\r\\n../x")) << false << "";
        QTest::newRow("u holding a tab") << codeOf(jsonOf(key32, "user\\t1")) << false << "";
        // Path parts are not looked for: the id comes back exactly as it was encoded.
        QTest::newRow("u holding a path") << codeOf(jsonOf(key32, "../user-1")) << true << "../user-1";
        // The blanks dropped from a code's text are those between the encoded characters; a blank
        // encoded within the id is kept.
        QTest::newRow("u keeps its leading space") << codeOf(jsonOf(key32, " ada")) << true << " ada";
        QTest::newRow("extra members") << codeOf("{\"k\":\"" + Base64URL::encode(key32).toLatin1()
                                                 + "\",\"u\":\"u\",\"v\":2}")
                                       << true << "u";
        QTest::newRow("empty") << QString() << false << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, userId);
        const std::optional<PairingCode> code = PairingCode::parse(text);
        QCOMPARE(code.has_value(), parses);
        // Rows that don't parse carry an empty userId as a filler, which is not compared.
        if (parses) {
            QCOMPARE(code->key, key32);
            QCOMPARE(code->userId, userId);
        }
    }

    void looksLikeOne_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no text") << std::optional<QString>() << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        // The prefix is enough at any place in the text, even before "abc", which is too short to
        // hold a key. Case still matters, and the link code's "pemzo1:" is another prefix.
        QTest::newRow("prefix inside a sentence") << std::optional<QString>("My code is pemzop1:abc") << true;
        QTest::newRow("prefix in capitals") << std::optional<QString>("PEMZOP1:abc") << false;
        QTest::newRow("a link code") << std::optional<QString>("pemzo1:abc") << false;
    }

    void looksLikeOne()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(bool, offered);
        QCOMPARE(PairingCode::looksLikeOne(text), offered);
    }

    void keyIdNamesOnlyTheKey()
    {
        // The first 8 bytes of SHA-256 of the 32 bytes 00..1f.
        const PairingCode code{key32, QStringLiteral("a")};
        // 8 bytes in hex make the 16 characters. The user id doesn't enter the digest, so users a
        // and b get the same id for one key.
        QCOMPARE(code.keyId(), QStringLiteral("630dcd2966c43366"));
        QCOMPARE(PairingCode(key32, QStringLiteral("b")).keyId(), code.keyId());
        QVERIFY(PairingCode(ClipCrypto::randomKey(), QStringLiteral("a")).keyId() != code.keyId());
    }

    void newKeysAreFresh()
    {
        const QByteArray first = PairingCode::newKey();
        QCOMPARE(first.size(), 32);
        QVERIFY(PairingCode::newKey() != first);
    }
};

QTEST_GUILESS_MAIN(TestPairingCode)
#include "TestPairingCode.moc"
