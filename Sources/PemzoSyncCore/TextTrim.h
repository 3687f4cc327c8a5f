#pragma once

#include <QString>

namespace pemzo {

// Trimming narrower than QString::trimmed().
struct TextTrim {
    // Only spaces and tabs go from both ends; line breaks stay.
    static QString spacesAndTabs(const QString& text);
};

} // namespace pemzo
