#pragma once
// The process's resident memory, as the kernel reports it.

#include "Support/ResidentMemory.h"

namespace bench {

using pemzo::test::resetPeakResident;
using pemzo::test::statusKib;

} // namespace bench
