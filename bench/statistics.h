// Order statistics of a set of measurements. Plain C++, no platform calls.
#pragma once

#include <vector>

namespace bench {

// The nearest-rank percentile (0 < p <= 100) of the values: the smallest value that at least p
// percent of the values do not exceed. 0 for no values.
double Percentile(std::vector<double> values, double p);

inline double Median(const std::vector<double>& values) { return Percentile(values, 50); }

}  // namespace bench
