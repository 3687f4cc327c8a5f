#include "PemzoVoice/DictationHistory/DictationHistory.h"

namespace pemzo {

// Nothing is spooled yet, so nothing can have been cut off.
int DictationHistory::recoverInterrupted(qint64 beforeMillis)
{
    return 0;
}

// Recordings are not stored yet, so none is lossless.
void DictationHistory::recompressLossless(const std::function<bool()>& shouldContinue) {}

} // namespace pemzo
