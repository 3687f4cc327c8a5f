#pragma once

namespace pemzo::InsightsLabels {

// The associated data of the sealed statistics file. Files already written
// carry it, so it never changes.
inline constexpr char statsFile[] = "pemzo-insights-v1";

} // namespace pemzo::InsightsLabels
