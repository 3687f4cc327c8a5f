#pragma once

#include <QString>

namespace pemzo {

// One dictation after its key was let go, from decoding to typed text. For now
// what the key machine asks of it: whether it was cancelled.
struct Take {
    QString recordID;
    bool cancelled = false;
};

} // namespace pemzo
