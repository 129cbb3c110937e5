// The guard's watch of every vector and its decisions where a design is taken.
#include "dsp/guard.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/engine.h"

namespace {

constexpr std::int64_t tovel_long_ago = std::numeric_limits<std::int64_t>::max() / 2;

// The largest history's magnitude; NaN where one is not finite, which only
// a non-finite input makes them (no stable design overflows a double from
// 32-bit input).
double tovel_largest_history(const tovel_state& s, int sections)
{
    double largest = 0;
    bool finite = true;
    for (const double* h : {s.x1, s.x2, s.y1, s.y2})
        for (int j = 0; j < sections; ++j) {
            const double a = std::abs(h[j]);
            finite = finite && a <= DBL_MAX;
            largest = a > largest ? a : largest;
        }
    return finite ? largest : std::numeric_limits<double>::quiet_NaN();
}

// The new cascade run from zero over the last input samples: the histories
// it would have if it had always been the design, as far as that window
// shows.
void tovel_rebuild(tovel_guard& g, tovel_state* s, const tovel_kernel_table* kernels, const tovel_design_slot& d)
{
    float window[tovel_guard_window];
    const std::uint32_t older = tovel_guard_window - g.ring_at;
    std::memcpy(window, g.ring + g.ring_at, older * sizeof(float));
    std::memcpy(window + older, g.ring, g.ring_at * sizeof(float));
    *s = tovel_state{};
    kernels->by_sections[d.sections - 1](s, &d, window, window, tovel_guard_window);
    ++g.rebuilds;
}

// Samples until a disturbance of the design falls by tovel_guard_ring_fall,
// at the pace of its slowest pole (z^2 = b1 z + b2, feedback added).
double tovel_ring_life(const tovel_design_slot& d)
{
    double radius = 0;
    for (int j = 0; j < d.sections; ++j) {
        const double b1 = d.b1[j], b2 = d.b2[j];
        const double discriminant = b1 * b1 + 4 * b2;
        const double r = discriminant < 0 ? std::sqrt(-b2) : (std::abs(b1) + std::sqrt(discriminant)) / 2;
        radius = std::max(radius, r);
    }
    // Every design is stable; a radius that rounds to 1 rings for ever.
    return radius < 1 ? std::log(tovel_guard_ring_fall) / std::log(radius) : static_cast<double>(tovel_long_ago);
}

// Running maxima of the magnitudes, in four registers so that four
// comparisons are in flight. MAXPS gives its second operand where the first
// is NaN, so a NaN never enters.
struct tovel_maxima {
    __m128 t0 = _mm_setzero_ps(), t1 = _mm_setzero_ps(), t2 = _mm_setzero_ps(), t3 = _mm_setzero_ps();
    float rest = 0;

