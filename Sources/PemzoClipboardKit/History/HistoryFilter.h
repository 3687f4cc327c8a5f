#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

class HistoryItem;

// The filters of the history list, in menu order.
enum class HistoryFilter { all, pinned, text, links, images, files, phone, mac, dictations };

namespace HistoryFilters {
const QList<HistoryFilter>& allCases();
// The stored name; the phone filter keeps its personal-edition name in every edition.
QString rawValue(HistoryFilter filter);
std::optional<HistoryFilter> fromRaw(const QString& raw);
// What the filter menu shows.
QString title(HistoryFilter filter);
QString symbol(HistoryFilter filter);
// Whether a clip of the clip history passes; `me` is this machine's device name.
bool passes(HistoryFilter filter, const HistoryItem& item, const QString& me);
bool showsDictations(HistoryFilter filter);
} // namespace HistoryFilters

} // namespace pemzo
