/*
 * Checks the dictation cues: their rendered samples, the WAV bytes around them, and the rules that
 * decide whether a cue is heard and how loud. A counting factory hands DictationSounds fake
 * players that write to a PlayLog, so a test can compare what was played with what play()
 * returned. The log is shared by raw pointer and must outlive the players. One test uses the
 * platform's own players and accepts that there may be none.
 */
#include "PemzoClipboardKit/Delivery/DictationSounds.h"

#include <QTest>
#include <QtEndian>

using namespace pemzo;
using Sound = DictationSounds::Sound;

namespace {

struct PlayLog {
    QList<QPair<int, float>> plays; // cue index, volume
};

class FakePlayer final : public SoundPlayer {
public:
    FakePlayer(PlayLog* log, int index) : m_log(log), m_index(index) {}
    void setVolume(float volume) override { m_volume = volume; }
    void playFromStart() override { m_log->plays.append({m_index, m_volume}); }

private:
    PlayLog* m_log;
    int m_index;
    // Stays 1 until setVolume is called, so a play without a volume set first logs 1, which
    // matches no volume expected here.
    float m_volume = 1;
};

// Numbers the players in the order of the calls and takes that number as the Sound value, so the
// tests rely on one call per cue in enum order. The counter is in a shared_ptr so that copies of
// the factory go on counting together.
DictationSounds::PlayerFactory fakeFactory(PlayLog* log, bool refuseCancel = false)
{
    auto index = std::make_shared<int>(0);
    return [log, index, refuseCancel](const QByteArray&) -> std::unique_ptr<SoundPlayer> {
        // Counted before the refusal, so a refused cancel uses up its number and later cues keep
        // theirs.
        const int mine = (*index)++;
        if (refuseCancel && mine == int(Sound::cancel))
            return nullptr;
        return std::make_unique<FakePlayer>(log, mine);
    };
}

// Does no bounds check: callers compare the size first, and a failed QCOMPARE leaves the test
// before the read.
quint32 le32(const QByteArray& data, int at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}
quint16 le16(const QByteArray& data, int at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

} // namespace

class TestDictationSounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sampleCounts_data()
    {
        QTest::addColumn<int>("sound");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("length");
        // 0.135 × 44100 = 5953.5, truncated.
        QTest::newRow("start") << int(Sound::start) << 5953 << 0.135;
        QTest::newRow("stop") << int(Sound::stop) << int(0.145 * 44100) << 0.145;
        // One less than 0.17 × 44100 = 7497, so this count can't be written as the product.
        QTest::newRow("cancel") << int(Sound::cancel) << 7496 << 0.17;
        QTest::newRow("inserted") << int(Sound::inserted) << 1543 << 0.035;
    }
    void sampleCounts()
    {
        QFETCH(int, sound);
        QFETCH(int, count);
        QFETCH(double, length);
        const auto rendered = DictationSounds::render(Sound(sound));
        QCOMPARE(DictationSounds::samples(Sound(sound)).size(), count);
        // A 44-byte header, then two bytes per sample: 44 + 2 × 5953 = 11950 for the start cue.
        // Its data size is 11906 and its RIFF size 11942, which leaves out the first 8 bytes.
        QCOMPARE(rendered.wav.size(), 44 + 2 * count);
        QVERIFY(qFuzzyCompare(rendered.length, length));
        QCOMPARE(le32(rendered.wav, 40), quint32(2 * count));
        QCOMPARE(le32(rendered.wav, 4), quint32(36 + 2 * count));
    }

    void header()
    {
        const QByteArray wav = DictationSounds::wav({1, -1, 32767});
        QCOMPARE(wav.size(), 50);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(le32(wav, 4), 42u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le32(wav, 16), 16u);
        QCOMPARE(le16(wav, 20), quint16(1));
        QCOMPARE(le16(wav, 22), quint16(1));
        QCOMPARE(le32(wav, 24), 44100u);
        // Bytes per second: 44100 frames of one 2-byte sample.
        QCOMPARE(le32(wav, 28), 88200u);
        QCOMPARE(le16(wav, 32), quint16(2));
        QCOMPARE(le16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(wav, 40), 6u);
        // Little-endian samples: 1 is 01 00, -1 is ff ff, 32767 is ff 7f.
        QCOMPARE(wav.mid(44), QByteArray::fromHex("0100ffffff7f"));
    }

