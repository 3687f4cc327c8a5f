// The settings page's line for this computer's model, state by state.
#include "PemzoClipboardKit/Polish/LocalModelStatus.h"

#include <QTest>

using namespace pemzo;
using State = LocalModel::State;

// Checks the text and progress that LocalModelStatus::of makes from a model state, without
// starting a model or a server. One table gives each case its inputs and expected line, and the
// test function runs once for each row; a separate test covers how memory is counted. The State
// type is declared to Qt's type system so that it can be a column of that table.
Q_DECLARE_METATYPE(pemzo::LocalModel::State)

class TestLocalModelStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachStateHasItsLine_data()
    {
        const LocalLLM entry = LocalLLM::recommended();
        // One and a half times 1024 cubed, or 1610612736 bytes. The LL on the first factor makes
        // the whole product 64-bit; as plain int it would overflow. The test function repeats this
        // value, and the two must stay equal.
        const qint64 footprint = 3LL * 1024 * 1024 * 1024 / 2;
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("hasServer");
        QTest::addColumn<int>("idleMinutes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress"); // -1: none

        QTest::newRow("a quarter down") << State::downloading(0.25) << true << 5
                                        << "Downloading · 25% of " + entry.sizeText() << 0.25;
        QTest::newRow("0.999 is cut, not rounded") << State::downloading(0.999) << true << 5
                                                   << "Downloading · 99% of " + entry.sizeText() << 0.999;
        // In floating point 0.29 times 100 comes out just below 29, so simply cutting off the
        // fraction would show 28.
        QTest::newRow("0.29 is not 28") << State::downloading(0.29) << true << 5
                                        << "Downloading · 29% of " + entry.sizeText() << 0.29;
        QTest::newRow("just begun") << State::downloading(0) << true << 5
                                    << "Downloading · 0% of " + entry.sizeText() << 0.0;
        QTest::newRow("failed") << State::failed("Couldn't download it: the disk is full") << true << 5
                                << "Couldn't download it: the disk is full" << -1.0;
        QTest::newRow("no server program") << State::notDownloaded() << false << 5
                                           << "Its engine isn't in this build" << -1.0;
        QTest::newRow("not downloaded") << State::notDownloaded() << true << 5
                                        << "Not downloaded · " + entry.blurb << -1.0;
        QTest::newRow("ready") << State::ready() << true << 5 << "Ready · starts when a style needs it" << -1.0;
        // Only a model not downloaded asks for the engine; a ready one says ready.
        QTest::newRow("ready without a server program") << State::ready() << false << 5
                                                        << "Ready · starts when a style needs it" << -1.0;
        QTest::newRow("starting") << State::starting() << true << 5 << "Starting…" << -1.0;
        // Seven minutes here against five in the other rows shows that the number comes from the
        // argument.
        QTest::newRow("running") << State::running() << true << 7
                                 << "Running · " + LocalModelStatus::memorySize(footprint) +
                                        " · stops after 7 idle minutes"
                                 << -1.0;
    }

    void eachStateHasItsLine()
    {
        QFETCH(State, state);
        QFETCH(bool, hasServer);
        QFETCH(int, idleMinutes);
        QFETCH(QString, text);
        QFETCH(double, progress);
        const qint64 footprint = 3LL * 1024 * 1024 * 1024 / 2;
        const LocalModelStatus status =
            LocalModelStatus::of(state, LocalLLM::recommended(), hasServer, footprint, idleMinutes);
        QCOMPARE(status.text, text);
        // The table writes "no progress" as -1, which becomes an empty optional here. Zero stays a
        // real value, so a download just begun still has its progress.
        QCOMPARE(status.progress, progress < 0 ? std::nullopt : std::optional<double>(progress));
    }

    void memoryCountsInThousandTwentyFours()
    {
        // Counted in thousands, the same bytes would come to about 1.6. Only the start is
        // compared, which leaves the unit's wording free.
        QVERIFY(LocalModelStatus::memorySize(3LL * 1024 * 1024 * 1024 / 2).startsWith(QStringLiteral("1.5")));
    }
};

QTEST_MAIN(TestLocalModelStatus)
#include "TestLocalModelStatus.moc"
