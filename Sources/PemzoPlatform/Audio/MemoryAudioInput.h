#pragma once

#include "PemzoPlatform/Audio/AudioInput.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

namespace pemzo {

// A scripted sound server for tests: sources with any format, opens that
// fail, buffers pushed by the test on its own thread, device changes.
//
//     MemoryAudioInput input;              // a default source, 48 kHz stereo
//     input.setSource({}, {44100, 1});     // the default source changes format
//     input.setDescription({}, "USB Mic");  // and is called so
//     input.push(samples, {44100, 1});     // to the handler of the open source
class MemoryAudioInput final : public AudioInput {
    Q_DISABLE_COPY(MemoryAudioInput)
public:
    MemoryAudioInput();

    void prepare() override;
    AudioFormat format(const QString& source) override;
    std::optional<QString> description(const QString& source) override;
    void start(const QString& source, BufferHandler handler) override;
    void stop() override;
    void release() override;
    void setOnDeviceChange(std::function<void()> handler) override;
    void simulateDeviceChange() override;

    // Adds a source or changes its format; a zero format takes it away. A
    // source is described by its name unless told otherwise.
    void setSource(const QString& name, AudioFormat format);
    void setDescription(const QString& name, const QString& description);
    // The next this many opens throw with the reason.
    void failNextOpens(int count, const QString& reason = QStringLiteral("the device is busy"));

    // Hands interleaved samples to the open source's handler; false when no
    // source is open. A time of none lets the receiver take its own clock.
    bool push(const QList<float>& samples, AudioFormat format, std::optional<double> time = std::nullopt);
    bool push(const AudioBuffer& buffer);
    // Hands a buffer to the handler of an earlier start (0 the first), as a
    // buffer still on its way from a replaced source would arrive.
    bool pushToStart(int start, const AudioBuffer& buffer);
    [[nodiscard]] bool isOpen() const;
    // The source of the last start; "" for the default.
    [[nodiscard]] QString openSource() const;
    // The source of every start, in order.
    [[nodiscard]] QStringList startedSources() const;
    [[nodiscard]] int starts() const;
    [[nodiscard]] int stops() const;
    [[nodiscard]] int releases() const;
    [[nodiscard]] int prepares() const;

private:
    mutable QMutex m_lock;
    QHash<QString, AudioFormat> m_sources;
    QHash<QString, QString> m_descriptions;
    QList<BufferHandler> m_handlers; // one per start
    QStringList m_started;
    std::function<void()> m_onDeviceChange;
    QString m_openSource;
    bool m_open = false;
    int m_failOpens = 0;
    QString m_failReason;
    int m_stops = 0;
    int m_releases = 0;
    int m_prepares = 0;
};

} // namespace pemzo
