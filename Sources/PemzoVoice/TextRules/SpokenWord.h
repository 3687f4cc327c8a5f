#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace pemzo {

// One word of a decoded piece. `raw` is the word as recognised (and, after the
// rule steps, as it will be typed); `punct` its trailing marks; `core` the rest;
// `norm` the lower-cased letters, numbers and apostrophes of the core, which is
// what the rules compare.
struct SpokenWord {
    QString raw;
    int index = -1; // position in its piece; -1 for a word made from typed text
    QString punct;
    QString core;
    QString norm;

    static constexpr QStringView punctuation = u".,!?;:\u2026";
    static constexpr QStringView sentenceEnd = u".!?\u2026";

    SpokenWord() = default;
    explicit SpokenWord(QString raw, int index = -1);

    bool endsSentence() const;
    bool operator==(const SpokenWord&) const = default;

    static bool isPunctuation(QChar c) { return punctuation.contains(c); }
    static bool isSentenceEnd(QChar c) { return sentenceEnd.contains(c); }
    static bool hasSentenceEnd(QStringView text);
    // The sentence-end characters of the text, in order.
    static QString sentenceEnds(QStringView text);

    // Lower case, U+2019 as an apostrophe, only letters, numbers and apostrophes.
    static QString normalise(QStringView core);

    // The words of a piece: trimmed, split at white space, numbered from 0.
    static QList<SpokenWord> split(QStringView piece);
};

// A run [start, end) of typed characters, with the word made of them.
struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    SpokenWord word;
};

} // namespace pemzo
