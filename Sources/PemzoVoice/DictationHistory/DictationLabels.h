#pragma once

#include <QLatin1String>

namespace pemzo::DictationLabels {

// Associated-data labels of what the dictation history seals. Rows,
// recordings and spools on users' disks were sealed under them: once shipped
// they never change. Each prefix is followed by the object's id (and a spool
// piece's index), so a sealed object moved to another place doesn't open.
inline constexpr QLatin1String rowPrefix{"pemzo.dictation.row:"};
inline constexpr QLatin1String recordingPrefix{"pemzo.dictation.audio:"};
inline constexpr QLatin1String spoolPrefix{"pemzo.dictation.spool:"};

// The label of the old single-file list ("dictations.bin"), 16 ASCII
// characters; old lists open only under exactly this value.
inline constexpr QLatin1String legacyList{"pemzo.dictations"};

static_assert(legacyList.size() == 16);

} // namespace pemzo::DictationLabels
