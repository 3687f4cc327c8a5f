#pragma once

#include <QList>
#include <QString>

#include <span>

namespace pemzo {

// A running level meter over recorded windows (in practice the capture's
// 512-sample frames), in dB of full scale, with a one-line verdict for the
// microphone test. A value; copies don't share state.
class InputLevels {
public:
    // Window levels kept for the background level.
    static constexpr qsizetype historyLimit = 300;
    static constexpr float clipLevel = 0.99f;

    InputLevels() = default;

    void add(std::span<const float> window);
    void add(const QList<float>& window) { add(std::span<const float>(window.constData(), size_t(window.size()))); }

    // "Listening…" for the first 9 windows, then what the levels say.
    [[nodiscard]] QString verdict() const;
    // The same, told whether Voice Isolation is the preferred mode.
    [[nodiscard]] QString verdict(bool voiceIsolation) const;

    [[nodiscard]] const QList<float>& history() const { return m_history; }

    // The last window's level.
    float level = -90;
    // The 10th percentile of the kept window levels.
    float floor = -90;
    // The loudest sample so far.
    float peak = -90;
    // Samples seen at 0.99 or more in magnitude.
    int clipped = 0;
    int windows = 0;

    bool operator==(const InputLevels& other) const = default;

private:
    // Oldest first.
    QList<float> m_history;
};

} // namespace pemzo
