#pragma once

#include <QSet>
#include <QString>

namespace pemzo {

// Finds emoji by user-perceived character and strips those an answer added.
struct Emojis {
    // Symbols that look like emoji but are kept as text: ★ ☆ ✓ ✗.
    static const QSet<char32_t>& textSymbols();

    static bool isPictographic(char32_t scalar);
    // One character (grapheme cluster).
    static bool isEmoji(const QString& character);

    // The text without the emoji that `keep` does not have. A text whose
    // emoji all occur in `keep` comes back exactly as it was.
    static QString strip(const QString& text, const QString& keep);
    // Removes the placeholders (U+0000) left by strip with the blanks
    // they leave, then trims the text.
    static QString tidy(const QString& text);
};

} // namespace pemzo
