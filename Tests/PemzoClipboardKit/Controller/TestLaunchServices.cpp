/*
 * Checks how LaunchServices gets the local history key from a keychain, imports a link code from a
 * file named on the command line, and turns other arguments into file URLs. init makes a new
 * keychain backend and problem log before every test row, and cleanup drops them. The key tests
 * bring the keychain into some state, ask for the key through historyKey, then look at the stored
 * item and at the number of logged problems. The import tests use a temporary folder, a link store
 * and a callback that collects the printed lines.
 */
#include "PemzoClipboardKit/Controller/LaunchServices.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/KeychainBackend.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace pemzo;
using test::KeychainBackend;

namespace {

const QString service = QStringLiteral("app.pemzo.test");
const QString account = QStringLiteral("history-key");

// The item holds base64url text inside double quotes, a JSON string, and not the raw key bytes.
// The rows for damaged items each break one part of this form.
QByteArray storedForm(const QByteArray& key) { return '"' + Base64URL::encode(key).toUtf8() + '"'; }

const QByteArray linkKey(32, '\x07');
// Distinctive text, so the import tests can search the printed lines for it and show that the
// token isn't in them.
const QString linkToken = QStringLiteral("secret-link-token");

// Built with LinkCode's own encoder, so these tests don't depend on how the code is laid out as
// text.
QString goodLinkCode()
{
    return LinkCode{QUrl(QStringLiteral("https://sync.example.com")), linkToken, linkKey, 1}.encoded();
}

} // namespace

class TestLaunchServices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    // init fetches an int column named "backend" for this test, so the rows added here have to
    // provide it.
    void newKeyOnlyWhenThereIsNoItem_data() { KeychainBackend::addRows(); }
    void newKeyOnlyWhenThereIsNoItem();
    void existingKeyIsGiven_data() { KeychainBackend::addRows(); }
    void existingKeyIsGiven();
    void damagedItemIsLoggedAndLeftAlone_data();
    void damagedItemIsLoggedAndLeftAlone();
    void lockedKeychainGivesNoKey_data();
    void lockedKeychainGivesNoKey();
    void absentSecretServiceGivesNoKey_data();
    void absentSecretServiceGivesNoKey();
    void keyThatCannotBeStored();

    void importLinkCode_data();
    void importLinkCode();
    void importWhenTheLinkCannotBeSaved();

    void fileArguments_data();
    void fileArguments();

private:
    Keychain& keychain() { return m_backend->keychain(); }
    // Calls within one test share the keychain and the log, so calling this twice acts like two
    // launches. The account isn't passed: the tests read and write "history-key" themselves and
    // rely on the function using the same one.
    std::optional<QByteArray> historyKey() { return LaunchServices::localHistoryKey(keychain(), service, *m_problems); }

    // keychain() dereferences this and returns a reference into it, so such a reference is valid
    // only between init and cleanup.
    std::unique_ptr<KeychainBackend> m_backend;
    std::unique_ptr<ProblemLog> m_problems;
};

void TestLaunchServices::init()
{
    m_problems = std::make_unique<ProblemLog>(50);
    const QByteArray function = QTest::currentTestFunction();
    // These tests run on the memory keychain alone. Their tables have no "backend" column, and
    // QFETCH below aborts on a missing column, so a new test without that column must be matched
    // by this condition.
    if (function.startsWith("import") || function == "keyThatCannotBeStored" || function == "fileArguments") {
        m_backend = std::make_unique<KeychainBackend>(KeychainBackend::memory);
        return;
    }
    // Qt Test selects the data row before it calls init, so the row's columns can already be read
    // here.
    QFETCH(int, backend);
    m_backend = std::make_unique<KeychainBackend>(KeychainBackend::Kind(backend));
    // A backend that can't run on this machine skips the row instead of failing it.
    if (!m_backend->unavailableReason().isEmpty())
        QSKIP(qPrintable(m_backend->unavailableReason()));
}

void TestLaunchServices::cleanup()
{
    // cleanup also runs after a failed check, which merely returns from the test function, so a
    // backend never outlives its row.
    m_backend.reset();
    m_problems.reset();
}

