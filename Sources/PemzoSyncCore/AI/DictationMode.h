#pragma once

#include "PemzoSyncCore/AI/PolishEngine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// One dictation mode: what happens to the recognised text before it is typed.
// Fields and built-in modes only for now: the modes add the JSON form, the
// derived values and the per-app lookup.
struct DictationMode {
    enum class Kind { plain, smart, custom, profile };

    // Which context goes with a rewrite request.
    struct Context {
        bool selectedText = false;
        bool clipboard = false;
        bool app = false;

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
    QStringList apps;
    std::optional<QString> profileID;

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
