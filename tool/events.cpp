/*
 * Turns a text of timed steps into a sorted list of events and places each time on the frame grid.
 * read_events takes a named file or standard input line by line, checks every number through
 * is_number, and throws an Error with the source and line at the first line it cannot accept.
 * Sorting comes last, so the lines may be written in any order. event_frame stands apart: it
 * shares no state with the reader and maps one time to the start of a vector.
 */
#include "tool/events.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

namespace tool {
namespace {

bool is_number(const std::string& word, double& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale ERANGE would otherwise be
    // taken for this word's.
    errno = 0;
    value = std::strtod(word.c_str(), &end);
    // An underflow is still the number it reads as: 1e-320 is a time.
    const bool overflow = errno == ERANGE && std::fabs(value) > 1;
    return *end == '\0' && !overflow && std::isfinite(value);
}

}  // namespace

std::vector<Event> read_events(const std::string& given)
{
    std::ifstream named;
    if (given != "-") {
        named.open(given);
        if (!named)
            throw Error("cannot read " + given + ": " + std::strerror(errno));
    }
    std::istream& file = given == "-" ? std::cin : named;
    const std::string path = given == "-" ? "standard input" : given;
    std::vector<Event> events;
    std::string text;
    // Blank and comment lines are counted too, so the number in an error matches what a text
    // editor shows.
    for (int line = 1; std::getline(file, text); ++line) {
        if (const std::size_t hash = text.find('#'); hash != std::string::npos)
            text.erase(hash);
        std::istringstream words(text);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.empty())
            continue;
        const auto fail = [&](const std::string& why) {
            std::string shown = w[0];
            for (std::size_t k = 1; k < w.size(); ++k)
                shown += " " + w[k];
            return Error(path + " line " + std::to_string(line) + ": " + why + ": \"" + shown + "\"");
        };
        double time = 0;
        if (!is_number(w[0], time) || time < 0)
            throw fail("a line starts with a time of 0 or more seconds");
        if (w.size() == 1)
            throw fail("a time needs \"in1 HZ\" or a message after it");
        double value = 0;
        if (w[1] == "in1") {
            if (w.size() != 3 || !is_number(w[2], value) ||
                std::fabs(value) > std::numeric_limits<float>::max())
                throw fail("in1 takes one number of Hz, a 32-bit float");
            events.push_back({time, {false, {}, static_cast<float>(value)}, line});
            continue;
        }
        // A bare number, as in "0.5 300", would otherwise go on as a message to the left inlet; it
        // is refused with the spelling that works.
        if (is_number(w[1], value))
            throw fail("the cutoff goes to the right inlet as \"in1 HZ\"");
        std::string message = w[1];
        for (std::size_t k = 2; k < w.size(); ++k)
            message += " " + w[k];
        events.push_back({time, {true, message}, line});
    }
    // getline ends the loop in the same way at the end of the file and on a read error; only bad()
    // tells them apart.
    if (file.bad())
        throw Error("cannot read " + path + ": " + std::strerror(errno));
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

long long event_frame(double time, double sample_rate, int vector_length)
{
    // vector_length must be at least 1, as it divides below. With 64, 1.0 s at 44100 Hz is frame
    // 44100, and (44100 + 63) / 64 * 64 gives 44160.
    const long long n = vector_length;
    const double frame = std::max(0.0, std::ceil(time * sample_rate - 1e-6));
    // Far past the end of any file, and still clear of the rounding up.
    if (frame > 1e18)
        return std::numeric_limits<long long>::max() / n * n;
    return (static_cast<long long>(frame) + n - 1) / n * n;
}

}  // namespace tool
