/*
 * Finds which typed words a short correction stands for and swaps them in place. The align method
 * splits the text from a given position into spans, tries the matchers from narrowest to loosest
 * and hands the first result to replace. A Stretch holds span indexes, both ends included; replace
 * turns them into text positions. The matchers change nothing, so when none fits the text stays as
 * it was.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include <algorithm>

namespace pemzo {

namespace {

// True for empty text as well, which replace relies on when the stretch starts the text.
bool onlyWhiteSpace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

// A short correction replaces the stretch of the typed text it matches: a word
// of the same kind, the same last word, or the same opening. A question is
// never corrected this way.
bool Dictation::align(const Words& words, bool strong, qsizetype from, bool moreAfter)
{
    if (words.isEmpty())
        return false;
    const QList<Span> spans = spansOf(nonSpaceRuns(m_t, from));
    if (spans.isEmpty() || spans.last().word.punct.contains(u'?'))
        return false;
    std::optional<Stretch> stretch = byKind(spans, words, strong);
    if (!stretch)
        stretch = byLastWord(spans, words, strong);
    // An opening is the loosest evidence, since it replaces everything through the last span, so
    // it needs a strong cue.
    if (!stretch && strong)
        stretch = byOpening(spans, words);
    if (!stretch)
        return false;
    replace(spans, *stretch, words, moreAfter);
    return true;
}

// Never gives Kind::name; byKind sets that itself, under stricter conditions.
std::optional<Dictation::Kind> Dictation::kindOf(const SpokenWord& word)
{
    if (days().contains(word.norm))
        return Kind::day;
    if (months().contains(word.norm))
        return Kind::month;
    if (colours().contains(word.norm))
        return Kind::colour;
    if (isNumber(word))
        return Kind::number;
    return std::nullopt;
}

std::optional<Dictation::Stretch> Dictation::byKind(const QList<Span>& spans, const Words& words, bool strong) const
{
    const int count = int(words.size());
    if (count < 1 || count > 4)
        return std::nullopt;
    // "at 4 pm": the number is the key, not the "pm" after it.
    int key = count - 1;
    if (count >= 2 && meridiem().contains(words[count - 1].norm) && kindOf(words[count - 2]) == Kind::number)
        key = count - 2;
    std::optional<Kind> kind = kindOf(words[key]);
    if (!kind) {
        if (!strong || count != 1 || !isName(words[0]))
            return std::nullopt;
        kind = Kind::name;
    }
    // The words before the key must be matched too, at most two of them. Four words therefore pass
    // only when the last is a meridiem word.
    const int prefix = key;
    if (prefix >= 3)
        return std::nullopt;

    int matched = -1;
    // The latest fit wins and no earlier one is tried if its prefix then fails. A name is not
    // looked for in the first span.
    for (int s = int(spans.size()) - 1; s >= 0 && matched < 0; --s) {
        const SpokenWord& typed = spans[s].word;
        const bool fits = *kind == Kind::name ? s > 0 && isName(typed) : kindOf(typed) == kind;
        if (fits)
            matched = s;
    }
    if (matched < 0)
        return std::nullopt;
    int upper = matched;
    // Takes in the typed meridiem word: "at 4 pm" against "meet at 3 pm" matches span 2, giving
    // the stretch 1 to 3.
    if (*kind == Kind::number && matched + 1 < spans.size() && meridiem().contains(spans[matched + 1].word.norm))
        upper = matched + 1;
    const int lower = matched - prefix;
    if (lower < 0)
        return std::nullopt;
    // The leading words must agree, so "on Friday" does not replace "by Monday".
    for (int k = 0; k < prefix; ++k) {
        if (spans[lower + k].word.norm != words[k].norm)
            return std::nullopt;
    }
    return Stretch{lower, upper};
}

std::optional<Dictation::Stretch> Dictation::byLastWord(const QList<Span>& spans, const Words& words, bool strong)
{
    const int count = int(words.size());
    if (count < 2 || count > (strong ? 4 : 3) || spans.size() < count)
        return std::nullopt;
    if (words.last().norm != spans.last().word.norm)
        return std::nullopt;
    const int last = int(spans.size()) - 1;
    // Only the last words are compared; the count sets the start. "the red car" against "take the
    // blue car" gives spans 1 to 3. The size check above keeps the start from going negative.
    return Stretch{last - count + 1, last};
}

std::optional<Dictation::Stretch> Dictation::byOpening(const QList<Span>& spans, const Words& words)
{
    const int count = int(words.size());
    if (count < 1 || count > 12)
        return std::nullopt;
    const int last = int(spans.size()) - 1;
    const QString& opening = words[0].norm;
    // A word outside the stop list is distinctive enough alone, at its latest occurrence. A stop
    // word needs its second word to match as well, or the fallback below.
    if (!stop().contains(opening)) {
        for (int s = last; s >= 0; --s) {
            if (spans[s].word.norm == opening)
                return Stretch{s, last};
        }
        return std::nullopt;
    }
    if (count >= 2) {
        for (int s = last - 1; s >= 0; --s) {
            if (spans[s].word.norm == opening && spans[s + 1].word.norm == words[1].norm)
                return Stretch{s, last};
        }
    }
    // The fallback accepts a lone opening match only where the correction is exactly as long as
    // the rest of the text.
    const int s = int(spans.size()) - count;
    if (s >= 0 && spans[s].word.norm == opening)
        return Stretch{s, last};
    return std::nullopt;
}

void Dictation::replace(const QList<Span>& spans, Stretch stretch, const Words& words, bool moreAfter)
{
    const Span& lower = spans[stretch.lower];
    const Span& upper = spans[stretch.upper];
    const SpokenWord& lastWord = words.last();
    QString closing;
    // Inside the text the typed mark still separates what follows: "Tuesday, at noon" corrected
    // with "Friday." becomes "Friday, at noon".
    if (stretch.upper != spans.size() - 1) {
        closing = upper.word.punct;
    } else if (moreAfter || lastWord.endsSentence()) {
        closing = lastWord.punct;
    } else {
        // The sentence's own full stop stays unless the correction brings one.
        const QString ends = SpokenWord::sentenceEnds(upper.word.punct);
        closing = ends.isEmpty() ? lastWord.punct : ends;
    }
    QStringList parts;
    for (qsizetype k = 0; k + 1 < words.size(); ++k)
        parts.append(words[k].raw);
    // Built from the core, not the raw word, so the chosen closing does not double the word's own
    // mark.
    parts.append(lastWord.core + closing);
    const QString replacement = parts.join(u' ');

    // This view points into m_t and must not be used once replaceChars has run.
    const QStringView head = QStringView(m_t).first(lower.start);
    // With nothing but white space before the stretch, the text before the caret decides the
    // capital.
    const QString cased =
        onlyWhiteSpace(head) ? caseAfter(replacement, m_before + head.toString()) : caseAfter(replacement, head);
    replaceChars(lower.start, upper.end, cased);
}

} // namespace pemzo
