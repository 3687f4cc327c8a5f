#pragma once

#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include <optional>

namespace pemzo {

class UserDefaults;

// The voice model the owner's application would load, for the checks that
// use it: read from the data folder's "Voice" without changing anything.
namespace OwnerModel {

// The updater's snapshot, with its active folder; none when no model is
// installed.
std::optional<VoiceModelUpdater::Snapshot> active(UserDefaults& defaults);

} // namespace OwnerModel

} // namespace pemzo
