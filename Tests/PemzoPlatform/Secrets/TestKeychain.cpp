/*
 * Holds two keychains to the same contract: exact bytes back, replacement on a second write,
 * separate items, and a clear difference between an item that isn't there and a store that can't
 * answer. Data rows name the backend, init() builds it before each row and cleanup() takes it
 * down, so no item carries over from one row to the next. Tests reach the store through keychain()
 * and touch the backend itself only to lock or stop it, or to see whether it is the memory one.
 * Two tests run on the secret service alone.
 */
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"

#include "Support/KeyringSession.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace pemzo;
using pemzo::test::KeyringSession;

namespace {

enum Backend { memoryBackend, secretServiceBackend };

const QString serviceName = QStringLiteral("app.pemzo.test");

QByteArray everyByteValue()
{
    QByteArray bytes;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

} // namespace

// Every test runs on the in-memory keychain and on libsecret against
// gnome-keyring in a private session bus; each secret service row gets a
// fresh bus and keyring of its own.
class TestKeychain : public QObject {
    Q_OBJECT

private:
    // Adds one row per backend. init() fetches the column "backend", so each test here needs a
    // data function that supplies it, either through this helper or by itself.
    static void addBackendRows(const QList<Backend>& backends = {memoryBackend, secretServiceBackend})
    {
        QTest::addColumn<int>("backend");
        for (Backend backend : backends)
            QTest::newRow(backend == memoryBackend ? "memory" : "secret service") << int(backend);
    }

    // Declared before the keychain, so that it is destroyed after it.
    std::unique_ptr<KeyringSession> m_session;
    std::unique_ptr<Keychain> m_keychain;
    // Points into m_keychain without owning it. It is null on secret service rows, which is how
    // the tests tell the backends apart.
    MemoryKeychain* m_memory = nullptr;

    // Valid only between init() and cleanup(), while m_keychain is set.
    Keychain& keychain() { return *m_keychain; }

    // Locks whichever store the row runs on.
    bool lock()
    {
        if (m_memory) {
            m_memory->setLocked(true);
            return true;
        }
        QString error;
        // Locking a real keyring can fail. The caller then gets false and fails its check, and the
        // reason is in the log.
        const bool locked = m_session->lockDefaultCollection(&error);
        if (!locked)
            qWarning() << "cannot lock the keyring:" << error;
        return locked;
    }

private Q_SLOTS:
    // Runs before each row and leaves either m_memory or m_session set, never both.
    void init()
    {
        QFETCH(int, backend);
        if (backend == memoryBackend) {
            auto memory = std::make_unique<MemoryKeychain>();
            // The plain pointer is taken before the move, which leaves the local one empty.
            m_memory = memory.get();
            m_keychain = std::move(memory);
            return;
        }
        // The session comes first, so the private bus and keyring are there by the time the
        // keychain is made.
        m_session = std::make_unique<KeyringSession>();
        // A machine without gnome-keyring skips these rows instead of failing them.
        if (!m_session->isRunning())
            QSKIP(qPrintable(QStringLiteral("no gnome-keyring session: ") + m_session->failureReason()));
        m_keychain = std::make_unique<SecretServiceKeychain>();
    }

    void cleanup()
    {
        // Reverse order of init(): the keychain goes while its session still runs, and m_memory is
        // cleared because it would now dangle.
        m_keychain.reset();
        m_memory = nullptr;
        m_session.reset();
    }

    void roundTripKeepsEveryByte_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QByteArray>("secret");
        // The explicit length 7 keeps the leading and inner zero bytes, where a plain C string
        // would end at once. The large secret has 65,536 bytes plus a final zero, 65,537 in all,
        // so a cut at the end shows up as well.
        const QList<QPair<const char*, QByteArray>> secrets = {
            {"NUL bytes", QByteArray("\0key\0\0\xff", 7)},
            {"every byte value", everyByteValue()},
            {"64 KiB", QByteArray(64 * 1024, '\x5a') + QByteArray(1, '\0')},
        };
        // Two backends times three secrets make six rows.
        for (Backend backend : {memoryBackend, secretServiceBackend}) {
            for (const auto& [name, secret] : secrets) {
                QTest::addRow("%s: %s", backend == memoryBackend ? "memory" : "secret service", name)
                    << int(backend) << secret;
            }
        }
    }

