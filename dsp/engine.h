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
// (structure of arrays, padded to a whole number of 8-lane registers);
// padding lanes carry zero coefficients. This is the one layout besides
// the design's own: the kernels run four or eight sections to a register,
// so they load each coefficient of that many sections at once.
//
// The guard (dsp/guard.h) watches every vector and acts where a new design
// is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "design/cascade_design.h"
#include "design/limits.h"
#include "dsp/design_slot.h"
#include "dsp/glide.h"
#include "dsp/guard.h"

// Each section's histories at the end of the last vector: x1 = x[n-1],
// x2 = x[n-2], y1 = y[n-1], y2 = y[n-2].
struct tovel_state {
    double x1[tovel_engine_lanes];
    double x2[tovel_engine_lanes];
    double y1[tovel_engine_lanes];
    double y2[tovel_engine_lanes];
};

// The histories of a run's S sections held apart from the state for the
// run's length, where the compiler keeps them in registers.
template <int S>
struct tovel_local_histories {
    double x1[S], x2[S], y1[S], y2[S];
};

// The first S sections' histories from a state or locals to the other.
template <int S, class To, class From>
[[gnu::always_inline]] inline void tovel_copy_histories(To& to, const From& from)
{
#pragma GCC unroll 16
    for (int j = 0; j < S; ++j) {
        to.x1[j] = from.x1[j];
        to.x2[j] = from.x2[j];
        to.y1[j] = from.y1[j];
        to.y2[j] = from.y2[j];
    }
}

using tovel_kernel = void (*)(tovel_state* state, const tovel_design_slot* design, const float* in,
                              float* out, std::ptrdiff_t n);

// One kernel per section count, index sections - 1.
struct tovel_kernel_table {
    tovel_kernel by_sections[tovel_max_sections];
};

inline void tovel_guard_run(tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                            const tovel_design_slot& d, const float* in, float* out, std::ptrdiff_t n)
{
    if (g->ahead > 0) [[unlikely]] {
        tovel_guard_run_ahead(g, s, kernels, d, in, out, n);
        return;
    }
    tovel_guard_watch(g, d.sample_rate, in, n);
    kernels->by_sections[d.sections - 1](s, &d, in, out, n);
}

enum class tovel_isa { sse2, avx2, avx512 };

// The same arithmetic, compiled for each instruction set (dsp/kernel_*.cpp).
extern const tovel_kernel_table tovel_kernels_sse2;
extern const tovel_kernel_table tovel_kernels_avx2;
extern const tovel_kernel_table tovel_kernels_avx512;

// Where the record shows the histories, in its own layout: section j's
// x[n-1] and x[n-2] at x[2j] and x[2j+1], its y's alike in y. The audio
// side only ever writes them, each element whole (std::atomic_ref), so
// another thread may zero them meanwhile and nothing half read reaches the
// cascade.
struct tovel_shown_histories {
    double* x;
    double* y;
};

struct tovel_engine;
// 32-bit code passes arguments on the stack unless told: at one sample a
// vector, six stores and their loads are a sixth of the routine.
#if defined(__i386__)
#define TOVEL_IN_REGISTERS __attribute__((regparm(3)))
#else
#define TOVEL_IN_REGISTERS
#endif
using tovel_run = TOVEL_IN_REGISTERS int (*)(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n,
                                             tovel_shown_histories shown);

// Each field is written by one side only, except the shared pair. The padding keeps
// the message side's and the audio side's fields on separate cache lines
// whatever the alignment the host gives the record.
struct tovel_engine {
    // Message side.
    tovel_design_slot slots[3];
    std::uint32_t back;         // the slot being written
    std::uint32_t reset_epoch;  // bumped by every pole or mode change
    // The cutoffs and section counts of the design published last and of
    // the last one the audio side had taken before it (0: none): the next
    // design is taken in place of one of the two, unless a glide's.
    double last_cutoff_norm, taken_cutoff_norm;
    std::int32_t last_sections, taken_sections;
    char message_side_end[64];

