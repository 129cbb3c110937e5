// The real-time side of the cascade: what the perform routine owns, and how
// a design reaches it from the thread that runs the messages.
//
// The audio thread never reads the parameter fields of the record. The
// message side publishes each finished design into a triple buffer (three
// slots: one being written, one waiting, one in use), so both sides only
// ever exchange a slot index and neither waits for the other. Every vector
// runs with the newest design complete at its start.
//
// A "clear" is a request counted by the message side and honoured by the
// audio thread at the start of its next vector. A pole or mode change is
// not a clear request: its design carries a new reset epoch, and the audio
// thread zeroes the histories when it adopts a design of a new epoch, so a
// new cascade always starts from zeroed histories and an old one never has
// its histories zeroed by a design it does not run.
//
// Section g of the cascade lives in lane g of the state arrays below
// (structure of arrays, padded to a whole number of 4-lane registers);
// padding lanes carry zero coefficients. This is the one layout besides
// the design's own: the kernels run four sections to a register, so they
// load each coefficient of four sections at once.
//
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

#include "design/cascade_design.h"
#include "design/limits.h"
#include "dsp/design_slot.h"
#include "dsp/glide.h"

// Each section's histories at the end of the last vector: x1 = x[n-1],
// x2 = x[n-2], y1 = y[n-1], y2 = y[n-2].
struct tovel_state {
    double x1[tovel_engine_lanes];
    double x2[tovel_engine_lanes];
    double y1[tovel_engine_lanes];
    double y2[tovel_engine_lanes];
};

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

using tovel_kernel = void (*)(tovel_state* state, const tovel_design_slot* design, const float* in,
                              float* out, std::ptrdiff_t n);

// One kernel per section count, index sections - 1.
struct tovel_kernel_table {
    tovel_kernel by_sections[tovel_max_sections];
};

enum class tovel_isa { sse2, avx2, avx512 };

// The same arithmetic, compiled for each instruction set (dsp/kernel_*.cpp).
extern const tovel_kernel_table tovel_kernels_sse2;
extern const tovel_kernel_table tovel_kernels_avx2;
extern const tovel_kernel_table tovel_kernels_avx512;

// Each field is written by one side only, except the shared pair. The padding keeps
// the message side's and the audio side's fields on separate cache lines
// whatever the alignment the host gives the record.
struct tovel_engine {
    // Message side.
    tovel_design_slot slots[3];
    std::uint32_t back;         // the slot being written
    std::uint32_t reset_epoch;  // bumped by every pole or mode change
    char message_side_end[64];

    // Shared, and only ever touched through std::atomic_ref (the record
    // stays a plain, copyable block): the waiting slot's index, with
    // tovel_fresh_bit set while unread, and the count of clear requests.
    std::uint32_t waiting;
    std::uint32_t clear_requests;
    double glide_ms;  // the glide's time
    char shared_end[64];

    // Audio side.
    std::uint32_t front;  // the slot in use
    std::uint32_t reset_epoch_seen;
    std::uint32_t clears_seen;
    const tovel_kernel_table* kernels;
    tovel_state state;
    tovel_guard guard;
    tovel_glide_state glide;
};

inline constexpr std::uint32_t tovel_fresh_bit = 4;

// The kernels (dsp/kernel_dispatch.cpp): the best this CPU, its operating
// system and this build run, whether one runs here, and the table for one
// that does.
tovel_isa tovel_best_isa();
bool tovel_isa_runs_here(tovel_isa isa);
const tovel_kernel_table* tovel_kernels_for(tovel_isa isa);

// Begins the engine's life in memory the host allocated: zeroed histories,
// a silent one-section design in use, kernels for the given instruction set.
void tovel_engine_init(tovel_engine* e, tovel_isa isa);

// Message side: the design, whose prototype a glide warps to other
// cutoffs. Designs published after tovel_engine_new_cascade start from
// zeroed histories.
void tovel_engine_publish(tovel_engine* e, const tovel_design_value& design);
// The glide's time in ms; 0 takes every design at once.
void tovel_engine_set_glide(tovel_engine* e, double ms);
void tovel_engine_new_cascade(tovel_engine* e);
void tovel_engine_request_clear(tovel_engine* e);

// Audio side: adopts the newest design, honours resets and clears, guards
// the histories, runs the vector and leaves the histories in e->state. Returns the number of
// sections it ran: none for an empty vector, which has no start and leaves
// designs and clears for the next.
int tovel_engine_run(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n);
// What the guard does on every vector, before the kernel (which may write
// over the input): the input's peak, and the last input samples.
void tovel_guard_watch(tovel_guard* g, double sample_rate, const float* in, std::ptrdiff_t n);
