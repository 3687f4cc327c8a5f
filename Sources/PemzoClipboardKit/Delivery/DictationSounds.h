#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <functional>
#include <map>
#include <memory>

namespace pemzo {

// One prepared cue: in-memory WAV data behind a player that only rewinds and starts.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void setVolume(float volume) = 0;
    // Rewinds to the start and plays.
    virtual void playFromStart() = 0;
};

// Four short cues around a dictation, synthesised once at construction into
// 16-bit mono PCM and kept as prepared players.
class DictationSounds {
    Q_DISABLE_COPY(DictationSounds)
public:
    enum class Sound { start, stop, cancel, inserted };

    struct Note {
        double freq = 0;   // Hz
        double start = 0;  // seconds from the cue's start
        double length = 0; // seconds
        double gain = 0;   // linear
    };

    struct Rendered {
        QByteArray wav;
        double length = 0;
    };

    // Makes a player from WAV data; none when the data is refused.
    using PlayerFactory = std::function<std::unique_ptr<SoundPlayer>(const QByteArray& wav)>;

    static constexpr int sampleRate = 44100;
    static constexpr float previewFloor = 0.2f;

    // Qt Multimedia audio sinks on the default output unless a factory is given.
    explicit DictationSounds(PlayerFactory makePlayer = {});
    ~DictationSounds();

    bool enabled = true;
    bool insertedTick = false;
    float volume = 0.6f;

    // The cue's length in seconds, or 0 when nothing plays.
    double play(Sound sound);
    // Plays regardless of the switches, never quieter than the floor.
    void preview(Sound sound);

    double duration(Sound sound) const { return m_durations.value(sound, 0); }
    bool hasPlayer(Sound sound) const { return m_players.contains(sound); }

    static Rendered render(Sound sound);
    static QList<qint16> samples(Sound sound);
    static QByteArray wav(const QList<qint16>& samples);
    static QList<Sound> all() { return {Sound::start, Sound::stop, Sound::cancel, Sound::inserted}; }

private:
    std::map<Sound, std::unique_ptr<SoundPlayer>> m_players;
    QMap<Sound, double> m_durations;
};

} // namespace pemzo
