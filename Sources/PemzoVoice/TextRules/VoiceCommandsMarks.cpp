/*
 * Decides whether the words at a position are a spoken punctuation mark, an emoji, or one of the
 * commands "no space" and "all caps". Marks come from one phrase table, reached through an index
 * on each phrase's first word; markAt tries that table and then the emoji names. The two commands
 * also look at the word before them and the word after, and give way when either suggests ordinary
 * speech. Every table and word set is built on first use and not changed afterwards, which the
 * index relies on because it stores row positions.
 */
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <algorithm>

namespace pemzo::VoiceCommands {

namespace {

// Several phrases that share one mark. markPhrases splits these into one table row for each
// phrase.
struct Rows {
    QStringList phrases;
    Mark mark;
};

// Row positions of the sorted table by the phrase's first word, in table order.
const QHash<QString, QList<int>>& rowsByFirstWord()
{
    static const QHash<QString, QList<int>> index = [] {
        QHash<QString, QList<int>> rows;
        const QList<MarkPhrase>& phrases = markPhrases();
        // Positions are appended in ascending order, so phraseAt meets the candidates for a word
        // in the same order as the full table. Each phrase has at least one word, which first()
        // needs.
        for (int row = 0; row < phrases.size(); ++row)
            rows[phrases[row].words.first()].append(row);
        return rows;
    }();
    return index;
}

// Tests whole code points, so a letter stored as a surrogate pair is judged as one character.
// Empty text fails, as does anything with an apostrophe or a hyphen, such as "can't".
bool onlyLettersAndNumbers(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    return !points.isEmpty()
        && std::all_of(points.begin(), points.end(), [](uint c) { return QChar::isLetterOrNumber(char32_t(c)); });
}

} // namespace

const QList<MarkPhrase>& markPhrases()
{
    static const QList<MarkPhrase> table = [] {
        using K = MarkKind;
        const QString quote = QStringLiteral("\"");
        // The number 1 in some rows is only there to reach the fields after it; the loop below
        // sets the real word count for each phrase.
        const QList<Rows> rows{
            {{"period", "full stop", "fullstop"}, {".", K::end}},
            {{"question mark"}, {"?", K::end}},
            {{"exclamation mark", "exclamation point"}, {"!", K::end}},
            {{"comma"}, {",", K::clause}},
            {{"colon"}, {":", K::clause}},
            {{"semicolon", "semi colon"}, {";", K::clause}},
            {{"kama", "koma", "kana", "commer", "comet"}, {",", K::clause, 1, true}},
            {{"dot dot dot", "ellipsis", "ellipses"}, {"...", K::trail}},
            {{"dash", "em dash"}, {QStringLiteral("\u2014"), K::dash}},
            {{"hyphen"}, {"-", K::join}},
            {{"open quote", "open quotes", "begin quote", "start quote"}, {quote, K::open}},
            {{"quote"}, {quote, K::open, 1, false, true}},
            {{"close quote", "close quotes", "end quote", "end quotes", "end of quote", "unquote"}, {quote, K::close}},
            {{"open bracket", "open brackets", "open paren", "open parenthesis", "open parentheses", "left bracket"},
             {"(", K::open}},
            {{"close bracket", "close brackets", "close paren", "close parenthesis", "close parentheses",
              "right bracket", "end bracket"},
             {")", K::close}},
        };
        QList<MarkPhrase> phrases;
        for (const Rows& row : rows) {
            for (const QString& phrase : row.phrases) {
                const QStringList words = phrase.split(u' ');
                Mark mark = row.mark;
                // The count depends on the phrase, not on the mark: "ellipsis" covers one word and
                // "dot dot dot" three, though both give the same text.
                mark.words = int(words.size());
                phrases.append({words, mark});
            }
        }
        // The order matters because phraseAt returns the first row that fits. No phrase here is
        // the beginning of another, but if one were added, the longer would have to come first to
        // be found.
        return stable(phrases, [](const MarkPhrase& phrase) { return phrase.words.size(); });
    }();
    return table;
}

const QSet<QString>& periodBefore()
{
    static const QSet<QString> set{"her",     "long",      "short",       "trial",    "grace",      "waiting",
                                   "cooling", "notice",    "school",      "rest",     "free",       "whole",
                                   "entire",  "menstrual", "probation",   "probationary", "honeymoon", "transition",
                                   "holiday", "time",      "during",      "payment",  "billing",    "study",
                                   "have",    "has",       "had",         "having",   "get",        "got",
                                   "missed",  "on"};
    return set;
}

const QSet<QString>& dashBefore()
{
    static const QSet<QString> set{"i",   "i'll",  "i'd",    "we",     "we'll", "you",   "you'll",
                                   "they", "he",   "she",    "must",   "gotta", "to",    "will",
                                   "would", "should", "could", "can",  "quick", "mad"};
    return set;
}

const QSet<QString>& dashAfter()
{
    static const QSet<QString> set{"out",  "off",     "away",   "back",    "home", "in",  "over", "across", "around",
                                   "through", "down", "up",     "to",      "for",  "of",  "it",   "cam",    "board"};
    return set;
}

// Words that, just before "no space", show it is ordinary speech, as in "we have no space".
// noSpaceAt compares them with the previous word exactly.
const QSet<QString>& noSpaceBefore()
{
    static const QSet<QString> set{
        "have",       "has",        "had",         "having",    "got",        "get",     "gets",   "leave",
        "leaves",     "left",       "need",        "needs",     "needed",     "find",    "found",  "there",
        "almost",     "literally",  "virtually",   "basically", "practically", "absolutely", "zero", "with",
        "without",    "is",         "was",         "are",       "were",       "be",      "been",   "isn't",
        "wasn't",     "aren't",     "there's",     "and",       "or",         "but",     "so",     "sorry",
        "a",          "the",        "i",           "we",        "you",        "they",    "it",     "to",
        "of",         "for",        "in",          "on",        "at",         "by",      "just",   "really"};
    return set;
}

// Words that, just after "no space", show it is ordinary speech, as in "no space left". They are
// matched against the norm of the word that would be joined on.
const QSet<QString>& noSpaceAfter()
{
    static const QSet<QString> set{"left",    "here",     "there",   "available", "anymore", "whatsoever", "at",
                                   "between", "inside",   "around",  "please",    "sorry",   "for",        "in",
                                   "on",      "to",       "of",      "and",       "or",      "but",        "so",
                                   "the",     "a",        "an",      "is",        "was",     "i",          "we",
                                   "you",     "they",     "it",      "with",      "without", "now",        "today",
                                   "yet",     "either",   "again",   "anywhere",  "whatever"};
    return set;
}

// Words that make a following "all caps" a description instead of a command, as in "written in all
// caps".
const QSet<QString>& capsBefore()
{
    static const QSet<QString> set{"in",    "into", "with",  "using", "use", "writing", "write", "wrote",
                                   "written", "typing", "type", "typed", "not", "no",     "all"};
    return set;
}

// Words that can follow "all caps" without being the word to capitalise, as in "all caps lock" or
// "all caps today".
const QSet<QString>& capsAfter()
{
    static const QSet<QString> set{"today",  "now",   "again",   "lol",   "lmao",  "haha",  "here",   "there",
                                   "anyway", "though", "too",    "please", "sometimes", "always", "already",
                                   "still",  "yet",   "mate",    "bro",   "man",   "then",  "ok",     "okay",
                                   "right",  "yeah",  "lock",    "letters", "text", "mode", "sorry",  "everywhere",
                                   "for",    "like",  "and",     "or",    "but",   "so"};
    return set;
}

const QSet<QString>& literalBefore()
{
    static const QSet<QString> set{
        "a",      "an",      "the",     "no",     "every",  "each",    "any",    "some",   "another", "what",
        "which",  "whose",   "my",      "your",   "his",    "its",     "our",    "their",  "extra",   "missing",
        "same",   "first",   "last",    "next",   "final",  "oxford",  "serial", "inverted", "decimal", "double",
        "single", "use",     "using",   "add",    "adding", "put",     "insert", "type",   "typing",  "press",
        "hit",    "remove",  "need",    "needs",  "forgot", "without", "with",   "about",  "like",    "than",
        "called", "named",   "word",    "of",     "per"};
    return set;
}

const QSet<QString>& literalAfter()
{
    static const QSet<QString> set{"of",      "key",     "keys",      "button",  "buttons", "sign",
                                   "symbol",  "splice",  "splices",   "separated", "delimited", "cancer",
                                   "surgery", "screening", "polyps",  "pain",    "pains",   "cramps",
                                   "drama",   "dramas",  "costume",   "piece",   "cam",     "cams",
                                   "board",   "or",      "versus",    "vs",      "instead", "over"};
    return set;
}

const QSet<QString>& demonstratives()
{
    static const QSet<QString> set{"this", "that", "these", "those"};
    return set;
}

const QSet<QString>& greetings()
{
    static const QSet<QString> set{"hi",     "hey",   "hello", "dear",   "yes",    "yeah",    "no",      "nope",
                                   "thanks", "ok",    "okay",  "well",   "so",     "oh",      "sorry",   "sure",
                                   "right",  "anyway", "also", "however", "actually", "please"};
    return set;
}

// Finds the mark whose complete phrase starts at index, or nothing when index is out of range or
// no phrase fits. The returned mark's word count tells how many words the phrase took up.
std::optional<Mark> phraseAt(const QList<SpokenWord>& words, int index)
{
    if (index < 0 || index >= words.size())
        return std::nullopt;
    const auto rows = rowsByFirstWord().constFind(words[index].norm);
    if (rows == rowsByFirstWord().constEnd())
        return std::nullopt;
    for (int row : *rows) {
        const MarkPhrase& phrase = markPhrases()[row];
        const qsizetype count = phrase.words.size();
        // A phrase that would run past the end can't fit, but a shorter one with the same first
        // word still may.
        if (index + count > words.size())
            continue;
        bool fits = true;
        for (qsizetype k = 0; k < count && fits; ++k) {
            const SpokenWord& word = words[index + k];
            // Only the last word may carry punctuation. "full stop," is accepted, while "full,
            // stop" is two separate words and stays as it is.
            fits = word.norm == phrase.words[k] && (k == count - 1 || word.punct.isEmpty());
        }
        if (fits)
            return phrase.mark;
    }
    return std::nullopt;
}

// Punctuation phrases take precedence; the emoji names are tried only when none fits.
std::optional<Mark> markAt(const QList<SpokenWord>& words, int index)
{
    if (std::optional<Mark> mark = phraseAt(words, index))
        return mark;
    return emojiAt(words, index);
}

// True when "no space" at index is a command to join the words on either side, as in "data no
// space base". It needs a previous word and a following one, since there is nothing to join
// otherwise. A previous word ending in "'s" also blocks it, which covers phrases like "there's no
// space".
bool noSpaceAt(const QList<SpokenWord>& words, int index, const std::optional<QString>& previous)
{
    if (!previous || noSpaceBefore().contains(*previous) || previous->endsWith(u"'s"))
        return false;
    if (index < 0 || index + 2 >= words.size())
        return false;
    const SpokenWord& no = words[index];
    const SpokenWord& space = words[index + 1];
    const SpokenWord& joined = words[index + 2];
    // The joined word is tested by its core and may carry punctuation, so "base." can still be
    // joined. Punctuation on "no" or "space" rules the command out.
    return no.norm == u"no" && no.punct.isEmpty() && space.norm == u"space" && space.punct.isEmpty()
        && onlyLettersAndNumbers(joined.core) && !noSpaceAfter().contains(joined.norm);
}

// True when "all caps" or "all capitals" at index is a command for the single word after it, as in
// "please all caps stop". Without a previous word the answer is false, so the command isn't
// recognised at the very start.
bool allCapsAt(const QList<SpokenWord>& words, int index, const std::optional<QString>& previous)
{
    if (!previous || capsBefore().contains(*previous))
        return false;
    if (index < 0 || index + 2 >= words.size())
        return false;
    const SpokenWord& all = words[index];
    const SpokenWord& caps = words[index + 1];
    if (all.norm != u"all" || !all.punct.isEmpty() || (caps.norm != u"caps" && caps.norm != u"capitals")
        || !caps.punct.isEmpty())
        return false;
    const SpokenWord& target = words[index + 2];
    int letters = 0;
    bool lower = false;
    // Only letters and the two apostrophe forms are allowed, so a core with a digit or hyphen is
    // refused. "don't" counts four letters.
    for (uint c : target.core.toUcs4()) {
        if (QChar::isLetter(char32_t(c))) {
            ++letters;
            lower = lower || QChar::isLower(char32_t(c));
        } else if (c != u'\'' && c != 0x2019) {
            return false;
        }
    }
    // The target must be the last word or carry punctuation: "all caps stop now" is refused
    // because the phrase runs on.
    const bool ends = index + 2 == words.size() - 1 || !target.punct.isEmpty();
    // A single letter is refused, and so is a word without a lower-case letter, such as "NASA",
    // which capitals wouldn't change.
    return letters >= 2 && lower && ends && !capsAfter().contains(target.norm);
}

} // namespace pemzo::VoiceCommands