    // Shared, and only ever touched through std::atomic_ref (the record
    // stays a plain, copyable block): the waiting slot's index, with
    // tovel_fresh_bit set while unread, and the count of clear requests.
    std::uint32_t waiting;
    std::uint32_t clear_requests;
    double glide_ms;  // the glide's time
    std::uint32_t news;  // counts every publication, clear request and glide time, after it
    char shared_end[64];

    // Audio side.
    std::uint32_t front;  // the slot in use
    std::uint32_t reset_epoch_seen;
    std::uint32_t clears_seen;
    std::uint32_t news_seen;  // the count of news at the start of the last vector that looked
    const tovel_kernel_table* kernels;
    tovel_kernel kernel;  // the kernels' for the slot in use
    tovel_state state;
    tovel_guard guard;
    tovel_design_slot in_force;  // the coefficients of the design in force
    tovel_svf_views in_force_views;  // its sections' views ...
    bool in_force_viewed;            // ... where it came prepared
    tovel_glide_state glide;
    // How a short vector that finds nothing new runs, as the last vector
    // left things: through the sections of the design in force alone, where
    // nothing else runs (no glide moving, no look-ahead) and the vector has
    // 1 to short_lengths samples.
    tovel_run short_way;
    std::size_t short_lengths;
    // Per section count, the length from which a short vector with nothing
    // new runs the long way: measured once per process and instruction set
    // (dsp/engine.cpp), copied here at the start.
    std::int32_t short_below[tovel_max_sections + 1];

    // Message side, as the slots are: what the guard needs of each slot's
    // design. Last, so that its size moves none of the fields above.
    tovel_guard_prepared prepared[3];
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
// The same in two steps, for a caller that warps the prototype straight
// into the slot: the slot the next design is written into, whose section
// count, cutoff, mode and coefficient lanes the caller sets, and then its
// publication with the prototype it was warped from.
tovel_design_slot& tovel_engine_slot_to_publish(tovel_engine* e);
void tovel_engine_publish_slot(tovel_engine* e, const tovel_prototype& prototype, double sample_rate);
// The glide's time in ms; 0 takes every design at once.
void tovel_engine_set_glide(tovel_engine* e, double ms);
void tovel_engine_new_cascade(tovel_engine* e);
void tovel_engine_request_clear(tovel_engine* e);


// Audio side: adopts the newest design, honours resets and clears, guards
// the histories, runs the vector and leaves the histories in e->state and
// in `shown`. Returns the number of sections it ran: none for an empty
// vector, which has no start and leaves designs and clears for the next.
// Most vectors find nothing new, and the short ones among them (below
// e->short_below, at most tovel_short_vector) then go through
// the sections one sample at a time, as in the plain loop, their
// histories shown as they go.
int tovel_engine_run_long(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n, tovel_shown_histories shown);
// Inline, in the perform routine: at one sample a vector a call and a jump
// through a table cost a sixth of the plain loop's whole vector.
inline int tovel_engine_run(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n,
                            tovel_shown_histories shown)
{
    // 1 <= n <= short_lengths, in one comparison.
    if (static_cast<std::size_t>(n - 1) < e->short_lengths &&
        std::atomic_ref<std::uint32_t>(e->news).load(std::memory_order_relaxed) == e->news_seen) [[likely]]
        return e->short_way(e, in, out, n, shown);
    return tovel_engine_run_long(e, in, out, n, shown);
}
// The short way as the design in force running alone with `alone` sections
// (none: no short way) has it.
void tovel_engine_choose_short_way(tovel_engine* e, int alone);
inline constexpr std::ptrdiff_t tovel_short_vector = 24;
// The guard's catch-up after short vectors, once more than this many
// samples wait: the ring then holds a short vector more besides them and
// the block they continue.
inline constexpr std::uint32_t tovel_short_catch_up_after = tovel_guard_window - tovel_guard_block - tovel_short_vector;
// The part of it for a vector that finds news, or a glide moving.
int tovel_engine_run_news(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n);
