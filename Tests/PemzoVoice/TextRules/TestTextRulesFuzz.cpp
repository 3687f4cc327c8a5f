/*
 * Feeds random dictations into Dictation and checks the state it keeps, so it looks for broken
 * invariants rather than particular wordings. Phrases from the rule tables, odd words and
 * self-corrections are drawn from a seeded generator, partly run through a VocabFixer, and handed
 * to step(). That adds the piece, has broken() inspect the builder and tries an undo on a copy. A
 * dictation's draws share one generator, so adding or removing a draw changes the pieces that
 * follow for the same seed.
 */
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/TextRules/VocabFixer.h"
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include "Support/DictationCases.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <optional>
#include <variant>

using namespace pemzo;

namespace {

template <typename Set>
void addAll(QStringList& pool, const Set& set)
{
    for (const QString& phrase : set)
        pool.append(phrase);
}

// Every phrase the rules know: marks, emoji names, commands, cues and the
// words around them, fillers, the word classes of addresses, numbers and times.
QStringList tablePhrases()
{
    namespace VC = VoiceCommands;
    // A phrase found in several tables enters the pool once for each and is drawn that much more
    // often.
    QStringList pool;
    for (const VC::MarkPhrase& phrase : VC::markPhrases())
        pool.append(phrase.words.join(u' '));
    // The bare name goes in beside the suffixed forms, so pieces hold emoji names both with and
    // without the word after them.
    for (auto it = VC::emojis().cbegin(); it != VC::emojis().cend(); ++it)
        pool << it.key() << it.key() + " emoji" << it.key() + " emojis";
    for (const QString& face : VC::faces())
        pool.append(face + " face");
    for (const VC::CuePhrase& cue : VC::cues())
        pool.append(cue.words.join(u' '));
    for (const QStringList& say : VC::sayPhrases())
        pool.append(say.join(u' '));
    for (auto it = VC::numbers().cbegin(); it != VC::numbers().cend(); ++it) {
        pool << "delete the last " + it.key() + " words" << "go back " + it.key() + " words";
    }
    for (const QString& verb : VC::wordVerbs())
        pool << verb + " that" << verb + " the last word" << verb + " that sentence";
    pool << "undo" << "undo that" << "undo the last change" << "never mind" << "nevermind" << "he raised that"
         << "new line" << "newline" << "new paragraph" << "go back 20 words" << "delete the last 21 words"
         << "i mean the last two words" << "please" << "no space" << "all caps" << "all capitals" << "dot"
         << "at" << "slash" << "underscore" << "and then say" << "let's say";
    // The braced list deduces a single pointer type, so each table named here must have the same
    // set type. A table of another type needs its own loop, as joiners() has below.
    for (const auto* set : {&VC::periodBefore(), &VC::dashBefore(), &VC::dashAfter(), &VC::literalBefore(),
                            &VC::literalAfter(), &VC::demonstratives(), &VC::greetings(), &VC::noSpaceBefore(),
                            &VC::noSpaceAfter(), &VC::capsBefore(), &VC::capsAfter(), &VC::fillers(),
                            &VC::trailingCommands(), &VC::subjects(), &VC::subordinators(), &VC::reassurances(),
                            &VC::openers(), &VC::stopBeforeNeverMind(), &Dictation::stop(), &Dictation::days(),
                            &Dictation::months(), &Dictation::colours(), &Dictation::numberWords(),
                            &Dictation::meridiem(), &Dictation::tlds(), &Dictation::mailDomains(),
                            &Dictation::mailboxes(), &Dictation::emailKeywords(), &Dictation::fillers(),
                            &Dictation::leadIns()})
        addAll(pool, *set);
    for (auto it = Dictation::joiners().cbegin(); it != Dictation::joiners().cend(); ++it)
        pool.append(it.key());
    return pool;
}

// Entries that get in each other's way: "Vantorix" and "vantorix" differ only in case, and the
// form "new line" is also a phrase in tablePhrases(). Others bring a dot, an apostrophe, a hyphen,
// an accent, a character outside the BMP, or no heard-as form.
QList<VocabEntry> vocabulary()
{
    return {{"Vantorix", {"fan tories", "van tor ex"}, true},
            {"Kubernetes", {"cube and at ease"}, true},
            {"Tabb", {}, true},
            {"vantorix", {}, false},
            {"Dr. Okafor", {"doctor oak of four"}, true},
            {"O'Neill-Smith", {"oh kneel smith"}, true},
            {"comma", {"kama sutra"}, true},
            {"New Line Cinema", {"new line"}, false},
            {"\u00c9milie", {"a milly"}, true},
            {"\U0001F600 Corp", {"grinning"}, true}};
}

// Odd words: letters of several scripts, capitals, apostrophes, digits,
// money, times, combining marks, characters outside the BMP.
QString randomWord(QRandomGenerator& random)
{
    static const QStringList parts{"a",  "e",  "o",  "k",  "n",  "st", "r",  "Z",  "\u00e9", "\u00df", "e\u0301",
                                   "\U00010428", "\U0001F44D", "'", "\u2019", "-",  "3",  "12", "$5", ":30",
                                   "pm", "@",   ".",  "_",  "/",  "\u2014", "\u0416", "\u4e2d", "i", "I"};
    QString word;
    const int length = 1 + random.bounded(5);
    for (int i = 0; i < length; ++i)
        word += parts[random.bounded(parts.size())];
    return word;
}

// Capitals and punctuation as a recogniser might put them.
QString decorated(QString phrase, QRandomGenerator& random)
{
    // Four of the 14 entries are empty, so about 29% of the phrases get no mark.
    static const QStringList marks{"", "", "", "", ".", ",", "?", "!", ";", ":", "\u2026", "...", "?!", ",."};
    // One phrase in six gets a capital, one in six is all capitals, and the other four stay as
    // they are.
    switch (random.bounded(6)) {
    case 0:
        phrase = Characters::upperFirst(phrase);
        break;
    case 1:
        phrase = phrase.toUpper();
        break;
    default:
        break;
    }
    return phrase + marks[random.bounded(marks.size())];
}

QString randomPiece(QRandomGenerator& random, const QStringList& pool)
{
    static const QStringList spaces{" ", " ", " ", " ", " ", "  ", "\t", "\n", " \u00a0"};
    QStringList parts;
    // Gives 0 to 14 phrases; with 0 the piece is empty, which add(), preview() and replaceAll()
    // must also take.
    const int count = random.bounded(15);
    for (int i = 0; i < count; ++i) {
        const int draw = random.bounded(10);
        // About six in ten phrases come from the pool. The index is drawn from its size, so the
        // pool must not be empty.
        const QString phrase = draw < 6 ? pool[random.bounded(pool.size())] : randomWord(random);
        parts.append(decorated(phrase, random));
    }
    QString piece;
    for (const QString& part : parts)
        piece += part + spaces[random.bounded(spaces.size())];
    // The loop puts a separator after the last part too, so one piece in four keeps whitespace at
    // its end and the others are trimmed.
    return random.bounded(4) == 0 ? piece : piece.trimmed();
}

// A clause with a day, month, colour, number or name in it, a cue, and
// another of the same kind: a correction that aligns, in one piece or two.
QStringList correctionPieces(QRandomGenerator& random)
{
    static const QList<QStringList> kinds = [] {
        QList<QStringList> lists;
        for (const auto* set : {&Dictation::days(), &Dictation::months(), &Dictation::colours(),
                                &Dictation::numberWords()})
            lists.append(QStringList(set->begin(), set->end()));
        // This kind mixes names, times and money, so a correction drawn from it may swap unlike
        // things, such as "John" for "$10.50".
        lists.append({"John", "Zorblax", "Vantorix", "3 pm", "4pm", "$10.50", "12:30"});
        return lists;
    }();
    static const QStringList cues{"no wait,", "I mean", "sorry,", "or rather", "make it", "no no I mean",
                                  "scratch that", "never mind,", "actually I mean"};
    static const QStringList openings{"meet on", "send it to", "buy some", "call me at", "pick the", "we leave"};
    // Both sides of the correction come from this one list, and may turn out to be the same word.
    const QStringList& kind = kinds[random.bounded(kinds.size())];
    const QString first = openings[random.bounded(openings.size())] + ' ' + kind[random.bounded(kind.size())];
    const QString then = cues[random.bounded(cues.size())];
    const QString second = kind[random.bounded(kind.size())] + (random.bounded(2) == 0 ? "." : "");
    switch (random.bounded(3)) {
    case 0:
        return {first + ", " + then + ' ' + second};
    case 1:
        return {first + ", " + then, second};
    default:
        return {first, then, second};
    }
}

// Entries of pool phrases and odd words, with heard-as forms of up to eight words.
QList<VocabEntry> randomVocabulary(QRandomGenerator& random, const QStringList& pool)
{
    QList<VocabEntry> entries;
    // Gives 0 to 19 entries, so an empty vocabulary is tried as well.
    for (int e = random.bounded(20); e > 0; --e) {
        VocabEntry entry{random.bounded(2) == 0 ? pool[random.bounded(pool.size())] : randomWord(random), {},
                         random.bounded(4) != 0};
        for (int h = random.bounded(3); h > 0; --h) {
            QString form;
            for (int w = 1 + random.bounded(VocabFixer::longestForm); w > 0; --w)
                form += (random.bounded(2) == 0 ? pool[random.bounded(pool.size())] : randomWord(random)) + ' ';
            // A draw can be a phrase of several words, so the count above doesn't bound the form;
            // the cut does. Three draws of "undo the last change" make 12 words, of which the
            // first eight stay. Longer forms would be left out by VocabFixer and test nothing.
            entry.heardAs.append(form.split(u' ', Qt::SkipEmptyParts).mid(0, VocabFixer::longestForm).join(u' '));
        }
        entries.append(entry);
    }
    return entries;
}

// Finds the word anywhere in the piece, whether or not the rules take it as a command. step() then
// skips its undo check, because such a piece may itself have gone back, and one more undo needn't
// lead to the text before it.
bool saysUndo(const QString& piece)
{
    const QList<SpokenWord> words = SpokenWord::split(piece);
    return std::any_of(words.begin(), words.end(), [](const SpokenWord& word) { return word.norm == u"undo"; });
}

} // namespace