void TestLaunchServices::newKeyOnlyWhenThereIsNoItem()
{
    // The keychain is empty here, so this call has to make the key.
    const auto first = historyKey();
    QVERIFY(first);
    QCOMPARE(first->size(), 32);
    // Reads the item directly, to show that the key handed out is also the one that was stored.
    const auto stored = keychain().read(service, account);
    QCOMPARE(stored.status, Keychain::Status::ok);
    QCOMPARE(stored.data, storedForm(*first));
    // The same key seals the history from one launch to the next.
    QCOMPARE(historyKey(), first);
    // A missing item is the normal first launch and not a problem to log.
    QCOMPARE(m_problems->recent().size(), 0);
}

void TestLaunchServices::existingKeyIsGiven()
{
    // The test chose this key itself, so getting it back proves that it came from the item and
    // wasn't made anew.
    const QByteArray key = ClipCrypto::randomKey();
    QVERIFY(keychain().write(service, account, storedForm(key)));
    QCOMPARE(historyKey(), std::optional<QByteArray>(key));
}

void TestLaunchServices::damagedItemIsLoggedAndLeftAlone_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QByteArray>("stored");
    for (auto kind : {KeychainBackend::memory, KeychainBackend::secretService}) {
        const char* name = KeychainBackend::name(kind);
        // This row and the next have the right form but the wrong length, on either side of the 32
        // bytes a key needs.
        QTest::addRow("%s: 16-byte key", name) << int(kind) << storedForm(QByteArray(16, '\x01'));
        QTest::addRow("%s: 33-byte key", name) << int(kind) << storedForm(QByteArray(33, '\x01'));
        QTest::addRow("%s: raw key bytes", name) << int(kind) << QByteArray(32, '\x01');
        // Valid JSON, but a number where a string is needed. The row after it is a JSON string
        // whose characters lie outside the base64url alphabet.
        QTest::addRow("%s: JSON number", name) << int(kind) << QByteArray("12");
        QTest::addRow("%s: not base64", name) << int(kind) << QByteArray("\"***\"");
    }
}

void TestLaunchServices::damagedItemIsLoggedAndLeftAlone()
{
    QFETCH(QByteArray, stored);
    QVERIFY(keychain().write(service, account, stored));
    QCOMPARE(historyKey(), std::nullopt);
    // The item must keep its bytes. A new key written over it would destroy the one copy of
    // whatever it still holds.
    QCOMPARE(keychain().read(service, account).data, stored);
    const auto problems = m_problems->recent();
    QCOMPARE(problems.size(), 1);
    // The message must not quote the item. Latin-1 maps each byte to one character, so the row
    // with raw bytes can be searched for too.
    QVERIFY(!problems.first().message.contains(QString::fromLatin1(stored)));
}

void TestLaunchServices::lockedKeychainGivesNoKey_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<bool>("itemExists");
    for (auto kind : {KeychainBackend::memory, KeychainBackend::secretService}) {
        QTest::addRow("%s: existing item", KeychainBackend::name(kind)) << int(kind) << true;
        QTest::addRow("%s: no item", KeychainBackend::name(kind)) << int(kind) << false;
    }
}

void TestLaunchServices::lockedKeychainGivesNoKey()
{
    QFETCH(bool, itemExists);
    const QByteArray key = ClipCrypto::randomKey();
    // The item has to be written before the lock.
    if (itemExists)
        QVERIFY(keychain().write(service, account, storedForm(key)));
    QVERIFY(m_backend->lock());
    // Both rows expect the same: a locked keychain must not be taken for an empty one, which would
    // lead to a new key.
    QCOMPARE(historyKey(), std::nullopt);
    QCOMPARE(m_problems->recent().size(), 1);
    QVERIFY(!m_problems->recent().first().message.contains(Base64URL::encode(key)));
    // Null for a backend other than the memory one, and then the test ends here because there is
    // nothing to unlock.
    if (MemoryKeychain* memory = m_backend->memoryKeychain()) {
        // Once unlocked, the item is as it was: neither replaced nor created.
        memory->setLocked(false);
        const auto after = keychain().read(service, account);
        if (itemExists) {
            QCOMPARE(after.data, storedForm(key));
            QCOMPARE(historyKey(), std::optional<QByteArray>(key));
        } else {
            QCOMPARE(after.status, Keychain::Status::notFound);
        }
    }
}

