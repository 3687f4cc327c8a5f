#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace pemzo {

// Replaces long dashes by the punctuation a careful writer would use: a
// comma, a colon, a full stop, a hyphen between numbers. Lines are worked on
// as lists of characters (grapheme clusters); indexes count those.
struct EmDashes {
    // One dash of a line: the dash itself, where the blanks before it begin,
    // and just after the blanks and further long dashes that follow it.
    struct Dash {
        qsizetype at = 0;
        qsizetype start = 0;
        qsizetype end = 0;

        bool operator==(const Dash& other) const = default;
    };

    static const QSet<QString>& terminal();
    static const QSet<QString>& sentenceClosers();
    static const QSet<QString>& closers();
    static const QSet<QString>& javaSpace();
    // A lone dash before one of these becomes a comma.
    static const QSet<QString>& commaBefore();
    // Words that open a new clause after a lone dash.
    static const QSet<QString>& newClause();

    static QString fix(const QString& text);
    static QString fixLine(const QString& line);
    static QString fixCharacters(const QStringList& line);

    static QList<Dash> dashes(const QStringList& line);
    // Where the sentences after the first begin.
    static QList<qsizetype> sentenceEnds(const QStringList& characters);
    // Runs of letters, numbers and apostrophes.
    static QStringList words(const QStringList& characters);
    static QString replacement(QStringList& output, const QStringList& after, const QStringList& rest, bool paired);
    static QString single(const QStringList& sentence, const QStringList& after);
};

} // namespace pemzo
