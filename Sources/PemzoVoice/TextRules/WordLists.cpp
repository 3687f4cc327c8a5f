/*
 * Loads a word list and answers whether a word appears in it in lower case. load keeps the lines
 * that begin in lower case and hands them to WordSet::build, which sorts them into one block of
 * bytes that contains searches by halving. lowercase() holds the shared set for the process, and
 * isLowercase reduces a word to a plain key before looking it up there or in a given set.
 */
#include "PemzoVoice/TextRules/WordLists.h"

#include "PemzoSyncCore/ProblemLog.h"

#include <QFile>
#include <QStringView>

#include <algorithm>
#include <atomic>

namespace pemzo::WordLists {

namespace {

QString& pathSetting()
{
    static QString path = QString::fromLatin1(systemPath);
    return path;
}

std::atomic<int> loads{0};

// A single scalar with the Lowercase property, or a character that
// lower-casing leaves alone and upper-casing changes.
bool beginsLowercase(QStringView line)
{
    // value(0) gives a null character for an empty line, which then fails both tests. Digits and
    // letters without case fail too, since neither conversion changes them.
    const char32_t first = QStringView(line).toUcs4().value(0);
    if (QChar::isLower(first))
        return true;
    const QString character = QString::fromUcs4(&first, 1);
    return character.toLower() == character && character.toUpper() != character;
}

} // namespace

WordSet::WordSet(const QSet<QString>& words)
{
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(words.size()));
    for (const QString& word : words)
        encoded.push_back(word.toUtf8());
    build(std::move(encoded));
}

// Fills a newly made set; it appends without clearing, so it must run only once on each set.
// Sorting is by bytes, the same order contains compares in, and the search depends on that.
// Offsets are 32-bit, which limits the block to less than 4 GiB.
void WordSet::build(std::vector<QByteArray> words)
{
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    qsizetype bytes = 0;
    for (const QByteArray& word : words)
        bytes += word.size() + 1;
    m_words.reserve(bytes);
    m_starts.reserve(words.size());
    for (const QByteArray& word : words) {
        m_starts.push_back(quint32(m_words.size()));
        m_words.append(word);
        m_words.append('\n');
    }
}

// A word ends one byte before the next start, or before the end of the block for the last one.
// With "ab" and "cde" the block is "ab\ncde\n" and the starts are 0 and 3, so word 1 spans 3 to 7
// and has three bytes without its newline. The index must be below size().
QByteArrayView WordSet::word(size_t index) const
{
    const qsizetype start = m_starts[index];
    const qsizetype end = index + 1 < m_starts.size() ? qsizetype(m_starts[index + 1]) : m_words.size();
    return QByteArrayView(m_words).sliced(start, end - start - 1);
}

bool WordSet::contains(const QString& word) const
{
    const QByteArray wanted = word.toUtf8();
    size_t low = 0;
    size_t high = m_starts.size();
    // The word, if present, lies in the range from low up to but not including high; an empty set
    // skips the loop.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = QByteArrayView(this->word(middle)).compare(wanted);
        if (order == 0)
            return true;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

QSet<QString> WordSet::toSet() const
{
    QSet<QString> set;
    for (size_t i = 0; i < m_starts.size(); ++i)
        set.insert(QString::fromUtf8(word(i)));
    return set;
}

WordSet load(const QString& path)
{
    // Counted before the file is opened, so a failed read counts as well.
    ++loads;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    std::vector<QByteArray> words;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (beginsLowercase(line))
            words.push_back(line.toUtf8());
    }
    WordSet set;
    set.build(std::move(words));
    return set;
}

const WordSet& lowercase()
{
    // A function-local static is initialised once, by whichever thread comes
    // first; the others wait for it.
    static const WordSet set = [] {
        WordSet loaded = load(pathSetting());
        if (loaded.isEmpty()) {
            ProblemLog::shared().add(QStringLiteral("dictation"),
                                     QStringLiteral("The system word list (%1) couldn't be read, so dictated "
                                                    "words keep the capitals the recogniser gave them.")
                                         .arg(pathSetting()));
        }
        return loaded;
    }();
    return set;
}

bool isLowercase(const QString& word, const WordSet& set)
{
    QString key;
    // "Don't!" becomes "don't" and "well-known" becomes "wellknown". A word such as "42" leaves an
    // empty key and counts as lower-case, having no letters to judge.
    for (char32_t c : word.toLower().toUcs4()) {
        if (QChar::isLetter(c) || c == U'\'')
            key.append(QString::fromUcs4(&c, 1));
    }
    if (key.isEmpty())
        return true;
    if (set.contains(key))
        return true;
    if (!key.contains(u'\''))
        return false;
    // The second try lets "don't" match a list that only has "dont".
    return set.contains(QString(key).remove(u'\''));
}

bool isLowercase(const QString& word)
{
    return isLowercase(word, lowercase());
}

void setPathForTesting(const QString& path)
{
    pathSetting() = path;
}

int loadCountForTesting()
{
    return loads.load();
}

} // namespace pemzo::WordLists
