#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <algorithm>

namespace pemzo::VoiceCommands {

const QSet<QString>& trailingCommands()
{
    static const QSet<QString> set{"new line", "next line", "new paragraph", "next paragraph", "scratch that"};
    return set;
}

const QSet<QString>& subjects()
{
    static const QSet<QString> set{"i",   "i'll",   "we",    "we'll", "you",    "you'll", "he",
                                   "she", "they",   "to",    "please", "can",   "could",  "would",
                                   "will", "should", "just", "a",     "the",    "my",     "your"};
    return set;
}

int trailingCommandWords()
{
    static const int most = [] {
        qsizetype words = 0;
        for (const QString& phrase : trailingCommands())
            words = std::max(words, phrase.count(u' ') + 1);
        return int(words);
    }();
    return most;
}

// No "never mind" and no cue is recognised yet: the words are typed.
std::optional<int> neverMindAt(const QList<SpokenWord>&, int, bool)
{
    return std::nullopt;
}

std::optional<Cue> cueAt(const QList<SpokenWord>&, int, bool)
{
    return std::nullopt;
}

} // namespace pemzo::VoiceCommands
