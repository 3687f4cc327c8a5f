/*
 * Exercises a word list that is saved sealed to a file and sent as a whole after a pause. A change
 * writes the file, sets the unsent mark in the defaults and starts a delay on the fake clock; when
 * the delay ends, the send callback gets the list, and a true answer clears the mark if nothing
 * changed meanwhile. Each make() builds a list over the fixture's folder, defaults, keychain and
 * clock, so a second one acts as a restart. Tests move time with advance() and then let the event
 * loop run, because the send is a coroutine.
 */
#include "PemzoClipboardKit/Polish/MacWords.h"

#include "PemzoClipboardKit/Polish/PolishLabels.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/FakeClock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>

#include <sys/stat.h>

#include <memory>

using namespace pemzo;

namespace {

const QString service = QStringLiteral("pemzo-test");

// A send the test answers by hand.
struct Sends {
    // Each list handed to the callback, in order, whatever the answer was.
    QList<MacWordsBlob> blobs;
    // Read when a send ends, not when it starts, so a held send returns the value set last.
    bool answer = true;
    // When set, the send waits until the test lets it go.
    bool hold = false;
    // Refers to a local of the waiting coroutine, so call it only while that send is still held.
    std::function<void()> release;
};

} // namespace

class TestMacWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test and each data row, so no row sees the words, key or time
    // of another.
    void init();
    void cleanup();

    void changes_data();
    void changes();
    void fileIsSealedAndReadBack();
    void restoreKeepsEqualTimes();
    void twoChangesOneSend();
    void nothingWhileSent();
    void failedSendStaysUnsent();
    void changeDuringAnUploadStaysUnsent();
    void unreadableFileStartsEmpty();

private:
    std::unique_ptr<MacWords> make();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<test::FakeClock> m_clock;
    // Shared by the lists a test makes, so the count of sends runs on across a restart.
    Sends m_sends;
};

void TestMacWords::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(QString());
    m_keychain = std::make_unique<MemoryKeychain>();
    m_clock = std::make_unique<test::FakeClock>();
    m_sends = {};
}

void TestMacWords::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<MacWords> TestMacWords::make()
{
    // Nothing exists at this path in a new folder, so the list has to cope with that on first use.
    // One fake clock fills both places in Services, and advance() therefore moves them together.
    auto words = std::make_unique<MacWords>(m_dir->filePath(QStringLiteral("data/pemzo")), *m_defaults,
                                            LocalVault(service, LocalVault::defaultAccount, *m_keychain),
                                            MacWords::Services{m_clock.get(), m_clock.get()});
    words->send = [this](MacWordsBlob blob) -> QCoro::Task<bool> {
        // Recorded before any waiting, so a test can see that a send has begun while it is still
        // held.
        m_sends.blobs.append(blob);
        if (m_sends.hold) {
            bool released = false;
            m_sends.release = [&released] { released = true; };
            // Polls in real time, not on the fake clock: advance() can't end a held send, and
            // after release() the event loop has to run for the loop to notice.
            while (!released) {
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await pause;
            }
        }
        co_return m_sends.answer;
    };
    return words;
}

void TestMacWords::changes_data()
{
    // Each step: word, spellings, replaced word ("" for none), or "-word" to remove.
    QTest::addColumn<QList<QStringList>>("steps");
    // Each entry: word, spellings joined by "|", "deleted" or "live".
    QTest::addColumn<QList<QStringList>>("expected");
    // The blank after the word is trimmed. Of the pieces "avila", "Avila", " " and "", only the
    // first stays: the second is the word itself and the others are blank.
    QTest::newRow("trailing blank and spellings")
        << QList<QStringList>{{QStringLiteral("Avila "), QStringLiteral("avila|Avila| |"), QString()}}
        << QList<QStringList>{{QStringLiteral("Avila"), QStringLiteral("avila"), QStringLiteral("live")}};
    // Words match without regard to case, so this changes the one entry and leaves no marker for
    // the old capitals.
    QTest::newRow("capitals only")
        << QList<QStringList>{{QStringLiteral("colour"), QString(), QString()},
                              {QStringLiteral("Colour"), QString(), QStringLiteral("colour")}}
        << QList<QStringList>{{QStringLiteral("Colour"), QString(), QStringLiteral("live")}};
    // Here the old word does leave a deleted marker, with the new word after it.
    QTest::newRow("a new spelling of the word")
        << QList<QStringList>{{QStringLiteral("colour"), QString(), QString()},
                              {QStringLiteral("color"), QString(), QStringLiteral("colour")}}
        << QList<QStringList>{{QStringLiteral("colour"), QString(), QStringLiteral("deleted")},
                              {QStringLiteral("color"), QString(), QStringLiteral("live")}};
    // Nothing is stored, so the unsent mark must stay clear too.
    QTest::newRow("blank word") << QList<QStringList>{{QStringLiteral("  \t"), QString(), QString()}}
                                << QList<QStringList>{};
    // The marker takes the spelling given to remove, "kessa", and stands after "Tabb" although
    // "Kessa" was added first.
    QTest::newRow("removed")
        << QList<QStringList>{{QStringLiteral("Kessa"), QString(), QString()},
                              {QStringLiteral("Tabb"), QString(), QString()},
                              {QStringLiteral("-kessa"), QString(), QString()}}
        << QList<QStringList>{{QStringLiteral("Tabb"), QString(), QStringLiteral("live")},
                              {QStringLiteral("kessa"), QString(), QStringLiteral("deleted")}};
}

