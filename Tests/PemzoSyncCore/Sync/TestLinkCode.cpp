/*
 * Feeds hand-built link codes to LinkCode::parse() and checks the link or the ParseError that
 * comes out, then the text that encoded() writes. The helpers build a code in layers: keyText()
 * makes the key, wire() the JSON around it, and codeFor() adds base64url and the prefix, so a row
 * can break one layer and leave the others whole. The _data functions fill the tables that the
 * tests of the same name fetch row by row.
 */
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QtTest>

using namespace pemzo;

namespace {

// The same 32 bytes that keyText(32) encodes, so a link parsed from such a code must hold exactly
// this key.
const QByteArray key32(32, '\x11');

// A length other than 32 still gives well-formed base64url, so only the check of the key's size
// can refuse it.
QString keyText(int length) { return Base64URL::encode(QByteArray(length, '\x11')); }

// A link code around hand-written JSON, so each member can be broken on its own.
QString codeFor(const QByteArray& json) { return LinkCode::prefix + Base64URL::encode(json); }

// The values go in unescaped: a quote in one of them would end the JSON string early, while a JSON
// escape written out by the caller is passed on as it is. The three-argument arg() replaces all
// places in one pass, so a "%1" inside a value stays untouched.
QByteArray wire(const QString& u, const QString& t, const QString& k)
{
    return QStringLiteral("{\"u\":\"%1\",\"t\":\"%2\",\"k\":\"%3\"}").arg(u, t, k).toUtf8();
}

} // namespace

class TestLinkCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseErrors_data();
    void parseErrors();
    void descriptions_data();
    void descriptions();
    void parsesValidCodes_data();
    void parsesValidCodes();
    void textFormIsCompactSortedJson();
    void textFormRoundTrips_data();
    void textFormRoundTrips();
    void accountLinkTextDoesNotParse_data();
    void accountLinkTextDoesNotParse();
};

void TestLinkCode::parseErrors_data()
{
    QTest::addColumn<QString>("text");
    // The codes travel as int and are cast on both sides: here in the rows, and on e.code where
    // they are compared.
    QTest::addColumn<int>("error");
    const QString good = QStringLiteral("https://sync.example.com");
    const QString k = keyText(32);

    // The rows also pin the order of the checks: prefix, base64, JSON members, URL, token, key.
    // Where a code has two faults, the earlier check names the error. An empty token with the key
    // "abc", for example, gives missingToken and not badKey.
    QTest::newRow("empty text") << QString() << int(LinkCode::ParseError::missingPrefix);
    // Only the prefix changes, since a colon can't occur in base64url text; the prefix is matched
    // with its case.
    QTest::newRow("prefix in capitals") << codeFor(wire(good, "t", k)).replace("pemzo1:", "PEMZO1:")
                                        << int(LinkCode::ParseError::missingPrefix);
    QTest::newRow("other prefix, bad base64 behind") << QStringLiteral("pemzo2:!!!") << int(LinkCode::ParseError::missingPrefix);
    QTest::newRow("space inside the base64") << LinkCode::prefix + QStringLiteral("eyJ1Ijo iYSJ9")
                                             << int(LinkCode::ParseError::badEncoding);
    QTest::newRow("not base64 at all") << LinkCode::prefix + QStringLiteral("***") << int(LinkCode::ParseError::badEncoding);
    QTest::newRow("bytes that are not JSON") << codeFor("not json") << int(LinkCode::ParseError::badJSON);
    QTest::newRow("JSON array") << codeFor("[\"u\",\"t\",\"k\"]") << int(LinkCode::ParseError::badJSON);
    // All three members must be there before any is judged, so the missing k wins over the ftp
    // address.
    QTest::newRow("no k, even with a bad u") << codeFor("{\"u\":\"ftp://x\",\"t\":\"t\"}") << int(LinkCode::ParseError::badJSON);
    QTest::newRow("t is a number") << codeFor("{\"u\":\"https://a.b\",\"t\":5,\"k\":\"" + k.toUtf8() + "\"}")
                                   << int(LinkCode::ParseError::badJSON);
    QTest::newRow("u is null") << codeFor("{\"u\":null,\"t\":\"t\",\"k\":\"" + k.toUtf8() + "\"}")
                               << int(LinkCode::ParseError::badJSON);
    QTest::newRow("ftp scheme") << codeFor(wire("ftp://sync.example.com", "t", k)) << int(LinkCode::ParseError::badURL);
    QTest::newRow("scheme and slashes only") << codeFor(wire("https://", "t", k)) << int(LinkCode::ParseError::badURL);
    QTest::newRow("no scheme") << codeFor(wire("sync.example.com", "t", k)) << int(LinkCode::ParseError::badURL);
    // With a single slash, "/path" is the URL's path and no host is left, though the scheme is
    // fine.
    QTest::newRow("no host") << codeFor(wire("https:/path", "t", k)) << int(LinkCode::ParseError::badURL);
    QTest::newRow("plain http to another machine") << codeFor(wire("http://sync.example.com", "t", k))
                                                   << int(LinkCode::ParseError::badURL);
    QTest::newRow("bad URL beats empty token") << codeFor(wire("ftp://x", "", k)) << int(LinkCode::ParseError::badURL);
    QTest::newRow("empty token") << codeFor(wire(good, "", k)) << int(LinkCode::ParseError::missingToken);
    QTest::newRow("empty token beats bad key") << codeFor(wire(good, "", "abc")) << int(LinkCode::ParseError::missingToken);
    // One byte below and one above the only size accepted.
    QTest::newRow("key of 31 bytes") << codeFor(wire(good, "t", keyText(31))) << int(LinkCode::ParseError::badKey);
    QTest::newRow("key of 33 bytes") << codeFor(wire(good, "t", keyText(33))) << int(LinkCode::ParseError::badKey);
    // Base64 that fails inside the k member counts as a bad key; badEncoding is kept for the outer
    // layer.
    QTest::newRow("key not base64") << codeFor(wire(good, "t", "*** ***")) << int(LinkCode::ParseError::badKey);
    QTest::newRow("empty key") << codeFor(wire(good, "t", "")) << int(LinkCode::ParseError::badKey);
}

