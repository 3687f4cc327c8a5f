#pragma once

namespace pemzo {

// What the voice trainer reports of the user's trained versions. For now only
// whether a training runs; the status record fills in the rest.
struct TrainerStatus {
    bool training = false;

    bool operator==(const TrainerStatus&) const = default;
};

} // namespace pemzo
