/*
 * Turns timed segments into readable paragraphs, or into cleaned segments for subtitles. Both ways
 * sort by start time first and then run the text through clean; paragraphs cleans a whole group at
 * a time, cleanSegments one segment at a time. Each passes the tail of the text it kept last to
 * the next clean, so spacing and capitals follow on across the cuts.
 */
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include "PemzoSyncCore/TextTrim.h"
#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/SpokenWord.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <algorithm>

namespace pemzo::TranscriptLayout {

namespace {

// How much of the text before a group guides its spacing and capitals.
constexpr qsizetype contextCharacters = 40;

// Stable, so segments with the same start keep the order they came in.
QList<Segment> sortedByStart(QList<Segment> segments)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start < b.start; });
    return segments;
}

// The lines of a cleaned text, trimmed of spaces and tabs, without empty ones.
QStringList lines(const QString& text)
{
    QStringList kept;
    qsizetype from = 0;
    // Runs one step past the last character, so that text after the last line break is closed as a
    // line too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !Characters::isNewline(text[i]))
            continue;
        const QString line = TextTrim::spacesAndTabs(text.mid(from, i - from));
        if (!line.isEmpty())
            kept.append(line);
        from = i + 1;
    }
    return kept;
}

QString lastCharacters(const QString& text)
{
    return text.mid(Characters::startOfLast(text, contextCharacters));
}

bool carriesCapital(const SpokenWord& word)
{
    return !word.core.isEmpty() && Characters::isUpper(word.core) && Dictation::isFiller(word);
}

} // namespace

// A group may clean to several lines; each becomes a paragraph with the times of the whole group.
QList<TranscriptParagraph> paragraphs(const QList<Segment>& segments, bool cleanUp, const Rules& rules)
{
    QList<TranscriptParagraph> laid;
    QString context;
    for (const QList<Segment>& group : groups(sortedByStart(segments), rules)) {
        QStringList texts;
        texts.reserve(group.size());
        for (const Segment& segment : group)
            texts.append(segment.text);
        const QStringList kept = lines(clean(texts, context, cleanUp));
        for (const QString& line : kept)
            laid.append({group.first().start, group.last().end, line});
        // A group that cleans to nothing leaves the context alone, so the next one still follows
        // the last text kept.
        if (!kept.isEmpty())
            context = lastCharacters(kept.last());
    }
    return laid;
}

QList<Segment> cleanSegments(const QList<Segment>& segments, bool cleanUp)
{
    QList<Segment> cleaned;
    QString context;
    for (const Segment& segment : sortedByStart(segments)) {
        const QString text = lines(clean({segment.text}, context, cleanUp)).join(QLatin1Char(' '));
        if (text.isEmpty())
            continue;
        cleaned.append({segment.start, segment.end, text});
        context = lastCharacters(text);
    }
    return cleaned;
}

int wordCount(const QList<TranscriptParagraph>& paragraphs)
{
    int count = 0;
    for (const TranscriptParagraph& paragraph : paragraphs)
        count += Characters::words(paragraph.text);
    return count;
}

// The break is decided before a segment is added, from the words already gathered. A group of 219
// words can therefore take ten more and reach 229; under the standard limit it closes before the
// next segment.
QList<QList<Segment>> groups(const QList<Segment>& sorted, const Rules& rules)
{
    QList<QList<Segment>> closed;
    QList<Segment> current;
    int count = 0;
    for (const Segment& segment : sorted) {
        const QString text = segment.text.trimmed();
        if (text.isEmpty())
            continue;
        if (!current.isEmpty()) {
            const Segment& previous = current.last();
            const double gap = segment.start - previous.end;
            const bool finished = endsSentence(previous.text);
            // With the standard rules, 2 s of silence after a finished sentence breaks at 6 words
            // but not at 5. The limits for soft and maximum words need no silence, so they also
            // work where segments overlap and the gap is negative.
            if (gap >= rules.longPause || (gap >= rules.pause && finished && count >= rules.minWords)
                || (finished && count >= rules.softWords) || count >= rules.maxWords) {
                closed.append(current);
                current.clear();
                count = 0;
            }
        }
        current.append({segment.start, segment.end, text});
        count += Characters::words(text);
    }
    if (!current.isEmpty())
        closed.append(current);
    return closed;
}

bool endsSentence(const QString& text)
{
    static constexpr QStringView closers = u"\"'\u201D\u2019)]";
    QStringView rest = QStringView(text).trimmed();
    // Closers are taken off one by one, so a full stop followed by a quote and a bracket is still
    // found. Text made of nothing but closers ends no sentence.
    while (!rest.isEmpty() && closers.contains(rest.last()))
        rest.chop(1);
    return !rest.isEmpty() && SpokenWord::isSentenceEnd(rest.last());
}

QString carryCapitals(const QString& text)
{
    QStringList pieces = text.split(QLatin1Char(' '));
    if (pieces.size() < 2)
        return text;
    // The raised word is written back before the next step looks at it, so a capital can pass
    // along a run of fillers to the first real word.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString& next = pieces[i + 1];
        if (carriesCapital(SpokenWord(pieces[i])) && !next.isEmpty() && Characters::isLower(next))
            pieces[i + 1] = Characters::upperFirst(next);
    }
    return pieces.join(QLatin1Char(' '));
}

// Without cleanUp the texts are just joined with spaces, and `before` plays no part.
QString clean(const QStringList& texts, const QString& before, bool cleanUp)
{
    if (!cleanUp)
        return texts.join(QLatin1Char(' ')).trimmed();
    Dictation builder(
        before, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
    // One builder takes all the texts in turn, so each is added after those before it.
    for (const QString& text : texts)
        builder.add(carryCapitals(text));
    return builder.text().trimmed();
}

} // namespace pemzo::TranscriptLayout
