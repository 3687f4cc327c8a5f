#include "PemzoVoice/TextRules/Dictation.h"

#include "PemzoVoice/TextRules/Characters.h"

namespace pemzo {

// "never mind" takes back the clause it ends, unless that clause is too short
// to be one, a subordinate opening or a reassurance ("it's fine, never mind").
// A clause after it may correct part of the taken-back one instead.
std::optional<int> Dictation::neverMind(const Words& words, int after, Words& pending)
{
    std::optional<SpokenWord> lastSaid;
    if (!pending.isEmpty()) {
        lastSaid = pending.last();
    } else if (const QList<Span> spans = tailSpans(); !spans.isEmpty()) {
        lastSaid = spans.last().word;
    }
    if (!lastSaid || lastSaid->endsSentence())
        return std::nullopt;
    if (pending.isEmpty() && !m_t.isEmpty() && Characters::isNewline(m_t.back()))
        return std::nullopt;

    appendWords(pending);
    pending.clear();

    const qsizetype start = clauseStart();
    const QList<Run> runs = nonSpaceRuns(m_t, start);
    if (runs.size() < 3)
        return std::nullopt;
    const auto normAt = [&](int k) { return SpokenWord(m_t.mid(runs[k].start, runs[k].end - runs[k].start)).norm; };
    const QString first = normAt(0);
    if (VoiceCommands::subordinators().contains(first)
        || VoiceCommands::reassurances().contains(first + u' ' + normAt(1)))
        return std::nullopt;

    const int count = int(words.size());
    if (after < count) {
        const int end = clauseEnd(words, after);
        if (align(words.mid(after, end - after + 1), true, start, end + 1 < count))
            return end + 1;
        truncate(start, true);
        return after;
    }
    cutLeavingScratch(start);
    return count;
}

// The words after a cue replace what they correct. A cue that ends the piece
// is typed, and the next piece may replace it and what it corrects.
std::optional<int> Dictation::correct(const VoiceCommands::Cue& cue, const Words& words, int index)
{
    const int count = int(words.size());
    const int start = index + cue.words;
    if (start >= count) {
        const qsizetype at = m_t.size();
        appendWords(words.mid(index));
        m_carry = Cued{at, cue.strong};
        return count;
    }

    const int end = clauseEnd(words, start);
    const Words replacement = words.mid(start, end - start + 1);
    const bool moreAfter = end + 1 < count;
    const bool cutShort = moreAfter && !words[end].endsSentence() && cue.endsSentence;
    if (!cutShort && align(replacement, cue.strong, sentenceStart(), moreAfter))
        return end + 1;
    // A scratching cue whose short replacement fits nowhere scratches.
    if (!cue.scratch || replacement.size() > 2)
        return std::nullopt;
    truncate(scope(), false);
    return start;
}

} // namespace pemzo
