// What an instance does to each frequency: measured by running an impulse
// through the loaded module and taking its spectrum, beside what its 32-bit
// coefficient list describes.
#pragma once

#include <vector>

#include "tool/object.h"

namespace tool {

struct Response {
    float sample_rate;
    std::vector<double> spectrum;  // |H| at bin k, k * sample_rate / (2 (size - 1)) Hz
    std::vector<double> delay;     // group delay in samples at the same bins
    std::vector<float> list;       // the last coefficient list the instance sent
    // The instance's parameters, and what its design used of them.
    int poles;
    int mode;
    double ripple;
    double cutoff;
    double designed_ripple;
    double designed_cutoff;
};

Response measure(const driver::Module& module, const Settings& settings, float sample_rate);

// |H| and the group delay in seconds at a frequency, between the bins.
double measured_gain(const Response& r, double hz);
double measured_delay(const Response& r, double hz);
// |H| of the cascade the coefficient list describes.
double list_gain(const Response& r, double hz);

}  // namespace tool
