#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"

#include <QString>

#include <array>
#include <optional>

namespace pemzo {

class CheckOutput;
struct DictationRecord;

// What compressing a recording costs in recognized words: each of the
// owner's kept recordings transcribed as kept, with an inaudible dither and
// after AAC at three bit rates, against the kept recording's transcript,
// with the sizes per minute of speech.
namespace CodecCheck {

inline constexpr std::array<int, 3> bitRates{32000, 24000, 16000};
// Each sample moves by a uniform random amount up to this, either way.
inline constexpr float dither = 0.0001f;

// True when at least one recording was transcribed.
bool run(std::optional<qint64> limit);
bool run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out);

} // namespace CodecCheck

// The owner's kept dictations, newest first, one line each.
namespace DictationList {

bool run(std::optional<qint64> limit);
bool run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out);
// When (in this computer's time zone), how long, how many words, the mode,
// the app, and what is special about it.
QString line(const DictationRecord& record);

} // namespace DictationList

} // namespace pemzo
