/*
 * Decides whether the words at an index form a correction cue or a "never mind", using word tables
 * and the punctuation around them. cues() holds the cue phrases with their flags, and cueAt()
 * walks them and returns the first that fits both the words and the position. neverMindAt() works
 * without that table and has separate conditions for the start and the middle of a clause. Both
 * only read the list: the caller passes the index and says whether a clause starts there.
 */
#include "PemzoVoice/TextRules/VoiceCommands.h"

namespace pemzo::VoiceCommands {

const QSet<QString>& subordinators()
{
    static const QSet<QString> set{"if",    "when",  "whenever", "unless",  "because", "since",
                                   "although", "though", "while", "whether", "once",   "as"};
    return set;
}

const QSet<QString>& reassurances()
{
    static const QSet<QString> set{"it's fine",   "it's okay",  "it's ok",    "that's fine",  "that's okay",
                                   "that's ok",   "no worries", "don't worry", "oh well",     "forget it",
                                   "no problem",  "all good",   "it's alright", "that's alright"};
    return set;
}

const QSet<QString>& openers()
{
    static const QSet<QString> set{"i",     "i'll", "i'm",    "i'd", "i've", "let's", "we", "we'll",
                                   "we're", "you",  "you'll", "he",  "she",  "they",  "it's", "let"};
    return set;
}

// Looked up for the word just before a mid-clause "never mind": after "you" or "to" it reads as
// part of the sentence.
const QSet<QString>& stopBeforeNeverMind()
{
    static const QSet<QString> set{"and", "but", "or",  "so",     "just", "to",
                                   "i",   "you", "we",  "they",   "please", "then"};
    return set;
}

const QList<CuePhrase>& cues()
{
    static const QList<CuePhrase> table = [] {
        struct Row {
            const char* phrase;
            bool strong, isInline, endsSentence, scratch, midClause;
        };
        // The flags follow the order of Row's fields. "scratched at" is also a fixed phrase of
        // command(), but there it must be all that is left of the clause, while as an inline cue
        // it needs words after it.
        const Row rows[]{
            {"actually i mean", true, true, true, false, false},
            {"no i mean", true, true, true, false, false},
            {"sorry i mean", true, true, true, false, false},
            {"oh i mean", true, true, true, false, false},
            {"no no i mean", true, true, true, false, false},
            {"i mean", true, true, true, false, true},
            {"i meant", true, true, true, false, true},
            {"actually make that", true, true, false, false, false},
            {"actually make it", true, true, false, false, false},
            {"no make that", true, true, false, false, false},
            {"no make it", true, true, false, false, false},
            {"make that", true, true, false, false, false},
            {"make it", true, true, false, false, false},
            {"or rather", true, true, false, false, true},
            {"scratched at", true, true, false, true, false},
            {"oh no wait", true, false, false, false, false},
            {"no wait", true, false, false, false, false},
            {"wait no", true, false, false, false, false},
            {"no no", true, false, false, false, false},
            {"oh wait", true, false, false, false, false},
            {"no sorry", true, false, false, false, false},
            {"sorry no", true, false, false, false, false},
            {"wait wait", true, false, false, false, false},
            {"no", false, false, false, false, false},
            {"sorry", false, false, false, false, false},
        };
        QList<CuePhrase> phrases;
        for (const Row& row : rows) {
            const QStringList words = QString::fromUtf8(row.phrase).split(u' ');
            // The word count is taken from the split phrase, so it can't drift from the text of
            // the row.
            phrases.append({words,
                            {int(words.size()), row.strong, row.isInline, row.endsSentence, row.scratch},
                            row.midClause});
        }
        // Longer phrases must come first, since cueAt() takes the first fit: "no wait" has to be
        // tried before "no". Phrases of equal length keep their order in the table.
        return stable(phrases, [](const CuePhrase& phrase) { return phrase.words.size(); });
    }();
    return table;
}

// At a clause start "never mind" must end the clause; in mid-clause it must
// lead into a new one ("at six never mind I'll call").
std::optional<int> neverMindAt(const QList<SpokenWord>& words, int index, bool atClauseStart)
{
    const int count = int(words.size());
    if (index < 0 || index >= count)
        return std::nullopt;
    int start = index;
    if (atClauseStart) {
        // Fillers are stepped over only at a clause start, and they count in the result: "oh never
        // mind," gives 3, not 2.
        while (start < count && fillers().contains(words[start].norm))
            ++start;
    }
    if (start >= count)
        return std::nullopt;
    int end = 0;
    if (words[start].norm == u"nevermind")
        end = start + 1;
    else if (words[start].norm == u"never" && words[start].punct.isEmpty() && start + 1 < count
             && words[start + 1].norm == u"mind")
        end = start + 2;
    else
        return std::nullopt;

    if (atClauseStart) {
        // "never mind the noise" fails here, because "mind" neither ends the words nor carries a
        // mark.
        if (end == count || !words[end - 1].punct.isEmpty())
            return end - index;
        return std::nullopt;
    }
    // In "at six never mind i'll call" the index is 2: "six" isn't a stop word and "i'll" is an
    // opener, so the result is 2. With nothing before or nothing after, it is no command.
    if (index > 0 && !stopBeforeNeverMind().contains(words[index - 1].norm) && end < count
        && openers().contains(words[end].norm))
        return end - index;
    return std::nullopt;
}

std::optional<Cue> cueAt(const QList<SpokenWord>& words, int index, bool atClauseStart)
{
    const int count = int(words.size());
    if (index < 0)
        return std::nullopt;
    for (const CuePhrase& phrase : cues()) {
        // In mid-clause only the marked phrases count, so "i mean" can correct there while "make
        // it" stays ordinary text.
        if (!atClauseStart && !phrase.midClause)
            continue;
        const int end = index + int(phrase.words.size());
        if (end > count)
            continue;
        // Only the norms are compared, so a mark inside the cue doesn't prevent a match: "no, i
        // mean" still fits "no i mean".
        bool same = true;
        for (int k = index; k < end && same; ++k)
            same = words[k].norm == phrase.words[k - index];
        if (!same)
            continue;
        // An inline cue needs its replacement after it; any other must end
        // its clause ("no wait," or "sorry.").
        if (phrase.cue.isInline ? end == count : end < count && words[end - 1].punct.isEmpty())
            continue;
        // A phrase that matched by words but failed the position test was passed over, not final,
        // so a shorter one could still be returned here. "sorry about that" yields nothing, as
        // "sorry" has neither a mark nor the end behind it.
        return phrase.cue;
    }
    return std::nullopt;
}

} // namespace pemzo::VoiceCommands