void TestLinkCode::parseErrors()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    try {
        (void)LinkCode::parse(text);
        // Reached only if parse() didn't throw. QFAIL records the failure and leaves the function;
        // an exception of another type isn't caught below and fails the test too.
        QFAIL("parsed");
    } catch (const LinkCode::ParseError& e) {
        QCOMPARE(int(e.code), error);
    }
}

void TestLinkCode::descriptions_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::newRow("missingPrefix") << int(LinkCode::ParseError::missingPrefix)
                                   << QStringLiteral("A link code starts with “pemzo1:”.");
    QTest::newRow("badEncoding") << int(LinkCode::ParseError::badEncoding)
                                 << QStringLiteral("The link code is damaged (not valid base64url).");
    QTest::newRow("badJSON") << int(LinkCode::ParseError::badJSON)
                             << QStringLiteral("The link code is damaged (unreadable contents).");
    QTest::newRow("badURL") << int(LinkCode::ParseError::badURL)
                            << QStringLiteral("The link code has no valid server address.");
    QTest::newRow("missingToken") << int(LinkCode::ParseError::missingToken)
                                  << QStringLiteral("The link code has no access token.");
    QTest::newRow("badKey") << int(LinkCode::ParseError::badKey)
                            << QStringLiteral("The link code's encryption key isn't 32 bytes.");
}

void TestLinkCode::descriptions()
{
    QFETCH(int, error);
    QFETCH(QString, description);
    QCOMPARE(LinkCode::ParseError(LinkCode::ParseError::Code(error)).description(), description);
}

void TestLinkCode::parsesValidCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("token");
    const QString k = keyText(32);
    QTest::newRow("plain") << codeFor(wire("https://sync.example.com", "tok", k)) << QUrl("https://sync.example.com")
                           << QStringLiteral("tok");
    QTest::newRow("spaces and a line break around it")
        << QStringLiteral("  \n") + codeFor(wire("https://sync.example.com", "tok", k)) + QStringLiteral(" \r\n")
        << QUrl("https://sync.example.com") << QStringLiteral("tok");
    // The trailing slashes go but the path stays: "/api//" becomes "/api".
    QTest::newRow("two trailing slashes go") << codeFor(wire("https://sync.example.com/api//", "tok", k))
                                             << QUrl("https://sync.example.com/api") << QStringLiteral("tok");
    // The doubled backslash puts the JSON escape \t into the text, which becomes a tab only once
    // the JSON is decoded. The trimming therefore has to work on the decoded value, not on the
    // code.
    QTest::newRow("spaces and tabs around the URL") << codeFor(wire(" \\thttps://sync.example.com \\t", "tok", k))
                                                    << QUrl("https://sync.example.com") << QStringLiteral("tok");
    QTest::newRow("scheme in capitals") << codeFor(wire("HTTPS://sync.example.com", "tok", k))
                                        << QUrl("https://sync.example.com") << QStringLiteral("tok");
    // Three spaces aren't an empty token: unlike the URL, the token is neither trimmed nor
    // refused.
    QTest::newRow("token of spaces kept") << codeFor(wire("https://sync.example.com", "   ", k))
                                          << QUrl("https://sync.example.com") << QStringLiteral("   ");
    QTest::newRow("members in another order, extra member")
        << codeFor("{\"k\":\"" + k.toUtf8() + "\",\"x\":1,\"t\":\"tok\",\"u\":\"https://a.example\"}")
        << QUrl("https://a.example") << QStringLiteral("tok");
    // toBase64() writes the standard alphabet with fill. The JSON is 85 bytes, one more than a
    // multiple of three, so the text ends in "==" and the parser has to accept that.
    QTest::newRow("standard base64 with fill")
        << LinkCode::prefix + QString::fromLatin1(wire("https://a.example", "tok", k).toBase64())
        << QUrl("https://a.example") << QStringLiteral("tok");
    QTest::newRow("plain http on loopback") << codeFor(wire("http://127.0.0.1:8080", "tok", k))
                                            << QUrl("http://127.0.0.1:8080") << QStringLiteral("tok");
    QTest::newRow("plain http on localhost") << codeFor(wire("http://localhost:8080", "tok", k))
                                             << QUrl("http://localhost:8080") << QStringLiteral("tok");
}

