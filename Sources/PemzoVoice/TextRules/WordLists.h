#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <vector>

namespace pemzo {

// Whether a recognised word is normally written in lower case, answered from
// the system's word list ("/usr/share/dict/words"): a word counts as
// lower-case when the list holds it spelled with a lower-case first letter.
// The list is read once per process, on the first use from any thread; the
// set never changes after that, so reads take no lock.
namespace WordLists {

inline constexpr const char* systemPath = "/usr/share/dict/words";

// Words kept sorted in one block of UTF-8 with their offsets beside it: the
// system's list of about 100,000 costs about a megabyte this way, several
// times less than as a set of strings.
class WordSet {
public:
    WordSet() = default;
    WordSet(const QSet<QString>& words);

    [[nodiscard]] bool contains(const QString& word) const;
    [[nodiscard]] qsizetype size() const { return qsizetype(m_starts.size()); }
    [[nodiscard]] bool isEmpty() const { return m_starts.empty(); }
    [[nodiscard]] QSet<QString> toSet() const;

private:
    friend WordSet load(const QString& path);
    // Each word is followed by a newline.
    QByteArray m_words;
    std::vector<quint32> m_starts;

    void build(std::vector<QByteArray> words);
    QByteArrayView word(size_t index) const;
};

// The lines of the list that begin with a lower-case character, exactly as
// written. Empty when the list can't be read (logged once in the problem log).
const WordSet& lowercase();

// True for a word whose key (lower-cased, letters and apostrophes only) is in
// the set, with or without its apostrophes, and for an empty key.
bool isLowercase(const QString& word);

// The same test over a given set.
bool isLowercase(const QString& word, const WordSet& set);

// Reads a list file; an unreadable file gives an empty set.
WordSet load(const QString& path);

// Tests: the file the first use reads (before that use), and how many times
// the list was read in this process.
void setPathForTesting(const QString& path);
int loadCountForTesting();

} // namespace WordLists

} // namespace pemzo
