// Timed messages and cutoffs for tovel filter, read from a text file: one
// per line, the time in seconds first, then "in1 HZ" for the right inlet or
// a message to the left inlet. Blank lines and # comments are skipped.
//     0.5 in1 300
//     1.0 glide 5
#pragma once

#include <string>
#include <vector>

#include "tool/object.h"

namespace tool {

struct Event {
    double time;  // seconds from the start of the file
    Step step;
    int line;     // in the file, from 1
};

// In time order (equal times in the file's order), from standard input for
// "-". Anything but the lines above fails before any processing, naming the
// file and the line; so does a message the object does not take, once the
// run checks its settings.
std::vector<Event> read_events(const std::string& path);

// The first frame of the vector at or after `time`: a host applies what
// arrives between vectors before the next one. A time within a millionth of
// a frame of a frame counts as on it, so that 0.1 s at 44100 Hz is frame
// 4410 whatever the decimal's binary rounding.
long long event_frame(double time, double sample_rate, int vector_length);

}  // namespace tool
