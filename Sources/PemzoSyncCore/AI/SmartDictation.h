#pragma once

#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoPlatform/Accessibility/Accessibility.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <stop_token>

namespace pemzo {

// The light tidy of dictated text for the field it goes to: fillers,
// stumbles, the speaker's own corrections and misheard words, nothing else.
// No state: the tables and patterns are built once, on first use.
struct SmartDictation {
    // How to write for a destination; prompts are for chat apps, terminals and
    // code editors, where file names and identifiers are written as code.
    enum class Style { message, prompt };

    // What the model is told of the destination.
    struct Target {
        QString app;
        QString field;
        QString before;
        Style style = Style::message;

        static const Target& none();
        // Some of app, field and before is more than blanks.
        bool hasContext() const;

        bool operator==(const Target& other) const = default;
    };

    // UTF-16 units of the text before the cursor that are sent.
    static constexpr qsizetype beforeChars = 300;

    // The Mac bundle ids, then the desktop-file ids of the same apps on Linux.
    static const QStringList& terminals();
    static const QStringList& promptApps();
    static const QStringList& preambles();

    static const QRegularExpression& aiHint();
    static const QRegularExpression& listItem();
    static const QRegularExpression& camel();
    static const QRegularExpression& letters();

    static const QString& plainSystem();
    static const QString& contextRules();
    static const QString& promptRules();
    static const GroqClient::Examples& messageExamples();
    static const GroqClient::Examples& promptExamples();

    static Style styleFor(const std::optional<QString>& bundleID, const QString& hint);
    static QString appName(const std::optional<QString>& bundleID, const QString& name);
    // The field's kind, then its hint in quotes (blanks folded, 60 characters).
    static QString fieldDescription(AccessibleRole role, std::optional<AccessibleSubrole> subrole,
                                    const QString& hint);
    // The last 300 UTF-16 units, from the start of a whole word.
    static QString cutBefore(const QString& text);

    static QString system(const Target& target);
    static QString user(const QString& text, const Target& target);
    static GroqClient::Examples examples(const Target& target);

    // One request through the client; none when the answer is refused. The
    // client's errors reach the caller as they are.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> tidy(GroqClient& groq, QString apiKey, QString model,
                                                                  QString text, double timeout, Target target,
                                                                  std::stop_token cancel = {});
    // The answer to type, or none when it does not read as a tidy of the text.
    static std::optional<QString> accept(const QString& text, const QString& answer, const Target& target);
    // More of the answer's words are new to the text than a tidy brings.
    static bool mostlyNew(const QString& answer, const QString& text);
    // Lower-cased letter runs, camelCase taken apart; digits are no words.
    static QStringList words(const QString& text);
};

} // namespace pemzo
