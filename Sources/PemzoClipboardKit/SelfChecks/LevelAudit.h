#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

class CheckOutput;
class Sherpa;

// How loud the owner's kept recordings are: the noise floor, the median and
// voice levels of their 32 ms windows, the voice inside what the detector
// calls speech, the peak, how much of each the detector calls speech, and
// the gain the input gain settles on; with medians over all of them and per
// kind of input. Decodes no speech.
namespace LevelAudit {

// The kind of input a dictation was recorded from: "-" (not known), "raw",
// "vp" (voice processing) or "vp+iso" (with Voice Isolation).
QString inputLabel(const std::optional<QString>& input);

// One flag per whole window of 512 samples: the detector (at `threshold`)
// hears speech after that window. Throws when the detector can't be made.
std::vector<bool> speechWindows(std::span<const float> samples, float threshold, const QString& vadModel,
                                const std::shared_ptr<const Sherpa>& sherpa);
// The share of true flags in percent; 0 for none.
double pct(const std::vector<bool>& flags);

// True when the table ran to its end (also over no recordings).
bool run(std::optional<qint64> limit);
bool run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out);

} // namespace LevelAudit

} // namespace pemzo
