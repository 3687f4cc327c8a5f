#pragma once

#include <QString>

#include <initializer_list>

namespace pemzo {

// The user's words go to a chat model as data between tags; these keep them
// from closing their block early.
struct PromptText {
    // Every "</text>" written as "<\/text>".
    static QString escapeText(const QString& text);
    // Every "</" written as "<\/", for a value of a context block.
    static QString escapeContext(const QString& value);
    // "<text>", a line feed, the escaped text, a line feed, "</text>".
    static QString textBlock(const QString& text);
    // A fixed prompt given line by line (UTF-8), joined by line feeds.
    static QString lines(std::initializer_list<const char*> parts);
};

} // namespace pemzo
