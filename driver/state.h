// The parameters an instance holds, read back as a patch's inspector would
// show them, so that a caller can tell what the object took of what it was
// sent without knowing the record's layout.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace driver {

struct State {
    std::int32_t poles;
    std::int32_t mode;   // 0 low-pass, 1 high-pass
    double cutoff;       // Hz, as set
    double cutoff_norm;  // cycles per sample, as set
    double ripple;       // percent
    double glide;        // ms
    double sample_period;  // s, of the last sample rate the instance was given
};

State state(const Instance& instance);

}  // namespace driver
