/*
 * Measures, splits and classifies text by grapheme cluster, with positions in UTF-16 units.
 * Counting, splitting and measuring the first character begin with a cheap scan that shows each
 * unit to be a character of its own, and use Qt's boundary finder only when that fails. The views
 * split() returns point into the caller's text, which must outlive them.
 */
#include "PemzoVoice/TextRules/Characters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pemzo::Characters {

namespace {

// Below U+0300 nothing combines with what precedes it, apart from "\r\n";
// such text has one character per unit and needs no boundary finder.
bool oneUnitEach(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300 && c != u'\r'; });
}

char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    // An unpaired surrogate falls through and is returned as its own value, which is neither a
    // letter nor of any case.
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

} // namespace

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isClauseMark(QChar c)
{
    return QStringView(u",;:\u2014\u2013").contains(c);
}

int words(QStringView text)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A word is counted at its first unit, so extra white space adds nothing: " a  b " gives
        // 2.
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

qsizetype firstLength(QStringView text)
{
    if (text.isEmpty())
        return 0;
    // One unit is the whole character only if the next one can't combine with it: "ab" gives 1,
    // while "e" followed by U+0301 goes to the finder and gives 2.
    if (oneUnitEach(text.first(1)) && (text.size() == 1 || text[1].unicode() < 0x300))
        return 1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? next : text.size();
}

qsizetype count(QStringView text)
{
    if (oneUnitEach(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    // The finder starts at 0, so each later boundary closes one character; it returns -1 past the
    // end, which stops the loop.
    while (finder.toNextBoundary() > 0)
        ++characters;
    return characters;
}

QList<QStringView> split(QStringView text)
{
    QList<QStringView> characters;
    characters.reserve(text.size());
    if (oneUnitEach(text)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            characters.append(text.mid(i, 1));
        return characters;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype previous = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        characters.append(text.mid(previous, next - previous));
        previous = next;
    }
    return characters;
}

qsizetype startOfLast(QStringView text, qsizetype n)
{
    if (n <= 0)
        return text.size();
    // Look only at a slice of the end, widened until it holds n characters
    // that begin inside it: a slice start may cut a character in two.
    qsizetype sliceStart = std::max<qsizetype>(0, text.size() - 4 * n - 8);
    for (;;) {
        const QStringView slice = text.mid(sliceStart);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, slice);
        finder.toEnd();
        qsizetype seen = 0;
        qsizetype position = slice.size();
        while (seen < n) {
            const qsizetype previous = finder.toPreviousBoundary();
            if (previous < 0)
                break;
            position = previous;
            ++seen;
        }
        // A boundary at the very start of a partial slice may lie inside a character, so it is
        // accepted only when the slice is the whole text.
        if (seen == n && (position > 0 || sliceStart == 0))
            return sliceStart + position;
        // The whole text has been walked and holds fewer than n characters.
        if (sliceStart == 0)
            return 0;
        // Doubles the slice. With 5000 units and n = 300 it starts at 3792, then 2584, then 168,
        // then 0, where one of the returns above is certain.
        sliceStart = std::max<qsizetype>(0, text.size() - 2 * (text.size() - sliceStart));
    }
}

bool isUpper(QStringView character)
{
    return !character.isEmpty() && QChar::isUpper(firstCodePoint(character));
}

bool isLower(QStringView character)
{
    return !character.isEmpty() && QChar::isLower(firstCodePoint(character));
}

bool isLetter(QStringView character)
{
    return !character.isEmpty() && QChar::isLetter(firstCodePoint(character));
}

QString upperFirst(const QString& text)
{
    const qsizetype length = firstLength(text);
    // The rest is taken from the original at the old offset, so a first character that grows in
    // casing loses nothing after it.
    return text.left(length).toUpper().append(QStringView(text).mid(length));
}

QString lowerFirst(const QString& text)
{
    const qsizetype length = firstLength(text);
    return text.left(length).toLower().append(QStringView(text).mid(length));
}

} // namespace pemzo::Characters
