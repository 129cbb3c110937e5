// Publication of designs to the audio thread, and the audio thread's use
// of them.
#include "dsp/engine.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#include "design/limits.h"
#include "dsp/kernel_switch.h"

namespace {

constexpr std::uint32_t tovel_slot_bits = tovel_fresh_bit - 1;

std::atomic_ref<std::uint32_t> tovel_shared(std::uint32_t& field)
{
    return std::atomic_ref<std::uint32_t>(field);
}

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// The thread that runs the messages is the count's one writer, so a load
// and a store bump it: a locked addition would wait, as the exchange before
// it has, for the stores before it to leave the store buffer.
void tovel_tell_news(tovel_engine* e)
{
    const std::uint32_t news = tovel_shared(e->news).load(std::memory_order_relaxed);
    tovel_shared(e->news).store(news + 1, std::memory_order_release);
}

// Two lanes from j on.
void tovel_copy_lane_pair(double* to, const double* from, int j)
{
    _mm_storeu_pd(to + j, _mm_loadu_pd(from + j));
}

// What the next take reads of the design in force: the lanes of its
// sections, two at a time, and of its views those a carry from it reads (a
// design that came unprepared has its views worked out from all five
// coefficients).
void tovel_keep_in_force(tovel_engine* e, const tovel_design_slot& d, const tovel_guard_prepared* prepared)
{
    tovel_design_slot& kept = e->in_force;
    e->in_force_viewed = prepared != nullptr;
    kept.sections = d.sections;
    kept.cutoff_norm = d.cutoff_norm;
    kept.sample_rate = d.sample_rate;
    static_assert(tovel_max_sections % 2 == 0 && tovel_max_sections <= tovel_engine_lanes);
    if (prepared == nullptr) {
        for (int j = 0; j < d.sections; j += 2) {
            tovel_copy_lane_pair(kept.a0, d.a0, j);
            tovel_copy_lane_pair(kept.a1, d.a1, j);
            tovel_copy_lane_pair(kept.a2, d.a2, j);
            tovel_copy_lane_pair(kept.b1, d.b1, j);
            tovel_copy_lane_pair(kept.b2, d.b2, j);
        }
        return;
    }
    const tovel_svf_views& v = prepared->views[0];
    tovel_svf_views& w = e->in_force_views;
    for (int j = 0; j < d.sections; j += 2) {
        tovel_copy_lane_pair(kept.a1, d.a1, j);
        tovel_copy_lane_pair(kept.a2, d.a2, j);
        tovel_copy_lane_pair(kept.b1, d.b1, j);
        tovel_copy_lane_pair(kept.b2, d.b2, j);
        for (int step = 0; step < 2; ++step)
            for (int column = 0; column < 2; ++column)
                tovel_copy_lane_pair(w.response[step][column], v.response[step][column], j);
        tovel_copy_lane_pair(w.over_det, v.over_det, j);
    }
    std::memcpy(w.usable, v.usable, sizeof w.usable);
}

void tovel_engine_begin(tovel_engine* e, const tovel_kernel_table* kernels)
{
    *e = tovel_engine{};
    e->front = 0;
    e->waiting = 1;
    e->back = 2;
    e->slots[e->front].sections = 1;  // silence, until the first design arrives
    e->kernels = kernels;
    e->kernel = e->kernels->by_sections[0];
    tovel_guard_restart(&e->guard);
    e->slots[e->front].sample_rate = 44100;
    e->guard.cutoff_norm = 0;  // none in force: the first design is no move
    e->glide.at = std::numeric_limits<double>::quiet_NaN();
    std::fill(std::begin(e->short_below), std::end(e->short_below), tovel_short_vector);
    tovel_engine_choose_short_way(e, 0);
}

struct tovel_short_lengths {
    std::int32_t below[tovel_max_sections + 1];
};

// Per section count, the first length from which the long way (the full
// watch, the kernel and the histories shown in a loop) is faster than a
// short run at that length and the next; where it never is, the short runs
// up to tovel_short_vector. Where the two meet depends on the CPU as the
// kernels' switch does, and on how many registers the code names; it is
// measured as theirs is (dsp/kernel_switch.h), through the engine as the
// host calls it, after their switch lengths. About 128 samples a run, in
// a whole number of the guard's catch-ups after short vectors: a run with
// one more than another took up to a tenth longer, and the quickest run
// then counted one catch-up too few. Either path gives the same bits.
tovel_short_lengths tovel_measure_short_lengths(const tovel_kernel_table* kernels)
{
    const auto e = std::make_unique<tovel_engine>();
    tovel_engine_begin(e.get(), kernels);
    tovel_design_slot& d = e->slots[e->front];
    tovel_probe_design(&d);
    float in[tovel_short_vector], out[tovel_short_vector];
    for (int t = 0; t < tovel_short_vector; ++t)
        in[t] = tovel_probe_input(t);
    double shown_x[2 * tovel_max_sections], shown_y[2 * tovel_max_sections];
    tovel_short_lengths lengths{};
    for (int s = 1; s <= tovel_max_sections; ++s) {
        d.sections = s;
        e->kernel = kernels->by_sections[s - 1];
        auto long_faster = [&](int n) {
            const int catch_up_every = static_cast<int>(tovel_short_catch_up_after) / n + 1;
            const int calls = catch_up_every * std::max(1, 128 / (catch_up_every * n));
            auto quickest = [&](int below) {
                e->short_below[s] = below;
                tovel_engine_choose_short_way(e.get(), s);
                return tovel_quickest_ticks([&] { tovel_engine_run(e.get(), in, out, n, {shown_x, shown_y}); },
                                            calls);
            };
            return tovel_second_clearly_faster([&] { return quickest(tovel_short_vector); },
                                               [&] { return quickest(0); });
        };
        // Up to the longest short length and the one before it.
        const int from = tovel_first_faster_length(tovel_short_vector - 2, long_faster);
        lengths.below[s] = from == 0 ? tovel_short_vector : from;
    }
    return lengths;
}

// Measured at the first engine's start for an instruction set, where that
// set runs here.
template <tovel_isa isa>
const tovel_short_lengths& tovel_short_lengths_measured()
{
    static const tovel_short_lengths lengths = [] {
        if (tovel_isa_runs_here(isa))
            return tovel_measure_short_lengths(tovel_kernels_for(isa));
        tovel_short_lengths never_run{};
        std::fill(std::begin(never_run.below), std::end(never_run.below), tovel_short_vector);
        return never_run;
    }();
    return lengths;
}

const tovel_short_lengths& tovel_short_lengths_for(tovel_isa isa)
{
    switch (isa) {
    case tovel_isa::avx512:
        return tovel_short_lengths_measured<tovel_isa::avx512>();
    case tovel_isa::avx2:
        return tovel_short_lengths_measured<tovel_isa::avx2>();
    case tovel_isa::sse2:
        break;
    }
    return tovel_short_lengths_measured<tovel_isa::sse2>();
}

}  // namespace

