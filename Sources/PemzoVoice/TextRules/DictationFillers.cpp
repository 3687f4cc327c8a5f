#include "PemzoVoice/TextRules/Dictation.h"

#include "PemzoVoice/TextRules/Characters.h"

#include <algorithm>

namespace pemzo {

const QSet<QString>& Dictation::fillers()
{
    static const QSet<QString> set{"um", "umm", "uh", "uhh", "uhm", "er", "erm"};
    return set;
}

const QSet<QString>& Dictation::leadIns()
{
    static const QSet<QString> set{"oh", "um",     "uh",   "er",   "erm",   "hmm",   "ok",  "okay",
                                   "so", "actually", "well", "no", "wait", "sorry", "like"};
    return set;
}

bool Dictation::isFiller(const SpokenWord& word)
{
    if (!fillers().contains(word.norm))
        return false;
    const QList<uint> rest = QStringView(word.core).mid(Characters::firstLength(word.core)).toUcs4();
    return std::all_of(rest.begin(), rest.end(), [](uint c) { return QChar::isLower(char32_t(c)); });
}

// A filler's sentence end is not lost: it moves onto the last word kept.
Dictation::Words Dictation::withoutFillers(const Words& words) const
{
    if (std::none_of(words.begin(), words.end(), &Dictation::isFiller))
        return words;
    Words kept;
    kept.reserve(words.size());
    for (const SpokenWord& word : words) {
        if (!isFiller(word)) {
            kept.append(word);
            continue;
        }
        const QString ends = SpokenWord::sentenceEnds(word.punct);
        if (!ends.isEmpty() && !kept.isEmpty())
            kept.last() = SpokenWord(kept.last().core + ends, kept.last().index);
    }
    return kept;
}

// A run of lead-ins at the end goes only when it is all there is or it
// starts a clause of its own ("okay, scratch that", not "I said okay").
Dictation::Words Dictation::dropLeadIns(Words& pending) const
{
    qsizetype start = pending.size();
    while (start > 0 && leadIns().contains(pending[start - 1].norm))
        --start;
    if (start == pending.size() || (start > 0 && pending[start - 1].punct.isEmpty()))
        return {};
    Words removed = pending.mid(start);
    pending.resize(start);
    return removed;
}

} // namespace pemzo
