// The polish check in this process over a made-up owner and its private
// keyring, with a catalog entry for a dummy model file and the server's
// stand-in (tools/llm-server-main.cpp).
#include "PemzoClipboardKit/SelfChecks/PolishCheck.h"

#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/LocalServerStandIn.h"
#include "Support/OwnerHome.h"
#include "Support/ProcessAlive.h"
#include "Support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using Script = LocalServerStandIn::Script;

namespace {

// A tidy form of the first sample, which the smart tidy takes too; in two
// lines it takes it no more, and the other modes' continuation lines show.
const QString tidied = QStringLiteral("So the meeting is moved to Thursday at four pm, and we need the slides by then.");
const QString twoLines = QStringLiteral("So the meeting is moved to Thursday at four pm.\nWe need the slides by then.");
// These are pieces of regular expressions, not plain text: the expected lines are patterns,
// because times differ from run to run.
const QString number = QStringLiteral("[0-9]+");
const QString seconds = QStringLiteral("[0-9]+\\.[0-9]");

// For the literal parts of an expected line. Unescaped, the parentheses in "(SHA-256)" would form
// a group and match only the text without them.
QString escaped(const QString& text)
{
    return QRegularExpression::escape(text);
}

// What one run printed, a line break inside a line making two.
struct Run {
    QStringList lines;
    bool passed = false;
    qint64 milliseconds = 0;

