/*
 * Replaces misheard words by matching them on a rough sound key instead of on their spelling. The
 * constructor turns the entries' texts and heard-as forms into targets and indexes them by two
 * keys, the skeleton and the skeleton run together. fix() cuts the text into word tokens, builds
 * the same keys for runs of neighbouring words, asks candidate() for a target, and applies its own
 * acceptance test before writing the target's text. Both sides must go through the same skeleton()
 * and joined(), or their keys no longer meet.
 */
#include "PemzoVoice/TextRules/VocabFixer.h"

#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/VoiceLog.h"

#include <QRegularExpression>

#include <algorithm>
#include <numeric>

namespace pemzo {

namespace {

// A word (a letter, then letters, apostrophes and hyphens) and the marks
// right after it.
const QRegularExpression& tokenPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("(\\p{L}[\\p{L}'\u2019-]*)([.,!?;:]*)"));
        if (!compiled.isValid())
            qFatal("the vocabulary token pattern doesn't compile");
        return compiled;
    }();
    return pattern;
}

// Below U+0300 nothing combines, so lower-cased text there is already composed.
bool composed(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
}

// Only the plain letters count, so an accented vowel such as "é" isn't turned into "a" and stays
// in a skeleton as itself.
bool isVowel(QStringView c)
{
    return c.size() == 1 && QStringView(u"aeiouy").contains(c.front());
}

// Empty parts are skipped, so double spaces add nothing, and "co-op" is one word, just as
// tokenPattern() keeps a hyphenated word in one token.
int wordCount(const QString& form)
{
    return int(form.split(u' ', Qt::SkipEmptyParts).size());
}

// Highest first: heard-as forms of own entries, of other entries, then the
// texts of own entries, of other entries.
int priority(const VocabFixer::Target& target)
{
    return (target.explicit_ ? 0 : 2) + (target.own ? 0 : 1);
}

struct Token {
    qsizetype start = 0;
    qsizetype end = 0; // after the marks
    QString word;
    QString marks;
    QString skeleton; // of the word
};

QList<Token> tokensOf(const QString& text)
{
    QList<Token> tokens;
    auto it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString word = match.captured(1);
        tokens.append(Token{match.capturedStart(0), match.capturedEnd(0), word, match.captured(2),
                            VocabFixer::skeleton(word)});
    }
    return tokens;
}

} // namespace

QString VocabFixer::skeleton(const QString& text)
{
    QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    if (composed(lower)) {
        // One character per unit: the common case, without a boundary finder.
        for (QChar c : std::as_const(lower)) {
            const QChar mapped = isVowel(QStringView(&c, 1)) ? QChar(u'a') : c;
            if (mapped != u' ' && !mapped.isLetter())
                continue;
            // The comparison is with the last character kept, not the last one read, so a dropped
            // mark doesn't break a run: "co-op" gives "cap".
            if (out.isEmpty() || out.back() != mapped)
                out += mapped;
        }
    } else {
        lower = lower.normalized(QString::NormalizationForm_C);
        // Runs are compared by whole characters here, since one character may take several code
        // units and out.back() would see only the last of them.
        QStringView last;
        for (QStringView c : Characters::split(lower)) {
            QStringView mapped;
            if (isVowel(c))
                mapped = u"a";
            else if (c == u" " || Characters::isLetter(c))
                mapped = c;
            else
                continue;
            if (mapped == last)
                continue;
            out += mapped;
            last = mapped;
        }
    }
    // Only spaces can sit at the ends: every other character kept is a letter.
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && out[begin] == u' ')
        ++begin;
    while (end > begin && out[end - 1] == u' ')
        --end;
    return begin == 0 && end == out.size() ? out : out.mid(begin, end - begin);
}

QString VocabFixer::joined(const QString& skeleton)
{
    QString out;
    out.reserve(skeleton.size());
    if (composed(skeleton)) {
        for (QChar c : skeleton) {
            if (c == u' ')
                continue;
            // After a dropped "h" the last character kept is still "a", so a vowel behind it
            // collapses too: "sahara" gives "sara".
            const QChar last = out.isEmpty() ? QChar() : out.back();
            if ((c == u'h' && last == u'a') || c == last)
                continue;
            out += c;
        }
        return out;
    }
    QStringView last;
    for (QStringView c : Characters::split(skeleton)) {
        if (c == u" ")
            continue;
        if (c == u"h" && last == u"a")
            continue;
        if (c == last)
            continue;
        out += c;
        last = c;
    }
    return out;
}

