/*
 * Rewrites long dashes in text as ordinary punctuation, one line at a time. Each line is handled
 * as a list of grapheme clusters, so indexes count visible characters rather than UTF-16 units.
 * The dashes are located first and paired up within their sentences on the untouched line; then
 * the output is built from left to right, and each replacement is chosen from the output so far
 * and the text that follows. A replacement that starts a new sentence also capitalises the next
 * character, so copying and replacing must alternate in line order.
 */
#include "PemzoSyncCore/AI/EmDashes.h"

#include "PemzoSyncCore/Graphemes.h"

#include <QMap>

#include <algorithm>

namespace pemzo {

namespace {

const QString emDash = QStringLiteral("\u2014");
const QString horizontalBar = QStringLiteral("\u2015");
const QString enDash = QStringLiteral("\u2013");

// Classifies a cluster by its first code point: a letter followed by combining marks still counts
// as a letter. Empty input gives 0, which is neither digit nor letter.
char32_t firstScalar(const QString& character)
{
    if (character.isEmpty())
        return 0;
    const QChar high = character.at(0);
    if (high.isHighSurrogate() && character.size() > 1 && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, character.at(1));
    return high.unicode();
}

// Narrower than isWhite: only these characters are absorbed into a dash's span.
bool isBlank(const QString& c) { return c == u" " || c == u"\t" || c == u"\u00A0"; }
bool isLongDash(const QString& c) { return c == emDash || c == horizontalBar; }
bool isWhite(const QString& c) { return !c.isEmpty() && QChar::isSpace(firstScalar(c)); }
bool isDigit(const QString& c) { return QChar::isDigit(firstScalar(c)); }
bool isLetterOrNumber(const QString& c) { return QChar::isLetterOrNumber(firstScalar(c)); }
bool isWordPart(const QString& c) { return isLetterOrNumber(c) || c == u"'" || c == u"\u2019"; }

// True for an empty list too, so a dash at the very end of a line counts as having nothing after
// it.
bool allWhite(const QStringList& characters)
{
    return std::all_of(characters.cbegin(), characters.cend(), isWhite);
}

// Clamps from before to, because the second clamp uses it as lower bound; a reversed range yields
// an empty list.
QStringList slice(const QStringList& characters, qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, characters.size());
    to = std::clamp<qsizetype>(to, from, characters.size());
    return characters.mid(from, to - from);
}

// Copies characters, upper-casing the first when the replacement before them
// ended a sentence.
void append(QStringList& output, const QStringList& characters, bool capitalize)
{
    for (qsizetype i = 0; i < characters.size(); ++i)
        output.append(i == 0 && capitalize ? characters[i].toUpper() : characters[i]);
}

const QString sentenceBreak = QStringLiteral(". ");

} // namespace

const QSet<QString>& EmDashes::terminal()
{
    static const QSet<QString> set{QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?"),
                                   QStringLiteral("\u2026")};
    return set;
}

const QSet<QString>& EmDashes::sentenceClosers()
{
    static const QSet<QString> set{QStringLiteral("\""), QStringLiteral("\u201D"), QStringLiteral("\u2019"),
                                   QStringLiteral(")")};
    return set;
}

// A dash after one of these is treated as if it followed a word, so "50% — wow" becomes "50%:
// wow".
const QSet<QString>& EmDashes::closers()
{
    static const QSet<QString> set{QStringLiteral("\""), QStringLiteral("'"),      QStringLiteral(")"),
                                   QStringLiteral("]"),  QStringLiteral("}"),      QStringLiteral("%"),
                                   QStringLiteral("\u201D"), QStringLiteral("\u2019")};
    return set;
}

const QSet<QString>& EmDashes::javaSpace()
{
    static const QSet<QString> set{QStringLiteral(" "),    QStringLiteral("\t"),   QStringLiteral("\n"),
                                   QStringLiteral("\r"),   QStringLiteral("\u000B"), QStringLiteral("\u000C")};
    return set;
}

// Entries are lower case with straight apostrophes; single() normalises the word to match before
// looking it up here or in newClause().
const QSet<QString>& EmDashes::commaBefore()
{
    static const QSet<QString> set = [] {
        QSet<QString> words;
        for (const char* word : {"and", "but", "or", "so", "yet", "nor", "which", "who", "whom", "whose",
                                 "where", "when", "while", "because", "since", "though", "although", "unless",
                                 "until", "if", "as", "especially", "including", "like", "not", "no", "just",
                                 "even", "maybe", "perhaps", "probably", "really", "also", "too", "then", "plus",
                                 "only", "almost", "hopefully", "inshallah"})
            words.insert(QString::fromLatin1(word));
        return words;
    }();
    return set;
}

