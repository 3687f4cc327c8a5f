/*
 * Keeps the word sets and patterns that the dictation rules test words against, with the helpers
 * that apply them. The sets are in lower case without marks, so look them up with a word's norm,
 * not its raw text. Each set or pattern is built on the first call to its function and shared by
 * reference from then on. The patterns have no anchors of their own: full() makes them cover a
 * whole text, and isNumber() relies on it.
 */
#include "PemzoVoice/TextRules/Dictation.h"

namespace pemzo {

namespace {

// Compiled once, inside the one-time initialisation, so that builders on
// several threads only ever read it. \d and the classes follow Unicode.
QRegularExpression compiled(const char* pattern)
{
    QRegularExpression expression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

} // namespace

// The plain apostrophes also match a typed U+2019, because the norm turns that into a plain one.
const QSet<QString>& Dictation::stop()
{
    static const QSet<QString> set{"the",  "a",    "an",   "to",  "at",   "on",    "in",    "of",   "for",  "by",
                                   "with", "from", "and",  "or",  "but",  "i",     "i'm",   "i'll", "i'd",  "it",
                                   "it's", "is",   "are",  "was", "we",   "you",   "he",    "she",  "they", "my",
                                   "your", "our",  "his",  "her", "their", "this", "that",  "so",   "be",   "do",
                                   "just", "me",   "us",   "them", "there", "then", "let's"};
    return set;
}

const QSet<QString>& Dictation::days()
{
    static const QSet<QString> set{"monday", "tuesday",  "wednesday", "thursday", "friday",   "saturday",
                                   "sunday", "today",    "tomorrow",  "tonight",  "yesterday"};
    return set;
}

const QSet<QString>& Dictation::months()
{
    static const QSet<QString> set{"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
    return set;
}

const QSet<QString>& Dictation::colours()
{
    static const QSet<QString> set{"red",   "orange", "yellow", "green", "blue",  "purple", "pink",
                                   "black", "white",  "grey",   "gray",  "brown", "silver", "gold"};
    return set;
}

const QSet<QString>& Dictation::numberWords()
{
    // With "noon" and "midnight" here, isNumber() accepts those times too.
    static const QSet<QString> set{"zero",     "one",     "two",      "three",     "four",     "five",    "six",
                                   "seven",    "eight",   "nine",     "ten",       "eleven",   "twelve",  "thirteen",
                                   "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen", "twenty",
                                   "thirty",   "forty",   "fifty",    "sixty",     "seventy",  "eighty",  "ninety",
                                   "hundred",  "thousand", "noon",    "midnight"};
    return set;
}

const QSet<QString>& Dictation::meridiem()
{
    // "p.m." is found as well: its core is "p.m" and its norm "pm".
    static const QSet<QString> set{"am", "pm"};
    return set;
}

const QRegularExpression& Dictation::number()
{
    static const QRegularExpression pattern = compiled(R"(\d+([.:]\d+)?(am|pm|st|nd|rd|th|k|%)?)");
    return pattern;
}

const QRegularExpression& Dictation::hyphened()
{
    // Group 1 is the word before the hyphen, "well" in "well-hyphen", which punctuate() joins to
    // the next word.
    static const QRegularExpression pattern = compiled(R"((?i)([a-z]+)-hyphen(ed|ated)?)");
    return pattern;
}

const QRegularExpression& Dictation::gluedMoney()
{
    // Covers three characters, such as "r£5" in "for£5", so it suits a search; full() would turn
    // the longer word down.
    static const QRegularExpression pattern = compiled(R"([A-Za-z][$£€]\d)");
    return pattern;
}

const QRegularExpression& Dictation::addressPart()
{
    static const QRegularExpression pattern = compiled(R"([A-Za-z0-9][A-Za-z0-9._-]*)");
    return pattern;
}

const QRegularExpression& Dictation::domain()
{
    // The order of endings matters, as full() does not try a shorter or longer one once a match
    // stops early. With "co" before "com", or "de" before "dev", the longer ending would never be
    // reached.
    static const QRegularExpression pattern = compiled(
        R"((?i)(www\.)?([a-z0-9-]+\.)+(com|org|net|io|app|dev|co|uk|edu|gov|ai|info|biz|ca|au|de|fr|pk|tv|xyz|ae|ie|nz|me|us))");
    return pattern;
}

bool Dictation::isNumber(const SpokenWord& word)
{
    // The norm has lost signs and separators, so "£10.50" is tested as "1050".
    if (numberWords().contains(word.norm) || full(number(), word.norm))
        return true;
    qsizetype sign = 0;
    while (sign < word.core.size() && QStringView(u"£$€").contains(word.core[sign]))
        ++sign;
    // A core of nothing but currency signs leaves an empty text, which fails because the pattern
    // needs a digit.
    return full(number(), QStringView(word.core).mid(sign)).has_value();
}

std::optional<QStringList> Dictation::full(const QRegularExpression& pattern, QStringView text)
{
    const QRegularExpressionMatch match =
        pattern.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch() || match.capturedEnd(0) != text.size())
        return std::nullopt;
    QStringList groups;
    // An optional group that took no part still adds an empty string, so the list positions stay
    // equal to the group numbers.
    for (int group = 0; group <= pattern.captureCount(); ++group)
        groups.append(match.captured(group));
    return groups;
}

bool Dictation::opened(QStringView chars, QStringView closing)
{
    if (closing == u"\"")
        return chars.count(u'"') % 2 == 1;
    // With neither bracket present both searches give -1, so nothing is open. Nesting is not
    // counted: "(a (b)" is closed.
    return chars.lastIndexOf(u'(') > chars.lastIndexOf(u')');
}

} // namespace pemzo
