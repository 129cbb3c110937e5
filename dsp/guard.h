// Under modulation. Every design is stable, but the histories one design
// leaves are a disturbance for the next, and changes that come faster than
// it dies can pump it without bound. The guard acts where the audio side
// adopts a new design, and rebuilds the histories (the new cascade run from
// zero over the last tovel_guard_window input samples since the histories
// were last zeroed) when
//   - the cutoff moved by more than tovel_guard_ratio either way, and the
//     previous such move came less than max(20 ms, 2 vectors) earlier, or
//     before the ringing it started could have died (fallen by 60 dB at
//     the rate of the slowest pole of the design it moved to); or
//   - a history exceeds tovel_guard_level times the recent input peak, or
//     tovel_guard_jump_level times it where the cutoff moved by more than
//     the ratio.
// Otherwise the histories carry over untouched, so a single change, changes
// far apart and sequences of small steps run exactly as without the guard.
// After a non-finite input sample it stays off until the histories are
// zeroed, so that the fault holds until "clear".
#pragma once

#include <cstddef>
#include <cstdint>

struct tovel_design_slot;
struct tovel_state;
struct tovel_kernel_table;

// Steps within this ratio are left alone: toggles by 1.2x before every
// vector stay within 2.5 times the input's peak with no rebuild in the
// scenario table, while larger toggles (1.25x, 2x) grow without bound
// unguarded.
inline constexpr double tovel_guard_ratio = 1.2;
// The largest history a fixed design reaches from a bounded input is about
// 11.4 times the input's peak. Above 100 times, small steps have pumped the
// histories up; above 12 times, something still rings, and a large move
// multiplies it by up to some two thousand.
inline constexpr double tovel_guard_level = 100;
inline constexpr double tovel_guard_jump_level = 12;
// A large move of the cutoff can multiply what the histories hold by some
// two thousand, its own ringing included: the next large move must wait
// until that has fallen by 60 dB, or have the histories rebuilt.
inline constexpr double tovel_guard_ring_fall = 1e-3;
// The input peak the level rule compares with falls no lower, so that the
// ringing of a quiet signal's change is left alone.
inline constexpr double tovel_guard_peak_floor = 1e-3;
inline constexpr double tovel_guard_release_seconds = 5;
inline constexpr double tovel_guard_spacing_seconds = 0.02;
inline constexpr int tovel_guard_window = 64;

// What the audio side keeps to tell a disturbance that dies from one that
// compounds.
struct tovel_guard {
    double cutoff_norm;         // of the design in force
    double input_peak;          // instant attack, exponential release
    double release;             // the peak's decay over one vector ...
    std::ptrdiff_t release_length;       // ... of this length ...
    double release_rate;        // ... at this sample rate
    std::int64_t since_jump;    // samples since the cutoff last moved by more than the ratio
    double ring_life;           // samples the ringing of that move takes to die
    std::uint32_t ring_at;      // the oldest sample of the ring
    std::uint32_t rebuilds;     // how many times the histories were rebuilt
    float ring[tovel_guard_window];  // the last input samples since the histories were zeroed
};

// Zeroed histories carry no disturbance: the next move of the cutoff is a
// first one, and a rebuild draws on nothing from before.
void tovel_guard_restart(tovel_guard* g);
// What the guard does on every vector, before the kernel (which may write
// over the input): the input's peak, and the last input samples.
void tovel_guard_watch(tovel_guard* g, double sample_rate, const float* in, std::ptrdiff_t n);
// Design d is taken for a vector of n samples: the histories in s carry
// over, or are rebuilt with the kernels.
void tovel_guard_adopt(tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                       const tovel_design_slot& d, std::ptrdiff_t n);
