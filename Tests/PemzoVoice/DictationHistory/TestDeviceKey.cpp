/*
 * Exercises how the device key is made, read back, refused and shared, through DeviceKey directly
 * and through the histories that seal their records with it. Each test has a data slot that adds
 * one row per keychain backend, and init() builds that row's backend and a fresh folder before the
 * test body runs. The bodies reach the store through keychain(), at times wrapped in a
 * CountingKeychain that shows whether a write was attempted. Histories are opened anew on the same
 * folder and keychain to check what was really stored.
 */
#include "PemzoVoice/DictationHistory/DeviceKey.h"

#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/KeychainBackend.h"
#include "Support/LogCapture.h"

#include <QAtomicInt>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace pemzo;
using pemzo::test::KeychainBackend;
using pemzo::test::LogCapture;

namespace {

const QString service = QStringLiteral("app.pemzo.test.dictations");
const QString account = QStringLiteral("dictation-key");

// Counts the writes that reach the keychain underneath. Reads take a moment,
// as a real keyring's do, so two makers at once overlap.
class CountingKeychain final : public Keychain {
public:
    // Keeps a reference, so the wrapped keychain must outlive this one.
    explicit CountingKeychain(Keychain& inner) : m_inner(inner) {}
    ReadResult read(const QString& s, const QString& a) override
    {
        QThread::msleep(2);
        return m_inner.read(s, a);
    }
    bool write(const QString& s, const QString& a, const QByteArray& data) override
    {
        // Counted before the call is passed on, so a write the inner keychain turns down counts
        // too. A count of 0 therefore means that no write was even tried.
        m_writes.ref();
        return m_inner.write(s, a, data);
    }
    Status remove(const QString& s, const QString& a) override { return m_inner.remove(s, a); }
    int writes() const { return m_writes.loadRelaxed(); }

private:
    Keychain& m_inner;
    // Atomic because two history threads may write through the same instance.
    QAtomicInt m_writes;
};

} // namespace

// Each test runs on the in-memory keychain and on libsecret against
// gnome-keyring in a private session bus of its own.
class TestDeviceKey : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<KeychainBackend> m_backend;
    std::unique_ptr<QTemporaryDir> m_root;

    static void addBackendRows()
    {
        QTest::addColumn<int>("backend");
        for (KeychainBackend::Kind kind : {KeychainBackend::memory, KeychainBackend::secretService})
            QTest::newRow(KeychainBackend::name(kind)) << int(kind);
    }
    Keychain& keychain() { return m_backend->keychain(); }

private Q_SLOTS:
    void init()
    {
        // init() runs once for each data row, so every test here needs the "backend" column that
        // addBackendRows() gives.
        QFETCH(int, backend);
        m_backend = std::make_unique<KeychainBackend>(KeychainBackend::Kind(backend));
        if (!m_backend->unavailableReason().isEmpty())
            QSKIP(qPrintable(m_backend->unavailableReason()));
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
    }
    void cleanup()
    {
        // Ends this row's backend now. Otherwise the next init() would build its new backend while
        // the old one still lived, since the old one goes only on assignment.
        m_backend.reset();
    }

    void keyRoundTrips_data() { addBackendRows(); }
    void keyRoundTrips()
    {
        DeviceKey maker(keychain(), service, account);
        QCOMPARE(maker.read().kind, StoredKey::Kind::none);
        // With false a missing key is reported as nullopt; the next call passes true, which lets
        // it be made.
        QCOMPARE(maker.key(false), std::nullopt);
        const std::optional<QByteArray> made = maker.key(true);
        QVERIFY(made);
        QCOMPARE(made->size(), 32);

        // A second DeviceKey has nothing in memory from the first, so what it reads must come from
        // the keychain.
        DeviceKey reader(keychain(), service, account);
        const StoredKey stored = reader.read();
        QCOMPARE(stored.kind, StoredKey::Kind::key);
        QCOMPARE(stored.key, *made);
        QCOMPARE(keychain().read(service, account).data, *made);

        // What one history writes, a history of another process opens.
        const QString folder = m_root->filePath("history");
        // The temporary history is destroyed at the end of this statement, before the next line
        // opens the same folder.
        DictationHistory(folder, service, account, keychain()).add({.id = "a", .text = "hello", .created = 1});
        QCOMPARE(DictationHistory(folder, service, account, keychain()).records().value(0).text, QString("hello"));
    }

    void lockedStoreIsRefusedAndNeverReplaced_data() { addBackendRows(); }
    void lockedStoreIsRefusedAndNeverReplaced()
    {
        const QString folder = m_root->filePath("history");
        // Makes the key and a first record while the store is still open, so that there is a key
        // to lose once it is locked.
        DictationHistory(folder, service, account, keychain()).add({.id = "a", .text = "first", .created = 1});
        QVERIFY(m_backend->lock());

        // Wrapped after the setup above, so the write that stored the first key isn't counted.
        CountingKeychain counting(keychain());
        DeviceKey key(counting, service, account);
        const StoredKey stored = key.read();
        QCOMPARE(stored.kind, StoredKey::Kind::refused);
        QVERIFY(!stored.status.isEmpty());
        // Even with leave to make a key, a refusal must not be taken for an absent key: a new one
        // would replace the key the first record was sealed with.
        QCOMPARE(key.key(true), std::nullopt);

        DictationHistory history(folder, service, account, counting);
        LogCapture log("app.pemzo.mac.voice");
        history.add({.id = "b", .text = "second", .created = 2});
        QCOMPARE(history.records().size(), 1);
        QCOMPARE(counting.writes(), 0);
        const QStringList lines = log.lines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("dictations: the keyring didn't give the key (%1); asking again later")
                                    .arg(stored.status));
    }

    void twoHistoriesMakingTheKeyAtOnceShareOne_data() { addBackendRows(); }
    void twoHistoriesMakingTheKeyAtOnceShareOne()
    {
        const int rounds = m_backend->kind() == KeychainBackend::memory ? 20 : 4;
        for (int round = 0; round < rounds; ++round) {
            (void)keychain().remove(service, account);
            // A new counter each round, so the expected single write is that round's own.
            CountingKeychain counting(keychain());
            // Separate folders leave the keychain entry as the one thing the two histories share.
            const QString folders[] = {m_root->filePath(QStringLiteral("one-%1").arg(round)),
                                       m_root->filePath(QStringLiteral("two-%1").arg(round))};
            QSemaphore ready;
            QSemaphore go;
            QList<QThread*> threads;
            for (const QString& folder : folders) {
                // The folder is copied into the thread, but the counter and semaphores are
                // captured by reference, so the threads must finish before the round ends.
                threads.append(QThread::create([&, folder] {
                    DictationHistory history(folder, service, account, counting);
                    history.remove("warm"); // loads and opens the database; needs no key
                    ready.release();
                    go.acquire();
                    history.add({.id = "r", .text = folder, .created = 1});
                }));
                threads.last()->start();
            }
            // Waits until both histories are loaded, then lets both go, so their adds ask for the
            // missing key at nearly the same time.
            ready.acquire(2);
            go.release(2);
            for (QThread* thread : threads) {
                QVERIFY(thread->wait(30000));
                delete thread;
            }
            // One write means that the slower maker took over the other's key instead of storing a
            // second one over it.
            QCOMPARE(counting.writes(), 1);
            // Both wrote under the key the keyring holds.
            for (const QString& folder : folders)
                QCOMPARE(DictationHistory(folder, service, account, keychain()).records().value(0).text, folder);
        }
    }
};

QTEST_GUILESS_MAIN(TestDeviceKey)
#include "TestDeviceKey.moc"
