#include "PemzoVoice/TextRules/Dictation.h"

#include "PemzoVoice/TextRules/Characters.h"

#include <algorithm>

namespace pemzo {

namespace {

using VoiceCommands::Mark;
using VoiceCommands::MarkKind;

const QString emDash = QStringLiteral("\u2014");
const QString quote = QStringLiteral("\"");

// The tests every mark word meets, inside a piece or at its start: the word
// before ("the comma", "John's period") or a period or colon that names a
// thing ("trial period").
bool literalAfterWord(const QString& previous, const QString& first)
{
    if (VoiceCommands::literalBefore().contains(previous) || previous.endsWith(u"'s"))
        return true;
    return (first == u"period" || first == u"colon") && VoiceCommands::periodBefore().contains(previous);
}

// Inside a piece the word after the phrase counts too, when the phrase's last
// word carries no punctuation.
bool literalInside(const Mark& mark, const std::optional<QString>& previous, const QString& first,
                   const std::optional<QString>& next)
{
    if (previous && literalAfterWord(*previous, first))
        return true;
    if (next && ((previous && VoiceCommands::demonstratives().contains(*previous))
                 || VoiceCommands::literalAfter().contains(*next)))
        return true;
    switch (mark.kind) {
    case MarkKind::join:
        return !next || next->contains(u'\'') || VoiceCommands::dashBefore().contains(*next);
    case MarkKind::dash:
        return (previous && VoiceCommands::dashBefore().contains(*previous)) || !next
            || VoiceCommands::dashAfter().contains(*next);
    case MarkKind::trail:
        // "dot dot dot" is never a word; "ellipsis" is a mark only at the end.
        return first != u"dot" && next.has_value();
    default:
        return false;
    }
}

// Where the trailing spaces of the text begin, and before them its trailing
// punctuation.
qsizetype withoutTrailingSpaces(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return end;
}

qsizetype withoutTrailingPunctuation(QStringView text, qsizetype end)
{
    while (end > 0 && SpokenWord::isPunctuation(text[end - 1]))
        --end;
    return end;
}

bool endsInLetterOrNumber(QStringView text)
{
    const QList<uint> last = text.right(2).toUcs4();
    return !last.isEmpty() && QChar::isLetterOrNumber(char32_t(last.last()));
}

std::optional<QStringView> lastRun(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    if (end == 0)
        return std::nullopt;
    qsizetype start = end;
    while (start > 0 && !text[start - 1].isSpace())
        --start;
    return text.mid(start, end - start);
}

// The strings a punctuation pass has produced, with the capitals that marks
// push onto the strings after them.
class Output {
public:
    Output(const Dictation& dictation, bool autoCaps)
        : m_dictation(dictation)
        , m_autoCaps(autoCaps)
    {
    }

    // After a sentence end the string gets a capital; after a clause mark or
    // a dash the recogniser's capitals are taken away until a word in lower
    // case or with punctuation comes, sparing words that keep their case.
    void push(QString string)
    {
        const bool upper = Characters::isUpper(string);
        if (!lastKind && !upper)
            lowerNext = false;
        if (lastKind == MarkKind::end) {
            if (m_autoCaps)
                string = Characters::upperFirst(string);
        } else if (upper && lowerNext && !m_dictation.keepsCase(SpokenWord(string))) {
            string = Characters::lowerFirst(string);
        }
        if (!SpokenWord(string).punct.isEmpty())
            lowerNext = false;
        lastKind.reset();
        spoken = false;
        strings.append(std::move(string));
    }

    std::optional<SpokenWord> last() const
    {
        if (strings.isEmpty())
            return std::nullopt;
        return SpokenWord(strings.last());
    }

