// Runs the object over a sound file: one instance per channel, at the file's
// sample rate, vector by vector.
#pragma once

#include <cstdint>
#include <string>

#include "tool/object.h"

namespace tool {

struct FilterJob {
    std::string in;
    std::string out;         // "-": standard output
    Settings settings;
    int vector_length = 64;
    int bits = 0;            // 16, 24 or 32 for integer samples; 0: not asked
    bool float_out = false;  // 32-bit float samples
    std::string type;        // the output's file type as an extension ("flac"); empty: from OUT or IN
    bool dither = false;     // triangular dither before integer rounding
    std::uint64_t seed = 0;  // the dither's, so that a run repeats
    bool force = false;      // replace a read-only OUT
    std::string events;      // a file of timed messages and cutoffs, "-" standard input; empty: none
    bool quiet = false;      // errors only: no console lines, warnings or progress
};

// Writes OUT only if the whole run succeeds; an OUT that cannot be written,
// a file type that cannot hold the result, or a setting the object refuses
// fails before any processing. The object's console, and reports of
// clipped and non-finite samples and of an input shorter than its header
// says, go to stderr.
void filter_file(const driver::Module& module, const FilterJob& job);

}  // namespace tool