class TestTextRulesFuzz : public QObject {
    Q_OBJECT

    // The builder's state after a piece: the undo stack bounded, segment
    // starts ascending inside the text, every position inside it.
    static QString broken(const Dictation& dictation)
    {
        const qsizetype size = dictation.text().size();
        if (dictation.m_undos.size() > Dictation::undoLimit)
            return "undo stack over its limit";
        // Equal neighbours are allowed, and so is a start at the very end of the text.
        for (qsizetype i = 0; i < dictation.m_starts.size(); ++i) {
            const qsizetype start = dictation.m_starts[i];
            if (start < 0 || start > size || (i > 0 && start < dictation.m_starts[i - 1]))
                return "segment starts out of order or outside the text";
        }
        // Stricter than the list above: when set, it must point at an existing character. In a
        // text of 5 characters a list entry of 5 passes but this one fails, and with an empty text
        // it must be unset.
        if (dictation.m_segmentStart && *dictation.m_segmentStart >= size)
            return "segment start outside the text";
        const qsizetype contentEnd = dictation.contentEnd();
        const qsizetype sentence = dictation.sentenceStart();
        const qsizetype clause = dictation.clauseStart();
        const qsizetype scope = dictation.scope();
        for (qsizetype position : {contentEnd, sentence, clause, scope}) {
            if (position < 0 || position > size)
                return "a position outside the text";
        }
        // Equality is fine in both comparisons. Clause and content end are not compared with each
        // other.
        if (sentence > clause || sentence > contentEnd)
            return "the sentence starts after its clause or its content";
        const QList<Span> spans = dictation.tailSpans();
        if (spans.size() > 12)
            return "more than 12 tail spans";
        // Starting from 0 makes the first span's check reject a negative start too. Gaps between
        // spans are allowed, overlaps and empty spans are not.
        qsizetype previousEnd = 0;
        for (const Span& span : spans) {
            if (span.start < previousEnd || span.end <= span.start || span.end > size)
                return "tail spans out of order or outside the text";
            // Comes after the bounds check, so mid() gets a range inside the text.
            if (span.word.raw != dictation.text().mid(span.start, span.end - span.start))
                return "a tail span's word isn't its text";
            previousEnd = span.end;
        }
        if (dictation.m_carry) {
            // The generic lambda needs an "at" of the same type in each alternative of the
            // variant; a new kind of carry without one won't compile.
            const qsizetype at = std::visit([](const auto& carry) { return carry.at; }, *dictation.m_carry);
            if (at < 0 || at > size)
                return "the carry points outside the text";
        }
        return {};
    }

