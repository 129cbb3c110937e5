// Under modulation. Every design is stable, but the histories one design
// leaves are a disturbance for the next: a large move of the cutoff can
// multiply what they hold by some two thousand, and changes that come
// faster than that dies can pump it without bound. The guard does two
// things.
//
// Where a new design is taken it leaves the histories as they are (the
// plain loop) for steps within tovel_guard_ratio, and for a move within
// tovel_guard_isolated_ratio that comes after the ringing of the previous
// large move has died (fallen by 60 dB at the rate of the slowest pole of
// the design it moved to, and at least max(20 ms, 2 vectors) later). Any
// other move carries each section's state across: its histories are
// rewritten so that the two integrator states of the section written as a
// trapezoidal state-variable filter are the same before and after. Those
// states hold the section's band and low-pass levels, which a change of
// cutoff leaves in their place, where the direct form's histories, read by
// another design, are a disturbance of their own.
//
// A change of ripple at the same cutoff moves the poles as a large move does:
// it is left to the plain loop alone, and carried across where it follows
// another before the ringing of the first has died.
//
// And while a large move may still ring, it looks at every vector before it
// leaves: where the output exceeds tovel_guard_ahead_level times the recent
// input peak, the vector is run again from the histories rebuilt (the design
// run from zero over the last tovel_guard_window input samples before it).
//
// After a non-finite input sample it stays off until the histories are
// zeroed, so that the fault holds until "clear".
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <algorithm>

#include "dsp/design_slot.h"

struct tovel_state;
struct tovel_kernel_table;

// Steps within this ratio are left alone: toggles by 1.2x before every
// vector stay within 2.5 times the input's peak in the scenario table, while
// larger toggles (1.25x, 2x) grow without bound unguarded.
inline constexpr double tovel_guard_ratio = 1.2;
// A lone move within this ratio either way rings below 3.5 times the input's
// peak in the scenario table and is left to the plain loop.
inline constexpr double tovel_guard_isolated_ratio = 8;
// The ringing of a large move must have fallen by 60 dB before the next one
// counts as alone.
inline constexpr double tovel_guard_ring_fall = 1e-3;
inline constexpr double tovel_guard_spacing_seconds = 0.02;
// The largest output a fixed design gives in the scenario table is 2.4
// times the input's peak.
inline constexpr double tovel_guard_ahead_level = 4;
// How long the vectors are looked at after a large move, at most.
inline constexpr double tovel_guard_ahead_seconds = 5;
// The input peak the look-ahead compares with falls no lower, so that the
// ringing of a quiet signal's change is left alone.
inline constexpr double tovel_guard_peak_floor = 1e-3;
inline constexpr double tovel_guard_release_seconds = 5;
inline constexpr int tovel_guard_window = 64;
// A move too large or too quick for carrying starts the new cascade warm:
// as if it had run all along, over the last input in block means. Each
// level averages blocks of the one below, and holds its last means.
inline constexpr int tovel_guard_levels = 3;
inline constexpr int tovel_guard_block = 8;
// The means kept of each level. A warm start ahead of a vector of n samples
// runs over at most max(tovel_guard_window, n) of them, and at most as many
// as samples have passed since the last warm start (a glide may start warm
// every 64 samples): no more filtering than the vector's own. Where that
// allows more than tovel_guard_window, it starts from the finest level
// whose means span at least tovel_guard_finer_span of the ringing: the
// lower a level's rate, the less its designs follow the cascade near its
// cutoff (a 20-pole low-pass at 226 Hz started from means of 64 samples
// gives a 220 Hz sine almost nothing for a vector).
inline constexpr int tovel_guard_means = 512;
inline constexpr double tovel_guard_finer_span = 1.0 / 24;
// The coarsest level keeps only tovel_guard_window means: they span as much
// as the level below keeps.
constexpr int tovel_guard_kept(int level)
{
    return level + 1 < tovel_guard_levels ? tovel_guard_means : tovel_guard_window;
}
// Where level `level`'s means begin in tovel_guard::means.
constexpr int tovel_guard_means_from(int level)
{
    return level * tovel_guard_means;
}
// A state carried to a move of more than this either way holds energy the
// new band does not pass: the cascade starts warm instead.
inline constexpr double tovel_guard_carry_ratio = 4;
// A vector processed in place is looked at in parts of this length, each
// input kept for a second run.
inline constexpr int tovel_guard_part = 256;

