/*
 * Flushes the C streams by hand, since _exit skips that.
 */
#include "PemzoPlatform/System/ProcessEnd.h"

#include <cstdio>

#include <unistd.h>

namespace pemzo {

void ProcessEnd::now(int status)
{
    std::fflush(nullptr);
    _exit(status);
}

} // namespace pemzo
