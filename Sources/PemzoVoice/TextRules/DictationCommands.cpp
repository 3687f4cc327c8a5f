#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

// No editing command is recognised yet: every phrase is typed as words.

std::optional<Dictation::Group> Dictation::commandAt(const Words&, int, bool) const
{
    return std::nullopt;
}

int Dictation::scratch(const Words&, const Group& group)
{
    return group.next;
}

int Dictation::newLineAt(const Words&, int)
{
    return 0;
}

} // namespace pemzo
