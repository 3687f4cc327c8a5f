#pragma once
// The figure lines a benchmark prints, "name: value unit", and the median
// its repeated runs report.

#include <QList>

#include <algorithm>
#include <cstdio>

namespace bench {

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline void figure(const char* name, double value, const char* unit)
{
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

} // namespace bench
