#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

// Fillers and lead-in words are not dropped yet: every word is typed.

Dictation::Words Dictation::withoutFillers(const Words& words) const
{
    return words;
}

Dictation::Words Dictation::dropLeadIns(Words&) const
{
    return {};
}

} // namespace pemzo
