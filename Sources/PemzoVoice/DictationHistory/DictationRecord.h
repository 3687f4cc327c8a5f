#pragma once

#include <QString>

#include <optional>

namespace pemzo {

// One kept dictation. Fields only for now: the dictation history fills and
// stores these; the history windows carry them whole.
struct DictationRecord {
    QString id;
    QString text;
    std::optional<QString> error;
    qint64 created = 0;
    std::optional<QString> app;

    bool operator==(const DictationRecord& other) const = default;
};

} // namespace pemzo