    static __m128 magnitude(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

    [[gnu::always_inline]] void take(__m128 a, __m128 b, __m128 c, __m128 d)
    {
        t0 = _mm_max_ps(magnitude(a), t0);
        t1 = _mm_max_ps(magnitude(b), t1);
        t2 = _mm_max_ps(magnitude(c), t2);
        t3 = _mm_max_ps(magnitude(d), t3);
    }
    [[gnu::always_inline]] void scan(const float* in, std::ptrdiff_t count)
    {
        std::ptrdiff_t t = 0;
        for (; t + 16 <= count; t += 16)
            take(_mm_loadu_ps(in + t), _mm_loadu_ps(in + t + 4), _mm_loadu_ps(in + t + 8), _mm_loadu_ps(in + t + 12));
        for (; t < count; ++t) {
            const float a = std::abs(in[t]);
            rest = a > rest ? a : rest;
        }
    }
    // The last samples of a vector, copied to the ring on the way.
    [[gnu::always_inline]] void scan_into(const float* in, float (&ring)[tovel_guard_window])
    {
        static_assert(tovel_guard_window % 16 == 0);
#pragma GCC unroll 4
        for (int t = 0; t < tovel_guard_window; t += 16) {
            const __m128 a = _mm_loadu_ps(in + t), b = _mm_loadu_ps(in + t + 4);
            const __m128 c = _mm_loadu_ps(in + t + 8), d = _mm_loadu_ps(in + t + 12);
            _mm_storeu_ps(ring + t, a);
            _mm_storeu_ps(ring + t + 4, b);
            _mm_storeu_ps(ring + t + 8, c);
            _mm_storeu_ps(ring + t + 12, d);
            take(a, b, c, d);
        }
    }
    float largest() const
    {
        float lanes[4];
        _mm_storeu_ps(lanes, _mm_max_ps(_mm_max_ps(t0, t1), _mm_max_ps(t2, t3)));
        return std::max({rest, lanes[0], lanes[1], lanes[2], lanes[3]});
    }
};

// The largest magnitude of a few samples, each also written to the ring:
// for vectors this short the registers and calls of the long path would
// cost more than the samples.
float tovel_guard_watch_few(tovel_guard& g, const float* in, std::ptrdiff_t n)
{
    float largest = 0;
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        const float a = std::abs(in[t]);
        largest = a > largest ? a : largest;  // never NaN, as with MAXPS
        g.ring[g.ring_at] = in[t];
        g.ring_at = (g.ring_at + 1) % tovel_guard_window;
    }
    return largest;
}

float tovel_guard_watch_many(tovel_guard& g, const float* in, std::ptrdiff_t n)
{
    tovel_maxima m;
    if (n >= tovel_guard_window) {
        m.scan(in, n - tovel_guard_window);
        m.scan_into(in + n - tovel_guard_window, g.ring);
        g.ring_at = 0;
    } else {
        m.scan(in, n);
        const auto count = static_cast<std::uint32_t>(n);
        const std::uint32_t to_end = std::min(count, tovel_guard_window - g.ring_at);
        std::memcpy(g.ring + g.ring_at, in, to_end * sizeof(float));
        std::memcpy(g.ring, in + to_end, (count - to_end) * sizeof(float));
        g.ring_at = (g.ring_at + count) % tovel_guard_window;
    }
    return m.largest();
}

}  // namespace

void tovel_guard_restart(tovel_guard* g)
{
    g->since_jump = tovel_long_ago;
    g->ring_life = 0;
    std::memset(g->ring, 0, sizeof g->ring);
}

void tovel_guard_adopt(tovel_guard* guard, tovel_state* s, const tovel_kernel_table* kernels,
                       const tovel_design_slot& d, std::ptrdiff_t n)
{
    tovel_guard& g = *guard;
    const double before = g.cutoff_norm;
    g.cutoff_norm = d.cutoff_norm;
    const double largest = tovel_largest_history(*s, d.sections);
    if (std::isnan(largest))
        return;  // a non-finite input: it holds until the histories are zeroed
    bool rebuild = false;
    double level = tovel_guard_level;
    const double ratio = d.cutoff_norm / before;
    if (before > 0 && (ratio > tovel_guard_ratio || ratio < 1 / tovel_guard_ratio)) {
        const double spacing = std::max({tovel_guard_spacing_seconds * d.sample_rate,
                                         2.0 * static_cast<double>(n), g.ring_life});
        rebuild = static_cast<double>(g.since_jump) < spacing;
        g.since_jump = 0;
        g.ring_life = tovel_ring_life(d);
        level = tovel_guard_jump_level;
    }
    const double peak = std::max(g.input_peak, tovel_guard_peak_floor);
    rebuild = rebuild || largest > level * peak;
    if (rebuild)
        tovel_rebuild(g, s, kernels, d);
}

void tovel_guard_watch(tovel_guard* guard, double sample_rate, const float* in, std::ptrdiff_t n)
{
    tovel_guard& g = *guard;
    const float largest = n < 16 ? tovel_guard_watch_few(g, in, n) : tovel_guard_watch_many(g, in, n);

    // An infinity tells nothing of the level; the histories it spoils turn
    // the guard off.
    if (largest <= FLT_MAX) {
        if (n != g.release_length || sample_rate != g.release_rate) {
            g.release_length = n;
            g.release_rate = sample_rate;
            g.release = std::exp(-static_cast<double>(n) / (tovel_guard_release_seconds * sample_rate));
        }
        g.input_peak = std::max(g.input_peak * g.release, static_cast<double>(largest));
    }
    g.since_jump = std::min(g.since_jump + n, tovel_long_ago);
}
