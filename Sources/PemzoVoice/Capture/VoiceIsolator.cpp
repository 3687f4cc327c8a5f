/*
 * Throws Unavailable from the constructor, since isAvailable() is false here.
 */
#include "PemzoVoice/Capture/VoiceIsolator.h"

namespace pemzo {

VoiceIsolator::VoiceIsolator(float mix, bool highQuality) : m_mix(mix), m_highQuality(highQuality)
{
    if (!isAvailable())
        throw Unavailable();
}

} // namespace pemzo