VocabFixer::VocabFixer(const QList<VocabEntry>& entries, CommonWordTest isCommon)
    : m_isCommon(std::move(isCommon))
{
    int tooLong = 0;
    for (const VocabEntry& entry : entries) {
        QList<std::pair<QString, bool>> forms{{entry.text, false}};
        for (const QString& heard : entry.heardAs)
            forms.append({heard, true});
        for (const auto& [form, explicit_] : forms) {
            const int words = wordCount(form);
            if (words > longestForm) {
                ++tooLong;
                continue;
            }
            const QString sk = skeleton(form);
            // A form without letters, such as "42", has an empty skeleton and nothing to match on,
            // so it makes no target.
            if (sk.isEmpty() || words == 0)
                continue;
            m_targets.append(Target{entry.text, words, sk, explicit_, entry.own, joined(sk)});
        }
    }
    if (tooLong > 0)
        qCWarning(voiceLog) << "vocabulary:" << tooLong << "forms of more than" << longestForm
                            << "words are left out";

    int most = 0;
    for (const Target& target : m_targets)
        most = std::max(most, target.words);
    // candidate() accepts a run of up to two words more than the form has, so the windows must
    // reach that far: with forms of at most 3 words, up to 5 are tried.
    m_maxWords = most + 2;

    QList<qsizetype> order(m_targets.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so among equal priorities the earlier entry wins a shared key. The
    // hashes store positions in m_targets itself, which must therefore keep its order from here
    // on.
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        return priority(m_targets[a]) < priority(m_targets[b]);
    });
    // The first target in priority order owns a key.
    for (qsizetype index : order) {
        const Target& target = m_targets[index];
        if (!m_exact.contains(target.skeleton))
            m_exact.insert(target.skeleton, index);
        // Joined keys need at least 7 characters, which "fanatas" just reaches; shorter forms are
        // found by their skeleton alone.
        if (Characters::count(target.joined) >= 7 && !m_joinedMap.contains(target.joined))
            m_joinedMap.insert(target.joined, index);
    }
}

const VocabFixer::Target* VocabFixer::candidate(const QString& sk, int n) const
{
    if (const auto exact = m_exact.constFind(sk); exact != m_exact.cend()) {
        const Target& target = m_targets[*exact];
        if (target.words == n)
            return &target;
    }
    if (n < 2)
        return nullptr;
    const auto run = m_joinedMap.constFind(joined(sk));
    if (run == m_joinedMap.cend())
        return nullptr;
    const Target& target = m_targets[*run];
    // Heard "fan nat tas" (n = 3) joins to "fanatas" and fits a one-word target with that key, as
    // 3 <= 1 + 2; the same key spread over four heard words would be refused.
    if (n < target.words || n > target.words + 2)
        return nullptr;
    return &target;
}

QString VocabFixer::fix(const QString& text) const
{
    if (m_targets.isEmpty() || text.trimmed().isEmpty())
        return text;
    const QList<Token> tokens = tokensOf(text);
    if (tokens.isEmpty())
        return text;

    QString out;
    qsizetype cursor = 0;
    qsizetype i = 0;
    while (i < tokens.size()) {
        bool matched = false;
        // The longest window goes first, so a phrase of several words is taken before a shorter
        // form that starts at the same word.
        for (qsizetype n = std::min(tokens.size() - i, qsizetype(m_maxWords)); n >= 1 && !matched; --n) {
            // Marks inside a window end the phrase there.
            bool innerMark = false;
            for (qsizetype k = i; k < i + n - 1 && !innerMark; ++k)
                innerMark = !tokens[k].marks.isEmpty();
            if (innerMark)
                continue;

            // Words are separated by single spaces, and a space ends every
            // run, so the phrase's skeleton is its words' skeletons joined.
            QString sk = tokens[i].skeleton;
            for (qsizetype k = i + 1; k < i + n; ++k)
                sk += u' ' + tokens[k].skeleton;
            const Target* target = candidate(sk, int(n));
            if (!target)
                continue;
            QString phrase = tokens[i].word;
            for (qsizetype k = i + 1; k < i + n; ++k)
                phrase += u' ' + tokens[k].word;

            // The words are already spelled as wanted. The window is stepped over whole and cursor
            // stays put, so its text is copied later as it stands and no shorter form can rewrite
            // a part of it.
            if (phrase == target->text) {
                i += n;
                matched = true;
                break;
            }
            // A heard-as form or a mere difference in case is always accepted. A match by sound
            // alone needs a skeleton of more than 3 characters, so "in" doesn't become "Ann" (both
            // "an"). A single word must also not be common: "kite" and "Kate" share "kata", but
            // "kite" stays if the test knows it.
            const bool accept = target->explicit_ || phrase.toLower() == target->text.toLower()
                || (Characters::count(sk) > 3 && !(n == 1 && m_isCommon && m_isCommon(phrase.toLower())));
            if (!accept)
                continue;

            const Token& last = tokens[i + n - 1];
            // The untouched text before the window is copied first, then the replacement and the
            // marks. With the entry "Fan Taras", "see fan tories, now" becomes "see " + "Fan
            // Taras" + ",", and cursor moves past the comma so that " now" follows at the end.
            out += QStringView(text).mid(cursor, tokens[i].start - cursor);
            out += target->text;
            out += last.marks;
            cursor = last.end;
            i += n;
            matched = true;
        }
        if (!matched)
            ++i;
    }
    out += QStringView(text).mid(cursor);
    return out;
}

} // namespace pemzo