    void roundTripKeepsEveryByte()
    {
        QFETCH(QByteArray, secret);
        QVERIFY(keychain().write(serviceName, QStringLiteral("history-key"), secret));
        const Keychain::ReadResult read = keychain().read(serviceName, QStringLiteral("history-key"));
        QCOMPARE(read.status, Keychain::Status::ok);
        // Comparing sizes first makes a truncated secret easy to tell from a changed one.
        QCOMPARE(read.data.size(), secret.size());
        QCOMPARE(read.data, secret);
    }

    void writeReplacesTheItem_data() { addBackendRows(); }
    void writeReplacesTheItem()
    {
        QVERIFY(keychain().write(serviceName, QStringLiteral("link-code"), QByteArray("first")));
        // The new value is longer than the old one, so writing into the old length would show.
        QVERIFY(keychain().write(serviceName, QStringLiteral("link-code"), QByteArray("second, longer")));
        const Keychain::ReadResult read = keychain().read(serviceName, QStringLiteral("link-code"));
        QCOMPARE(read.status, Keychain::Status::ok);
        QCOMPARE(read.data, QByteArray("second, longer"));
    }

    void missingItemIsNotFound_data() { addBackendRows(); }
    void missingItemIsNotFound()
    {
        // Another account under the same service is filled first, so the answer can't come merely
        // from an empty store, nor from a match on the service alone.
        QVERIFY(keychain().write(serviceName, QStringLiteral("other"), QByteArray("x")));
        const Keychain::ReadResult read = keychain().read(serviceName, QStringLiteral("link-code"));
        QCOMPARE(read.status, Keychain::Status::notFound);
        QVERIFY(read.data.isEmpty());
        // A missing item is a normal answer, but ok() must still be false for it.
        QVERIFY(!read.ok());
    }

    void removeDeletesTheItemOnce_data() { addBackendRows(); }
    void removeDeletesTheItemOnce()
    {
        QVERIFY(keychain().write(serviceName, QStringLiteral("groq-key"), QByteArray("secret")));
        QCOMPARE(keychain().remove(serviceName, QStringLiteral("groq-key")), Keychain::Status::ok);
        QCOMPARE(keychain().read(serviceName, QStringLiteral("groq-key")).status, Keychain::Status::notFound);
        // The second removal must say that there was nothing left to remove instead of claiming
        // success.
        QCOMPARE(keychain().remove(serviceName, QStringLiteral("groq-key")), Keychain::Status::notFound);
    }

    void itemsAreSeparatedByServiceAndAccount_data() { addBackendRows(); }
    void itemsAreSeparatedByServiceAndAccount()
    {
        // One entry to store, with a secret that differs from all the others, so a mix-up can be
        // seen in the value read back.
        struct Item {
            QString service;
            QString account;
            QByteArray secret;
        };
        // The last two would meet if service and account were simply joined.
        const QList<Item> items = {
            {QStringLiteral("app.pemzo.a"), QStringLiteral("link-code"), "a link"},
            {QStringLiteral("app.pemzo.a"), QStringLiteral("user-key"), "a user"},
            {QStringLiteral("app.pemzo.b"), QStringLiteral("link-code"), "b link"},
            {QStringLiteral("ab"), QStringLiteral("c"), "ab c"},
            {QStringLiteral("a"), QStringLiteral("bc"), "a bc"},
        };
        // All items are written before the first is read. With joined names, "ab" + "c" and "a" +
        // "bc" would both be "abc", and the later write would replace the earlier one.
        for (const Item& item : items)
            QVERIFY(keychain().write(item.service, item.account, item.secret));
        for (const Item& item : items)
            QCOMPARE(keychain().read(item.service, item.account).data, item.secret);

        // The removed item shares its service with one neighbour and its account with another, and
        // both have to survive.
        QCOMPARE(keychain().remove(items[0].service, items[0].account), Keychain::Status::ok);
        QCOMPARE(keychain().read(items[0].service, items[0].account).status, Keychain::Status::notFound);
        // Starts at 1 because item 0 has just been removed.
        for (qsizetype i = 1; i < items.size(); ++i)
            QCOMPARE(keychain().read(items[i].service, items[i].account).data, items[i].secret);
    }

