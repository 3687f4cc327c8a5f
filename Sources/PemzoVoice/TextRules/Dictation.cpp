/*
 * Builds the dictated text piece by piece and carries out the commands and corrections spoken in
 * it. add() takes a snapshot, cleans the piece's words and walks them, collecting plain words in a
 * pending list; a command or cue types those first, because it acts on the text. If the text
 * changed, the snapshot becomes an undo step. cutTo, appendChars, replaceChars and restore save
 * what they overwrite into the live snapshots and keep the segment starts in step, so the text
 * must not be altered around them during a piece. m_carry passes an unfinished correction to the
 * next piece.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include <algorithm>

namespace pemzo {

namespace {

Dictation::IsLowercase orSystemList(Dictation::IsLowercase isLowercase)
{
    // An empty std::function would throw when called, so the word list stands in for it.
    if (isLowercase)
        return isLowercase;
    return [](const QString& word) { return WordLists::isLowercase(word); };
}

} // namespace

Dictation::Dictation(QString before, IsLowercase isLowercase, bool autoCaps, bool dropFillers)
    : m_before(std::move(before))
    , m_isLowercase(orSystemList(std::move(isLowercase)))
    , m_autoCaps(autoCaps)
    , m_dropFillers(dropFillers)
{
}

// The steps run in a fixed order: marks that open the piece, addresses, marks
// inside it, then the walk for commands, "never mind" and cues.
void Dictation::add(const QString& piece)
{
    Words words = SpokenWord::split(piece);
    beginPiece();
    // beginPiece() has cleared m_carry, so the previous piece's carry is read from the snapshot.
    // It is copied, because an undo during the walk replaces the snapshot.
    const std::optional<Carry> carry = m_snapshot->carry;

    words = leading(words);
    words = addresses(words);
    words = punctuate(words);

    Words pending;
    int i = 0;
    if (carry && !words.isEmpty())
        i = resume(*carry, words);

    while (i < words.size()) {
        // In "one, two three" the words "one" and "two" stand at a clause start and "three"
        // doesn't.
        const bool atClauseStart = i == 0 || !words[i - 1].punct.isEmpty();
        if (atClauseStart || mayEndInCommand(words, i)) {
            const bool canEdit = !m_t.isEmpty() || !pending.isEmpty() || !m_undos.isEmpty();
            if (const std::optional<Group> group = commandAt(words, i, canEdit)) {
                i = runCommand(*group, words, pending);
                continue;
            }
        }
        // With nothing typed or pending there is nothing to take back or correct, so "never mind"
        // and cues are left as plain words.
        if (!m_t.isEmpty() || !pending.isEmpty()) {
            if (const std::optional<int> ahead = VoiceCommands::neverMindAt(words, i, atClauseStart)) {
                if (const std::optional<int> next = neverMind(words, i + *ahead, pending)) {
                    i = *next;
                    continue;
                }
            }
            if (const std::optional<VoiceCommands::Cue> cue = VoiceCommands::cueAt(words, i, atClauseStart)) {
                // Lead-ins are held back while the pending words are typed. If the cue corrects
                // nothing, they return to the pending list with the cue's own words, and the walk
                // moves past the cue so that it isn't tried again.
                const Words leadIns = dropLeadIns(pending);
                appendWords(pending);
                pending.clear();
                if (const std::optional<int> next = correct(*cue, words, i)) {
                    i = *next;
                } else {
                    pending = leadIns + words.mid(i, cue->words);
                    i += cue->words;
                }
                continue;
            }
        }
        pending.append(words[i]);
        ++i;
    }
    appendWords(pending);
    endPiece();
}

void Dictation::beginPiece()
{
    // Taken before the carry is cleared, since add() reads the carry from it.
    m_snapshot = stateNow();
    m_carry.reset();
    m_segmentStart.reset();
    m_typedUpTo = -1;
}

void Dictation::endPiece()
{
    // A piece that left the text unchanged adds no step, so an undo doesn't stop at it.
    if (differs(*m_snapshot))
        remember(std::move(*m_snapshot));
    m_snapshot.reset();
}

// In mid-clause only a trailing command that ends the piece is looked for,
// and not after a subject ("we scratch that" is words).
bool Dictation::mayEndInCommand(const Words& words, int index) const
{
    const int rest = int(words.size()) - index;
    if (index == 0 || rest > VoiceCommands::trailingCommandWords())
        return false;
    // A mark before the last word means that another clause follows, so the words from here aren't
    // one trailing command. A mark on the last word itself does no harm.
    for (int k = index; k < words.size() - 1; ++k) {
        if (!words[k].punct.isEmpty())
            return false;
    }
    return VoiceCommands::trailingCommands().contains(norms(words, index, int(words.size())).join(u' '))
        && !VoiceCommands::subjects().contains(words[index - 1].norm);
}

// Settles the pending words and acts on the text; gives where the walk resumes.
int Dictation::runCommand(const Group& group, const Words& words, Words& pending)
{
    using Kind = VoiceCommands::Command::Kind;
    const Kind kind = group.command.kind;
    // Line breaks keep the lead-in words as dictated text; the other commands drop them before the
    // pending words are typed.
    if (kind != Kind::newLine && kind != Kind::newParagraph)
        dropLeadIns(pending);
    appendWords(pending);
    pending.clear();
    switch (kind) {
    case Kind::scratchThat:
        return scratch(words, group);
    case Kind::eraseSentence:
        truncate(sentenceStart(), false);
        return group.next;
    case Kind::undo:
        undo();
        return group.end;
    case Kind::newLine:
        newLine(1);
        return group.end;
    case Kind::newParagraph:
        newLine(2);
        return group.end;
    case Kind::deleteWords: {
        // The start of the n-th run of non-white-space from the end, or of the first.
        const int wanted = std::max(1, group.command.count);
        // With "one two three" and a count of 2, start goes to 8 and then to 4, and truncate()
        // takes the space before it as well, leaving "one".
        qsizetype p = m_t.size();
        qsizetype start = -1;
        for (int seen = 0; seen < wanted; ++seen) {
            while (p > 0 && m_t[p - 1].isSpace())
                --p;
            if (p == 0)
                break;
            while (p > 0 && !m_t[p - 1].isSpace())
                --p;
            start = p;
        }
        // Still -1 when the text is empty or all white space; there is nothing to delete then.
        if (start >= 0)
            truncate(start, false);
        return group.next;
    }
    }
    return group.next;
}

// The first clause of the piece may complete what ended the previous one: a
// cue's replacement or a scratch's. Otherwise the text stands as it was.
int Dictation::resume(const Carry& carry, const Words& words)
{
    // A piece that opens with a command is left to the walk, and the carry lapses.
    if (commandAt(words, 0, true))
        return 0;
    const int clauseLength = clauseEnd(words, 0) + 1;
    const Words clause = words.mid(0, clauseLength);
    const bool moreAfter = clauseLength < words.size();
    // A second snapshot, apart from the piece's own, so that a failed attempt can be taken back
    // without ending the undo step in progress.
    m_aside = stateNow();
    bool aligned = false;
    if (const Cued* cued = std::get_if<Cued>(&carry)) {
        if (m_t.size() >= cued->at) {
            truncate(cued->at, false);
            aligned = align(clause, cued->strong, sentenceStart(), moreAfter);
        }
    } else if (const Scratched* scratched = std::get_if<Scratched>(&carry)) {
        // The scratched text may be put back only where it was cut, so the text must still end at
        // that length. The clause is then aligned against the restored words.
        if (m_t.size() == scratched->at) {
            appendChars(scratched->removed);
            // The cut dropped the starts at or past its length, so the start of the restored text
            // is entered again.
            if (!m_starts.contains(scratched->at)) {
                noteStartsChange(m_starts.size());
                m_starts.append(scratched->at);
            }
            aligned = align(clause, true, scratched->at, moreAfter);
        }
    }
    // The second snapshot ends here whether or not the clause fitted; left in place, it would go
    // on collecting later changes.
    State aside = std::move(*m_aside);
    m_aside.reset();
    if (aligned)
        return clauseLength;
    restore(std::move(aside));
    // The segment start isn't part of a State, so restore() leaves it alone. Cleared here, it is
    // set afresh by the next text typed.
    m_segmentStart.reset();
    return 0;
}

void Dictation::appendWords(const Words& words)
{
    if (words.isEmpty())
        return;
    const int last = words.last().index;
    const Words kept = m_dropFillers ? withoutFillers(words) : words;
    // Fillers alone type nothing but still move the mark on, so the words after them count as
    // continuing the run.
    if (kept.isEmpty()) {
        m_typedUpTo = last + 1;
        return;
    }
    // Words that continue the run typed last are never recased against it.
    const int first = kept.first().index;
    // After words 0 to 2 are typed the mark is 3: a batch that starts at word 3 keeps its case,
    // and one that starts at 5 is cased anew. A negative index is cased anew too.
    const bool recase = first < 0 || first != m_typedUpTo;
    QStringList raws;
    raws.reserve(kept.size());
    for (const SpokenWord& word : kept)
        raws.append(word.raw);
    const QString joined = raws.join(u' ');
    if (!joined.isEmpty()) {
        m_typedUpTo = -1;
        const QString chars = join(joined, recase);
        // Marked before appending, so the segment includes its joining space and a cut at its
        // start removes that space too.
        markStart();
        appendChars(chars);
    }
    m_typedUpTo = last + 1;
}

// Undo in a piece that changed nothing yet goes back one piece; otherwise it
// takes back what this piece typed so far.
void Dictation::undo()
{
    if (!differs(*m_snapshot)) {
        if (!m_undos.isEmpty())
            restore(m_undos.takeLast());
    } else {
        restore(*m_snapshot);
    }
    m_segmentStart.reset();
    m_carry.reset();
    // The restored state becomes the new starting point. A second undo in the same piece then
    // finds nothing changed and goes one piece further back.
    m_snapshot = stateNow();
}

void Dictation::newLine(int count)
{
    qsizetype end = m_t.size();
    // Only blanks are taken off before the break: "end. " becomes "end." and the line break, and
    // earlier breaks stay.
    while (end > 0 && m_t[end - 1] == u' ')
        --end;
    cutTo(end);
    markStart();
    appendChars(QString(count, u'\n'));
}

void Dictation::truncate(qsizetype position, bool keepComma)
{
    cutTo(truncatedLength(position, keepComma));
}

qsizetype Dictation::truncatedLength(qsizetype position, bool keepComma) const
{
    // For "red, blue" cut at 5 the result is 3, without the space and comma; with keepComma it is
    // 4. A position past the end counts as the end.
    qsizetype n = std::min(position, m_t.size());
    while (n >= 1) {
        const QChar c = m_t[n - 1];
        if (c == u' ' || (!keepComma && Characters::isClauseMark(c)))
            --n;
        else
            break;
    }
    return std::max<qsizetype>(n, 0);
}

void Dictation::cutLeavingScratch(qsizetype position)
{
    const qsizetype length = truncatedLength(position, false);
    // Taken from the trimmed length, so it includes the marks and spaces that were cut, and
    // appending it at that length gives back the exact text. A cut of white space alone leaves no
    // carry.
    const QString removed = m_t.mid(length);
    cutTo(length);
    const bool onlySpace = std::all_of(removed.begin(), removed.end(), [](QChar c) { return c.isSpace(); });
    if (!onlySpace)
        m_carry = Scratched{length, removed};
}

void Dictation::markStart()
{
    // One start for each segment: later calls do nothing until m_segmentStart is cleared.
    // Appending the current length keeps the list ascending, which cutTo() and scope() rely on.
    if (m_segmentStart)
        return;
    m_segmentStart = m_t.size();
    noteStartsChange(m_starts.size());
    m_starts.append(m_t.size());
}

void Dictation::remember(State state)
{
    // Each step is stored as a difference from the text that followed it, so steps can be applied
    // only newest first. Dropping the oldest leaves the others usable.
    m_undos.append(std::move(state));
    if (m_undos.size() > undoLimit)
        m_undos.removeFirst();
}

QString Dictation::preview(const QString& text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return join(trimmed, true);
}

void Dictation::replaceAll(const QString& text)
{
    if (text == m_t)
        return;
    const qsizetype shorter = std::min(text.size(), m_t.size());
    qsizetype common = 0;
    while (common < shorter && text[common] == m_t[common])
        ++common;
    // The step keeps the length of the common beginning and the old rest: from "red car" to "red
    // cat" that is 6 and "r". The text is then set without noting the change in a snapshot, so
    // this must not run while a piece is being added.
    State previous{common, m_t.mid(common), 0, m_starts, m_carry};
    m_t = text;
    // The new text counts as a single segment.
    m_starts = {0};
    m_carry.reset();
    m_segmentStart.reset();
    remember(std::move(previous));
}

QString Dictation::finalText() const
{
    const QString trimmed = m_t.trimmed();
    // Trimming would glue the text to what stands before it, so one space is put back: after
    // "Hello", " world" stays " world", but after "Hello " it becomes "world".
    const bool joins = !m_before.isEmpty() && !m_before.back().isSpace() && m_t.startsWith(u' ');
    return joins && !trimmed.isEmpty() ? u' ' + trimmed : trimmed;
}

// Joining and capitals.

QString Dictation::join(const QString& chars, bool recase) const
{
    // The text before the dictation matters only until something has been typed.
    const QStringView context = m_t.isEmpty() ? QStringView(m_before) : QStringView(m_t);
    const bool space = !context.isEmpty() && !context.back().isSpace();
    const QString cased = recase ? caseAfter(chars, context) : chars;
    return space ? u' ' + cased : cased;
}

QString Dictation::caseAfter(const QString& chars, QStringView context) const
{
    qsizetype p = context.size();
    while (p > 0 && (context[p - 1] == u' ' || context[p - 1] == u'\t'))
        --p;
    // A context that is empty or all blanks counts as a sentence start, where the capital depends
    // on m_autoCaps. After a line break the capital is made even with that setting off.
    bool capital = true;
    bool forced = false;
    if (p > 0) {
        const QChar last = context[p - 1];
        forced = Characters::isNewline(last);
        capital = forced || SpokenWord::isSentenceEnd(last);
    }
    if (chars.isEmpty())
        return chars;
    if (capital)
        return m_autoCaps || forced ? Characters::upperFirst(chars) : chars;
    // Within a sentence the first word alone decides: it keeps its case if it looks like a name or
    // an abbreviation, and otherwise loses its capital.
    const qsizetype space = chars.indexOf(u' ');
    const SpokenWord first(space < 0 ? chars : chars.left(space));
    return keepsCase(first) ? chars : Characters::lowerFirst(chars);
}

bool Dictation::keepsCase(const SpokenWord& word) const
{
    const QString& core = word.core;
    if (core == u"I" || core.startsWith(u"I'") || core.startsWith(u"I\u2019"))
        return true;
    int letters = 0;
    bool allUpper = true;
    for (char32_t c : core.toUcs4()) {
        if (QChar::isLetter(c)) {
            ++letters;
            allUpper = allUpper && QChar::isUpper(c);
        }
    }
    // Two letters are needed, so "NASA" is kept here while a lone "A" goes on to the tests below.
    if (letters >= 2 && allUpper)
        return true;
    if (!Characters::isUpper(core))
        return false;
    if (months().contains(word.norm))
        return true;
    // "Monday" can pass on its ending, while "Today" and "Yesterday" are left to the word list.
    if (days().contains(word.norm) && word.norm.endsWith(u"day") && word.norm != u"today"
        && word.norm != u"yesterday")
        return true;
    // A capitalised word that the list doesn't know in lower case is taken for a name.
    return !m_isLowercase(core);
}

bool Dictation::isName(const SpokenWord& word) const
{
    const QString& core = word.core;
    const qsizetype firstLength = Characters::firstLength(core);
    if (firstLength == 0 || firstLength == core.size() || !Characters::isUpper(core))
        return false;
    bool lowerAfter = false;
    // Stricter than keepsCase(): a lowercase letter must follow the first character, so "NASA" is
    // no name here and "Anna" can be one. Stepping by whole characters keeps surrogate pairs
    // together.
    for (qsizetype p = firstLength; p < core.size() && !lowerAfter;) {
        const qsizetype length = Characters::firstLength(QStringView(core).mid(p));
        lowerAfter = Characters::isLower(QStringView(core).mid(p, length));
        p += length;
    }
    return lowerAfter && !core.startsWith(u"I'") && !m_isLowercase(core);
}

// Positions.

qsizetype Dictation::contentEnd() const
{
    qsizetype p = m_t.size();
    // Skipping the closing marks lets sentenceStart() find the beginning of a finished last
    // sentence instead of stopping at its own full stop.
    while (p > 0 && (m_t[p - 1] == u' ' || SpokenWord::isPunctuation(m_t[p - 1])))
        --p;
    return p;
}

qsizetype Dictation::sentenceStart() const
{
    for (qsizetype p = contentEnd() - 1; p >= 0; --p) {
        const QChar c = m_t[p];
        if (Characters::isNewline(c))
            return p + 1;
        // White space must follow the mark, so the point in "3.5" ends nothing. The position
        // returned is right after the mark, so in "One. Two." it is 4 and the space belongs to the
        // second sentence.
        if (SpokenWord::isSentenceEnd(c) && p + 1 < m_t.size() && m_t[p + 1].isSpace())
            return p + 1;
    }
    return 0;
}

qsizetype Dictation::clauseStart() const
{
    const qsizetype sentence = sentenceStart();
    qsizetype start = sentence;
    for (qsizetype p = contentEnd(); p > sentence; --p) {
        if (Characters::isClauseMark(m_t[p - 1]) && p < m_t.size() && m_t[p].isSpace()) {
            start = p;
            break;
        }
    }
    while (start < m_t.size() && m_t[start] == u' ')
        ++start;
    return start;
}

int Dictation::clauseEnd(const Words& words, int index)
{
    for (int i = std::max(index, 0); i < words.size(); ++i) {
        if (!words[i].punct.isEmpty())
            return i;
    }
    // The index is inclusive, and a clause without a mark runs to the last word. An empty list
    // gives -1, so adding 1 always gives a length.
    return int(words.size()) - 1;
}

QStringList Dictation::norms(const Words& words, int from, int to)
{
    QStringList list;
    for (int i = std::max(from, 0); i < std::min<qsizetype>(to, words.size()); ++i)
        list.append(words[i].norm);
    return list;
}

qsizetype Dictation::scope() const
{
    if (!m_t.isEmpty() && Characters::isNewline(m_t.back())) {
        // After line breaks the scope is the breaks themselves: "one" followed by two of them
        // gives 3.
        qsizetype p = m_t.size();
        while (p > 0 && Characters::isNewline(m_t[p - 1]))
            --p;
        return p;
    }
    const qsizetype end = contentEnd();
    const qsizetype sentence = sentenceStart();
    // The starts ascend: the latest one below the content end is the last such.
    for (qsizetype i = m_starts.size() - 1; i >= 0; --i) {
        // A segment may hold several sentences, so the later of the two starts is used. Starts
        // among the closing marks and spaces are passed over.
        if (m_starts[i] < end)
            return std::max(m_starts[i], sentence);
    }
    return sentence;
}

QList<Span> Dictation::tailSpans() const
{
    constexpr qsizetype window = 300;
    constexpr qsizetype most = 12;
    const qsizetype limit = Characters::startOfLast(m_t, window);
    qsizetype start = limit;
    bool cut = limit > 0;
    // Looks at the unit before p, so start ends up right after the latest line break. The lower
    // bound of 1 keeps that index valid when the window covers the whole text.
    for (qsizetype p = m_t.size(); p >= std::max<qsizetype>(limit, 1); --p) {
        if (Characters::isNewline(m_t[p - 1])) {
            start = p;
            cut = false;
            break;
        }
    }
    QList<Run> runs = nonSpaceRuns(m_t, start);
    // A window that opens on a non-space may have cut a word in two, so its first run is dropped.
    // After a line break the run is known to be whole and stays.
    if (cut && !runs.isEmpty() && start < m_t.size() && !m_t[start].isSpace())
        runs.removeFirst();
    if (runs.size() > most)
        runs = runs.mid(runs.size() - most);
    return spansOf(runs);
}

QList<Span> Dictation::spansOf(const QList<Run>& runs) const
{
    QList<Span> spans;
    spans.reserve(runs.size());
    for (const Run& run : runs)
        spans.append({run.start, run.end, SpokenWord(m_t.mid(run.start, run.end - run.start))});
    return spans;
}

QList<Dictation::Run> Dictation::nonSpaceRuns(QStringView chars, qsizetype from)
{
    QList<Run> runs;
    qsizetype p = std::max<qsizetype>(from, 0);
    while (p < chars.size()) {
        while (p < chars.size() && chars[p].isSpace())
            ++p;
        const qsizetype start = p;
        while (p < chars.size() && !chars[p].isSpace())
            ++p;
        // Ends are exclusive: "a  bc" gives 0 to 1 and 3 to 5. Trailing white space makes no run.
        if (p > start)
            runs.append({start, p});
    }
    return runs;
}

// Changes of the text. A snapshot keeps the characters from the earliest
// position changed since it was taken; each change before that position moves
// the characters between into the snapshot first.

void Dictation::noteTextChange(qsizetype from)
{
    for (std::optional<State>* kept : {&m_snapshot, &m_aside}) {
        // Must run before the change, while m_t still has the old characters. Cutting "one two" to
        // 3 moves " two" into the tail and lowers textKept to 3; typing after that moves nothing.
        if (*kept && from < (*kept)->textKept) {
            State& state = **kept;
            state.textTail.prepend(QStringView(m_t).mid(from, state.textKept - from));
            state.textKept = from;
        }
    }
}

void Dictation::noteStartsChange(qsizetype from)
{
    for (std::optional<State>* kept : {&m_snapshot, &m_aside}) {
        if (*kept && from < (*kept)->startsKept) {
            State& state = **kept;
            state.startsTail = m_starts.mid(from, state.startsKept - from) + state.startsTail;
            state.startsKept = from;
        }
    }
}

void Dictation::cutTo(qsizetype length)
{
    length = std::clamp<qsizetype>(length, 0, m_t.size());
    noteTextChange(length);
    m_t.truncate(length);
    qsizetype keep = m_starts.size();
    // A start equal to the new length would head a segment with no text, so it goes too.
    while (keep > 0 && m_starts[keep - 1] >= length)
        --keep;
    if (keep < m_starts.size()) {
        noteStartsChange(keep);
        m_starts.resize(keep);
    }
    // The current segment has lost all its text; the next words typed mark a new start.
    if (m_segmentStart && *m_segmentStart >= length)
        m_segmentStart.reset();
}

void Dictation::appendChars(QStringView chars)
{
    noteTextChange(m_t.size());
    m_t.append(chars);
}

// Segment starts inside the replaced range move to its start; those after it
// move with the text, so a later scratch still cuts where its segment began.
void Dictation::replaceChars(qsizetype from, qsizetype to, QStringView chars)
{
    noteTextChange(from);
    m_t.replace(from, to - from, chars.toString());
    const qsizetype shift = chars.size() - (to - from);
    // Replacing 4 to 7 with five characters gives a shift of 2: a start at 10 moves to 12, one at
    // 5 falls back to 4, and one at 3 stays.
    const auto moved = [&](qsizetype p) { return p >= to ? p + shift : p > from ? from : p; };
    qsizetype first = 0;
    while (first < m_starts.size() && m_starts[first] <= from)
        ++first;
    if (first < m_starts.size()) {
        noteStartsChange(first);
        for (qsizetype i = first; i < m_starts.size(); ++i)
            m_starts[i] = moved(m_starts[i]);
    }
    if (m_segmentStart)
        m_segmentStart = moved(*m_segmentStart);
}

Dictation::State Dictation::stateNow() const
{
    // Copies no text or starts, only their lengths; it stays correct because each later change is
    // noted before it is made.
    return {m_t.size(), {}, m_starts.size(), {}, m_carry};
}

bool Dictation::differs(const State& state) const
{
    // Only the text is compared, so a piece that cuts words and types the same ones again counts
    // as unchanged, even if its starts or carry differ.
    return m_t.size() - state.textKept != state.textTail.size()
        || QStringView(m_t).mid(state.textKept) != QStringView(state.textTail);
}

void Dictation::restore(State state)
{
    const qsizetype textKept = std::min(state.textKept, m_t.size());
    // The state is taken by value because this note may write into m_snapshot, the very state
    // undo() passes in.
    noteTextChange(textKept);
    m_t.truncate(textKept);
    m_t.append(state.textTail);
    const qsizetype startsKept = std::min(state.startsKept, m_starts.size());
    noteStartsChange(startsKept);
    m_starts.resize(startsKept);
    m_starts.append(state.startsTail);
    m_carry = std::move(state.carry);
}

} // namespace pemzo
