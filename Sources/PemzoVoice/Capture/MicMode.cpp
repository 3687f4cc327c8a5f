/*
 * Gives fixed answers for a desktop without microphone modes: the mode is standard,
 * isVoiceIsolation() is therefore false, and showPicker() does nothing.
 */
#include "PemzoVoice/Capture/MicMode.h"

namespace pemzo::MicMode {

bool offered()
{
    return false;
}

Mode preferred()
{
    return Mode::standard;
}

Mode active()
{
    return Mode::standard;
}

bool isVoiceIsolation()
{
    return preferred() == Mode::voiceIsolation;
}

QString name(Mode mode)
{
    switch (mode) {
    case Mode::voiceIsolation:
        return QStringLiteral("Voice Isolation");
    case Mode::wideSpectrum:
        return QStringLiteral("Wide Spectrum");
    case Mode::standard:
        break;
    }
    // Also reached by a value outside the three enumerators.
    return QStringLiteral("Standard");
}

void showPicker() {}

} // namespace pemzo::MicMode
