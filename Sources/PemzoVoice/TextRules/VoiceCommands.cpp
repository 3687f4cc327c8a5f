/*
 * Recognises spoken editing commands in a list of word norms and yields the command with its word
 * count, or nothing. command() is the main path: it drops leading fillers, tries the fixed
 * phrases, then "go back" through backWords(), then a verb followed by what it acts on, where
 * lastWords() reads a number of words. refinement() reuses lastWords() for a clause that has no
 * verb, and sayPrefix() measures the words before a replacement. Words are compared exactly and
 * with their case, so norms must arrive in the lower-case form the tables use.
 */
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <QRegularExpression>

#include <algorithm>

namespace pemzo::VoiceCommands {

namespace {

using Kind = Command::Kind;

struct FixedPhrase {
    QStringList phrases;
    Kind kind;
    bool onlyWhole;
};

// Tried in this order; a phrase meant only as a whole piece is no command
// anywhere else.
const QList<FixedPhrase>& fixedPhrases()
{
    static const QList<FixedPhrase> table{
        {{"new line", "next line", "newline"}, Kind::newLine, false},
        {{"new paragraph", "next paragraph"}, Kind::newParagraph, false},
        {{"undo that", "undo the last change"}, Kind::undo, false},
        {{"undo"}, Kind::undo, true},
        {{"never mind", "nevermind"}, Kind::scratchThat, true},
        {{"scratched at", "scratched that", "scratch dad", "scratch dat", "erased that"}, Kind::scratchThat, false},
        {{"he raised that"}, Kind::scratchThat, true},
    };
    return table;
}

// "scratch that" isn't among the fixed phrases: command() recognises it as a scratch verb followed
// by one of these.
const QSet<QString>& scratchRests()
{
    static const QSet<QString> set{"that",          "that last bit", "that last part", "the last bit",
                                   "the last part", "that bit",      "that part"};
    return set;
}

const QSet<QString>& sentenceRests()
{
    static const QSet<QString> set{"that sentence", "the last sentence", "last sentence", "the previous sentence"};
    return set;
}

const QSet<QString>& refiningWords()
{
    static const QSet<QString> set{"like", "i",  "mean", "so", "just", "only", "ie",
                                   "no",   "actually", "um", "uh", "oh", "well"};
    return set;
}

const QSet<QString>& sayLeads()
{
    static const QSet<QString> set{"and", "then", "so", "instead"};
    return set;
}

// A count said as a word ("three") or in digits ("3", "+3").
std::optional<int> countOf(const QString& word)
{
    const auto named = numbers().constFind(word);
    if (named != numbers().constEnd())
        return *named;
    // Nine digits at most keep the value inside an int. A sign is allowed, so "-2" does parse, and
    // it is the range check in within() that turns it away.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!digits.match(word).hasMatch())
        return std::nullopt;
    return word.toInt();
}

// A count outside the range is dropped, not clamped: "delete the last 25 words" is no command at
// all, rather than one for 20 words.
std::optional<int> within(std::optional<int> count, int lowest, int highest)
{
    if (count && *count >= lowest && *count <= highest)
        return count;
    return std::nullopt;
}

std::optional<Command> deleting(std::optional<int> count)
{
    if (!count)
        return std::nullopt;
    return Command{Kind::deleteWords, *count};
}

} // namespace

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

const QSet<QString>& fillers()
{
    static const QSet<QString> set{"oh",   "um",    "uh",       "er",   "erm", "hmm",  "ok",   "okay", "so",
                                   "actually", "well", "no",   "wait", "sorry", "and", "like", "just", "then"};
    return set;
}

const QSet<QString>& scratchVerbs()
{
    static const QSet<QString> set{"scratch", "delete", "strike", "erase", "erased"};
    return set;
}

const QSet<QString>& wordVerbs()
{
    static const QSet<QString> set = scratchVerbs() + QSet<QString>{"remove"};
    return set;
}

const QHash<QString, int>& numbers()
{
    static const QHash<QString, int> map{{"one", 1},  {"a", 1},    {"two", 2},   {"couple", 2},
                                         {"three", 3}, {"four", 4}, {"five", 5},  {"six", 6},
                                         {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}};
    return map;
}

const QList<QStringList>& sayPhrases()
{
    // The phrases are kept split into words so that sayPrefix() can compare them with a slice of
    // the norms.
    static const QList<QStringList> phrases = [] {
        QList<QStringList> split;
        for (const char* phrase : {"let's just say", "let's say", "let's go with", "just say", "say", "make it",
                                   "write", "put"})
            split.append(QString::fromUtf8(phrase).split(u' '));
        return split;
    }();
    return phrases;
}

std::optional<Command> command(QStringList norms, bool whole)
{
    qsizetype start = 0;
    // Only leading fillers go; one further in stays and can keep a phrase from matching. A clause
    // made of nothing but fillers is no command.
    while (start < norms.size() && fillers().contains(norms[start]))
        ++start;
    norms.remove(0, start);
    if (norms.isEmpty())
        return std::nullopt;

    const QString phrase = norms.join(u' ');
    for (const FixedPhrase& fixed : fixedPhrases()) {
        if (fixed.phrases.contains(phrase)) {
            // This ends the search at once, so "undo" within a longer piece isn't tried against
            // the rules below.
            if (fixed.onlyWhole && !whole)
                return std::nullopt;
            return Command{fixed.kind, 0};
        }
    }

    // "go back two words" hands "two words" to backWords(). Its answer is final: when it finds no
    // count, the clause is no command.
    if (norms.size() >= 3 && norms[0] == u"go" && norms[1] == u"back")
        return deleting(backWords(norms.mid(2)));
    // The recogniser hears "erase" as "he raised".
    if (norms.size() >= 4 && norms[0] == u"he" && norms[1] == u"raised" && norms[2] != u"that")
        norms = QStringList{"erase"} + norms.mid(2);

    // By now "he raised the last two words" has become "erase the last two words". "he raised that
    // bit" was left as it is and stops here, because "he" is no verb in the table.
    if (!wordVerbs().contains(norms[0]))
        return std::nullopt;
    const QStringList after = norms.mid(1);
    const QString rest = after.join(u' ');
    if (scratchRests().contains(rest)) {
        // "remove" can take words or a sentence but doesn't scratch, so "remove that" stays text
        // while "delete that" is a command.
        if (!scratchVerbs().contains(norms[0]))
            return std::nullopt;
        return Command{Kind::scratchThat, 0};
    }
    if (sentenceRests().contains(rest))
        return Command{Kind::eraseSentence, 0};
    return deleting(lastWords(after));
}

std::optional<int> backWords(const QStringList& norms)
{
    if (norms.size() != 2)
        return std::nullopt;
    const QString& first = norms[0];
    if (norms[1] == u"word") {
        if (first == u"a" || first == u"one")
            return 1;
        return std::nullopt;
    }
    if (norms[1] != u"words")
        return std::nullopt;
    // "go back to words" is how "two words" is often heard.
    if (first == u"to" || first == u"too")
        return 2;
    // The lower bound is 2 because the singular was settled above; "go back one words" is refused.
    return within(countOf(first), 2, 20);
}

// Takes "the last three words" apart from both ends: the article and "last" go from the front,
// "words" from the back, and what is left must be the count. "the last word" gives 1, while "the
// last words" names no count and gives nothing.
std::optional<int> lastWords(QStringList norms)
{
    if (!norms.isEmpty() && norms[0] == u"the")
        norms.removeFirst();
    if (norms.isEmpty() || (norms[0] != u"last" && norms[0] != u"previous"))
        return std::nullopt;
    QStringList rest = norms.mid(1);
    if (rest == QStringList{"word"})
        return 1;
    if (rest.size() < 2 || rest.last() != u"words")
        return std::nullopt;
    rest.removeLast();
    rest.removeAll(QStringLiteral("of"));
    // Dropping "of" lets "last couple of words" come down to "couple", which is 2. Anything beyond
    // a single count word, as in "last two long words", is refused.
    if (rest.size() != 1)
        return std::nullopt;
    return within(countOf(rest[0]), 1, 20);
}

std::optional<Command> refinement(const QStringList& norms)
{
    qsizetype start = 0;
    // "i mean the last two words" loses "i" and "mean" here, and lastWords() then reads 2 from the
    // rest.
    while (start < norms.size() && refiningWords().contains(norms[start]))
        ++start;
    const QStringList rest = norms.mid(start);
    if (std::optional<Command> words = deleting(lastWords(rest)))
        return words;
    const QString phrase = rest.join(u' ');
    if (phrase == u"the last sentence" || phrase == u"last sentence")
        return Command{Kind::eraseSentence, 0};
    return std::nullopt;
}

int sayPrefix(const QStringList& norms)
{
    qsizetype lead = 0;
    while (lead < norms.size() && sayLeads().contains(norms[lead]))
        ++lead;
    for (const QStringList& phrase : sayPhrases()) {
        const qsizetype end = lead + phrase.size();
        // The phrase must leave at least one word for the replacement. For "and then say friday"
        // lead is 2 and end is 3, below the 4 words there are, so the result is 3; "and then say"
        // gives 0.
        if (end < norms.size() && norms.mid(lead, phrase.size()) == phrase)
            return int(end);
    }
    return 0;
}

} // namespace pemzo::VoiceCommands
