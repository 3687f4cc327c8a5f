/*
 * Checks the PKCE helpers against published test values, and the random verifier by its form and
 * by a hundred draws without a repeat.
 */
#include "PemzoSyncCore/Cloud/PKCE.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace pemzo;

class TestPKCE : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void challengeOfTheStandardsExample()
    {
        // RFC 7636, appendix B.
        QCOMPARE(PKCE::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void verifiersAreFreshBase64url()
    {
        // 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 per
        // character, rounded up. The challenge, a SHA-256 digest, has that length too.
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString verifier = PKCE::verifier();
            QVERIFY2(alphabet.match(verifier).hasMatch(), qPrintable(verifier));
            QCOMPARE(PKCE::challenge(verifier).size(), 43);
            seen.insert(verifier);
        }
        // A repeated verifier would leave the set smaller than the number of draws.
        QCOMPARE(seen.size(), 100);
    }

    void sha256Hex()
    {
        // FIPS 180-2, appendix B.1.
        QCOMPARE(PKCE::sha256Hex(QStringLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};

QTEST_GUILESS_MAIN(TestPKCE)
#include "TestPKCE.moc"
