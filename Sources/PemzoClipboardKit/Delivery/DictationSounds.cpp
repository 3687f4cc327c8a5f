#include "PemzoClipboardKit/Delivery/DictationSounds.h"

#include "PemzoSyncCore/PcmWav.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

Q_LOGGING_CATEGORY(lcSounds, "app.pemzo.mac.sounds")

namespace pemzo {

namespace {

struct Cue {
    QList<DictationSounds::Note> notes;
    std::array<double, 3> harmonics;
};

Cue cueOf(DictationSounds::Sound sound)
{
    using S = DictationSounds::Sound;
    switch (sound) {
    case S::start: return {{{784, 0, 0.07, 0.55}, {1175, 0.045, 0.09, 0.5}}, {1, 0.18, 0.05}};
    case S::stop: return {{{1175, 0, 0.07, 0.5}, {784, 0.045, 0.1, 0.55}}, {1, 0.18, 0.05}};
    case S::cancel: return {{{392, 0, 0.07, 0.6}, {330, 0.06, 0.11, 0.55}}, {1, 0.35, 0.12}};
    case S::inserted: return {{{1568, 0, 0.035, 0.32}}, {1, 0.18, 0.05}};
    }
    return {};
}

double lengthOf(const Cue& cue)
{
    double length = 0;
    for (const auto& note : cue.notes)
        length = std::max(length, note.start + note.length);
    return length;
}

// Plays the PCM of a WAV straight to the default output. Qt's audio sink
// needs no media framework, so a machine without its plug-ins still plays.
class QtSoundPlayer final : public SoundPlayer {
public:
    static std::unique_ptr<QtSoundPlayer> make(const QByteArray& wav)
    {
        // Only the canonical 44-byte header written by wav() is understood.
        if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 8) != "WAVEfmt " || wav.mid(36, 4) != "data"
            || qFromLittleEndian<quint16>(wav.constData() + 20) != 1
            || qFromLittleEndian<quint16>(wav.constData() + 34) != 16)
            return nullptr;
        QAudioFormat format;
        format.setSampleRate(int(qFromLittleEndian<quint32>(wav.constData() + 24)));
        format.setChannelCount(qFromLittleEndian<quint16>(wav.constData() + 22));
        format.setSampleFormat(QAudioFormat::Int16);
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || !device.isFormatSupported(format))
            return nullptr;
        return std::unique_ptr<QtSoundPlayer>(new QtSoundPlayer(wav.mid(44), device, format));
    }

    void setVolume(float volume) override { m_sink.setVolume(volume); }
    void playFromStart() override
    {
        m_sink.stop();
        m_buffer.seek(0);
        m_sink.start(&m_buffer);
    }

private:
    QtSoundPlayer(const QByteArray& pcm, const QAudioDevice& device, const QAudioFormat& format)
        : m_pcm(pcm), m_sink(device, format)
    {
        m_buffer.setData(m_pcm);
        m_buffer.open(QIODevice::ReadOnly);
    }

    QByteArray m_pcm;
    QBuffer m_buffer;
    QAudioSink m_sink;
};

std::unique_ptr<SoundPlayer> makeQtPlayer(const QByteArray& wav)
{
    return QtSoundPlayer::make(wav);
}

} // namespace

DictationSounds::DictationSounds(PlayerFactory makePlayer)
{
    if (!makePlayer)
        makePlayer = makeQtPlayer;
    for (Sound sound : all()) {
        const Rendered rendered = render(sound);
        m_durations.insert(sound, rendered.length);
        if (auto player = makePlayer(rendered.wav))
            m_players[sound] = std::move(player);
        else
            qCInfo(lcSounds) << "no player for cue" << int(sound);
    }
}

DictationSounds::~DictationSounds() = default;

double DictationSounds::play(Sound sound)
{
    if (!enabled || !(volume > 0) || (sound == Sound::inserted && !insertedTick))
        return 0;
    const auto found = m_players.find(sound);
    if (found == m_players.end())
        return 0;
    found->second->setVolume(volume);
    found->second->playFromStart();
    return m_durations.value(sound, 0);
}

void DictationSounds::preview(Sound sound)
{
    const auto found = m_players.find(sound);
    if (found == m_players.end())
        return;
    found->second->setVolume(std::max(volume, previewFloor));
    found->second->playFromStart();
}

QList<qint16> DictationSounds::samples(Sound sound)
{
    const Cue cue = cueOf(sound);
    const double length = lengthOf(cue);
    const qsizetype count = qsizetype(length * sampleRate);
    std::vector<double> buffer(size_t(std::max<qsizetype>(count, 0)), 0.0);
    for (const Note& note : cue.notes) {
        const qsizetype s0 = qsizetype(note.start * sampleRate);
        const qsizetype n = qsizetype(note.length * sampleRate);
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype target = s0 + i;
            if (target >= count)
                continue;
            const double t = double(i) / sampleRate;
            const double attack = std::min(t / 0.006, 1.0);
            const double decay = std::exp(-t / (note.length * 0.32));
            const double release = i > n - 64 ? double(n - i) / 64.0 : 1.0;
            double tone = 0;
            for (size_t k = 0; k < cue.harmonics.size(); ++k)
                tone += cue.harmonics[k] * std::sin(2 * std::numbers::pi * note.freq * double(k + 1) * t);
            buffer[size_t(target)] += release * decay * attack * note.gain * tone;
        }
    }
    double peak = 0;
    for (double sample : buffer)
        peak = std::max(peak, std::abs(sample));
    const double divisor = std::max(peak, 1.0);
    QList<qint16> out;
    out.reserve(count);
    for (double sample : buffer) {
        const double scaled = std::clamp(sample / divisor * 0.5, -1.0, 1.0) * 32767.0;
        out.append(qint16(std::trunc(scaled)));
    }
    return out;
}

DictationSounds::Rendered DictationSounds::render(Sound sound)
{
    return {wav(samples(sound)), lengthOf(cueOf(sound))};
}

QByteArray DictationSounds::wav(const QList<qint16>& samples)
{
    return PcmWav::mono16(samples, sampleRate);
}

} // namespace pemzo
