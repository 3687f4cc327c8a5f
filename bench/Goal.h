#pragma once
// The line a benchmark prints for each goal its issue sets, measured in
// that run: "goal <name>: <value> <= <limit>" (or ">=").

#include <cstdio>

namespace bench {

inline void goalAtMost(const char* name, double value, double limit)
{
    std::printf("goal %s: %.4g <= %.4g\n", name, value, limit);
    std::fflush(stdout);
}

inline void goalAtLeast(const char* name, double value, double limit)
{
    std::printf("goal %s: %.4g >= %.4g\n", name, value, limit);
    std::fflush(stdout);
}

} // namespace bench