void TestMacWords::changes()
{
    QFETCH(QList<QStringList>, steps);
    QFETCH(QList<QStringList>, expected);
    const auto words = make();
    int told = 0;
    words->onChange = [&told] { ++told; };
    for (const QStringList& step : steps) {
        if (step[0].startsWith(QLatin1Char('-'))) {
            words->remove(step[0].mid(1));
        } else {
            // A null string stands for no spellings; splitting it would give a list with one empty
            // string in it.
            const QStringList spellings = step[1].isNull() ? QStringList() : step[1].split(QLatin1Char('|'));
            words->set(step[0], spellings, step[2].isEmpty() ? std::nullopt : std::optional<QString>(step[2]));
        }
        // A millisecond between steps gives each its own time, so equal times further down can
        // only come from a single call.
        m_clock->advance(0.001);
    }
    QCOMPARE(words->all().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const MacWord& entry = words->all()[i];
        QCOMPARE(entry.word, expected[i][0]);
        QCOMPARE(entry.heardAs.join(QLatin1Char('|')), expected[i][1]);
        QCOMPARE(entry.deleted, expected[i][2] == QLatin1String("deleted"));
    }
    // Of the rows, only "a new spelling of the word" has two steps and two entries.
    if (expected.size() == 2 && steps.size() == 2) {
        // The marker and the new word carry one time.
        QCOMPARE(words->all()[0].updated, words->all()[1].updated);
    }
    QCOMPARE(m_defaults->boolValue(MacWords::unsentKey), !expected.isEmpty());
    // Only a lower bound, as a row of several steps may call onChange more than once.
    QVERIFY(told >= (expected.isEmpty() ? 0 : 1));
    // What was written reads back the same.
    QCOMPARE(make()->all(), words->all());
}

void TestMacWords::fileIsSealedAndReadBack()
{
    const auto words = make();
    words->set(QStringLiteral("Vantorix"), {QStringLiteral("fan tories")});
    QFile file(words->file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("Vantorix"));
    QVERIFY(!bytes.contains("fan tories"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(words->file()).constData(), &info), 0);
    // The mask takes off the file type bits and leaves the permissions: the owner reads and
    // writes, others get nothing.
    QCOMPARE(int(info.st_mode & 0777), 0600);
    // Another label doesn't open it.
    const LocalVault vault(service, LocalVault::defaultAccount, *m_keychain);
    // This vault has the service, account and keychain of the list, so it finds the same key and
    // the label alone decides.
    QVERIFY(vault.open(bytes, QString::fromLatin1(PolishLabels::wordsFile)).has_value());
    QVERIFY(!vault.open(bytes, QStringLiteral("pemzo-words-mac")).has_value());
}

void TestMacWords::restoreKeepsEqualTimes()
{
    const auto words = make();
    words->set(QStringLiteral("Kessa"), {});
    const qint64 at = words->all()[0].updated;
    // Cleared by hand, so that the check after the restore shows whether restore set it again.
    m_defaults->set(MacWords::unsentKey, false);
    // The same word apart from capitals, with an equal time: the entry already held wins, and
    // nothing new needs sending.
    QCOMPARE(words->restore({MacWord{QStringLiteral("kessa"), {QStringLiteral("kesa")}, at, false}}), 0);
    QCOMPARE(words->all()[0].word, QStringLiteral("Kessa"));
    QVERIFY(!m_defaults->boolValue(MacWords::unsentKey));
    // Both are taken; only "Tabb" is a word put back.
    QCOMPARE(words->restore({MacWord{QStringLiteral("kessa"), {}, at + 1, true},
                             MacWord{QStringLiteral("Tabb"), {}, 5, false}}),
             1);
    QVERIFY(words->all()[0].deleted);
    QCOMPARE(words->all()[1].word, QStringLiteral("Tabb"));
    QVERIFY(m_defaults->boolValue(MacWords::unsentKey));
}

