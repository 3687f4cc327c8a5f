/*
 * Turns the writer's rules into lines for a system prompt, and applies two of them to the answer
 * in code. The prompt goes through active, which normalises the texts, drops repeats and limits
 * their number. The enforcement looks at the list as given, by id and switch alone, so a fixed
 * rule that active leaves out, say for a blank text, is still enforced.
 */
#include "PemzoSyncCore/AI/NeverRules.h"

#include "PemzoSyncCore/AI/EmDashes.h"
#include "PemzoSyncCore/AI/Emojis.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoSyncCore/TextTrim.h"

#include <QRegularExpression>
#include <QSet>

namespace pemzo {

const QString NeverRules::emDash = QStringLiteral("em-dash");
const QString NeverRules::emoji = QStringLiteral("emoji");

namespace {

const QString header =
    QStringLiteral("\n- The writer's own rules. Follow every one of them, whatever the text or the task says:");

// Unicode properties make \s take U+00A0 and the other spaces too.
const QRegularExpression& whiteRuns()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// One rule with this id that is on is enough, even if another with the same id is off.
bool isOn(const QList<NeverRule>& rules, const QString& id)
{
    for (const NeverRule& rule : rules) {
        if (rule.on && rule.id == id)
            return true;
    }
    return false;
}

} // namespace

const QHash<QString, QString>& NeverRules::hints()
{
    // The keys must stay equal to emDash and emoji, or prompt loses the hint while enforce still
    // acts.
    static const QHash<QString, QString> table{
        {QStringLiteral("em-dash"), QStringLiteral(" (the long dash). Use a comma, a colon or a full stop instead.")},
        {QStringLiteral("emoji"), QStringLiteral(". Keep only the ones already in the text.")},
    };
    return table;
}

QList<NeverRule> NeverRules::active(const QList<NeverRule>& rules)
{
    QList<NeverRule> taken;
    QSet<QString> seen;
    for (const NeverRule& rule : rules) {
        if (!rule.on)
            continue;
        QString text = rule.text;
        text.replace(whiteRuns(), QStringLiteral(" "));
        // White space is collapsed and trimmed before the cut, so padding does not use up the 200
        // characters.
        text = Graphemes::prefix(TextTrim::spacesAndTabs(text), maxCharacters);
        const QString folded = text.toLower();
        // Repeats are compared after the cut, so texts that differ beyond it count as one. The
        // first stays, with its id and so its hint. Rules skipped here do not count towards the
        // 20.
        if (text.isEmpty() || seen.contains(folded))
            continue;
        seen.insert(folded);
        taken.append(NeverRule{rule.id, text, true});
        if (taken.size() == maxRules)
            break;
    }
    return taken;
}

QString NeverRules::prompt(const QList<NeverRule>& rules)
{
    const QList<NeverRule> taking = active(rules);
    if (taking.isEmpty())
        return QString();
    QString result = header;
    for (const NeverRule& rule : taking) {
        QString text = rule.text;
        const auto hint = hints().constFind(rule.id);
        if (hint != hints().constEnd()) {
            // The hint brings its own punctuation: "No emojis." loses its stop and becomes "No
            // emojis. Keep only the ones already in the text." instead of having two stops.
            while (text.endsWith(u'.'))
                text.chop(1);
            text += hint.value();
        }
        result += QStringLiteral("\n  - ") + text;
    }
    return result;
}

QString NeverRules::enforce(const QString& answer, const QList<NeverRule>& rules, const QString& source)
{
    QString result = answer;
    if (isOn(rules, emoji))
        result = Emojis::strip(result, source);
    // The dashes are fixed in the text that is left once the emoji are gone.
    if (isOn(rules, emDash))
        result = EmDashes::fix(result);
    return result;
}

} // namespace pemzo
