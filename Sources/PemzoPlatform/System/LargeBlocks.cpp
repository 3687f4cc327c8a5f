#include "PemzoPlatform/System/LargeBlocks.h"

#include <malloc.h>

namespace pemzo::LargeBlocks {

void handBackToTheSystem()
{
    // Setting it also stops the automatic raise of the trim threshold.
    ::mallopt(M_MMAP_THRESHOLD, int(threshold));
}

void handBackFreed()
{
    (void)::malloc_trim(0);
}

} // namespace pemzo::LargeBlocks