// Each section seen as a trapezoidal state-variable filter: the free
// response, at this sample and the next (first index), of each of its two
// integrator states (second), in the section's lane as the slot has it, so
// that all sections are worked out at once; and the divisions a carry
// would make, made here.
struct tovel_svf_views {
    double response[2][2][tovel_max_sections];
    double over_det[tovel_max_sections];  // 1 / the response's determinant
    double over_b2[tovel_max_sections];   // 1 / the section's b2; 0 where a state cannot be written into its histories
    bool usable[tovel_max_sections];
};

// What the guard needs of a design to carry a state to it or start it warm,
// worked out where the design is made (on the message side for a published
// one), so that a change costs the audio side no square roots, divisions or
// logarithms of its own.
struct tovel_guard_prepared {
    double ring_life;    // tovel_ring_life's
    bool lower_rates;    // whether the three fields below and the views above level 0 are worked out
    std::int32_t coarser;  // the lower-rate designs below, as far as a warm start needs
    std::int32_t lead;     // the coarsest level's samples a warm start runs: its ringing's life there
    tovel_design_slot at_lower_rate[tovel_guard_levels];  // the design at a rate tovel_guard_block^(l+1) lower
    tovel_svf_views views[tovel_guard_levels + 1];  // level 0 the design's own
};

struct tovel_guard {
    double cutoff_norm;         // of the design in force
    double input_peak;          // instant attack, exponential release
    double release;             // the peak's decay over one vector ...
    std::ptrdiff_t release_length;       // ... of this length ...
    double release_rate;        // ... at this sample rate
    std::int64_t watched;       // samples watched since the engine began, the unwatched ones left out
    std::int64_t jumped_at;     // when the cutoff last moved by more than the ratio
    std::int64_t reshaped_at;   // when the ripple last changed at the same cutoff
    std::int64_t warmed_at;     // when the cascade last started warm
    double ring_life;           // samples the ringing of that move takes to die
    std::int64_t ahead;         // samples still to be looked at before they leave
    std::uint32_t ring_at;      // the oldest sample of the ring
    std::uint32_t unwatched;    // the ring's last samples, not yet in the peak and block means
    std::uint32_t carries;      // how many times the sections' states were carried across a move
    std::uint32_t rebuilds;     // how many times a vector was run again from rebuilt histories
    std::uint32_t warm_starts;  // how many times the cascade started warm
    float ring[tovel_guard_window];  // the last input samples since the histories were zeroed
    // Block means of the input since the histories were zeroed: blocks of 8,
    // 64 and 512 samples. The samples of level 0's block under way are the
    // ring's last ones; the other levels sum their block's means.
    double block_sum[tovel_guard_levels];
    std::int32_t block_filled[tovel_guard_levels];
    std::uint32_t means_at[tovel_guard_levels];
    float means[tovel_guard_means_from(tovel_guard_levels - 1) + tovel_guard_kept(tovel_guard_levels - 1)];
    float kept[tovel_guard_part];    // the input of the part being looked at, when in place
};

// Zeroed histories carry no disturbance: the next move of the cutoff is a
// first one, and a rebuild draws on nothing from before.
void tovel_guard_restart(tovel_guard* g);
// The parts of the watch kept out of line: vectors of 16 samples or more
// (the ring and block means filled and the peak found there), the block of
// eight that ends at ring index `end`, and the release for a new vector
// length or rate.
float tovel_guard_watch_many(tovel_guard* g, const float* in, std::ptrdiff_t n);
void tovel_guard_push_ring_block(tovel_guard* g, std::uint32_t end);
void tovel_guard_follow_length(tovel_guard* g, std::ptrdiff_t n, double sample_rate);

// The peak once the largest magnitude of n samples has joined it. An
// infinity tells nothing of the level; the histories it spoils turn the
// guard off.
inline double tovel_guard_peak_with(tovel_guard* g, float largest, std::ptrdiff_t n, double sample_rate)
{
    if (!(largest <= FLT_MAX))
        return g->input_peak;
    if (n != g->release_length || sample_rate != g->release_rate) [[unlikely]]
        tovel_guard_follow_length(g, n, sample_rate);
    return std::max(g->input_peak * g->release, static_cast<double>(largest));
}

inline void tovel_guard_take_peak(tovel_guard* g, float largest, std::ptrdiff_t n, double sample_rate)
{
    g->input_peak = tovel_guard_peak_with(g, largest, n, sample_rate);
}

