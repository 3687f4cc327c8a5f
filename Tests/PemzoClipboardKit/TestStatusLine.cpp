/*
 * Checks the wording and tone that StatusLine derives from a SyncSummary, and the separate line
 * about the phone. Rows in the two _data methods pair a summary with the expected result, and
 * QTest runs lines() or phoneLines() once per row. The summaries come from the helpers below, so a
 * row states just what matters to it. Expected relative times are built with RelativeTime::ago, so
 * these tests don't fix its wording.
 */
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QTest>

using namespace pemzo;
using State = SyncSummary::State;
using Tone = StatusLine::Tone;

// QTest passes column values through Qt's metatype system, so addColumn and QFETCH need
// SyncSummary declared to it. The macro specializes a global template and must stay outside the
// unnamed namespace.
Q_DECLARE_METATYPE(SyncSummary)

namespace {

SyncSummary summary(State state, int pending, const QString& message = {})
{
    SyncSummary s;
    s.state = state;
    s.pendingCount = pending;
    s.offlineMessage = message;
    // Derived from the state so the two can't contradict each other: offline still counts as
    // linked, and only notLinked clears the flag.
    s.isLinked = state != State::notLinked;
    return s;
}

// Takes the summary by value, so a row can add the problem to a temporary from summary() and leave
// other rows alone.
SyncSummary withHistoryProblem(SyncSummary s, const QString& problem)
{
    s.historyProblem = problem;
    return s;
}

} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        // The tone travels as an int, which QTest already knows, so Tone needs no metatype of its
        // own; lines() casts it back.
        QTest::addColumn<SyncSummary>("sync");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        QTest::newRow("not linked ignores the queue") << summary(State::notLinked, 2) << "Not linked" << int(Tone::idle);
        QTest::newRow("connecting") << summary(State::connecting, 0) << "Connecting…" << int(Tone::busy);
        QTest::newRow("connecting with a queue")
            << summary(State::connecting, 1) << "Connecting… · 1 waiting to send" << int(Tone::busy);
        QTest::newRow("connected with 3 queued")
            << summary(State::connected, 3) << "Connected · 3 waiting to send" << int(Tone::good);
        QTest::newRow("connected") << summary(State::connected, 0) << "Connected" << int(Tone::good);
        // Four items wait here, yet the text must not mention them, unlike the connecting,
        // connected and offline rows.
        QTest::newRow("paused drops the suffix") << summary(State::paused, 4) << "Syncing paused" << int(Tone::idle);
        QTest::newRow("offline with one queued")
            << summary(State::offline, 1, QStringLiteral("No internet connection"))
            << "No internet connection · 1 waiting to send" << int(Tone::bad);
        // The summary is connected with 2 queued, which alone would read "Connected · 2 waiting to
        // send" in the good tone. The problem replaces the whole text, suffix included, and turns
        // the tone bad.
        QTest::newRow("the history on disk goes before the sync state")
            << withHistoryProblem(summary(State::connected, 2), QStringLiteral("Can't save clips to disk"))
            << "Can't save clips to disk" << int(Tone::bad);
    }
    void lines()
    {
        QFETCH(SyncSummary, sync);
        QFETCH(QString, text);
        QFETCH(int, tone);
        // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping and
        // would split the macro argument at the comma.
        QCOMPARE(StatusLine::of(sync), (StatusLine{text, Tone(tone)}));
    }

    void phoneLines_data()
    {
        // A fixed moment handed to both StatusLine::phone and RelativeTime::ago, so the result
        // can't change with the clock of the run.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
        const qint64 minuteAgo = now.toMSecsSinceEpoch() - 60'000;
        QTest::addColumn<SyncSummary>("sync");
        QTest::addColumn<QString>("line"); // empty: no line
        QTest::addColumn<QDateTime>("now");

        SyncSummary unlinked = summary(State::notLinked, 0);
        // The phone is marked online, so the missing line can only come from the missing link.
        unlinked.phone = SyncSummary::Phone{QStringLiteral("Pixel"), true, 0};
        QTest::newRow("no link") << unlinked << "" << now;

        SyncSummary quiet = summary(State::connected, 0);
        QTest::newRow("no phone and nothing received") << quiet << "" << now;

        SyncSummary online = quiet;
        online.phone = SyncSummary::Phone{QStringLiteral("Pixel"), true, 0};
        QTest::newRow("online") << online << "Pixel · active now" << now;

        SyncSummary seen = quiet;
        seen.phone = SyncSummary::Phone{QStringLiteral("Pixel"), false, minuteAgo};
        QTest::newRow("seen a minute ago")
            << seen << QStringLiteral("Pixel · active ") + RelativeTime::ago(minuteAgo, now) << now;

        SyncSummary received = quiet;
        // Offline with a last-seen time of 0 counts as never seen, so the phone gives no line and
        // the last received clip is used, under its own device name.
        received.phone = SyncSummary::Phone{QStringLiteral("Pixel"), false, 0};
        received.lastReceived = SyncSummary::Received{QStringLiteral("Tab"), QDateTime::fromMSecsSinceEpoch(minuteAgo)};
        QTest::newRow("never seen falls through to the last clip")
            << received << QStringLiteral("Last from Tab · ") + RelativeTime::ago(minuteAgo, now) << now;
    }
    void phoneLines()
    {
        QFETCH(SyncSummary, sync);
        QFETCH(QString, line);
        QFETCH(QDateTime, now);
        const auto got = StatusLine::phone(sync, now);
        if (line.isEmpty())
            QVERIFY(!got);
        else
            QCOMPARE(got.value_or(QStringLiteral("<none>")), line);
    }
};

QTEST_GUILESS_MAIN(TestStatusLine)
#include "TestStatusLine.moc"
