// Whether the object takes what a run asks of it. A creation argument,
// message or cutoff that the object rejects or ignores would give a filter
// other than the one asked for, so the run fails before any audio; one the
// object adjusts (an odd pole count lowered) goes on with a warning.
#pragma once

#include <cstdio>
#include <vector>

#include "tool/events.h"
#include "tool/object.h"

namespace tool {

// Tries the settings, then the events in time order, on an instance of its
// own and tells from what the object shows (its console, its lists, the
// parameters it holds) what it made of each. Throws an Error with the
// object's line, or where it says nothing one line naming the setting and
// what it accepts; writes warnings the object does not print itself to
// `warnings` unless it is null. Takes the probe's console lines.
void check_settings(const driver::Module& module, const Settings& settings, const std::vector<Event>& events,
                    const std::string& events_file, float sample_rate, std::FILE* warnings);

}  // namespace tool