    void lockedStoreIsAnErrorNotNotFound_data() { addBackendRows(); }
    void lockedStoreIsAnErrorNotNotFound()
    {
        // The item must exist before the lock: a caller told notFound here might take a stored key
        // for lost and create a new one.
        QVERIFY(keychain().write(serviceName, QStringLiteral("history-key"), QByteArray("kept")));
        QVERIFY(lock());

        const Keychain::ReadResult present = keychain().read(serviceName, QStringLiteral("history-key"));
        QCOMPARE(present.status, Keychain::Status::error);
        QVERIFY(present.data.isEmpty());
        QVERIFY(!present.errorText.isEmpty());
        // Error texts may end up in a log, so the secret must not appear in them.
        QVERIFY(!present.errorText.contains(QLatin1String("kept")));
        // Nothing can be said about an item the locked store may hold.
        QCOMPARE(keychain().read(serviceName, QStringLiteral("never-written")).status, Keychain::Status::error);
        // A refused write must report failure for an existing item and for a new one alike.
        QVERIFY(!keychain().write(serviceName, QStringLiteral("history-key"), QByteArray("replacement")));
        QVERIFY(!keychain().write(serviceName, QStringLiteral("never-written"), QByteArray("new")));
        QCOMPARE(keychain().remove(serviceName, QStringLiteral("history-key")), Keychain::Status::error);

        // Only the memory store is unlocked again. It shows that the refused calls changed
        // nothing: the old value is still there and the new item was not created.
        if (m_memory) {
            m_memory->setLocked(false);
            QCOMPARE(keychain().read(serviceName, QStringLiteral("history-key")).data, QByteArray("kept"));
            QCOMPARE(keychain().read(serviceName, QStringLiteral("never-written")).status, Keychain::Status::notFound);
        }
    }

    // The memory store has no service that could go away, and m_session would be null there.
    void absentSecretServiceIsAnError_data() { addBackendRows({secretServiceBackend}); }
    void absentSecretServiceIsAnError()
    {
        QVERIFY(keychain().write(serviceName, QStringLiteral("link-code"), QByteArray("kept")));
        // Stopping the keyring after the write means the item existed, so notFound would be a
        // false answer.
        QVERIFY(m_session->stopKeyring());

        const Keychain::ReadResult read = keychain().read(serviceName, QStringLiteral("link-code"));
        QCOMPARE(read.status, Keychain::Status::error);
        QVERIFY(!read.errorText.isEmpty());
        // The same error is due for an item that was never written, since nobody is there to tell.
        QCOMPARE(keychain().read(serviceName, QStringLiteral("never-written")).status, Keychain::Status::error);
        QVERIFY(!keychain().write(serviceName, QStringLiteral("link-code"), QByteArray("replacement")));
        QCOMPARE(keychain().remove(serviceName, QStringLiteral("link-code")), Keychain::Status::error);
    }

    // Other Secret Service clients see the item under the schema, attributes
    // and label this program has always used.
    void itemCarriesSchemaAttributesAndLabel_data() { addBackendRows({secretServiceBackend}); }
    void itemCarriesSchemaAttributesAndLabel()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool is not installed (package libsecret-tools)");
        QVERIFY(keychain().write(serviceName, QStringLiteral("link-code"), QByteArray("pemzo1:abc")));

        QProcess lookup;
        // The schema name is passed as an attribute of the search, so the lookup succeeds only if
        // the item was stored under it.
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("xdg:schema"), QStringLiteral("app.pemzo.mac.Item"),
                      QStringLiteral("service"), serviceName, QStringLiteral("account"), QStringLiteral("link-code")});
        // Gives up after 10 seconds, so a prompt that nobody answers can't hang the run.
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(lookup.exitCode(), 0);
        QCOMPARE(lookup.readAllStandardOutput(), QByteArray("pemzo1:abc"));

        QProcess search;
        search.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("search"), QStringLiteral("service"), serviceName, QStringLiteral("account"),
                      QStringLiteral("link-code")});
        QVERIFY(search.waitForFinished(10000));
        // The label is accepted from either output stream, so the two are joined before the
        // search.
        const QString listing = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        // The label is the service, a space and the account, here "app.pemzo.test link-code".
        QVERIFY2(listing.contains(QStringLiteral("label = ") + serviceName + QStringLiteral(" link-code")), qPrintable(listing));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "TestKeychain.moc"
