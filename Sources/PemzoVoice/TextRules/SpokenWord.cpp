/*
 * Cuts text into words and derives the forms that the rules compare. split() hands each run
 * between white space to the constructor, which takes off the trailing marks and normalises the
 * rest. The other fields are worked out from raw just once, so build a new word rather than change
 * raw in place.
 */
#include "PemzoVoice/TextRules/SpokenWord.h"

#include <algorithm>

namespace pemzo {

SpokenWord::SpokenWord(QString text, int position)
    : raw(std::move(text))
    , index(position)
{
    qsizetype coreLength = raw.size();
    // Stops at the first other character from the end: a word ending in a full stop and then a
    // quote keeps both in its core. Marks alone leave core and norm empty.
    while (coreLength > 0 && isPunctuation(raw[coreLength - 1]))
        --coreLength;
    core = raw.left(coreLength);
    punct = raw.mid(coreLength);
    norm = normalise(core);
}

bool SpokenWord::endsSentence() const
{
    return hasSentenceEnd(punct);
}

bool SpokenWord::hasSentenceEnd(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isSentenceEnd(c); });
}

QString SpokenWord::sentenceEnds(QStringView text)
{
    QString ends;
    for (QChar c : text) {
        if (isSentenceEnd(c))
            ends.append(c);
    }
    return ends;
}

QString SpokenWord::normalise(QStringView core)
{
    const bool ascii = std::all_of(core.begin(), core.end(), [](QChar c) { return c.unicode() < 0x80; });
    // A shortcut that must keep the same characters as the general path below.
    if (ascii) {
        QString norm;
        norm.reserve(core.size());
        for (QChar c : core) {
            const char16_t u = c.unicode();
            if (u >= 'A' && u <= 'Z')
                norm.append(QChar(u + ('a' - 'A')));
            else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '\'')
                norm.append(c);
        }
        return norm;
    }
    QString norm;
    // Whole code points are tested, so a letter stored as a surrogate pair is kept.
    for (char32_t c : core.toString().toLower().toUcs4()) {
        if (c == U'\u2019')
            c = U'\'';
        if (c == U'\'' || QChar::isLetterOrNumber(c))
            norm.append(QString::fromUcs4(&c, 1));
    }
    return norm;
}

QList<SpokenWord> SpokenWord::split(QStringView piece)
{
    QList<SpokenWord> words;
    const qsizetype size = piece.size();
    qsizetype p = 0;
    while (p < size) {
        while (p < size && piece[p].isSpace())
            ++p;
        const qsizetype start = p;
        while (p < size && !piece[p].isSpace())
            ++p;
        // White space at the end of the piece leaves an empty run, which is no word.
        if (p > start)
            words.append(SpokenWord(piece.mid(start, p - start).toString(), int(words.size())));
    }
    return words;
}

} // namespace pemzo
