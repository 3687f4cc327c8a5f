#pragma once

#include <QString>

#include <optional>

namespace pemzo {

// One rewrite style: the instruction that tells the chat model how to change
// the user's words. Fields only for now: the AI settings add the JSON form.
struct AIProfile {
    QString id;
    QString name;
    QString emoji;
    QString instruction;
    double temperature = 0.5;
    std::optional<QString> icon;

    bool operator==(const AIProfile& other) const = default;
};

} // namespace pemzo