    QStringList strings;
    std::optional<MarkKind> lastKind;
    bool lowerNext = false;
    bool spoken = false; // the last string's punctuation came from a spoken mark

private:
    const Dictation& m_dictation;
    const bool m_autoCaps;
};

} // namespace

// A mark phrase that opens the piece belongs to the text typed before it.
Dictation::Words Dictation::leading(const Words& words)
{
    for (int i = 0; i < words.size(); ++i) {
        const std::optional<Mark> mark = VoiceCommands::phraseAt(words, i);
        if (mark && !mark->misheard) {
            misheardComma();
            break;
        }
    }

    const std::optional<Mark> mark = VoiceCommands::markAt(words, 0);
    if (!mark || (mark->kind != MarkKind::end && mark->kind != MarkKind::clause && mark->kind != MarkKind::trail
                  && mark->kind != MarkKind::close))
        return words;
    const int count = mark->words;
    if (count < words.size()) {
        if (words[count - 1].punct.isEmpty() || mark->misheard)
            return words;
    } else if (mark->misheard && words[0].norm == u"comet") {
        return words;
    }

    const QStringView context = m_t.isEmpty() ? QStringView(m_before) : QStringView(m_t);
    const std::optional<QStringView> previous = lastRun(context);
    if (!previous || Characters::isNewline(context.back()))
        return words;
    if (literalAfterWord(SpokenWord(previous->toString()).norm, words[0].norm))
        return words;

    const Words rest = words.mid(count);
    if (mark->kind == MarkKind::close) {
        if (!opened(m_t, mark->text))
            return words;
        // A quote closes after the sentence's marks, a bracket before them.
        const qsizetype end = withoutTrailingSpaces(m_t);
        const qsizetype cut = withoutTrailingPunctuation(m_t, end);
        const QString punct = m_t.mid(cut, end - cut);
        cutTo(cut);
        appendChars(mark->text == quote ? punct + mark->text : mark->text + punct);
        return rest;
    }
    if (!m_t.isEmpty()) {
        // The spoken mark replaces the recogniser's own.
        cutTo(withoutTrailingPunctuation(m_t, withoutTrailingSpaces(m_t)));
        appendChars(mark->text);
    } else if (endsInLetterOrNumber(m_before)) {
        markStart();
        appendChars(mark->text);
    }
    return rest;
}

// "Hi comet" typed before is "Hi," once a real mark shows that marks are
// being spoken.
void Dictation::misheardComma()
{
    const QList<Span> spans = tailSpans();
    if (spans.size() < 2)
        return;
    const Span& last = spans.last();
    const Span& before = spans[spans.size() - 2];
    const std::optional<Mark> mark = VoiceCommands::markAt({last.word}, 0);
    if (!mark || !mark->misheard)
        return;
    const SpokenWord& previous = before.word;
    if (!previous.punct.isEmpty() || !(VoiceCommands::greetings().contains(previous.norm) || isName(previous)))
        return;
    if (literalAfterWord(previous.norm, last.word.norm))
        return;
    replaceChars(before.end, last.end, mark->text);
}

Dictation::Words Dictation::punctuate(const Words& words) const
{
    const int count = int(words.size());
    QList<std::optional<Mark>> marks;
    marks.reserve(count);
    bool anyMark = false;
    bool realMark = false;
    for (int i = 0; i < count; ++i) {
        marks.append(VoiceCommands::markAt(words, i));
        if (const std::optional<Mark>& mark = marks.last()) {
            anyMark = true;
            realMark = realMark || (!mark->misheard && mark->kind != MarkKind::symbol);
        }
    }
    const bool worthIt = anyMark || std::any_of(words.begin(), words.end(), [](const SpokenWord& word) {
        return word.norm == u"caps" || word.norm == u"capitals" || word.norm == u"space"
            || full(hyphened(), word.core);
    });
    if (!worthIt)
        return words;

    Output out(*this, m_autoCaps);
    int i = 0;
    while (i < count) {
        const SpokenWord& word = words[i];
        const std::optional<Mark>& mark = marks[i];

        // A word the recogniser glued to "hyphen": "well-hyphen known".
        if (!mark && word.punct.isEmpty() && i + 1 < count && !marks[i + 1]) {
            if (const std::optional<QStringList> groups = full(hyphened(), word.core)) {
                out.push(groups->at(1) + u'-' + words[i + 1].raw);
                i += 2;
                continue;
            }
        }
        const std::optional<SpokenWord> previous = out.last();
        const std::optional<QString> previousNorm = previous ? std::optional(previous->norm) : std::nullopt;
        if (previous && previous->punct.isEmpty() && !stop().contains(previous->norm)
            && VoiceCommands::noSpaceAt(words, i, previousNorm)) {
            out.strings.last().append(words[i + 2].raw);
            i += 3;
            continue;
        }
        if (VoiceCommands::allCapsAt(words, i, previousNorm)) {
            const SpokenWord& target = words[i + 2];
            out.push(target.core.toUpper() + target.punct);
            i += 3;
            continue;
        }
        // A mark with no word before it in the piece is words, unless it is
        // an emoji, which stands on its own ("thumbs up emoji" as a reply).
        if (!mark || (!previous && mark->kind != MarkKind::symbol)) {
            out.push(word.raw);
            ++i;
            continue;
        }

        const int j = i + mark->words;
        const std::optional<QString> next =
            j < count && words[j - 1].punct.isEmpty() ? std::optional(words[j].norm) : std::nullopt;
        bool applies = !literalInside(*mark, previousNorm, word.norm, next);
        if (applies) {
            if (mark->misheard) {
                applies = realMark && previous->punct.isEmpty()
                    && (VoiceCommands::greetings().contains(previous->norm) || isName(*previous));
            } else if (mark->kind == MarkKind::open && mark->paired) {
                applies = std::any_of(marks.begin() + j, marks.end(), [](const std::optional<Mark>& later) {
                    return later && later->kind == MarkKind::close && later->text == quote;
                });
            } else if (mark->kind == MarkKind::open || mark->kind == MarkKind::join) {
                applies = j < count && !marks[j];
            } else if (mark->kind == MarkKind::close) {
                applies = opened(out.strings.join(u' '), mark->text);
            }
        }
        if (!applies) {
            out.push(word.raw);
            ++i;
            continue;
        }

        switch (mark->kind) {
        case MarkKind::end:
        case MarkKind::clause:
        case MarkKind::trail: {
            out.strings.last() = previous->core + (out.spoken ? previous->punct : QString()) + mark->text;
            // A new-line command right after the mark becomes a clause of its
            // own, for the command step to take.
            const int command = newLineAt(words, j);
            if (command > 0 && j + command < count) {
                for (int k = j; k < j + command; ++k)
                    out.push(k + 1 < j + command ? words[k].raw : words[k].core + u',');
                i = j + command;
                break;
            }
            out.spoken = true;
            out.lowerNext = mark->kind != MarkKind::trail;
            out.lastKind = mark->kind == MarkKind::trail ? std::nullopt : std::optional(mark->kind);
            i = j;
            break;
        }
        case MarkKind::open:
            out.push(mark->text + words[j].raw);
            i = j + 1;
            break;
        case MarkKind::close: {
            const QString punct = words[j - 1].punct.isEmpty() ? previous->punct : words[j - 1].punct;
            out.strings.last() =
                previous->core + (mark->text == quote ? punct + mark->text : mark->text + punct);
            if (SpokenWord::hasSentenceEnd(punct))
                out.lastKind = MarkKind::end;
            i = j;
            break;
        }
        case MarkKind::dash:
            out.strings.last() = previous->core;
            out.push(emDash);
            out.spoken = false;
            out.lastKind = MarkKind::clause;
            out.lowerNext = true;
            i = j;
            break;
        case MarkKind::join:
            out.strings.last() = previous->core + u'-' + words[j].raw;
            i = j + 1;
            break;
        case MarkKind::symbol:
            out.push(mark->text + words[j - 1].punct);
            i = j;
            break;
        }
    }

    Words result;
    result.reserve(out.strings.size());
    for (const QString& string : out.strings)
        result.append(SpokenWord(string, int(result.size())));
    return result;
}

} // namespace pemzo
