#pragma once

#include "PemzoVoice/TextRules/SpokenWord.h"
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <variant>

class TestDictation;
class TestDictationAlignment;
class TestDictationFillers;
class TestDictationCommands;
class TestTextRulesFuzz;

namespace pemzo {

// The text typed for one dictation or transcript, built from the decoded
// pieces of speech in spoken order. Spacing and capitals of the first words
// fit `before`, the text that stood before the caret, which is never part of
// `text()`. Pure text logic: one thread at a time per instance; the word
// tables and patterns are immutable and shared by every instance.
class Dictation final {
public:
    using Words = QList<SpokenWord>;
    using IsLowercase = std::function<bool(const QString&)>;

    // What a scratch or "never mind" at the very end of a piece removed, or
    // where a correction cue at the very end began, for the next piece to
    // complete.
    struct Scratched {
        qsizetype at = 0; // length of the text after the cut
        QString removed;
        bool operator==(const Scratched&) const = default;
    };
    struct Cued {
        qsizetype at = 0; // length of the text before the cue's words
        bool strong = false;
        bool operator==(const Cued&) const = default;
    };
    using Carry = std::variant<Scratched, Cued>;

    // An editing command found at a word: `end` is past its words and the
    // clauses it absorbed, `next` where the walk resumes.
    struct Group {
        VoiceCommands::Command command;
        int end = 0;
        int next = 0;
    };

    // A half-open range of positions in the text.
    struct Run {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Run&) const = default;
    };

    static constexpr int undoLimit = 50;

    // An empty isLowercase means the system word list.
    Dictation(QString before, IsLowercase isLowercase, bool autoCaps, bool dropFillers);

    // Applies one decoded piece; never fails. A piece that is only white space types nothing.
    void add(const QString& piece);
    // Everything typed so far, untrimmed. May shrink after an add.
    QString text() const { return m_t; }
    // The text as finally typed: spaces and line breaks trimmed from both
    // ends, except the one space that joins it to the text before the caret.
    QString finalText() const;
    // The text as it would be typed after the current text, without typing it.
    QString preview(const QString& text) const;
    // Replaces the whole typed text, as one undoable change.
    void replaceAll(const QString& text);

    // Joining and capitals against the text before.
    QString join(const QString& chars, bool recase) const;
    QString caseAfter(const QString& chars, QStringView context) const;
    bool keepsCase(const SpokenWord& word) const;
    bool isName(const SpokenWord& word) const;

    // Positions in the typed text.
    qsizetype contentEnd() const;
    qsizetype sentenceStart() const;
    qsizetype clauseStart() const;
    qsizetype scope() const;
    QList<Span> tailSpans() const;
    static int clauseEnd(const Words& words, int index);
    // The norms of the words from `from` up to but not including `to`.
    static QStringList norms(const Words& words, int from, int to);
    static QList<Run> nonSpaceRuns(QStringView chars, qsizetype from);

    // Word classes and patterns the rules consult.
    static const QSet<QString>& stop();
    static const QSet<QString>& days();
    static const QSet<QString>& months();
    static const QSet<QString>& colours();
    static const QSet<QString>& numberWords();
    static const QSet<QString>& meridiem();
    static const QSet<QString>& tlds();
    static const QSet<QString>& mailDomains();
    static const QSet<QString>& mailboxes();
    static const QSet<QString>& emailKeywords();
    static const QHash<QString, QChar>& joiners();
    static const QRegularExpression& gluedMoney();
    static const QRegularExpression& addressPart();
    static const QRegularExpression& domain();
    static const QRegularExpression& number();
    static const QRegularExpression& hyphened();
    static bool isNumber(const SpokenWord& word);

    // Hesitation sounds left out of the typed text, and the words dropped
    // before a command or a cue.
    static const QSet<QString>& fillers();
    static const QSet<QString>& leadIns();
    // "um" and "Um" are fillers; "UM" is a word.
    static bool isFiller(const SpokenWord& word);

    // The capture groups (the whole match first) when the pattern, anchored at
    // the start, matches all of the text.
    static std::optional<QStringList> full(const QRegularExpression& pattern, QStringView text);
    // Whether the kind of mark that `closing` closes is open in the characters.
    static bool opened(QStringView chars, QStringView closing);

