/*
 * Checks a player that toggles recordings by ID, with a fake output and a fake clock in place of
 * sound hardware and real time. A test hands toggle an ID and a loader; the player turns the
 * loaded bytes into samples and asks the factory for an output, which notes itself in FakeSink.
 * The test then sets the sink's played time, advances the clock or calls finished, and reads the
 * outcome from playingID, progress and the sink's counters.
 */
#include "PemzoClipboardKit/History/DictationPlayer.h"

#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "Support/FakeClock.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace pemzo;

namespace {

// An output that plays as far as the test says, and reports its end on cue.
struct FakeSink {
    struct Output final : DictationPlayer::Output {
        Output(FakeSink& sink, qsizetype samples, std::function<void()> finished)
            : sink(sink), finished(std::move(finished))
        {
            sink.started.append(samples);
            sink.current = this;
        }
        ~Output() override
        {
            ++sink.stopped;
            // A new output may be built before the old one is destroyed; without this check the
            // old destructor would clear the pointer to the new one.
            if (sink.current == this)
                sink.current = nullptr;
        }
        double playedSeconds() const override { return sink.played; }
        FakeSink& sink;
        std::function<void()> finished;
    };

    DictationPlayer::OutputFactory factory()
    {
        return [this](const QList<float>& samples, std::function<void()> finished) -> std::unique_ptr<DictationPlayer::Output> {
            // Null stands for an output that could not be opened; started and stopped keep their
            // values then.
            if (refuse)
                return nullptr;
            return std::make_unique<Output>(*this, samples.size(), std::move(finished));
        };
    }

    QList<qsizetype> started; // samples handed to each output
    int stopped = 0;
    double played = 0;
    bool refuse = false;
    Output* current = nullptr;
};

// Encodes a constant signal as real AAC, so the player has to decode it; the tests expect the
// sample count to come back exactly, 16000 in and 16000 out.
QByteArray recording(qsizetype samples)
{
    return DictationAudio::encode(QList<float>(samples, 0.1f), DictationAudio::Codec::aac(DictationAudio::bitRate))
        .value();
}

} // namespace

class TestDictationPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_clock = std::make_unique<test::FakeClock>();
        m_sink = std::make_unique<FakeSink>();
        m_player = std::make_unique<DictationPlayer>(m_sink->factory(), *m_clock);
    }

    void anotherRecordStopsTheFirstAndTheSameOneStops()
    {
        const QByteArray a = recording(32000);
        const QByteArray b = recording(16000);
        m_player->toggle("B", [&] { return std::optional(b); });
        QCOMPARE(m_player->playingID(), std::optional<QString>("B"));
        QCOMPARE(m_sink->started, QList<qsizetype>{16000});

        m_player->toggle("A", [&] { return std::optional(a); });
        QCOMPARE(m_sink->stopped, 1);
        QCOMPARE(m_player->playingID(), std::optional<QString>("A"));
        QCOMPARE(m_sink->started.last(), 32000);

        // Progress is the played time over the length, read every 0.05 s.
        m_sink->played = 1.0;
        m_clock->advance(DictationPlayer::tickSeconds);
        // The 32000 samples last 2 s at 16000 per second, so 1.0 s played gives 0.5.
        QCOMPARE(m_player->progress(), 0.5);

        m_player->toggle("A", [&] { return std::optional(a); });
        QCOMPARE(m_player->playingID(), std::nullopt);
        QCOMPARE(m_player->progress(), 0.0);
        QCOMPARE(m_sink->stopped, 2);
        QCOMPARE(m_sink->started.size(), 2);
        // The sink still reports 1.0 s played, so a tick left running would lift progress above 0
        // again.
        m_clock->advance(1);
        QCOMPARE(m_player->progress(), 0.0);
    }

    void runningDryIsTheEnd()
    {
        m_player->toggle("A", [] { return std::optional(recording(16000)); });
        m_sink->played = 1.0;
        m_clock->advance(DictationPlayer::tickSeconds);
        QCOMPARE(m_player->progress(), 1.0);
        m_sink->current->finished();
        // Waits with the event loop running, since the end may be handled by a queued call.
        QTRY_COMPARE(m_player->playingID(), std::nullopt);
        QCOMPARE(m_player->progress(), 0.0);
    }

    void lateFinishOfAnEarlierOutputIsIgnored()
    {
        m_player->toggle("A", [] { return std::optional(recording(16000)); });
        // Copied, because starting B destroys A's output and the callback stored in it.
        const std::function<void()> finishA = m_sink->current->finished;
        m_player->toggle("B", [] { return std::optional(recording(16000)); });
        finishA();
        QCoreApplication::processEvents();
        QCOMPARE(m_player->playingID(), std::optional<QString>("B"));
    }

    void nothingPlaysWhenItCant_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<bool>("refuse");
        QTest::newRow("no recording") << std::optional<QByteArray>() << false;
        QTest::newRow("not audio") << std::optional<QByteArray>("caff and nothing") << false;
        QTest::newRow("no output") << std::optional(recording(8000)) << true;
    }

    void nothingPlaysWhenItCant()
    {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(bool, refuse);
        m_player->toggle("B", [] { return std::optional(recording(8000)); });
        // Set after B has its output, so that just A is refused.
        m_sink->refuse = refuse;
        m_player->toggle("A", [&] { return bytes; });
        QCOMPARE(m_player->playingID(), std::nullopt); // B stopped first
        QCOMPARE(m_sink->stopped, 1);
    }

private:
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<FakeSink> m_sink;
    std::unique_ptr<DictationPlayer> m_player;
};

QTEST_GUILESS_MAIN(TestDictationPlayer)
#include "TestDictationPlayer.moc"
