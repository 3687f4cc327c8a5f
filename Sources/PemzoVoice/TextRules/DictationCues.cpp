#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

// "Never mind" and correction cues are not acted on yet: they are typed as words.

std::optional<int> Dictation::neverMind(const Words&, int, Words&)
{
    return std::nullopt;
}

std::optional<int> Dictation::correct(const VoiceCommands::Cue&, const Words&, int)
{
    return std::nullopt;
}

} // namespace pemzo
