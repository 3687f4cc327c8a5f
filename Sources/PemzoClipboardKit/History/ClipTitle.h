#pragma once

#include <QString>

namespace pemzo {

class HistoryItem;

// The one-line title of a clip, cut to `limit` characters (grapheme clusters)
// with "…" as the last one. A lone web link shows its host, path and query,
// uncut. The history model's own titles use the same rule.
QString clipTitle(const HistoryItem& item, int limit);

// The first `count` characters (grapheme clusters) of a text.
QString leadingCharacters(const QString& text, int count);

} // namespace pemzo
