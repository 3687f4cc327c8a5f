/*
 * Binds the system synthesiser to one shared espeak instance, built on first use.
 */
#include "PemzoPlatform/Audio/SpeechSynthesiser.h"

#include "PemzoPlatform/Audio/EspeakSynthesiser.h"

namespace pemzo {

SpeechSynthesiser& SpeechSynthesiser::system()
{
    static EspeakSynthesiser synthesiser;
    return synthesiser;
}

} // namespace pemzo