// What the guard does on every vector, before the kernel (which may write
// over the input): the input's peak, and the last input samples. Inline,
// as the run below: at a few samples a vector the calls would cost more
// than the samples.
inline void tovel_guard_watch(tovel_guard* g, double sample_rate, const float* in, std::ptrdiff_t n)
{
    float largest = 0;
    if (n < 16) {
        std::uint32_t at = g->ring_at;
        std::int32_t filled = g->block_filled[0];
        for (std::ptrdiff_t t = 0; t < n; ++t) {
            const float a = std::fabs(in[t]);
            largest = a > largest ? a : largest;  // never NaN, as with MAXPS
            g->ring[at] = in[t];
            at = (at + 1) % tovel_guard_window;
            if (++filled == tovel_guard_block) [[unlikely]] {
                tovel_guard_push_ring_block(g, at);
                filled = 0;
            }
        }
        g->ring_at = at;
        g->block_filled[0] = filled;
    } else {
        largest = tovel_guard_watch_many(g, in, n);
    }
    tovel_guard_take_peak(g, largest, n, sample_rate);
    g->watched += n;
}

// The watch of a vector whose largest magnitude the caller has found.
void tovel_guard_watch_found(tovel_guard* g, double sample_rate, const float* in, std::ptrdiff_t n, float largest);

// The ring's unwatched samples into the peak and the block means, as if
// they had been watched; before anything reads the guard.
void tovel_guard_catch_up(tovel_guard* g, double sample_rate);

// The watch of a vector of a few samples, where nothing reads the guard
// before the next vector: its samples only join the ring (the caller
// stores them, as it reads them for the kernel), and tovel_guard_catch_up
// has the peak and the block means take them in before the oldest sample
// they need (the unwatched ones, and the block they continue) is written
// over. A few instructions a sample against the full watch's some forty a
// vector.
inline void tovel_guard_keep(tovel_guard* g, std::uint32_t& at, float sample)
{
    g->ring[at] = sample;
    at = (at + 1) % tovel_guard_window;
}
// Design `to` replaces `from` for a vector of n samples: the histories in s
// carry over as they are, carry each section's state across, or start warm.
// from_views (from's sections as tovel_guard_prepared has them) and
// to_prepared may be null, where they are worked out if needed.
void tovel_guard_adopt(tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                       const tovel_design_slot& from, const tovel_svf_views* from_views, const tovel_design_slot& to,
                       const tovel_guard_prepared* to_prepared, std::ptrdiff_t n);
// Everything tovel_guard_adopt needs of design d, ahead of its use.
void tovel_guard_prepare(tovel_guard_prepared* p, const tovel_design_slot& d);
// All but what only a warm start reads, the designs at lower rates and
// their views (a sixth of a redesign at ten sections): for a design that is
// not to be started warm. Should it be, the warm start works them out.
void tovel_guard_prepare_for_carries(tovel_guard_prepared* p, const tovel_design_slot& d);
// Whether a design `to` taken in place of one at from_cutoff_norm (0 for
// none) with from_sections sections may be started warm: a superset of
// where tovel_guard_adopt does.
bool tovel_guard_may_start_warm(double from_cutoff_norm, std::int32_t from_sections, const tovel_design_slot& to);
// Each section's histories rewritten for design `to` so that its
// state-variable integrators hold what they held under `from`; the first
// section's input history stays. Both designs have the same section count.
void tovel_guard_carry(tovel_state* s, const tovel_design_slot& from, const tovel_design_slot& to);
// The cascade of design d as if it had run all along, as far as the input
// g watched shows, in s, ahead of a vector of n samples: run from zero over
// the means of the level tovel_guard_warm_plan picks, then carried on at
// each finer level and at last over the input samples since.
void tovel_guard_warm_start(const tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                            const tovel_design_slot& d, std::ptrdiff_t n);
void tovel_guard_warm_start_prepared(const tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                                     const tovel_design_slot& d, const tovel_guard_prepared& p, std::ptrdiff_t n);
// Where a warm start for a vector of n samples starts: the level, counted
// as tovel_guard_prepared counts them (0 the input itself), and how many of
// its samples it runs over.
struct tovel_warm_plan {
    std::int32_t coarser;
    std::int32_t lead;
};
tovel_warm_plan tovel_guard_warm_plan(const tovel_guard_prepared& p, std::ptrdiff_t n);
// The vector looked at before it leaves, in parts where it is processed in
// place.
void tovel_guard_run_ahead(tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                           const tovel_design_slot& d, const float* in, float* out, std::ptrdiff_t n);
// Runs the kernel over the vector, looked at before it leaves where a move
// may still ring. in may be out. Inline, beside the kernels' table
// (dsp/engine.h).
inline void tovel_guard_run(tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                            const tovel_design_slot& d, const float* in, float* out, std::ptrdiff_t n);
