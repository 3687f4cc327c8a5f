#pragma once

#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace pemzo::test {

// A small list of ordinary lower-case words, so that what a builder types in a
// test doesn't depend on the machine's dictionary. Words outside it ("John",
// "Zorblax") count as names.
inline const QSet<QString>& dictationWords()
{
    static const QSet<QString> words{
        "a",     "and",   "apple", "apples", "at",    "blue",  "buy",   "call",  "car",   "door", "done",  "fine",
        "general", "green", "hello", "is",   "it",    "leave", "me",    "meet",  "near", "next",  "noon",
        "on",    "one",   "pick",  "red",    "send",  "some",  "the",   "then",  "there", "to",   "today",
        "tomorrow", "truck", "we",  "well",  "works", "world", "yesterday", "\U00010428\U00010428"};
    return words;
}

inline Dictation::IsLowercase dictationLowercase()
{
    return [](const QString& word) { return WordLists::isLowercase(word, dictationWords()); };
}

inline Dictation makeDictation(const QString& before = {}, bool autoCaps = true)
{
    return Dictation(before, dictationLowercase(), autoCaps, true);
}

// What a builder types for the pieces, added in order after `before`.
inline QString typed(const QString& before, const QStringList& pieces, bool autoCaps = true)
{
    Dictation dictation = makeDictation(before, autoCaps);
    for (const QString& piece : pieces)
        dictation.add(piece);
    return dictation.text();
}

} // namespace pemzo::test