void TestLaunchServices::absentSecretServiceGivesNoKey_data()
{
    QTest::addColumn<int>("backend");
    QTest::newRow("secret service") << int(KeychainBackend::secretService);
}

void TestLaunchServices::absentSecretServiceGivesNoKey()
{
    // Written while the service still runs, so the missing key below comes from the stopped
    // service and not from a missing item.
    QVERIFY(keychain().write(service, account, storedForm(ClipCrypto::randomKey())));
    QVERIFY(m_backend->stopSecretService());
    QCOMPARE(historyKey(), std::nullopt);
    QCOMPARE(m_problems->recent().size(), 1);
}

void TestLaunchServices::keyThatCannotBeStored()
{
    m_backend->memoryKeychain()->setWritesFail(true);
    // A key that couldn't be stored isn't handed out: the next launch wouldn't find it, and what
    // it had sealed couldn't be opened.
    QCOMPARE(historyKey(), std::nullopt);
    QCOMPARE(m_problems->recent().size(), 1);
    m_backend->memoryKeychain()->setWritesFail(false);
    // notFound, rather than some other failure, shows that the refused write left no item behind.
    QCOMPARE(keychain().read(service, account).status, Keychain::Status::notFound);
}

void TestLaunchServices::importLinkCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileContents"); // written to the file named "<file>"
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("says"); // the line printed, "<file>" standing for the path; empty: none

    const QString file = QStringLiteral("<file>");
    const QString option = QStringLiteral("--link-code-file");
    QTest::newRow("no option") << QStringList{"pemzo"} << QByteArray() << false << QString();
    QTest::newRow("good code") << QStringList{"pemzo", option, file} << goodLinkCode().toUtf8() << true << QString();
    // The line break after the code is tolerated, and the option is found behind another argument.
    QTest::newRow("good code with a line break") << QStringList{"pemzo", "--verbose", option, file}
                                                 << (goodLinkCode() + "\n").toUtf8() << true << QString();
    QTest::newRow("option without a path")
        << QStringList{"pemzo", option} << QByteArray() << false
        << "--link-code-file needs the path of a file that holds a link code.";
    // The path contains a line break, and the expected message shows "?" in its place, so the
    // message stays on one line.
    QTest::newRow("missing file") << QStringList{"pemzo", option, "/nonexistent/link\ncode"} << QByteArray() << false
                                  << "The link code file /nonexistent/link?code doesn't exist.";
    // The byte 0xFF never occurs in UTF-8, so decoding has to fail here.
    QTest::newRow("not UTF-8") << QStringList{"pemzo", option, file} << QByteArray("pemzo1:\xff") << false
                               << "Can't read the link code file <file>: it isn't UTF-8 text.";
    // The "*" at the end of the expected text tells importLinkCode to compare just the part before
    // it.
    QTest::newRow("not a link code") << QStringList{"pemzo", option, file} << QByteArray("hello") << false
                                     << "The link code file <file> holds no usable link code: *";
    // The encoder accepts an empty token, so it is the import that must refuse this code.
    QTest::newRow("link code without token")
        << QStringList{"pemzo", option, file}
        << LinkCode{QUrl("https://sync.example.com"), QString(), linkKey, 2}.encoded().toUtf8() << false
        << "The link code file <file> holds no usable link code: *";
    // Neither waits for a writer nor reads without end.
    QTest::newRow("a pipe nobody writes to") << QStringList{"pemzo", option, "<fifo>"} << QByteArray() << false
                                             << "The link code file <fifo> isn't a regular file.";
    QTest::newRow("/dev/zero") << QStringList{"pemzo", option, "/dev/zero"} << QByteArray() << false
                               << "The link code file /dev/zero isn't a regular file.";
    QTest::newRow("a folder") << QStringList{"pemzo", option, "<folder>"} << QByteArray() << false
                              << "The link code file <folder> is a folder.";
    // The padding alone is as long as the limit, so the code in front of it takes the file over.
    // It is refused although the code itself is good.
    QTest::newRow("a good code in a file too large")
        << QStringList{"pemzo", option, file}
        << (goodLinkCode() + QString(LaunchServices::mostLinkCodeFileBytes, u' ')).toUtf8() << false
        << "The link code file <file> is too large (more than 4 KB).";
}

