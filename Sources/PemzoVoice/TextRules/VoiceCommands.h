#pragma once

#include "PemzoVoice/TextRules/SpokenWord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

// The phrase tables and matchers of the dictated-text rules. Every table is
// immutable, built once on first use from any thread, and shared by all
// builders.
namespace pemzo::VoiceCommands {

// The kinds of spoken mark: a sentence end, a clause mark, a trailing
// ellipsis, an opening or closing quote or bracket, a dash, a joining hyphen,
// and an emoji.
enum class MarkKind { end, clause, trail, open, close, dash, join, symbol };

// What a mark phrase types. `words` is how many spoken words it replaces;
// `misheard` marks a word the recogniser writes for a mark that is also an
// ordinary word; a `paired` mark opens only before a matching close.
struct Mark {
    QString text;
    MarkKind kind = MarkKind::end;
    int words = 1;
    bool misheard = false;
    bool paired = false;

    bool operator==(const Mark&) const = default;
};

struct MarkPhrase {
    QStringList words;
    Mark mark;
};

// The mark phrases, longest first, then in the order they are declared.
const QList<MarkPhrase>& markPhrases();

// Words around a mark word that show it is meant literally, or where a
// misheard comma is a comma after all.
const QSet<QString>& periodBefore();
const QSet<QString>& dashBefore();
const QSet<QString>& dashAfter();
const QSet<QString>& literalBefore();
const QSet<QString>& literalAfter();
const QSet<QString>& demonstratives();
const QSet<QString>& greetings();
// Words around "no space" that keep it as words ("I have no space left").
const QSet<QString>& noSpaceBefore();
const QSet<QString>& noSpaceAfter();
// Words around "all caps" that keep it as words ("write it in all caps").
const QSet<QString>& capsBefore();
const QSet<QString>& capsAfter();

// Spoken emoji names and the names that "face" may follow.
const QHash<QString, QString>& emojis();
const QSet<QString>& faces();

// The mark phrase starting at the index; none of its words but the last may
// carry punctuation. `markAt` falls back to an emoji name.
std::optional<Mark> phraseAt(const QList<SpokenWord>& words, int index);
std::optional<Mark> markAt(const QList<SpokenWord>& words, int index);
std::optional<Mark> emojiAt(const QList<SpokenWord>& words, int index);

// "no space" at the index joins the word before it to the word after it.
bool noSpaceAt(const QList<SpokenWord>& words, int index, const std::optional<QString>& previous);

// "all caps" at the index types the word after it in capitals.
bool allCapsAt(const QList<SpokenWord>& words, int index, const std::optional<QString>& previous);

// The list sorted by descending key; equal keys keep their order.
template <typename T, typename Key>
QList<T> stable(QList<T> list, Key key)
{
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
    return list;
}

// An editing command; `count` is the number of words for deleteWords.
struct Command {
    enum class Kind { deleteWords, scratchThat, eraseSentence, undo, newLine, newParagraph };
    Kind kind = Kind::scratchThat;
    int count = 0;

    bool operator==(const Command&) const = default;
};

// What a correction cue means: how many words it has, whether it is strong,
// whether it needs words after it (isInline), whether its replacement must end
// a sentence, and whether an unaligned replacement scratches instead.
struct Cue {
    int words = 0;
    bool strong = false;
    bool isInline = false;
    bool endsSentence = false;
    bool scratch = false;

    bool operator==(const Cue&) const = default;
};

// One row of the cue table; a `midClause` phrase may also start inside a clause.
struct CuePhrase {
    QStringList words;
    Cue cue;
    bool midClause = false;
};

// Words skipped before a command, and before a "never mind" that opens a clause.
const QSet<QString>& fillers();
// The verbs that scratch, and those that may also delete words ("remove").
const QSet<QString>& scratchVerbs();
const QSet<QString>& wordVerbs();
// Word counts as said: "a" 1, "couple" 2, "three" 3 ...
const QHash<QString, int>& numbers();
// "let's say", "make it" ...: the words before a replacement, in the order tried.
const QList<QStringList>& sayPhrases();

// The command a clause's words (their norms) say; `whole` when the clause is
// the whole piece and there is something to edit.
std::optional<Command> command(QStringList norms, bool whole);
// The count of "go back two words", of the words after "go back".
std::optional<int> backWords(const QStringList& norms);
// The count of "the last three words", of the words after the verb.
std::optional<int> lastWords(QStringList norms);
// A clause after a command that makes it more precise ("i mean the last two words").
std::optional<Command> refinement(const QStringList& norms);
// How many leading words of "and then say Friday" come before the replacement.
int sayPrefix(const QStringList& norms);

// Commands that may end a clause without a mark before them, and the words
// before which they are words after all ("we scratch that").
const QSet<QString>& trailingCommands();
const QSet<QString>& subjects();
// The most words a trailing command has.
int trailingCommandWords();

// Around "never mind": openings after which it is words, the words that may
// follow it in mid-clause, and those before which it is never a command.
const QSet<QString>& subordinators();
const QSet<QString>& reassurances();
const QSet<QString>& openers();
const QSet<QString>& stopBeforeNeverMind();

// The correction cues, longest first, then in the order they are declared.
const QList<CuePhrase>& cues();

// A "never mind" starting at the index: the words through "mind".
std::optional<int> neverMindAt(const QList<SpokenWord>& words, int index, bool atClauseStart);

// A correction cue starting at the index.
std::optional<Cue> cueAt(const QList<SpokenWord>& words, int index, bool atClauseStart);

} // namespace pemzo::VoiceCommands
