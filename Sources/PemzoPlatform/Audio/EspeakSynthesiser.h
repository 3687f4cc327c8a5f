#pragma once

#include "PemzoPlatform/Audio/SpeechSynthesiser.h"

#include <QString>

namespace pemzo {

// espeak-ng speaks the text as SSML, and sox makes its WAV 16 kHz mono
// 32-bit float. Each runs as a child process with a time limit.
class EspeakSynthesiser final : public SpeechSynthesiser {
public:
    inline static const QString espeakProgram = QStringLiteral("/usr/bin/espeak-ng");
    inline static const QString soxProgram = QStringLiteral("/usr/bin/sox");
    // Each tool's time limit.
    static constexpr int toolMilliseconds = 120'000;

    explicit EspeakSynthesiser(QString espeak = espeakProgram, QString sox = soxProgram);

    bool speak(const QString& text, const QString& wavPath) override;

    // The text as an SSML document: the text itself escaped, each
    // "[[slnc N]]" a break of N ms.
    static QString ssml(const QString& text);

private:
    QString m_espeak;
    QString m_sox;
};

} // namespace pemzo