const QSet<QString>& EmDashes::newClause()
{
    static const QSet<QString> set = [] {
        QSet<QString> words;
        for (const char* word : {"i", "i'm", "i'll", "i've", "i'd", "you", "you're", "you'll", "you've", "we",
                                 "we're", "we'll", "we've", "they", "they're", "they'll", "he", "he's", "she",
                                 "she's", "it", "it's", "that's", "this", "there", "there's", "here's", "let's",
                                 "let", "please", "thanks", "thank", "see", "talk", "hope", "can", "could", "would",
                                 "will", "should", "do", "don't", "did", "what", "why", "how"})
            words.insert(QString::fromLatin1(word));
        return words;
    }();
    return set;
}

// Text without a replaceable dash is returned untouched. Splitting on line feeds makes the start
// and end of each line count as edges for its dashes.
QString EmDashes::fix(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    QList<QStringList> split;
    bool anyDash = false;
    for (const QString& line : lines) {
        split.append(Graphemes::split(line));
        anyDash = anyDash || !dashes(split.last()).isEmpty();
    }
    if (!anyDash)
        return text;
    QStringList fixed;
    for (const QStringList& line : std::as_const(split))
        fixed.append(fixCharacters(line));
    return fixed.join(u'\n');
}

QList<EmDashes::Dash> EmDashes::dashes(const QStringList& line)
{
    QList<Dash> found;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        const QString& c = line[i];
        // An en dash counts only with a blank on both sides, so a range such as "1–2" is left
        // alone.
        const bool dash = isLongDash(c)
            || (c == enDash && i > 0 && i < n - 1 && isBlank(line[i - 1]) && isBlank(line[i + 1]));
        if (!dash) {
            ++i;
            continue;
        }
        Dash d;
        d.at = i;
        d.start = i;
        while (d.start > 0 && isBlank(line[d.start - 1]))
            --d.start;
        d.end = i + 1;
        // Absorbs following long dashes as well, so "——" or "— —" gets a single replacement. An en
        // dash stops the run and becomes an entry of its own.
        while (d.end < n && (isBlank(line[d.end]) || isLongDash(line[d.end])))
            ++d.end;
        found.append(d);
        i = d.end;
    }
    return found;
}

// Returns the index just past each sentence's punctuation and at most one closing mark, provided
// whitespace follows. For `Hi." Yes` that is 4; "3.5" has none, and neither does punctuation that
// ends the input.
QList<qsizetype> EmDashes::sentenceEnds(const QStringList& characters)
{
    QList<qsizetype> ends;
    const qsizetype n = characters.size();
    qsizetype i = 0;
    while (i < n) {
        if (!terminal().contains(characters[i])) {
            ++i;
            continue;
        }
        qsizetype run = i;
        while (run < n && terminal().contains(characters[run]))
            ++run;
        if (run == n)
            break;
        qsizetype p = run;
        if (sentenceClosers().contains(characters[p]))
            ++p;
        if (p < n && javaSpace().contains(characters[p])) {
            ends.append(p);
            i = p;
        } else {
            i = run;
        }
    }
    return ends;
}