void TestLaunchServices::importLinkCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileContents);
    QFETCH(bool, imported);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("link.txt"));
    {
        // The block closes the file, which flushes it before the import reads it. Rows that name
        // no file still get an empty one.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContents);
    }
    const QString fifo = dir.filePath(QStringLiteral("link.fifo"));
    // A plain open of a FIFO for reading blocks until a writer opens it, so an import that didn't
    // look at the file's type first would hang here.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString folder = dir.filePath(QStringLiteral("link.folder"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("link.folder")));
    // Used for the arguments and for the expected line, so both contain the same temporary paths.
    const auto named = [&](QString text) {
        return text.replace(QStringLiteral("<file>"), path)
            .replace(QStringLiteral("<fifo>"), fifo)
            .replace(QStringLiteral("<folder>"), folder);
    };
    for (QString& argument : arguments)
        argument = named(argument);

    MemoryLinkStore store;
    QStringList lines;
    const bool result = LaunchServices::importLinkCodeArgument(arguments, store,
                                                                      [&lines](const QString& line) { lines.append(line); });
    QCOMPARE(result, imported);
    // A refused code must leave the store empty, and an accepted one must be in it.
    QCOMPARE(store.load().has_value(), imported);
    if (imported)
        QCOMPARE(store.load()->token, linkToken);
    // Success prints nothing, and neither does a command line without the option, which still
    // returns false.
    QCOMPARE(lines.size(), says.isEmpty() ? 0 : 1);
    for (const QString& line : std::as_const(lines)) {
        const QString expected = named(says);
        if (expected.endsWith(u'*'))
            QVERIFY2(line.startsWith(expected.chopped(1)), qPrintable(line));
        else
            QCOMPARE(line, expected);
        QVERIFY(!line.contains(u'\n'));
        QVERIFY(!line.contains(linkToken));
    }
}

void TestLaunchServices::importWhenTheLinkCannotBeSaved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("link.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(goodLinkCode().toUtf8());
    }
    m_backend->memoryKeychain()->setWritesFail(true);
    // A store on top of the keychain, unlike the MemoryLinkStore above. The file holds a good
    // code, so the failure can only come from saving.
    LinkStore store(service, LinkStore::defaultAccount, keychain());
    QStringList lines;
    QVERIFY(!LaunchServices::importLinkCodeArgument({QStringLiteral("pemzo"), QStringLiteral("--link-code-file"), path},
                                                           store, [&lines](const QString& line) { lines.append(line); }));
    QCOMPARE(lines.size(), 1);
    QVERIFY(!lines.first().contains(linkToken));
}

void TestLaunchServices::fileArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("the program alone") << QStringList{"/usr/bin/pemzo"} << QStringList();
    // Relative paths are resolved against the folder passed in: from /home/ann/work, "../Talks/"
    // becomes /home/ann/Talks, without the final slash. An absolute path stays as it is, its space
    // included.
    QTest::newRow("relative and absolute")
        << QStringList{"pemzo", "talk.m4a", "../Talks/", "/srv/a b.mp3"}
        << QStringList{"/home/ann/work/talk.m4a", "/home/ann/Talks", "/srv/a b.mp3"};
    // The word after the option is its value, so it must not be opened as well.
    QTest::newRow("the link-code file is no file to open")
        << QStringList{"pemzo", "--link-code-file", "code.txt", "talk.m4a"} << QStringList{"/home/ann/work/talk.m4a"};
    QTest::newRow("options") << QStringList{"pemzo", "--verbose", "-q"} << QStringList();
    // The percent-encoded bytes C3 A9 decode to "é". A URL with another scheme is dropped, not
    // treated as a relative path.
    QTest::newRow("file URLs, not others")
        << QStringList{"pemzo", "file:///srv/Caf%C3%A9.mp3", "https://example.com/a.mp3"} << QStringList{"/srv/Café.mp3"};
}

void TestLaunchServices::fileArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, paths);
    QStringList found;
    for (const QUrl& url : LaunchServices::fileArguments(arguments, QStringLiteral("/home/ann/work")))
        found.append(url.toLocalFile());
    QCOMPARE(found, paths);
}

QTEST_GUILESS_MAIN(TestLaunchServices)
#include "TestLaunchServices.moc"
