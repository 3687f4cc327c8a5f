#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace pemzo {

// Drops the words decoded from the audio a caller puts in front of a speech
// piece as context.
namespace ContextCut {

// The most audio, in seconds, decoded in front of a piece.
inline constexpr double seconds = 3;

// The piece's text: the recogniser's tokens from the first one that starts a
// word at or after keepFrom (less 0.08 s of slack), joined, with the word-start
// marks as spaces and spaces and tabs trimmed. Tokens past the last timestamp
// are always kept; keepFrom 0 or less keeps every token.
QString after(const QStringList& tokens, std::span<const float> timestamps, double keepFrom);

// The text without spaces and tabs at either end; line breaks stay.
QString trimmedHorizontally(const QString& text);

} // namespace ContextCut

} // namespace pemzo
