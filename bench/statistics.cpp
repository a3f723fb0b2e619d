/*
 * Sorts its own copy of the measurements and picks one by rank.
 */
#include "bench/statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Four values at p 50 give rank 2, hence index 1.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

}  // namespace bench
