/*
 * Decides which characters are emoji and takes out of an answer those its source text lacks. strip
 * first collects the emoji of the kept text, then swaps each foreign emoji for a U+0000 mark and
 * hands the marked text to tidy. tidy runs a fixed list of patterns that drop the marks together
 * with the blanks around them. Marking first lets the patterns tell a gap left by an emoji from
 * spacing that was there before.
 */
#include "PemzoSyncCore/AI/Emojis.h"

#include "PemzoSyncCore/Graphemes.h"

#include <QList>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace pemzo {

namespace {

constexpr char32_t keycap = 0x20E3;
constexpr char32_t emojiSelector = 0xFE0F;
constexpr QChar placeholder = QChar(0);

struct TidyStep {
    QRegularExpression pattern;
    QString replacement;
};

// The placeholder rules in order; (*ANY) makes ^ and $ see every line break.
const QList<TidyStep>& tidySteps()
{
    static const QList<TidyStep> steps = [] {
        // Order matters: a line of marks alone goes with its line feed, then marks at a line's
        // start or end, then those before punctuation. Only after that does a mark beside a blank
        // become one space. "Hi 😀 there" gives "Hi there", "Great 🎉!" gives "Great!".
        const std::array<std::pair<const char*, const char*>, 6> table{{
            {"(?m)^[ \\t]*\\x00[\\x00 \\t]*(\\n|\\z)", ""},
            {"(?m)^[ \\t]*\\x00[\\x00 \\t]*", ""},
            {"(?m)[ \\t]*\\x00[\\x00 \\t]*$", ""},
            {"[ \\t]*\\x00[\\x00 \\t]*(?=[.,!?;:)\\]}])", ""},
            {"[ \\t]+\\x00[\\x00 \\t]*|\\x00[\\x00 \\t]*[ \\t]+", " "},
            {"\\x00+", ""},
        }};
        QList<TidyStep> compiled;
        for (const auto& [pattern, replacement] : table) {
            QRegularExpression expression(QStringLiteral("(*ANY)") + QString::fromLatin1(pattern),
                                          QRegularExpression::UseUnicodePropertiesOption);
            expression.optimize();
            compiled.append({expression, QString::fromLatin1(replacement)});
        }
        return compiled;
    }();
    return steps;
}

QList<char32_t> scalars(const QString& character)
{
    QList<char32_t> result;
    for (const uint scalar : character.toUcs4())
        result.append(char32_t(scalar));
    return result;
}

} // namespace

const QSet<char32_t>& Emojis::textSymbols()
{
    static const QSet<char32_t> symbols{0x2605, 0x2606, 0x2713, 0x2717};
    return symbols;
}

bool Emojis::isPictographic(char32_t s)
{
    if (s >= 0x1F000 && s <= 0x1FAFF)
        return true;
    if (s >= 0x2600 && s <= 0x27BF)
        return !textSymbols().contains(s);
    switch (s) {
    case 0x231A: case 0x231B: case 0x2328: case 0x23CF:
    case 0x25FD: case 0x25FE: case 0x2B1B: case 0x2B1C: case 0x2B50: case 0x2B55:
        return true;
    default:
        return (s >= 0x23E9 && s <= 0x23F3) || (s >= 0x23F8 && s <= 0x23FA);
    }
}

bool Emojis::isEmoji(const QString& character)
{
    const QList<char32_t> s = scalars(character);
    if (s.isEmpty())
        return false;
    const char32_t first = s.first();
    // A digit, # or * is plain text unless U+20E3 is in its cluster, so "7" stays.
    if (first == U'#' || first == U'*' || (first >= U'0' && first <= U'9'))
        return s.contains(keycap);
    if (first >= 0x1F1E6 && first <= 0x1F1FF)
        return true;
    if (isPictographic(first))
        return true;
    return (s.size() > 1 && s[1] == emojiSelector) || first == keycap || first == emojiSelector
        || (first >= 0xE0020 && first <= 0xE007F);
}

QString Emojis::strip(const QString& text, const QString& keep)
{
    // Whole clusters are compared: a thumb with a skin tone is not covered by one without.
    QSet<QString> kept;
    for (const QString& character : Graphemes::split(keep)) {
        if (isEmoji(character))
            kept.insert(character);
    }
    const QStringList characters = Graphemes::split(text);
    bool foreign = false;
    for (const QString& character : characters) {
        if (isEmoji(character) && !kept.contains(character)) {
            foreign = true;
            break;
        }
    }
    if (!foreign)
        return text;
    QString marked;
    marked.reserve(text.size());
    for (const QString& character : characters) {
        // A U+0000 already in the text would be taken for a mark by tidy, so it is dropped here.
        if (character == placeholder)
            continue;
        if (isEmoji(character) && !kept.contains(character))
            marked += placeholder;
        else
            marked += character;
    }
    return tidy(marked);
}

QString Emojis::tidy(const QString& text)
{
    QString result = text;
    for (const TidyStep& step : tidySteps())
        result.replace(step.pattern, step.replacement);
    return result.trimmed();
}

} // namespace pemzo
