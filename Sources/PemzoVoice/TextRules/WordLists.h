#pragma once

#include <QSet>
#include <QString>

namespace pemzo {

// Whether a recognised word is normally written in lower case, answered from
// the system's word list ("/usr/share/dict/words"): a word counts as
// lower-case when the list holds it spelled with a lower-case first letter.
// The list is read once per process, on the first use from any thread; the
// set never changes after that, so reads take no lock.
namespace WordLists {

inline constexpr const char* systemPath = "/usr/share/dict/words";

// The lines of the list that begin with a lower-case character, exactly as
// written. Empty when the list can't be read (logged once in the problem log).
const QSet<QString>& lowercase();

// True for a word whose key (lower-cased, letters and apostrophes only) is in
// the set, with or without its apostrophes, and for an empty key.
bool isLowercase(const QString& word);

// The same test over a given set.
bool isLowercase(const QString& word, const QSet<QString>& set);

// Reads a list file; an unreadable file gives an empty set.
QSet<QString> load(const QString& path);

// Tests: the file the first use reads (before that use), and how many times
// the list was read in this process.
void setPathForTesting(const QString& path);
int loadCountForTesting();

} // namespace WordLists

} // namespace pemzo
