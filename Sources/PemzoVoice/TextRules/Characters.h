#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Characters of dictated text as a reader counts them (grapheme clusters), and
// the character classes the text rules share.
namespace pemzo::Characters {

// A line break: "\n", "\r", vertical tab, form feed, U+0085, U+2028, U+2029.
bool isNewline(QChar c);

// The clause marks that a cut of the text takes with it: "," ";" ":" "—" "–".
bool isClauseMark(QChar c);

// Length in UTF-16 units of the first character of the text (0 when empty).
qsizetype firstLength(QStringView text);

// How many characters the text holds.
qsizetype count(QStringView text);

// How many words: runs of characters other than white space.
int words(QStringView text);

// The text's characters, in order.
QList<QStringView> split(QStringView text);

// Where the last n characters of the text begin; 0 when it holds n or fewer.
qsizetype startOfLast(QStringView text, qsizetype n);

// The case of one character, by its base (first code point).
bool isUpper(QStringView character);
bool isLower(QStringView character);
// Whether one character is a letter, by its base.
bool isLetter(QStringView character);

// The text with its first character upper- or lower-cased; upper-casing may
// make it longer ("ß" becomes "SS").
QString upperFirst(const QString& text);
QString lowerFirst(const QString& text);

} // namespace pemzo::Characters
