#pragma once

#include "PemzoSyncCore/AI/NeverRule.h"

#include <QHash>
#include <QList>
#include <QString>

namespace pemzo {

// The writer's never-rules: the ones that take effect, their prompt text,
// and the two that are also enforced in code on every accepted answer.
struct NeverRules {
    static const QString emDash; // "em-dash"
    static const QString emoji;  // "emoji"

    static constexpr int maxRules = 20;
    static constexpr int maxCharacters = 200;

    // Text written after the prompt line of a fixed rule, by rule id.
    static const QHash<QString, QString>& hints();

    // The rules that are on, their white space collapsed and cut to 200
    // characters, blanks and repeats (by lower case) left out; at most 20.
    static QList<NeverRule> active(const QList<NeverRule>& rules);
    // The appendix of a system prompt; empty when no rule takes effect.
    static QString prompt(const QList<NeverRule>& rules);
    // Removes what the "emoji" and "em-dash" rules forbid from an accepted
    // answer; the emoji of the source (the texts sent) stay.
    static QString enforce(const QString& answer, const QList<NeverRule>& rules, const QString& source);
};

} // namespace pemzo
