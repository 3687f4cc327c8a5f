#pragma once

#include "PemzoPlatform/Audio/SpeechSynthesiser.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace pemzo {

// A synthesiser that writes the WAV bytes it was given, whatever the text;
// with none it fails, as a missing tool does.
class MemorySpeechSynthesiser final : public SpeechSynthesiser {
public:
    explicit MemorySpeechSynthesiser(std::optional<QByteArray> wav) : m_wav(std::move(wav)) {}

    bool speak(const QString& text, const QString& wavPath) override;

    // The texts asked for, in order.
    const QStringList& spoken() const { return m_spoken; }

private:
    std::optional<QByteArray> m_wav;
    QStringList m_spoken;
};

} // namespace pemzo
