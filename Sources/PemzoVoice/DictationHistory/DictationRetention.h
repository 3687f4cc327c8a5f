#pragma once

#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

class UserDefaults;

// How long kept dictations stay, stored by its raw value (the case name).
// `forever_` is the case stored as "forever": Qt keeps that word as a macro.
enum class DictationRetention { week, month, quarter, count500, forever_ };

// The user defaults key of the choice; a missing or unknown value is forever.
inline constexpr QLatin1String retentionDefaultsKey{"dictation.retention"};

// All choices, in menu order.
const QList<DictationRetention>& dictationRetentions();
QString rawValue(DictationRetention retention);
// Exactly one of the raw values, case included; anything else gives none.
std::optional<DictationRetention> dictationRetention(const QString& raw);
// "7 days", "30 days", "90 days", "The last 500", "Forever".
QString label(DictationRetention retention);

// The stored choice, forever when missing or unknown.
DictationRetention storedRetention(const UserDefaults& defaults);
// Registers forever as the choice's default.
void registerRetentionDefault(UserDefaults& defaults);

// The records a choice keeps of a list ordered newest first, in their order.
// Ages count from `created`; a record made exactly at the cut-off, or in the
// future, is kept.
QList<DictationRecord> applyRetention(DictationRetention retention, const QList<DictationRecord>& newestFirst,
                                      qint64 nowMillis);

} // namespace pemzo