    // Spelled e-mail and web addresses joined into single words, and money
    // glued to a word split off; the words come back renumbered. A piece with
    // none of them comes back as it is.
    static Words addresses(const Words& words);

private:
    friend class ::TestDictation;
    friend class ::TestDictationAlignment;
    friend class ::TestDictationFillers;
    friend class ::TestDictationCommands;
    friend class ::TestTextRulesFuzz;

    // The text, segment starts and carry of an earlier moment, kept as what
    // differs from the text since: the first `textKept` characters are shared,
    // `textTail` is what followed them then (the same for the starts). So a
    // snapshot costs nothing to take and an undo entry holds only the edit.
    struct State {
        qsizetype textKept = 0;
        QString textTail;
        qsizetype startsKept = 0;
        QList<qsizetype> startsTail;
        std::optional<Carry> carry;
    };

    enum class Kind { number, day, month, colour, name };
    struct Stretch {
        int lower = 0;
        int upper = 0;
        bool operator==(const Stretch&) const = default;
    };

    // Rule families, each in its own file.
    Words leading(const Words& words);
    void misheardComma();
    Words punctuate(const Words& words) const;
    Words withoutFillers(const Words& words) const;
    Words dropLeadIns(Words& pending) const;
    std::optional<Group> commandAt(const Words& words, int index, bool canEdit) const;
    int scratch(const Words& words, const Group& group);
    // How many words of a new-line command start at the index: 0, 1 or 2.
    static int newLineAt(const Words& words, int index);
    std::optional<int> neverMind(const Words& words, int after, Words& pending);
    std::optional<int> correct(const VoiceCommands::Cue& cue, const Words& words, int index);

    // The walk over a piece.
    void beginPiece();
    void endPiece();
    bool mayEndInCommand(const Words& words, int index) const;
    int runCommand(const Group& group, const Words& words, Words& pending);
    int resume(const Carry& carry, const Words& words);
    void appendWords(const Words& words);
    void undo();
    void newLine(int count);
    void truncate(qsizetype position, bool keepComma);
    // Where a truncate at the position would cut the text.
    qsizetype truncatedLength(qsizetype position, bool keepComma) const;
    // Cuts the text to the scope or clause and, when the cut took more than
    // white space, leaves what it took for the next piece to correct.
    void cutLeavingScratch(qsizetype position);
    void markStart();
    void remember(State state);
    // The runs of the text as spans, each with its word.
    QList<Span> spansOf(const QList<Run>& runs) const;

    // Correction alignment.
    bool align(const Words& words, bool strong, qsizetype from, bool moreAfter);
    static std::optional<Kind> kindOf(const SpokenWord& word);
    std::optional<Stretch> byKind(const QList<Span>& spans, const Words& words, bool strong) const;
    static std::optional<Stretch> byLastWord(const QList<Span>& spans, const Words& words, bool strong);
    static std::optional<Stretch> byOpening(const QList<Span>& spans, const Words& words);
    void replace(const QList<Span>& spans, Stretch stretch, const Words& words, bool moreAfter);

    // Every change of the text and the starts goes through these, so the
    // snapshots being kept see it.
    void cutTo(qsizetype length);
    void appendChars(QStringView chars);
    void replaceChars(qsizetype from, qsizetype to, QStringView chars);
    void noteTextChange(qsizetype from);
    void noteStartsChange(qsizetype from);
    State stateNow() const;
    bool differs(const State& state) const;
    void restore(State state);

    const QString m_before;
    const IsLowercase m_isLowercase;
    const bool m_autoCaps;
    const bool m_dropFillers;
    QString m_t;
    QList<qsizetype> m_starts;
    std::optional<qsizetype> m_segmentStart;
    std::optional<Carry> m_carry;
    QList<State> m_undos; // oldest first
    int m_typedUpTo = -1;
    std::optional<State> m_snapshot; // while a piece is added
    std::optional<State> m_aside;    // while a carry is tried
};

} // namespace pemzo