void TestLinkCode::parsesValidCodes()
{
    QFETCH(QString, text);
    QFETCH(QUrl, url);
    QFETCH(QString, token);
    const LinkCode link = LinkCode::parse(text);
    QCOMPARE(link.url, url);
    QCOMPARE(link.token, token);
    QCOMPARE(link.key, key32);
    QCOMPARE(link.api, 1);
    // Holds for each row, whatever slashes its address came with.
    QVERIFY(!link.url.toString().endsWith(u'/'));
}

void TestLinkCode::textFormIsCompactSortedJson()
{
    const LinkCode link{QUrl("https://sync.example.com/a/b"), QStringLiteral("to\"ken"), key32, 1};
    const QString text = link.encoded();
    QVERIFY(text.startsWith(QLatin1String("pemzo1:")));
    // The JSON here is 100 bytes, one more than a multiple of three, so fill would show as "==" if
    // it were written.
    QVERIFY(!text.contains(u'='));
    // Skips the seven characters of "pemzo1:".
    const auto json = Base64URL::decode(text.mid(7));
    QVERIFY(json);
    // Members in the order k, t, u, no white space, slashes bare and the token's quote escaped.
    // The api value has no member in the text.
    QCOMPARE(*json, QByteArray("{\"k\":\"" + Base64URL::encode(key32).toUtf8()
                               + "\",\"t\":\"to\\\"ken\",\"u\":\"https://sync.example.com/a/b\"}"));
}

void TestLinkCode::textFormRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    const QString k = keyText(32);
    QTest::newRow("plain") << codeFor(wire("https://sync.example.com", "tok", k));
    QTest::newRow("path and port") << codeFor(wire("https://sync.example.com:8443/base/path", "tok", k));
    QTest::newRow("unicode token") << codeFor(wire("https://sync.example.com", "tök/ен✓", k));
    QTest::newRow("capital scheme, trailing slashes") << codeFor(wire("HTTPS://Sync.Example.com//", "tok", k));
    QTest::newRow("loopback http") << codeFor(wire("http://127.0.0.1:4000", "tok", k));
}

void TestLinkCode::textFormRoundTrips()
{
    QFETCH(QString, text);
    const LinkCode link = LinkCode::parse(text);
    // Compares links and not texts: the row with the capital scheme and trailing slashes is
    // normalised by the first parse, so its text can't come back as it was.
    QCOMPARE(LinkCode::parse(link.encoded()), link);
}

void TestLinkCode::accountLinkTextDoesNotParse_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("error");
    QTest::newRow("good URL") << QUrl("https://accounts.example.com") << int(LinkCode::ParseError::missingToken);
    // The URL is judged before the token, so the bad address hides the missing token.
    QTest::newRow("bad URL") << QUrl("ftp://accounts.example.com") << int(LinkCode::ParseError::badURL);
}

void TestLinkCode::accountLinkTextDoesNotParse()
{
    QFETCH(QUrl, url);
    QFETCH(int, error);
    // An empty token and api 2 make the account link. Its text still has the prefix and sound
    // JSON, so parse() gets as far as the URL and token checks.
    const LinkCode account{url, QString(), key32, 2};
    try {
        (void)LinkCode::parse(account.encoded());
        QFAIL("parsed");
    } catch (const LinkCode::ParseError& e) {
        QCOMPARE(int(e.code), error);
    }
}

QTEST_GUILESS_MAIN(TestLinkCode)
#include "TestLinkCode.moc"
