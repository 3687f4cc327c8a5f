#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

// Spoken marks are not read yet: the words pass as they are.

Dictation::Words Dictation::leading(const Words& words)
{
    return words;
}

Dictation::Words Dictation::punctuate(const Words& words) const
{
    return words;
}

} // namespace pemzo
