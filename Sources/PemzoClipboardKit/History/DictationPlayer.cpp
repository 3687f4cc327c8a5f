#include "PemzoClipboardKit/History/DictationPlayer.h"

#include "PemzoVoice/DictationHistory/DictationAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

QByteArray pcm16(const QList<float>& samples)
{
    QByteArray bytes(samples.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const float s = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        qToLittleEndian<qint16>(qint16(s * 32767.0f), out + 2 * i);
    }
    return bytes;
}

// The samples as 16-bit PCM through Qt's audio sink, which needs no media
// framework. The sink going idle once the buffer is read out is the end.
class SinkOutput final : public DictationPlayer::Output {
public:
    SinkOutput(const QByteArray& pcm, const QAudioDevice& device, const QAudioFormat& format,
               std::function<void()> finished)
        : m_pcm(pcm)
        , m_sink(device, format)
    {
        m_buffer.setData(m_pcm);
        m_buffer.open(QIODevice::ReadOnly);
        QObject::connect(&m_sink, &QAudioSink::stateChanged, &m_sink, [this, finished](QAudio::State state) {
            if (state == QAudio::IdleState || (state == QAudio::StoppedState && m_sink.error() != QAudio::NoError))
                finished();
        });
        m_sink.start(&m_buffer);
    }
    ~SinkOutput() override
    {
        m_sink.disconnect();
        m_sink.stop();
    }

    double playedSeconds() const override { return double(m_sink.processedUSecs()) / 1e6; }
    bool started() const { return m_sink.error() == QAudio::NoError && m_sink.state() != QAudio::StoppedState; }

private:
    QByteArray m_pcm;
    QBuffer m_buffer;
    QAudioSink m_sink;
};

} // namespace

DictationPlayer::DictationPlayer(OutputFactory outputs, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_outputs(outputs ? std::move(outputs) : OutputFactory(&DictationPlayer::sinkOutput))
    , m_scheduler(scheduler)
{
}

DictationPlayer::~DictationPlayer() = default;

std::unique_ptr<DictationPlayer::Output> DictationPlayer::sinkOutput(const QList<float>& samples,
                                                                     std::function<void()> finished)
{
    QAudioFormat format;
    format.setSampleRate(int(DictationAudio::format.sampleRate));
    format.setChannelCount(DictationAudio::format.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format))
        return nullptr;
    auto output = std::make_unique<SinkOutput>(pcm16(samples), device, format, std::move(finished));
    if (!output->started())
        return nullptr;
    return output;
}

void DictationPlayer::toggle(const QString& id, const std::function<std::optional<QByteArray>()>& data)
{
    if (m_playingID == id) {
        stop();
        return;
    }
    stop();
    const std::optional<QByteArray> bytes = data();
    if (!bytes)
        return;
    const std::optional<QList<float>> samples = DictationAudio::decode(*bytes);
    if (!samples)
        return;
    const quint64 generation = ++m_generation;
    QPointer<DictationPlayer> weak(this);
    // Stops on a later turn: the output may report from inside its own calls.
    auto finished = [weak, generation] {
        QMetaObject::invokeMethod(
            weak,
            [weak, generation] {
                if (weak && weak->m_generation == generation)
                    weak->stop();
            },
            Qt::QueuedConnection);
    };
    m_output = m_outputs(*samples, std::move(finished));
    if (!m_output)
        return;
    m_duration = double(samples->size()) / DictationAudio::format.sampleRate;
    m_playingID = id;
    m_timer = m_scheduler.every(tickSeconds, 0, [this] { tick(); });
    Q_EMIT changed();
}

void DictationPlayer::stop()
{
    ++m_generation;
    m_output.reset();
    m_timer.reset();
    const bool was = m_playingID.has_value() || m_progress != 0;
    m_playingID.reset();
    m_progress = 0;
    m_duration = 0;
    if (was)
        Q_EMIT changed();
}

void DictationPlayer::tick()
{
    if (!m_output || !(m_duration > 0))
        return;
    const double progress = std::clamp(m_output->playedSeconds() / m_duration, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT changed();
}

} // namespace pemzo
