// Runs the object over a sound file: one instance per channel, at the file's
// sample rate, vector by vector.
#pragma once

#include <string>

#include "tool/object.h"

namespace tool {

struct FilterJob {
    std::string in;
    std::string out;
    Settings settings;
    int vector_length = 64;
    int bits = 0;            // 16, 24 or 32 for integer samples; 0: not asked
    bool float_out = false;  // 32-bit float samples
};

// Writes OUT only if the whole run succeeds. Reports clipped samples on
// stderr.
void filter_file(const driver::Module& module, const FilterJob& job);

}  // namespace tool
