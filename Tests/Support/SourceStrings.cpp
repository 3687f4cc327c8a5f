/*
 * Pulls the string literals out of C++ text with a small hand-written scanner. sourceStrings()
 * gathers the .cpp and .h paths under a folder and gives each file's text to stringsOf(), which
 * walks it once, character by character. Comments, character literals and raw strings are stepped
 * over whole, so quotes inside them open nothing. The scan shares a running line number, the end
 * of the last literal and an #include flag with the lambda that records literals.
 */
#include "Support/SourceStrings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#if !defined(PEMZO_SOURCE_DIR)
#error "the source strings need PEMZO_SOURCE_DIR"
#endif

namespace pemzo::test {

namespace {

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The index after a quoted run that starts at `open` (the quote itself), with
// backslash escapes passed over; the text's end when it is never closed.
qsizetype pastQuoted(const QString& text, qsizetype open, QChar quote)
{
    qsizetype at = open + 1;
    // A newline ends the run too, so a stray quote spoils one line at most. For "a\"b" opened at
    // 0, the index goes 1, 2, 4, 5 and the result is 6.
    while (at < text.size() && text[at] != quote && text[at] != u'\n')
        at += text[at] == u'\\' ? 2 : 1;
    // An escape as the last character can step past the end, so the result is capped.
    return std::min<qsizetype>(at + 1, text.size());
}

} // namespace

QList<SourceString> stringsOf(const QString& text, const QString& file)
{
    QList<SourceString> out;
    int line = 1;
    // Where the last literal ended, to join the next one that follows it with only blanks between.
    qsizetype lastEnd = -1;
    bool inInclude = false;
    const auto add = [&](qsizetype start, qsizetype end, const QString& piece) {
        if (inInclude)
            return;
        // A joined literal keeps the line of its first piece. A comment between two pieces stops
        // the join.
        const bool adjacent = lastEnd >= 0 && !out.isEmpty()
            && QStringView(text).mid(lastEnd, start - lastEnd).trimmed().isEmpty();
        if (adjacent)
            out.last().text += piece;
        else
            out.append({file, line, piece});
        lastEnd = end;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'\n') {
            ++line;
            inInclude = false;
            ++i;
        } else if (c == u'#' && QStringView(text).mid(i).startsWith(u"#include")) {
            inInclude = true;
            ++i;
        } else if (QStringView(text).mid(i).startsWith(u"//")) {
            const qsizetype end = text.indexOf(u'\n', i);
            // Stops on the newline itself, so the branch above counts it.
            i = end < 0 ? text.size() : end;
        } else if (QStringView(text).mid(i).startsWith(u"/*")) {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? text.size() : end + 2;
            line += int(QStringView(text).mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'R' && i + 1 < text.size() && text[i + 1] == u'"' && (i == 0 || !isWordChar(text[i - 1])
                                                                               || text[i - 1] == u'u'
                                                                               || text[i - 1] == u'8'
                                                                               || text[i - 1] == u'L')) {
            const qsizetype open = text.indexOf(u'(', i);
            // R"x(a)x" has its bracket at 3, which gives the delimiter x and the closing run )x".
            const QString close = u')' + text.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = text.indexOf(close, open);
            const qsizetype stop = end < 0 ? text.size() : end + close.size();
            // Recorded before the lines inside are counted, so the entry has the line where the
            // literal begins.
            add(i, stop, text.mid(open + 1, (end < 0 ? text.size() : end) - open - 1));
            line += int(QStringView(text).mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'"') {
            const qsizetype stop = pastQuoted(text, i, u'"');
            add(i, stop, text.mid(i + 1, stop - i - 2));
            i = stop;
        } else if (c == u'\'') {
            // A digit separator (1'000) follows a digit; a character literal anything else.
            const bool separator = i > 0 && text[i - 1].isDigit() && i + 1 < text.size() && text[i + 1].isDigit();
            i = separator ? i + 1 : pastQuoted(text, i, u'\'');
        } else {
            ++i;
        }
    }
    return out;
}

QList<SourceString> sourceStrings(const QString& folder)
{
    const QDir root(QStringLiteral(PEMZO_SOURCE_DIR));
    QList<SourceString> out;
    QStringList files;
    QDirIterator it(root.filePath(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // The directory iterator promises no order; sorting makes the result repeatable.
    files.sort();
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        // One unreadable file empties the whole result, so a caller can't mistake part of the tree
        // for all of it.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        out.append(stringsOf(QString::fromUtf8(file.readAll()), root.relativeFilePath(path)));
    }
    return out;
}

} // namespace pemzo::test
