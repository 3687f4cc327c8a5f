/*
 * Compares one permission answer, the caller's own or the capture's, with granted.
 */
#include "PemzoClipboardKit/SelfChecks/MicrophoneAccess.h"

namespace pemzo {

bool MicrophoneAccess::granted(const Permission& permission)
{
    return (permission ? permission() : AudioCapture::permission()) == AudioCapture::Permission::granted;
}

} // namespace pemzo
