#pragma once

#include "PemzoSyncCore/AI/PolishEngine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// One dictation mode: what happens to the recognised text before it is typed.
struct DictationMode {
    enum class Kind { plain, smart, custom, profile };

    static QString kindRawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& raw);

    // Which context goes with a rewrite request.
    struct Context {
        bool selectedText = false;
        bool clipboard = false;
        bool app = false;

        // Compact JSON, members in field order.
        QByteArray toJson() const;
        // All three members are required.
        static std::optional<Context> fromJson(const QJsonValue& value);

        bool operator==(const Context& other) const = default;
    };

    QString id;
    QString name;
    QString icon = QStringLiteral("sparkles");
    Kind kind = Kind::custom;
    QString instructions;
    PolishEngine engine = PolishEngine::auto_;
    double temperature = 0.3;
    Context context;
    QString format;
    QStringList apps; // application ids that choose this mode
    std::optional<QString> profileID;

    bool usesLLM() const { return kind != Kind::plain; }
    // Only the built-in edit mode replaces the selection; a copy of it under
    // another id inserts at the cursor like any other mode.
    bool editsSelection() const;
    // Grapheme clusters of selected text that a request may carry.
    int selectionLimit() const { return editsSelection() ? maxEdit : 2000; }
    static constexpr int maxEdit = 12000;

    // The system prompt's templates: for dictated text, for typed or selected
    // text, for a spoken edit of a selection; and the instruction of a smart
    // mode's tidy of typed text.
    static const QString& baseRules();
    static const QString& typedRules();
    static const QString& editRules();
    static const QString& typedTidy();
    // The last line of every system prompt, beginning with a line feed.
    static const QString& outputLine();

    // The system prompt: the template, the task (the instruction when given,
    // else this mode's), the format when there is one, the output line.
    QString system(const std::optional<QString>& instruction, bool typed) const;
    // The user message: the context values that are present and not empty,
    // the selection a spoken edit changes (when given, even empty), the text.
    // The caller passes only the context its mode's switches allow.
    static QString user(const QString& text, const std::optional<QString>& app, const std::optional<QString>& window,
                        const std::optional<QString>& selection, const std::optional<QString>& clipboard,
                        int selectionLimit, const std::optional<QString>& subject);
    // The answer to use in place of the input, undone of the escapes and
    // wrappers a model adds; none when it reads as a reply rather than a
    // rewrite. The reference is the selection a spoken edit changes.
    static std::optional<QString> accept(const QString& input, const QString& answer,
                                         const std::optional<QString>& reference);

    // The first mode of the list whose apps hold the id exactly.
    static std::optional<DictationMode> forApp(const std::optional<QString>& appID, const QList<DictationMode>& modes);

    // Compact JSON with the members in field order, "profileID" only when
    // present; none when the temperature is not a finite number.
    std::optional<QByteArray> toJson() const;
    static std::optional<QByteArray> listToJson(const QList<DictationMode>& modes);
    // "id" and "name" are required; every other member falls back to its
    // default when it is missing, null, mistyped or names no case.
    static std::optional<DictationMode> fromJson(const QJsonValue& value);
    // A JSON array of modes; none when any element fails.
    static std::optional<QList<DictationMode>> listFromJson(const QByteArray& data);

    static const DictationMode& plain();
    static const DictationMode& smart();
    static const DictationMode& message();
    static const DictationMode& email();
    static const DictationMode& note();
    static const DictationMode& prompt();
    static const DictationMode& edit();
    // The seven built-in modes, in the order above.
    static const QList<DictationMode>& builtIn();

    bool operator==(const DictationMode& other) const = default;
};

} // namespace pemzo