void tovel_engine_init(tovel_engine* e, tovel_isa isa)
{
    tovel_engine_begin(e, tovel_kernels_for(isa));
    const tovel_short_lengths& lengths = tovel_short_lengths_for(isa);
    std::copy(std::begin(lengths.below), std::end(lengths.below), std::begin(e->short_below));
}

tovel_design_slot& tovel_engine_slot_to_publish(tovel_engine* e)
{
    return e->slots[e->back];
}

void tovel_engine_publish_slot(tovel_engine* e, const tovel_prototype& prototype, double sample_rate)
{
    tovel_design_slot& d = e->slots[e->back];
    d.reset_epoch = e->reset_epoch;
    d.sample_rate = sample_rate;
    // What only a warm start reads is worked out where one may follow; a
    // glide's design in force, or a glide ended before it arrives, may
    // still call for it, and the warm start then works it out itself.
    if (tovel_guard_may_start_warm(e->last_cutoff_norm, e->last_sections, d) ||
        tovel_guard_may_start_warm(e->taken_cutoff_norm, e->taken_sections, d))
        tovel_guard_prepare(&e->prepared[e->back], d);
    else
        tovel_guard_prepare_for_carries(&e->prepared[e->back], d);
    // A new cutoff leaves the prototype as it was: the slot may hold it already.
    if (d.prototype.poles != prototype.poles || d.prototype.ripple != prototype.ripple)
        d.prototype = prototype;
    const std::uint32_t was_waiting =
        tovel_shared(e->waiting).exchange(e->back | tovel_fresh_bit, std::memory_order_acq_rel);
    tovel_tell_news(e);
    e->back = was_waiting & tovel_slot_bits;
    // Where the design before was taken, it is the one in force; where not,
    // the one in force is still the one taken before it.
    if ((was_waiting & tovel_fresh_bit) == 0) {
        e->taken_cutoff_norm = e->last_cutoff_norm;
        e->taken_sections = e->last_sections;
    }
    e->last_cutoff_norm = d.cutoff_norm;
    e->last_sections = d.sections;
}

