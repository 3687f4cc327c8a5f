#pragma once

#include "PemzoVoice/TextRules/SpokenWord.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The phrase tables and matchers of the dictated-text rules. Every table is
// immutable, built once on first use from any thread, and shared by all
// builders.
namespace pemzo::VoiceCommands {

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
};

// Commands that may end a clause without a mark before them, and the words
// before which they are words after all ("we scratch that").
const QSet<QString>& trailingCommands();
const QSet<QString>& subjects();
// The most words a trailing command has.
int trailingCommandWords();

// A "never mind" starting at the index: the words through "mind".
std::optional<int> neverMindAt(const QList<SpokenWord>& words, int index, bool atClauseStart);

// A correction cue starting at the index.
std::optional<Cue> cueAt(const QList<SpokenWord>& words, int index, bool atClauseStart);

} // namespace pemzo::VoiceCommands
