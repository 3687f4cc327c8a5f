/*
 * Checks that LocalVault seals text under a label with a key held in a keychain, and that it gives
 * no result when the stored key is missing, of the wrong length or locked away. Each test builds
 * its own keychain and hands it to the vault, and the key made by the first seal then serves each
 * later call. The last test talks to a real keyring session and is skipped when none can be
 * started.
 */
#include "PemzoClipboardKit/Polish/LocalVault.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"
#include "Support/KeyringSession.h"

#include <QTest>

using namespace pemzo;

namespace {

const QString service = QStringLiteral("pemzo-test");
const QString label = QStringLiteral("label");

} // namespace

class TestLocalVault : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void shortItemIsKept();
    void lockedKeychainReplacesNothing();
    void gnomeKeyring();
};

void TestLocalVault::roundTrip()
{
    MemoryKeychain keychain;
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    QCOMPARE(vault.open(QByteArray(40, 'x'), label), std::nullopt);
    // Opening without a key fails and leaves the keychain empty; the key is made by the first
    // seal.
    QVERIFY(!keychain.contains(service, LocalVault::defaultAccount));
    const auto sealed = vault.seal("words", label);
    QVERIFY(sealed);
    QCOMPARE(keychain.read(service, LocalVault::defaultAccount).data.size(), 32);
    QCOMPARE(vault.open(*sealed, label), QByteArray("words"));
    QCOMPARE(vault.open(*sealed, QStringLiteral("other")), std::nullopt);
    QByteArray damaged = *sealed;
    // One flipped bit must make the whole open fail, not yield altered text.
    damaged[20] = char(damaged[20] ^ 1);
    QCOMPARE(vault.open(damaged, label), std::nullopt);
    // Each seal has a nonce of its own.
    QVERIFY(vault.seal("words", label) != sealed);
}

void TestLocalVault::shortItemIsKept()
{
    // The dictation history refuses such an item too: it may be what a
    // newer version keeps there, so nothing replaces it.
    MemoryKeychain keychain;
    QVERIFY(keychain.write(service, LocalVault::defaultAccount, QByteArray(16, '\x01')));
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    // 16 bytes is not the 32 a seal stores, so both calls refuse.
    QCOMPARE(vault.open(QByteArray(40, 'x'), label), std::nullopt);
    QCOMPARE(vault.seal("words", label), std::nullopt);
    QCOMPARE(keychain.read(service, LocalVault::defaultAccount).data, QByteArray(16, '\x01'));
}

void TestLocalVault::lockedKeychainReplacesNothing()
{
    MemoryKeychain keychain;
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    const auto sealed = vault.seal("words", label);
    QVERIFY(sealed);
    // Taken before the lock, to show that the refused seal made no new key. A new one would leave
    // earlier sealed text unreadable.
    const QByteArray key = keychain.read(service, LocalVault::defaultAccount).data;
    keychain.setLocked(true);
    QCOMPARE(vault.seal("more", label), std::nullopt);
    QCOMPARE(vault.open(*sealed, label), std::nullopt);
    keychain.setLocked(false);
    QCOMPARE(keychain.read(service, LocalVault::defaultAccount).data, key);
    QCOMPARE(vault.open(*sealed, label), QByteArray("words"));
}

void TestLocalVault::gnomeKeyring()
{
    test::KeyringSession session;
    if (!session.isRunning())
        QSKIP(qPrintable(session.failureReason()));
    SecretServiceKeychain keychain;
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    const auto sealed = vault.seal("words", label);
    QVERIFY(sealed);
    // A second vault has to find the key in the keyring, as it can't use anything the first holds
    // in memory.
    const LocalVault again(service, LocalVault::defaultAccount, keychain);
    QCOMPARE(again.open(*sealed, label), QByteArray("words"));
}

QTEST_GUILESS_MAIN(TestLocalVault)
#include "TestLocalVault.moc"