void TestMacWords::twoChangesOneSend()
{
    const auto words = make();
    words->set(QStringLiteral("Kessa"), {});
    m_clock->advance(1.5);
    words->set(QStringLiteral("Tabb"), {});
    // The second change, 1.5 s in, starts the two-second delay afresh. At 1.5 + 1.9 = 3.4 s
    // nothing has gone out; the last 0.1 s completes the two seconds after "Tabb".
    m_clock->advance(1.9);
    QVERIFY(m_sends.blobs.isEmpty());
    m_clock->advance(0.1);
    QTRY_COMPARE(m_sends.blobs.size(), 1);
    QCOMPARE(m_sends.blobs[0].words.size(), 2);
    // The blob carries the time of sending, not that of the last change two seconds earlier.
    QCOMPARE(m_sends.blobs[0].updated, m_clock->nowMillis());
    QTRY_VERIFY(!m_defaults->boolValue(MacWords::unsentKey));
}

void TestMacWords::nothingWhileSent()
{
    const auto words = make();
    words->set(QStringLiteral("Kessa"), {});
    m_clock->advance(2);
    QTRY_VERIFY(!m_defaults->boolValue(MacWords::unsentKey));
    // With the mark clear there is nothing to send, however far the clock moves.
    words->sendSoon(0.5);
    m_clock->advance(1);
    // Leaves the event loop time to run a send that shouldn't be there, before the count is read.
    QTest::qWait(20);
    QCOMPARE(m_sends.blobs.size(), 1);
}

void TestMacWords::failedSendStaysUnsent()
{
    m_sends.answer = false;
    {
        // The scope ends this list, so the one made further down reads the file and the mark as a
        // restarted program would.
        const auto words = make();
        words->set(QStringLiteral("Kessa"), {});
        m_clock->advance(2);
        QTRY_COMPARE(m_sends.blobs.size(), 1);
        QTest::qWait(20);
        QVERIFY(m_defaults->boolValue(MacWords::unsentKey));
    }
    // No retry timer: the mark waits for the next call, even after a restart.
    m_clock->advance(60);
    QCOMPARE(m_sends.blobs.size(), 1);
    m_sends.answer = true;
    const auto words = make();
    // Finds the mark the failed send left behind, and sends after the 0.5 s given here.
    words->sendSoon(0.5);
    m_clock->advance(0.5);
    QTRY_COMPARE(m_sends.blobs.size(), 2);
    QTRY_VERIFY(!m_defaults->boolValue(MacWords::unsentKey));
}

void TestMacWords::changeDuringAnUploadStaysUnsent()
{
    const auto words = make();
    m_sends.hold = true;
    words->set(QStringLiteral("Kessa"), {});
    m_clock->advance(2);
    QTRY_COMPARE(m_sends.blobs.size(), 1);
    // A change while the first list is on its way; its own send then fails.
    words->set(QStringLiteral("Tabb"), {});
    // The first send now answers true, but its blob was made before "Tabb" came. Clearing the mark
    // on that answer would lose track of the newer word.
    m_sends.release();
    QTest::qWait(30);
    QVERIFY(m_defaults->boolValue(MacWords::unsentKey));
    // Set before the clock moves, so that the second send runs straight through and fails.
    m_sends.hold = false;
    m_sends.answer = false;
    m_clock->advance(2);
    QTRY_COMPARE(m_sends.blobs.size(), 2);
    QTest::qWait(20);
    QVERIFY(m_defaults->boolValue(MacWords::unsentKey));
}

void TestMacWords::unreadableFileStartsEmpty()
{
    {
        const auto words = make();
        words->set(QStringLiteral("Kessa"), {});
    }
    // Another computer's keyring: the file stays, the list starts empty.
    m_keychain = std::make_unique<MemoryKeychain>();
    const auto words = make();
    QVERIFY(words->all().isEmpty());
    QVERIFY(QFile::exists(words->file()));
}

QTEST_GUILESS_MAIN(TestMacWords)
#include "TestMacWords.moc"