    // Adds the piece and checks what the builder holds after it; an undo
    // said next must give back the text from before it, when it changed any.
    static void step(Dictation& dictation, const QString& piece, const QString& where)
    {
        const QString before = dictation.text();
        dictation.add(piece);
        const QString problem = broken(dictation);
        const auto context = [&] {
            // The four-argument arg() fills all places in one pass, so a percent sign and digit in
            // dictated text can't be taken for a placeholder. The lambda runs after add(), so
            // dictation.text() is the new text.
            return QStringLiteral("%1\n  piece: %2\n  before it: %3\n  after it: %4")
                .arg(where, piece, before, dictation.text());
        };
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " at " + context()));
        // A piece that left the text alone is not checked, since the undo might then rightly take
        // back an earlier change.
        if (dictation.text() != before && !saysUndo(piece)) {
            // Undoes on a copy, so the real dictation carries on with the piece in place.
            Dictation undone = dictation;
            undone.add("undo that");
            QVERIFY2(undone.text() == before, qPrintable("undo didn't restore the text at " + context()));
        }
    }

private Q_SLOTS:
    // Many short dictations with random settings, some pieces through a
    // vocabulary, some whole replacements and previews between them.
    void randomDictations()
    {
        // The vocabulary's own texts and heard-as forms join the pool, so that fix() regularly
        // meets something to replace.
        const QStringList pool = tablePhrases() + [] {
            QStringList forms;
            for (const VocabEntry& entry : vocabulary())
                forms << entry.text << entry.heardAs;
            return forms;
        }();
        const VocabFixer shared(vocabulary(), pemzo::test::dictationLowercase());
        static const QStringList befores{"", "Hi. ", "Dear Sam", "Well, ", "line\n", "x", "  ", "\u00bfQu\u00e9? "};
        for (quint32 seed = 1; seed <= 400; ++seed) {
            QRandomGenerator random(seed);
            Dictation dictation(befores[random.bounded(befores.size())], pemzo::test::dictationLowercase(),
                                random.bounded(4) != 0, random.bounded(4) != 0);
            // Every eighth dictation has a vocabulary of its own.
            std::optional<VocabFixer> own;
            if (seed % 8 == 0)
                own.emplace(randomVocabulary(random, pool), pemzo::test::dictationLowercase());
            // Binds to one of the two fixers without copying; both outlive the loop over the
            // pieces.
            const VocabFixer& fixer = own ? *own : shared;
            const int pieces = 1 + random.bounded(40);
            for (int p = 0; p < pieces; ++p) {
                const QString where = QStringLiteral("seed %1, piece %2").arg(seed).arg(p);
                // About one round in thirty replaces the whole text. Only the state is checked
                // then, not the undo.
                if (random.bounded(30) == 0) {
                    dictation.replaceAll(randomPiece(random, pool));
                    QVERIFY2(broken(dictation).isEmpty(), qPrintable(where));
                    continue;
                }
                // A preview must leave the text as it was; the round then goes on to add a piece.
                if (random.bounded(30) == 0) {
                    const QString text = dictation.text();
                    dictation.preview(randomPiece(random, pool));
                    QCOMPARE(dictation.text(), text);
                }
                QStringList pieces{randomPiece(random, pool)};
                if (random.bounded(4) == 0)
                    pieces = correctionPieces(random);
                for (QString piece : pieces) {
                    if (random.bounded(3) == 0)
                        piece = fixer.fix(piece);
                    step(dictation, piece, where);
                    // A failed QVERIFY2 returns from step() only, so the loop must ask and stop
                    // here, or later pieces would pile up more failures.
                    if (QTest::currentTestFailed())
                        return;
                }
            }
        }
    }

    // One long transcript: the 300-character window, the undo stack at its
    // limit, undo after undo.
    void oneLongTranscript()
    {
        const QStringList pool = tablePhrases();
        QRandomGenerator random(26);
        // A single builder lives through all 3000 rounds, so its undo history builds up instead of
        // starting afresh as in randomDictations().
        Dictation dictation({}, pemzo::test::dictationLowercase(), true, true);
        for (int p = 0; p < 3000; ++p) {
            QStringList pieces{randomPiece(random, pool)};
            // One round in ten is an undo; a quarter of the others, about 22% of all, are
            // corrections.
            if (random.bounded(10) == 0)
                pieces = QStringList{"undo that"};
            else if (random.bounded(4) == 0)
                pieces = correctionPieces(random);
            for (const QString& piece : pieces) {
                step(dictation, piece, QStringLiteral("piece %1").arg(p));
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTextRulesFuzz)
#include "TestTextRulesFuzz.moc"