    Run(const QString& model, const QList<LocalLLM>& catalog)
    {
        QElapsedTimer timer;
        timer.start();
        // The callback writes through this, which is sound because out ends with the constructor;
        // a Run copied later has no callback pointing back at it.
        CheckOutput out([this](const QString& line) { lines += line.split(u'\n'); });
        passed = PolishCheck::run(model, catalog, out);
        milliseconds = timer.elapsed();
    }
};

// Each sample's lines; the smart one's when the tidy took the answer, else as heard.
QStringList sampleLines(const QString& typed, bool smartTakes)
{
    QStringList lines;
    // Paired by position with PolishCheck::samples(), so the two must keep the same order.
    const QStringList names{QStringLiteral("Smart"), QStringLiteral("Message"), QStringLiteral("Email"),
                            QStringLiteral("Note"), QStringLiteral("Prompt")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Only the first sample, Smart, can turn the answer down; the other four take it in either
        // form.
        const bool taken = i > 0 || smartTakes;
        // "ok" is padded to the width of "FAIL", so the names line up in both cases.
        lines << QStringLiteral("%1 %2 in %3 ms").arg(taken ? "ok  " : "FAIL", names[i], number)
              << QStringLiteral("     heard: ") + escaped(PolishCheck::samples()[i].heard);
        const QStringList typedLines = taken ? typed.split(u'\n') : QStringList{QStringLiteral("(as heard: )")};
        lines << QStringLiteral("     typed: ") + escaped(typedLines[0]);
        // Further lines of the answer are indented under the first. A one-line answer gives 5 × 3
        // = 15 lines in all; the two-line one gives 3 for the refused Smart sample and 4 for each
        // of the others, 19 together.
        for (const QString& more : typedLines.mid(1))
            lines << QStringLiteral("            ") + escaped(more);
    }
    return lines;
}

// Matches files as well as folders, by name only. An empty list after a run means that the check
// removed its scratch data.
QStringList scratchFolders(const QString& temporary)
{
    return QDir(temporary).entryList({QStringLiteral("pemzo-polish-check-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class TestPolishCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_model;
    LocalLLM m_entry;
    int m_logs = 0;

    QString nextLog() { return m_dir.filePath(QStringLiteral("server-%1.log").arg(++m_logs)); }

    // The dummy file's entry behind one the same name and another size.
    QList<LocalLLM> catalog(const QString& digest) const
    {
        // Placed first, so that a check which simply took the first entry would be caught. The
        // dummy file has 30 bytes and this entry claims 31. It keeps the file's true digest
        // whatever digest is passed in, so a matching digest alone must not select it.
        LocalLLM other = m_entry;
        other.id = QStringLiteral("other");
        other.name = QStringLiteral("Other Model");
        other.bytes = m_entry.bytes + 1;
        LocalLLM entry = m_entry;
        entry.sha256 = digest;
        return {other, entry};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_model = m_dir.filePath(QStringLiteral("dummy.gguf"));
        QFile file(m_model);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a dummy model for the stand-in");
        // Closed before the size and digest are taken, since buffered bytes would otherwise be
        // missing from both.
        file.close();
        m_entry.id = QStringLiteral("dummy");
        m_entry.name = QStringLiteral("Dummy Model");
        m_entry.bytes = QFileInfo(m_model).size();
        m_entry.sha256 = VoiceModelStore::sha256(m_model);
    }

    // The override is static and would outlive the test. Qt Test calls this after every row, also
    // after a failed or skipped one, so the row without a server starts with none set.
    void cleanup() { LocalModel::serverOverride.reset(); }

    // The whole local path: every line passes, the samples by this
    // computer, and the server started only as the dictation began.
    void theLocalPath_data()
    {
        QTest::addColumn<QString>("answer");
        // Decides more than the Smart sample's lines: one refused sample fails the whole check, so
        // the last line and the result follow it too.
        QTest::addColumn<bool>("smartTakes");
        QTest::newRow("a tidy answer") << tidied << true;
        QTest::newRow("an answer in two lines") << twoLines << false;
    }

    void theLocalPath()
    {
        QFETCH(QString, answer);
        QFETCH(bool, smartTakes);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // Counted once the home stands and before the check runs, to compare with the count at the
        // end.
        const int items = owner.keyring().itemCount({});
        LocalServerStandIn standIn(nextLog(), {.answer = answer});
        LocalModel::serverOverride = LocalServerStandIn::program();

        const Run run(m_model, catalog(m_entry.sha256));
        // The lines in the order they are printed. Entries not passed through escaped() are
        // patterns on purpose, with their own parentheses escaped by hand.
        QStringList expected{
            QStringLiteral("model: Dummy Model \\(.+\\); server: ") + escaped(LocalServerStandIn::program()),
            QStringLiteral("ok   llama.cpp's server is there"),
            escaped(QStringLiteral("ok   nothing set up: as heard (no AI is set up yet (Settings › Styles))")),
            escaped(QStringLiteral("ok   the model checks out (SHA-256) and is ready")),
            QStringLiteral("ok   no Groq key: Auto polishes on this computer"),
            QStringLiteral("ok   a password field: nothing sent, the model isn't even started"),
            QStringLiteral("ok   started when the dictation began: ready in %1 s").arg(seconds)};
        expected << sampleLines(answer, smartTakes);
        // Both places marked %1 are filled with the same pattern, not the same number, so median
        // and slowest may differ.
        expected << QStringLiteral("     median %1 ms, slowest %1 ms").arg(number)
                 << QStringLiteral("     server memory [0-9.]+ [kMG]?B \\(Pemzo's own [0-9.]+ [kMG]?B\\)")
                 << QStringLiteral("ok   an answer instead of a rewrite is refused")
                 << escaped(QStringLiteral("ok   stopped: the server process is gone (its memory with it)"))
                 << escaped(QStringLiteral("ok   Polish with Groq but no key: as heard, the local model left alone (no "
                                           "AI is set up yet (Settings › Styles))"))
                 << QStringLiteral("ok   polishing off: as heard") << (smartTakes ? "PASS" : "FAIL");
        QString why;
        QVERIFY2(linesMatch(run.lines, expected, &why), qPrintable(why));
        QCOMPARE(run.passed, smartTakes);

        // One server, started by the dictation's start; the password never sent.
        const QList<QJsonObject> starts = standIn.events(QStringLiteral("start"));
        // The samples share one server; a restart between them would show here as a second start.
        QCOMPARE(starts.size(), 1);
        QVERIFY(!processAlive(starts[0].value(QLatin1String("pid")).toInt()));
        const QList<QJsonObject> requests = standIn.events(QStringLiteral("request"));
        // Five for the samples and one beyond them; requests to other paths aren't counted. The
        // sum is the same in both rows, so a refused Smart answer isn't asked for a second time.
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [](const QJsonObject& request) {
                                   return request.value(QLatin1String("path")) == QLatin1String("/v1/chat/completions");
                               }),
                 1 + 5);
        // Looks through the requests to every path, not just the chat ones counted above.
        for (const QJsonObject& request : requests)
            QVERIFY(!request.value(QLatin1String("body")).toString().contains(QStringLiteral("walrus5")));
        QCOMPARE(scratchFolders(owner.temporaryFolder()), QStringList());
        QCOMPARE(owner.keyring().itemCount({}), items);
    }

    // A file that isn't the entry's ends the check at once, and nothing of it stays.
    void aChecksumMismatch()
    {
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const int items = owner.keyring().itemCount({});
        // Names only, taken before the run, to show afterwards that the check added nothing to the
        // owner's real configuration folder and removed nothing.
        const QStringList config = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        LocalServerStandIn standIn(nextLog());
        LocalModel::serverOverride = LocalServerStandIn::program();

        // 64 digits are the length of a SHA-256 in hex, and the size still fits, so the entry is
        // found and fails on its digest.
        const Run run(m_model, catalog(QString(64, u'0')));
        QVERIFY(!run.passed);
        // The failure stands where a passing run says that the model checks out, its fourth line;
        // nothing may follow it, not even the closing "FAIL".
        QCOMPARE(run.lines.size(), 4);
        QCOMPARE(run.lines.last(),
                 QStringLiteral("FAIL the model file: The file couldn't be read (that file isn't Dummy Model)."));
        QCOMPARE(scratchFolders(owner.temporaryFolder()), QStringList());
        QCOMPARE(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), config);
        QCOMPARE(standIn.events(QStringLiteral("start")).size(), 0);
        QCOMPARE(owner.keyring().itemCount({}), items);
    }

    // The wait for the start ends as soon as nothing can come of it.
    void aStartThatCantSucceed_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("lines"); // the first lines that differ from a passing run's
        QTest::newRow("a server that exits at once")
            << true
            << QStringList{QStringLiteral("ok   llama.cpp's server is there"),
                           QStringLiteral("FAIL started when the dictation began: ready in %1 s").arg(seconds)};
        // With no program to start there is nothing to wait for, so the pattern allows less than
        // one second.
        QTest::newRow("no server program")
            << false
            << QStringList{QStringLiteral("FAIL llama.cpp's server is there"),
                           QStringLiteral("FAIL started when the dictation began: ready in 0\\.[0-9] s")};
    }

    void aStartThatCantSucceed()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, lines);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        LocalServerStandIn standIn(nextLog(), {.exitAtOnce = 1});
        if (server)
            LocalModel::serverOverride = LocalServerStandIn::program();
        else if (LocalModel::server())
            QSKIP("a server program lies beside the test program");

        const Run run(m_model, catalog(m_entry.sha256));
        QVERIFY(!run.passed);
        QCOMPARE(run.lines.last(), QStringLiteral("FAIL"));
        QString why;
        QVERIFY2(linesMatch({run.lines[1], run.lines[6]}, lines, &why), qPrintable(why + u'\n' + run.lines.join(u'\n')));
        // Each sample waits for a start of its own at most.
        QVERIFY2(run.milliseconds < 40'000, qPrintable(QString::number(run.milliseconds)));
        // Asked only of the row whose server exits; the row without a program passes here whatever
        // reason is printed.
        QVERIFY(run.lines.contains(QStringLiteral("     typed: (as heard: this computer's AI didn't answer)"))
                || !server);
    }
};

QTEST_GUILESS_MAIN(TestPolishCheck)
#include "TestPolishCheck.moc"