QStringList EmDashes::words(const QStringList& characters)
{
    QStringList found;
    QString word;
    for (const QString& c : characters) {
        if (isWordPart(c)) {
            word += c;
        } else if (!word.isEmpty()) {
            found.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        found.append(word);
    return found;
}

QString EmDashes::fixLine(const QString& line) { return fixCharacters(Graphemes::split(line)); }

QString EmDashes::fixCharacters(const QStringList& line)
{
    const QList<Dash> found = dashes(line);
    if (found.isEmpty())
        return line.join(QString());

    // Dashes pair up within a sentence: the first with the second, and so on.
    QList<bool> paired(found.size(), false);
    // Keyed by the number of sentence ends before the dash. In "a — b. c — d" the keys are 0 and
    // 1, so neither dash is paired; in "a — b — c" both are 0, and the result is "a, b, c". A
    // third dash in a sentence stays single.
    QMap<qsizetype, QList<qsizetype>> bySentence;
    for (qsizetype k = 0; k < found.size(); ++k)
        bySentence[sentenceEnds(line.mid(0, found[k].at)).size()].append(k);
    for (const QList<qsizetype>& group : std::as_const(bySentence)) {
        for (qsizetype j = 0; j + 1 < group.size(); j += 2)
            paired[group[j]] = paired[group[j + 1]] = true;
    }

    QStringList output;
    // Everything in the line before this index has been copied or replaced.
    qsizetype copied = 0;
    QString previous;
    for (qsizetype k = 0; k < found.size(); ++k) {
        const Dash& d = found[k];
        // An en dash right after a long dash's blanks starts inside them.
        const qsizetype start = std::max(d.start, copied);
        append(output, slice(line, copied, start), previous == sentenceBreak);
        const qsizetype nextStart = k + 1 < found.size() ? std::max(found[k + 1].start, d.end) : line.size();
        // The first slice stops at the next dash and supplies the following words; the second runs
        // to the end of the line and only tells whether anything is left.
        previous = replacement(output, slice(line, d.end, nextStart), slice(line, d.end, line.size()), paired[k]);
        // Split again so that output keeps one cluster per element, which output.last() and
        // sentenceEnds() depend on.
        output.append(Graphemes::split(previous));
        copied = d.end;
    }
    append(output, slice(line, copied, line.size()), previous == sentenceBreak);
    return output.join(QString());
}

// Trims output in place and returns the text to put where the dash was. The order of the tests
// matters: the digit and punctuation cases come before pairing, so "10 — 20 — 30" becomes
// "10-20-30" without commas.
QString EmDashes::replacement(QStringList& output, const QStringList& after, const QStringList& rest, bool paired)
{
    // Also removes the space of an earlier replacement. For "a — – b" the first dash leaves "a, ",
    // this trims it to "a,", and the second adds just a space, giving "a, b".
    while (!output.isEmpty() && isWhite(output.last()))
        output.removeLast();
    // A dash that opens the line turns into a list-style hyphen, or vanishes when nothing follows
    // it.
    if (output.isEmpty())
        return allWhite(rest) ? QString() : QStringLiteral("- ");
    const QString last = output.last();
    // A trailing dash closes the sentence: "Wait —" becomes "Wait.", while "Wait! —" only loses
    // the dash.
    if (allWhite(rest))
        return terminal().contains(last) ? QString() : QStringLiteral(".");
    QString next;
    for (const QString& c : after) {
        if (!isWhite(c)) {
            next = c;
            break;
        }
    }
    if (!next.isEmpty() && isDigit(last) && isDigit(next))
        return QStringLiteral("-");
    if (terminal().contains(last) || last == u"," || last == u";" || last == u":")
        return QStringLiteral(" ");
    static const QSet<QString> before{QStringLiteral(","), QStringLiteral("."), QStringLiteral(";"),
                                      QStringLiteral(":"), QStringLiteral("!"), QStringLiteral("?"),
                                      QStringLiteral(")"), QStringLiteral("]"), QStringLiteral("}"),
                                      QStringLiteral("'"), QStringLiteral("\u201D"), QStringLiteral("\u2019"),
                                      QStringLiteral("\"")};
    // Closing punctuation attaches directly to the text before the dash, so `"wait —"` becomes
    // `"wait"`.
    if (before.contains(next))
        return QString();
    // After a symbol such as an opening bracket, a comma or colon would not fit, so a spaced
    // hyphen is used.
    if (!isLetterOrNumber(last) && !closers().contains(last))
        return QStringLiteral(" - ");
    if (paired)
        return QStringLiteral(", ");
    // Searches the output rather than the input, so a sentence break inserted for an earlier dash
    // also starts a new sentence here.
    const QList<qsizetype> ends = sentenceEnds(output);
    const QStringList sentence = ends.isEmpty() ? output : output.mid(ends.last());
    return single(sentence, after);
}

// Chooses the mark for an unpaired dash from the first word after it and the length of the
// sentence before it. A colon is the fallback, also when no word follows before the next dash.
QString EmDashes::single(const QStringList& sentence, const QStringList& after)
{
    const QStringList following = words(after);
    if (following.isEmpty())
        return QStringLiteral(": ");
    QString word = following.first().toLower();
    word.replace(u'\u2019', u'\'');
    // The length test lets "using" take a comma as a participle would, but keeps short words such
    // as "king" out.
    if (commaBefore().contains(word) || (Graphemes::count(word) > 4 && word.endsWith(QLatin1String("ing"))))
        return QStringLiteral(", ");
    if (newClause().contains(word))
        return words(sentence).size() < 3 ? QStringLiteral(", ") : sentenceBreak;
    return QStringLiteral(": ");
}

} // namespace pemzo
