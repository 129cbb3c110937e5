// The run: one instance per channel, at the file's sample rate, vector by
// vector, with the events applied between vectors.
#include "tool/sound.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "tool/acceptance.h"
#include "tool/events.h"
#include "tool/input.h"
#include "tool/output.h"
#include "tool/rounding.h"

namespace tool {
namespace {

// Every channel's instance has the same settings, so the object's lines are
// the same in each unless it tells them apart: printed once, else each
// tagged with its channel.
void print_channel_lines(const std::vector<std::vector<std::string>>& lines, std::FILE* to)
{
    if (!to)
        return;
    const bool same = std::all_of(lines.begin(), lines.end(), [&](const auto& l) { return l == lines.front(); });
    for (std::size_t c = 0; c < lines.size(); ++c) {
        for (const std::string& line : lines[c]) {
            if (same)
                std::fprintf(to, "%s\n", line.c_str());
            else
                std::fprintf(to, "channel %zu: %s\n", c + 1, line.c_str());
        }
        if (same)
            break;
    }
    std::fflush(to);
}

// A line on a terminal, for runs long enough to wait for: a bar where the
// length is known, the seconds done where it is not. Drawn when its text
// changes, and at most ten times a second.
class Progress {
public:
    Progress(std::optional<sf_count_t> total, int sample_rate, bool quiet)
        : total_(total), rate_(sample_rate),
          shown_(!quiet && isatty(STDERR_FILENO) &&
                 (!total || *total > 30 * static_cast<sf_count_t>(sample_rate)))
    {
    }
    ~Progress()
    {
        if (drawn_)
            std::fprintf(stderr, "\r%60s\r", "");
    }
    void update(sf_count_t done)
    {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        char text[80];
        if (total_) {
            const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(*total_));
            const std::size_t width = 40;
            std::snprintf(text, sizeof text, "\rfiltering [%-40s] %3d%%",
                          std::string(static_cast<std::size_t>(part * width), '#').c_str(),
                          static_cast<int>(part * 100));
        } else {
            std::snprintf(text, sizeof text, "\rfiltering %.0f s", static_cast<double>(done) / rate_);
        }
        if (text == bar_)
            return;
        bar_ = text;
        std::fputs(text, stderr);
        std::fflush(stderr);
        drawn_ = true;
        last_ = now;
    }

private:
    std::optional<sf_count_t> total_;
    double rate_;
    bool shown_;
    bool drawn_ = false;
    std::string bar_;
    std::chrono::steady_clock::time_point last_;
};

struct ChannelTally {
    long long non_finite = 0;  // input samples
    sf_count_t first = 0;      // the frame of the first
    long long silenced = 0;    // non-finite output samples an integer file holds as 0
};

// One line for a channel whose input held NaNs or infinities, or whose
// output was not a number where an integer file holds silence instead.
void report_non_finite(const ChannelTally& t, std::size_t c, const std::string& in, const std::string& out,
                       int sample_rate)
{
    if (t.non_finite == 0 && t.silenced == 0)
        return;
    std::string line = "tovel: " + in + " channel " + std::to_string(c + 1) + ": ";
    if (t.non_finite > 0) {
        char first[160];
        std::snprintf(first, sizeof first, "%lld non-finite %s, the first at %.6f s (frame %lld)", t.non_finite,
                      t.non_finite == 1 ? "sample" : "samples", static_cast<double>(t.first) / sample_rate,
                      static_cast<long long>(t.first));
        line += first;
        line += "; the object holds such a fault until \"clear\"";
    }
    if (t.silenced > 0)
        line += (t.non_finite > 0 ? ", and " : "") + std::to_string(t.silenced) +
                " non-finite output samples are silence in " + out;
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void filter_file(const driver::Module& module, const FilterJob& job)
{
    if (job.in == "-" && job.events == "-")
        throw Error("IN and --events cannot both be standard input");
    std::FILE* console = job.quiet ? nullptr : stderr;
    // The module's banner is not about this run: a run that goes as asked
    // prints nothing, and one that fails prints one line.
    take_new_console_lines();
    const std::vector<Event> events = job.events.empty() ? std::vector<Event>{} : read_events(job.events);
    Input in = open_input(job.in);
    const auto rate = static_cast<float>(in.info.samplerate);
    const std::string events_file = job.events == "-" ? "standard input" : job.events;
    check_settings(module, job.settings, events, events_file, rate, console);
    Output out(job, in.info, in.frames, in.channel_map);

    const int bits = integer_bits(out.format());
    if (job.dither && bits == 0 && console)
        std::fprintf(console, "tovel: --dither has no effect on %s, whose samples are not integers\n",
                     out.shown().c_str());
    const auto channels = static_cast<std::size_t>(in.info.channels);
    std::vector<std::unique_ptr<driver::Instance>> instances;
    std::vector<std::vector<std::string>> lines;
    for (std::size_t c = 0; c < channels; ++c) {
        instances.push_back(make_instance(module, job.settings, rate));
        instances.back()->start(rate, job.vector_length);
        lines.push_back(take_new_console_lines());
    }
    print_channel_lines(lines, console);

    const Rounding rounding(bits > 0 ? bits : 16);
    std::vector<Dither> dithers;
    for (std::size_t c = 0; c < channels; ++c)
        dithers.emplace_back(job.seed, c);

    // Whole vectors per chunk, so that only the file's last vector is
    // partial; cut short where an event falls.
    const auto vector = static_cast<std::size_t>(job.vector_length);
    const std::size_t frames = vector * std::max<std::size_t>(1, 16384 / vector);
    std::vector<float> interleaved(frames * channels);
    std::vector<int> integers(bits > 0 ? frames * channels : 0);
    std::vector<float> channel(frames);
    std::vector<ChannelTally> tally(channels);
    long long clipped = 0;
    sf_count_t done = 0;
    std::size_t next = 0;
    Progress progress(in.frames, in.info.samplerate, job.quiet);
    for (;;) {
        for (; next < events.size() && event_frame(events[next].time, rate, job.vector_length) <= done; ++next) {
            for (std::size_t c = 0; c < channels; ++c) {
                apply(*instances[c], events[next].step);
                lines[c] = take_new_console_lines();
            }
            print_channel_lines(lines, console);
        }
        sf_count_t want = static_cast<sf_count_t>(frames);
        if (next < events.size())
            want = std::min<sf_count_t>(want, event_frame(events[next].time, rate, job.vector_length) - done);
        const sf_count_t got = sf_readf_float(in.file.get(), interleaved.data(), want);
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        for (std::size_t c = 0; c < channels; ++c) {
            ChannelTally& t = tally[c];
            for (std::size_t k = 0; k < n; ++k) {
                channel[k] = interleaved[k * channels + c];
                if (!std::isfinite(channel[k]) && t.non_finite++ == 0)
                    t.first = done + static_cast<sf_count_t>(k);
            }
            const std::vector<float> y = instances[c]->process(std::span<const float>(channel.data(), n));
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t at = k * channels + c;
                if (bits == 0) {
                    interleaved[at] = y[k];
                } else if (!std::isfinite(y[k])) {
                    integers[at] = 0;
                    ++t.silenced;
                } else {
                    clipped += !(y[k] >= -1.0f && y[k] <= 1.0f);
                    integers[at] = rounding(y[k], job.dither ? dithers[c]() : 0.0);
                }
            }
        }
        if (bits == 0)
            out.write(interleaved.data(), got);
        else
            out.write(integers.data(), got);
        done += got;
        progress.update(done);
    }
    if (sf_error(in.file.get()) != SF_ERR_NO_ERROR)
        throw Error("cannot read " + job.in + ": " + sf_strerror(in.file.get()));
    out.finish();

    if (!console)
        return;
    if (clipped > 0)
        std::fprintf(console, "tovel: %lld samples clipped in %s\n", clipped, out.shown().c_str());
    for (std::size_t c = 0; c < channels; ++c)
        report_non_finite(tally[c], c, job.in, out.shown(), in.info.samplerate);
    if (done < in.claimed)
        std::fprintf(console, "tovel: %s holds %lld frames, though its header says %lld\n", job.in.c_str(),
                     static_cast<long long>(done), static_cast<long long>(in.claimed));
    if (next < events.size())
        std::fprintf(console,
                     "tovel: %s: the events from line %d on (%zu) fall after the end of %s at %.6f s and are "
                     "not applied\n",
                     events_file.c_str(), events[next].line, events.size() - next, job.in.c_str(),
                     static_cast<double>(done) / in.info.samplerate);
}

}  // namespace tool