void tovel_engine_publish(tovel_engine* e, const tovel_design_value& design)
{
    tovel_set_lanes(tovel_engine_slot_to_publish(e), design.cascade);
    tovel_engine_publish_slot(e, design.prototype, design.sample_rate);
}

void tovel_engine_new_cascade(tovel_engine* e)
{
    ++e->reset_epoch;
}

void tovel_engine_set_glide(tovel_engine* e, double ms)
{
    std::atomic_ref<double>(e->glide_ms).store(ms, std::memory_order_relaxed);
    tovel_tell_news(e);
}

void tovel_engine_request_clear(tovel_engine* e)
{
    tovel_shared(e->clear_requests).fetch_add(1, std::memory_order_release);
    tovel_tell_news(e);
}

namespace {

// The kernel over in[0 .. n), looked at by the guard.
void tovel_run_part(tovel_engine* e, const tovel_design_slot& d, const float* in, float* out, std::ptrdiff_t n)
{
    tovel_guard_run(&e->guard, &e->state, e->kernels, d, in, out, n);
}

// Design d takes over from the one in force, whose coefficients the guard
// keeps: the slot it came from may be rewritten by now. A glide's designs
// come unprepared.
void tovel_take(tovel_engine* e, const tovel_design_slot& d, const tovel_guard_prepared* prepared, std::ptrdiff_t n)
{
    tovel_guard_adopt(&e->guard, &e->state, e->kernels, e->in_force, e->in_force_viewed ? &e->in_force_views : nullptr,
                      d, prepared, n);
    tovel_keep_in_force(e, d, prepared);
}

}  // namespace

int tovel_engine_run_news(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n)
{
    tovel_glide_state& gl = e->glide;
    // What the message side writes after this load is news for the next
    // vector.
    e->news_seen = tovel_shared(e->news).load(std::memory_order_acquire);
    bool adopted = false;
    if (tovel_shared(e->waiting).load(std::memory_order_relaxed) & tovel_fresh_bit) {
        e->front = tovel_shared(e->waiting).exchange(e->front, std::memory_order_acq_rel) & tovel_slot_bits;
        e->kernel = e->kernels->by_sections[e->slots[e->front].sections - 1];
        adopted = true;
    }
    const tovel_design_slot& d = e->slots[e->front];
    const tovel_guard_prepared* prepared = &e->prepared[e->front];

    bool zero = false;
    if (d.reset_epoch != e->reset_epoch_seen) {
        e->reset_epoch_seen = d.reset_epoch;
        zero = true;
    }
    const std::uint32_t clears = tovel_shared(e->clear_requests).load(std::memory_order_acquire);
    if (clears != e->clears_seen) {
        e->clears_seen = clears;
        zero = true;
    }
    const double ms = std::atomic_ref<double>(e->glide_ms).load(std::memory_order_relaxed);
    if (adopted || ms != gl.ms)
        tovel_glide_follow(gl, d, ms);
    // Poles, mode, ripple and the sample rate are taken at once, at the
    // cutoff the glide has reached.
    const bool was_moving = tovel_glide_start_vector(gl, d, ms, adopted, e->guard.cutoff_norm);

    if (zero) {
        e->state = tovel_state{};
        tovel_guard_restart(&e->guard);
        e->guard.cutoff_norm = gl.moving ? std::exp(gl.at) : d.cutoff_norm;
        tovel_keep_in_force(e, gl.moving ? gl.design : d, gl.moving ? nullptr : prepared);
    } else if (gl.moving ? was_moving && adopted : adopted || was_moving) {
        tovel_take(e, gl.moving ? gl.design : d, gl.moving ? nullptr : prepared, n);
    }
    if (!gl.moving) {
        tovel_run_part(e, d, in, out, n);
        return d.sections;
    }

    for (std::ptrdiff_t t = 0; t < n;) {
        if (gl.phase == 0) {
            if (!tovel_glide_move(gl, d)) {
                tovel_take(e, d, prepared, n);
                tovel_run_part(e, d, in + t, out + t, n - t);
                break;
            }
            tovel_take(e, gl.design, nullptr, n);
        }
        const std::ptrdiff_t part = tovel_glide_take(gl, n - t);
        tovel_run_part(e, gl.design, in + t, out + t, part);
        t += part;
    }
    return d.sections;
}