    // Loud cues are scaled to half scale and quiet ones are not raised.
    void samplesStayAtHalfScale()
    {
        for (Sound sound : DictationSounds::all()) {
            const auto samples = DictationSounds::samples(sound);
            int peak = 0;
            for (qint16 sample : samples)
                peak = std::max(peak, std::abs(int(sample)));
            QVERIFY2(peak <= 16384, qPrintable(QString::number(peak)));
            // The lower bound catches a cue that is nearly silent, which the upper bound alone
            // would let through.
            QVERIFY(peak > 1000);
            // Starts from silence: the 6 ms attack.
            QCOMPARE(samples.first(), qint16(0));
        }
    }

    void playRules_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<float>("volume");
        QTest::addColumn<int>("sound");
        QTest::addColumn<double>("returned");
        QTest::newRow("start plays") << true << false << 0.6f << int(Sound::start) << 0.135;
        QTest::newRow("disabled") << false << true << 0.6f << int(Sound::start) << 0.0;
        QTest::newRow("volume 0") << true << false << 0.0f << int(Sound::start) << 0.0;
        QTest::newRow("inserted without tick") << true << false << 0.6f << int(Sound::inserted) << 0.0;
        QTest::newRow("inserted with tick") << true << true << 0.6f << int(Sound::inserted) << 0.035;
        QTest::newRow("cue without player") << true << false << 0.6f << int(Sound::cancel) << 0.0;
    }
    void playRules()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, tick);
        QFETCH(float, volume);
        QFETCH(int, sound);
        QFETCH(double, returned);
        PlayLog log;
        DictationSounds sounds(fakeFactory(&log, true));
        sounds.enabled = enabled;
        sounds.insertedTick = tick;
        sounds.volume = volume;
        QVERIFY(!sounds.hasPlayer(Sound::cancel));
        // qFuzzyCompare has a relative tolerance, which shrinks to nothing near 0; adding 1 to
        // both sides keeps the rows that return 0 comparable.
        QVERIFY(qFuzzyCompare(1 + sounds.play(Sound(sound)), 1 + returned));
        QCOMPARE(log.plays.size(), returned > 0 ? 1 : 0);
        if (returned > 0)
            QCOMPARE(log.plays.first(), qMakePair(sound, volume));
    }

    // The platform's audio sinks take the in-memory WAV; on a machine without
    // an audio output the cues simply have no player and playing is silent.
    void platformPlayers()
    {
        DictationSounds sounds;
        for (Sound sound : DictationSounds::all())
            QVERIFY(sounds.duration(sound) > 0);
        sounds.preview(Sound::start);
        QCOMPARE(sounds.play(Sound::start), sounds.hasPlayer(Sound::start) ? 0.135 : 0.0);
    }

    void previewIgnoresSwitchesWithAFloor()
    {
        PlayLog log;
        DictationSounds sounds(fakeFactory(&log));
        sounds.enabled = false;
        // Playing at 0 would be silent, so the preview is expected at 0.2 instead; 0.9 is above
        // that floor and goes through unchanged.
        sounds.volume = 0;
        sounds.preview(Sound::start);
        sounds.volume = 0.9f;
        sounds.preview(Sound::inserted);
        QCOMPARE(log.plays.size(), 2);
        QCOMPARE(log.plays[0], qMakePair(int(Sound::start), 0.2f));
        QCOMPARE(log.plays[1], qMakePair(int(Sound::inserted), 0.9f));
    }
};

QTEST_GUILESS_MAIN(TestDictationSounds)
#include "TestDictationSounds.moc"
