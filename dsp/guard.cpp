// The guard's watch of every vector and its decisions where a design is taken.
#include "dsp/guard.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "dsp/engine.h"

namespace {

constexpr std::int64_t tovel_long_ago = std::numeric_limits<std::int64_t>::max() / 2;

// Whether every history is finite: only a non-finite input makes one not
// (no stable design overflows a double from 32-bit input).
bool tovel_histories_finite(const tovel_state& s, int sections)
{
    double sum = 0;  // a NaN or an infinity stays in it
    for (int j = 0; j < sections; ++j)
        sum += (s.x1[j] * 0 + s.x2[j] * 0) + (s.y1[j] * 0 + s.y2[j] * 0);
    return sum == 0;
}

// Zero histories, in vector stores: the compiler zeroes the whole state
// with a string instruction whose start-up alone costs as much as these.
void tovel_zero_state(tovel_state* s)
{
    const __m128d zero = _mm_setzero_pd();
    static_assert(tovel_engine_lanes % 2 == 0);
#pragma GCC unroll 8
    for (int j = 0; j < tovel_engine_lanes; j += 2) {
        _mm_storeu_pd(s->x1 + j, zero);
        _mm_storeu_pd(s->x2 + j, zero);
        _mm_storeu_pd(s->y1 + j, zero);
        _mm_storeu_pd(s->y2 + j, zero);
    }
}

// Each section written as a trapezoidal state-variable filter: the
// bilinear transform of (m0 s^2 + m1 g s + m2 g^2) / (s^2 + k g s + g^2),
// with s = (1 - 1/z) / (1 + 1/z), integrator gain g and damping k, in the
// slot's lanes. Its two integrator states give the free response through
// tovel_svf_views. Only the lanes of sections are worked out.
struct tovel_svf_lanes {
    double g[tovel_engine_lanes], k[tovel_engine_lanes];
    double m0[tovel_engine_lanes], m1[tovel_engine_lanes], m2[tovel_engine_lanes];
    double h[tovel_engine_lanes];  // 1 / (1 + g (g + k)), which a step and the section at g share
};

TOVEL_SECTION_LANES void tovel_svf_lanes_of(const tovel_design_slot& c, tovel_svf_lanes& p)
{
    for (int j = 0; j < c.sections; ++j) {
        const double a0 = c.a0[j], a1 = c.a1[j], a2 = c.a2[j], b1 = c.b1[j], b2 = c.b2[j];
        // 1 - b1/z - b2/z^2 at z = 1 and at z = -1; g = sqrt(n / d). One
        // division and one square root give g, 1/g and 1/d.
        const double n = 1 - b1 - b2, d = 1 + b1 - b2;
        const double over_nd = 1 / (n * d), root = std::sqrt(n * d);
        const double over_d = n * over_nd, over_dg = root * over_nd, over_g = root * d * over_nd;
        p.g[j] = root * n * over_nd;
        p.k[j] = 2 * (1 + b2) * over_dg;
        p.m0[j] = (a0 - a1 + a2) * over_d;
        p.m1[j] = 2 * (a0 - a2) * over_dg;
        p.m2[j] = (a0 + a1 + a2) * over_dg * over_g;
        // 1 + g^2 + k g = (d + n + 2 (1 + b2)) / d = 4 / d.
        p.h[j] = d / 4;
    }
}

// The section of each lane's state-variable filter, into the slot's lanes;
// h follows g.
TOVEL_SECTION_LANES void tovel_sections_of(tovel_svf_lanes& p, int sections, tovel_design_slot& c)
{
    for (int j = 0; j < sections; ++j) {
        const double g = p.g[j], k = p.k[j], over_d0 = 1 / (1 + g * (g + k));
        const double n2 = p.m0[j], n1 = p.m1[j] * g, n0 = p.m2[j] * g * g;
        c.a0[j] = (n2 + n1 + n0) * over_d0;
        c.a1[j] = (2 * n0 - 2 * n2) * over_d0;
        c.a2[j] = (n2 - n1 + n0) * over_d0;
        c.b1[j] = (2 - 2 * g * g) * over_d0;
        c.b2[j] = -(1 - k * g + g * g) * over_d0;
        p.h[j] = over_d0;
    }
}

// b2: the sections' own, in lanes.
TOVEL_SECTION_LANES void tovel_svf_views_of(const tovel_svf_lanes& p, const double* b2, int sections,
                                            tovel_svf_views& v)
{
    // With no input, a step from integrator states (i1, i2) gives
    //   band = h i1 - g h i2,  low = i2 + g h i1 - g^2 h i2,
    //   output = (m1 - k m0) band + (m2 - m0) low,
    // and leaves the states (2 band - i1, 2 low - i2). From (1, 0) and from
    // (0, 1), with q = g h, u = g^2 h and w = 1 + 2 (h - u), the two steps
    // give the bands h, h (w - 2) and -q, -q w and the lows q, q w and
    // 1 - u, 1 - 2 u - u w: the responses below, in a few operations.
    for (int j = 0; j < sections; ++j) {
        const double g = p.g[j], k = p.k[j], m0 = p.m0[j], h = p.h[j];
        const double to_band = p.m1[j] - k * m0, to_low = p.m2[j] - m0;
        const double q = g * h, u = g * q, w = 2 * (h - u) + 1;
        const double band_now = to_band * h, from_low = to_band * q + to_low * u;
        double response[2][2];
        response[0][0] = band_now + to_low * q;
        response[1][0] = w * response[0][0] - 2 * band_now;
        response[0][1] = to_low - from_low;
        response[1][1] = to_low * (1 - 2 * u) - w * from_low;
        for (int step = 0; step < 2; ++step)
            for (int column = 0; column < 2; ++column)
                v.response[step][column][j] = response[step][column];
        // With no second feedback term a section's two output histories
        // cannot hold a state of two numbers. Both reciprocals from one
        // division.
        const double det = response[0][0] * response[1][1] - response[0][1] * response[1][0];
        const bool writable = std::abs(b2[j]) > 1e-12;
        const double b2_or_1 = writable ? b2[j] : 1;
        const double over_both = 1 / (det * b2_or_1);
        v.over_det[j] = over_both * b2_or_1;
        v.over_b2[j] = writable ? over_both * det : 0;
    }
    // Apart, as flags do not share the vector instructions: a determinant
    // finite and above 1e-300 in magnitude, by comparisons that a NaN fails.
    for (int j = 0; j < sections; ++j) {
        const double over_det = std::abs(v.over_det[j]);
        v.usable[j] = over_det < 1e300 && over_det > 0 && p.g[j] > 0;
    }
}

void tovel_svf_views_of(const tovel_design_slot& c, tovel_svf_views& v)
{
    tovel_svf_lanes p;
    tovel_svf_lanes_of(c, p);
    tovel_svf_views_of(p, c.b2, c.sections, v);
}

// Samples until a disturbance of the design falls by tovel_guard_ring_fall,
// at the pace of its slowest pole (z^2 = b1 z + b2, feedback added).
double tovel_ring_life(const tovel_design_slot& d)
{
    // The squared radius: a complex pair's is -b2, with no square root; a
    // real pair's larger root needs one, and has a loop of its own, as
    // designs hardly ever have one.
    double squared = 0, discriminant = -1;
    for (int j = 0; j < d.sections; ++j) {
        squared = std::max(squared, -d.b2[j]);
        discriminant = std::max(discriminant, d.b1[j] * d.b1[j] + 4 * d.b2[j]);
    }
    if (discriminant >= 0) [[unlikely]]
        for (int j = 0; j < d.sections; ++j) {
            const double b1 = d.b1[j], b2 = d.b2[j];
            if (b1 * b1 + 4 * b2 >= 0) {
                const double r = (std::abs(b1) + std::sqrt(b1 * b1 + 4 * b2)) / 2;
                squared = std::max(squared, r * r);
            }
        }
    // Every design is stable; a radius that rounds to 1 rings for ever.
    return squared < 1 ? 2 * std::log(tovel_guard_ring_fall) / std::log(squared) : static_cast<double>(tovel_long_ago);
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
        for (; t + 4 <= count; t += 4)
            t0 = _mm_max_ps(magnitude(_mm_loadu_ps(in + t)), t0);
        // MAXSS by name: left to itself GCC compares and moves through a
        // general register, a chain several times as long.
        for (; t < count; ++t)
            rest = _mm_cvtss_f32(_mm_max_ss(magnitude(_mm_set_ss(in[t])), _mm_set_ss(rest)));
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
    // Across the lanes in the registers: through memory, a store and five
    // loads cost more than a 16-sample scan.
    float largest() const
    {
        __m128 m = _mm_max_ps(_mm_max_ps(t0, t1), _mm_max_ps(t2, t3));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        return _mm_cvtss_f32(_mm_max_ss(m, _mm_set_ss(rest)));
    }
};

float tovel_largest_magnitude(const float* v, std::ptrdiff_t n)
{
    tovel_maxima m;
    m.scan(v, n);
    return m.largest();
}

// A mean of level `level` is complete: it joins the level's ring and the
// next level's block.
void tovel_push_mean(tovel_guard& g, int level, float mean)
{
    for (;; ++level) {
        g.means[tovel_guard_means_from(level) + static_cast<int>(g.means_at[level])] = mean;
        g.means_at[level] = (g.means_at[level] + 1) % static_cast<std::uint32_t>(tovel_guard_kept(level));
        if (level + 1 == tovel_guard_levels)
            return;
        g.block_sum[level + 1] += mean;
        if (++g.block_filled[level + 1] < tovel_guard_block)
            return;
        mean = static_cast<float>(g.block_sum[level + 1] / tovel_guard_block);
        g.block_sum[level + 1] = 0;
        g.block_filled[level + 1] = 0;
    }
}

// The mean of eight input samples, summed the same way however the vectors
// cut them.
float tovel_block_mean(const float* b)
{
    static_assert(tovel_guard_block == 8);
    return (((b[0] + b[1]) + (b[2] + b[3])) + ((b[4] + b[5]) + (b[6] + b[7]))) / 8;
}

}  // namespace

void tovel_guard_push_ring_block(tovel_guard* guard, std::uint32_t end)
{
    tovel_guard& g = *guard;
    if (end >= tovel_guard_block) {
        tovel_push_mean(g, 0, tovel_block_mean(g.ring + end - tovel_guard_block));
        return;
    }
    float block[tovel_guard_block];
    for (int k = 0; k < tovel_guard_block; ++k)
        block[k] = g.ring[(end + tovel_guard_window - tovel_guard_block + static_cast<std::uint32_t>(k)) %
                          tovel_guard_window];
    tovel_push_mean(g, 0, tovel_block_mean(block));
}

void tovel_guard_catch_up(tovel_guard* guard, double sample_rate)
{
    tovel_guard& g = *guard;
    const std::uint32_t n = g.unwatched;
    constexpr std::uint32_t wrap = tovel_guard_window - 1;
    static_assert((tovel_guard_window & wrap) == 0);
    const std::uint32_t first = g.ring_at - n;
    // The unwatched samples lie in at most two stretches of the ring.
    const std::uint32_t start = first & wrap;
    const std::uint32_t before_end = std::min<std::uint32_t>(n, tovel_guard_window - start);
    tovel_maxima m;
    m.scan(g.ring + start, before_end);
    m.scan(g.ring, n - before_end);
    const float largest = m.largest();
    // The blocks they complete, each ending a block after the one before.
    const auto begun = static_cast<std::uint32_t>(g.block_filled[0]);
    for (std::uint32_t end = tovel_guard_block; end <= begun + n; end += tovel_guard_block)
        tovel_guard_push_ring_block(&g, (first - begun + end) & wrap);
    g.block_filled[0] = static_cast<std::int32_t>((begun + n) % tovel_guard_block);
    g.unwatched = 0;
    g.watched += n;
    tovel_guard_take_peak(&g, largest, static_cast<std::ptrdiff_t>(n), sample_rate);
}

namespace {

// Fewer than a ring's samples, four at a time: a call of memcpy costs as
// much as the copy at these lengths, twice as much under the Windows C
// runtime.
void tovel_copy_samples(float* to, const float* from, std::uint32_t count)
{
    std::uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps(to + k, _mm_loadu_ps(from + k));
    for (; k < count; ++k)
        to[k] = from[k];
}

// The blocks in[0 .. n) completes, before the ring takes it: the samples of
// a block begun before are still in the ring.

void tovel_guard_average(tovel_guard& g, const float* in, std::ptrdiff_t n)
{
    std::ptrdiff_t t = 0;
    const std::int32_t begun = g.block_filled[0];
    if (begun > 0) {
        const std::int32_t missing = tovel_guard_block - begun;
        if (n < missing) {
            g.block_filled[0] += static_cast<std::int32_t>(n);
            return;
        }
        float block[tovel_guard_block];
        for (int k = 0; k < begun; ++k)
            block[k] = g.ring[(g.ring_at + tovel_guard_window - static_cast<std::uint32_t>(begun - k)) %
                              tovel_guard_window];
        for (int k = begun; k < tovel_guard_block; ++k)
            block[k] = in[k - begun];
        tovel_push_mean(g, 0, tovel_block_mean(block));
        t = missing;
    }
    for (; t + tovel_guard_block <= n; t += tovel_guard_block)
        tovel_push_mean(g, 0, tovel_block_mean(in + t));
    g.block_filled[0] = static_cast<std::int32_t>(n - t);
}

// Fewer samples than the ring holds join it after its last.
void tovel_ring_take(tovel_guard& g, const float* in, std::ptrdiff_t n)
{
    const auto count = static_cast<std::uint32_t>(n);
    const std::uint32_t to_end = std::min(count, tovel_guard_window - g.ring_at);
    tovel_copy_samples(g.ring + g.ring_at, in, to_end);
    tovel_copy_samples(g.ring, in + to_end, count - to_end);
    g.ring_at = (g.ring_at + count) % tovel_guard_window;
}

}  // namespace

float tovel_guard_watch_many(tovel_guard* guard, const float* in, std::ptrdiff_t n)
{
    tovel_guard& g = *guard;
    tovel_guard_average(g, in, n);
    tovel_maxima m;
    if (n >= tovel_guard_window) {
        m.scan(in, n - tovel_guard_window);
        m.scan_into(in + n - tovel_guard_window, g.ring);
        g.ring_at = 0;
    } else {
        m.scan(in, n);
        tovel_ring_take(g, in, n);
    }
    return m.largest();
}

void tovel_guard_watch_found(tovel_guard* guard, double sample_rate, const float* in, std::ptrdiff_t n, float largest)
{
    tovel_guard& g = *guard;
    tovel_guard_average(g, in, n);
    if (n >= tovel_guard_window) {
        static_assert(tovel_guard_window % 4 == 0);
#pragma GCC unroll 16
        for (int k = 0; k < tovel_guard_window; k += 4)
            _mm_storeu_ps(g.ring + k, _mm_loadu_ps(in + n - tovel_guard_window + k));
        g.ring_at = 0;
    } else {
        tovel_ring_take(g, in, n);
    }
    tovel_guard_take_peak(&g, largest, n, sample_rate);
    g.watched += n;
}

namespace {

// Each section's histories rewritten for `to` so that its state-variable
// integrators keep what they held under `from`, as the sections' views show
// them; x1, x2 are the first section's input history under `to`.
TOVEL_SECTION_LANES void tovel_carry_with_views(tovel_state* s, const tovel_design_slot& from,
                                                const tovel_svf_views& from_views, const tovel_design_slot& to,
                                                const tovel_svf_views& to_views, double x1, double x2)
{
    // What each section gives at this sample and the next with no input
    // from here on, under `from` from its histories, then under `to` from
    // the same integrator states: every section at once. With them, the
    // parts of `to`'s histories that do not wait for the section before.
    const double(&o)[2][2][tovel_max_sections] = from_views.response;
    const double(&v)[2][2][tovel_max_sections] = to_views.response;
    double y1_free[tovel_max_sections], y2_free[tovel_max_sections];
    double by_x1[tovel_max_sections], by_x2[tovel_max_sections], by_y1[tovel_max_sections];
    for (int j = 0; j < to.sections; ++j) {
        const double was_now = from.a1[j] * s->x1[j] + from.a2[j] * s->x2[j] + from.b1[j] * s->y1[j] +
                               from.b2[j] * s->y2[j];
        const double was_next = from.a2[j] * s->x1[j] + from.b1[j] * was_now + from.b2[j] * s->y1[j];
        const double ic1 = (o[1][1][j] * was_now - o[0][1][j] * was_next) * from_views.over_det[j];
        const double ic2 = (o[0][0][j] * was_next - o[1][0][j] * was_now) * from_views.over_det[j];
        const double now = v[0][0][j] * ic1 + v[0][1][j] * ic2, next = v[1][0][j] * ic1 + v[1][1][j] * ic2;
        // The histories that give them, with input histories x1 and x2:
        //   y1 = (next - a2 x1 - b1 now) / b2,
        //   y2 = (now - a1 x1 - a2 x2 - b1 y1) / b2.
        const double over_b2 = to_views.over_b2[j];
        y1_free[j] = (next - to.b1[j] * now) * over_b2;
        y2_free[j] = now * over_b2;
        by_x1[j] = to.a1[j] * over_b2;
        by_x2[j] = to.a2[j] * over_b2;
        by_y1[j] = to.b1[j] * over_b2;
    }
    // Section by section, as each one's input history is the output
    // history of the one before. A section either view cannot hold keeps
    // its output histories.
    for (int j = 0; j < to.sections; ++j) {
        double y1 = s->y1[j], y2 = s->y2[j];
        if (from_views.usable[j] && to_views.usable[j] && to_views.over_b2[j] != 0) {
            const double new_y1 = y1_free[j] - by_x2[j] * x1;
            const double new_y2 = y2_free[j] - by_x1[j] * x1 - by_x2[j] * x2 - by_y1[j] * new_y1;
            if (std::isfinite(new_y1) && std::isfinite(new_y2)) {
                y1 = new_y1;
                y2 = new_y2;
            }
        }
        s->x1[j] = x1;
        s->x2[j] = x2;
        s->y1[j] = y1;
        s->y2[j] = y2;
        x1 = y1;
        x2 = y2;
    }
}

// The same cascade for a rate tovel_guard_block times lower, in place: each
// section's analog shape kept, its frequencies in Hz too, so its integrator
// gain g = tan(pi f / rate) becomes tan(8 pi f / rate), by three doublings
// of the tangent (n / d to 2 n d / (d^2 - n^2)), with one division at the
// end. False where a section would come too near half the lower rate.
TOVEL_SECTION_LANES bool tovel_slower(tovel_svf_lanes& p, int sections)
{
    static_assert(tovel_guard_block == 8);
    // A section's frequency at most 0.36 of the lower rate. At 48 kHz the
    // 20-pole design at 29 % ripple and the 33 Hz floor has its highest
    // section at 0.351 of the rate 512 times lower: started from there,
    // coarse as that rate is, it keeps the level of a cascade that ran all
    // along in far more windows than from the level above, whose 64 means
    // span a hundredth of its ringing.
    constexpr double highest = 0.14232107570294295;  // tan(0.36 pi / 8)
    for (int j = 0; j < sections; ++j)
        if (!(p.g[j] <= highest))
            return false;
    for (int j = 0; j < sections; ++j) {
        const double t = p.g[j];
        const double n1 = 2 * t, d1 = 1 - t * t;
        const double n2 = 2 * n1 * d1, d2 = d1 * d1 - n1 * n1;
        p.g[j] = 2 * n2 * d2 / (d2 * d2 - n2 * n2);
    }
    return true;
}

// The lower-rate design of tovel_slower's lanes into the coefficient lanes
// of `slower`, padding lanes zero.
TOVEL_SECTION_LANES void tovel_set_slower_lanes(tovel_svf_lanes& p, int sections, tovel_design_slot& slower)
{
    // Every lane zeroed first, in as many vector stores as the lanes' width
    // allows: zeroing the lanes from `sections` on, the compiler calls
    // memset once an array, and narrower stores under the wide ones that
    // follow keep the loads after them waiting.
    constexpr auto bytes = sizeof slower.a0;
    std::memset(slower.a0, 0, bytes);
    std::memset(slower.a1, 0, bytes);
    std::memset(slower.a2, 0, bytes);
    std::memset(slower.b1, 0, bytes);
    std::memset(slower.b2, 0, bytes);
    tovel_sections_of(p, sections, slower);
    slower.sections = sections;
}

// The last `count` entries of a ring of `length` whose oldest is at `at`,
// oldest first.
void tovel_ring_tail(const float* ring, int length, std::uint32_t at, int count, float* tail)
{
    const auto size = static_cast<std::uint32_t>(length), wanted = static_cast<std::uint32_t>(count);
    const std::uint32_t first = (at + size - wanted) % size;
    // The few samples after a level's last mean: two library copies of them
    // cost more than the loop.
    if (wanted <= tovel_guard_block + 2) {
        const std::uint32_t wrap = size - 1;  // every ring's length is a power of two
        for (std::uint32_t k = 0; k < wanted; ++k)
            tail[k] = ring[(first + k) & wrap];
        return;
    }
    const std::uint32_t to_end = std::min(wanted, size - first);
    std::memcpy(tail, ring + first, to_end * sizeof(float));
    std::memcpy(tail + to_end, ring, (wanted - to_end) * sizeof(float));
}

}  // namespace

void tovel_guard_run_ahead(tovel_guard* guard, tovel_state* s, const tovel_kernel_table* kernels,
                           const tovel_design_slot& d, const float* in, float* out, std::ptrdiff_t n)
{
    tovel_guard& g = *guard;
    const tovel_kernel kernel = kernels->by_sections[d.sections - 1];
    // In place, each part's input is kept for a second run; otherwise the
    // input is still there.
    const bool in_place = in < out + n && out < in + n;
    const std::ptrdiff_t longest = in_place ? tovel_guard_part : n;
    for (std::ptrdiff_t t = 0; t < n;) {
        const std::ptrdiff_t part = std::min(n - t, longest);
        const float* from = in + t;
        if (in_place) {
            std::memcpy(g.kept, from, static_cast<std::size_t>(part) * sizeof(float));
            from = g.kept;
        }
        // The part is watched once its output is known: until then the ring
        // holds the window a second run starts from, and the bound is the
        // peak the watch will leave.
        const float largest = tovel_largest_magnitude(from, part);
        const double peak = tovel_guard_peak_with(&g, largest, part, d.sample_rate);
        kernel(s, &d, from, out + t, part);
        const float bound = static_cast<float>(tovel_guard_ahead_level * std::max(peak, tovel_guard_peak_floor));
        const float seen = tovel_largest_magnitude(out + t, part);
        if (seen > bound) {
            float window[tovel_guard_window];
            tovel_ring_tail(g.ring, tovel_guard_window, g.ring_at, tovel_guard_window, window);
            tovel_zero_state(s);
            kernel(s, &d, window, window, tovel_guard_window);
            kernel(s, &d, from, out + t, part);
            ++g.rebuilds;
        }
        tovel_guard_watch_found(&g, d.sample_rate, from, part, largest);
        g.ahead -= part;
        t += part;
    }
}

namespace {

// The same cutoff, another ripple: the poles move as a large step's do.
bool tovel_reshaped(const tovel_design_slot& from, const tovel_design_slot& to)
{
    const auto bytes = static_cast<std::size_t>(to.sections) * sizeof(double);
    return from.sections == to.sections &&
           (std::memcmp(from.b1, to.b1, bytes) != 0 || std::memcmp(from.b2, to.b2, bytes) != 0);
}

// Each section's state carried from `from` to `to`, with the views given
// or, where one is null, worked out here.
void tovel_carry_viewed(tovel_state* s, const tovel_design_slot& from, const tovel_svf_views* from_views,
                        const tovel_design_slot& to, const tovel_svf_views* to_views)
{
    tovel_svf_views from_own, to_own;
    if (from_views == nullptr) {
        tovel_svf_views_of(from, from_own);
        from_views = &from_own;
    }
    if (to_views == nullptr) {
        tovel_svf_views_of(to, to_own);
        to_views = &to_own;
    }
    tovel_carry_with_views(s, from, *from_views, to, *to_views, s->x1[0], s->x2[0]);
}

// Looked at while it may ring; carried across where it follows another
// within that time.
void tovel_guard_reshape(tovel_guard& g, tovel_state* s, const tovel_design_slot& from,
                         const tovel_svf_views* from_views, const tovel_design_slot& to,
                         const tovel_guard_prepared* to_prepared, std::ptrdiff_t n)
{
    if (!tovel_histories_finite(*s, to.sections))
        return;
    const double life = to_prepared != nullptr ? to_prepared->ring_life : tovel_ring_life(to);
    const double spacing = std::max({tovel_guard_spacing_seconds * to.sample_rate, 2.0 * static_cast<double>(n), life});
    const bool alone = static_cast<double>(g.watched - g.reshaped_at) >= spacing;
    g.reshaped_at = g.watched;
    g.ahead = std::max(g.ahead, static_cast<std::int64_t>(std::min(std::max(life, static_cast<double>(n)),
                                                                   tovel_guard_ahead_seconds * to.sample_rate)));
    if (!alone) {
        tovel_carry_viewed(s, from, from_views, to, to_prepared != nullptr ? &to_prepared->views[0] : nullptr);
        ++g.carries;
    }
}

}  // namespace

void tovel_guard_restart(tovel_guard* g)
{
    g->jumped_at = g->watched - tovel_long_ago;
    g->reshaped_at = g->watched - tovel_long_ago;
    g->warmed_at = g->watched - tovel_long_ago;
    g->ring_life = 0;
    g->ahead = 0;
    g->unwatched = 0;
    std::memset(g->block_sum, 0, sizeof g->block_sum);
    std::memset(g->block_filled, 0, sizeof g->block_filled);
    std::memset(g->means, 0, sizeof g->means);
    std::memset(g->ring, 0, sizeof g->ring);
}

void tovel_guard_adopt(tovel_guard* guard, tovel_state* s, const tovel_kernel_table* kernels,
                       const tovel_design_slot& from, const tovel_svf_views* from_views, const tovel_design_slot& to,
                       const tovel_guard_prepared* to_prepared, std::ptrdiff_t n)
{
    tovel_guard& g = *guard;
    const double before = g.cutoff_norm;
    g.cutoff_norm = to.cutoff_norm;
    const double ratio = to.cutoff_norm / before;
    if (!(before > 0))
        return;
    if (ratio <= tovel_guard_ratio && ratio >= 1 / tovel_guard_ratio) {
        if (ratio == 1 && tovel_reshaped(from, to))
            tovel_guard_reshape(g, s, from, from_views, to, to_prepared, n);
        return;
    }
    if (!tovel_histories_finite(*s, to.sections))
        return;  // a non-finite input: it holds until the histories are zeroed
    const double spacing =
        std::max({tovel_guard_spacing_seconds * to.sample_rate, 2.0 * static_cast<double>(n), g.ring_life});
    const bool alone = static_cast<double>(g.watched - g.jumped_at) >= spacing && ratio <= tovel_guard_isolated_ratio &&
                       ratio >= 1 / tovel_guard_isolated_ratio;
    g.jumped_at = g.watched;
    g.ring_life = to_prepared != nullptr ? to_prepared->ring_life : tovel_ring_life(to);
    g.ahead = static_cast<std::int64_t>(
        std::min(std::max(g.ring_life, static_cast<double>(n)), tovel_guard_ahead_seconds * to.sample_rate));
    if (alone)
        return;
    if ((ratio > tovel_guard_carry_ratio || ratio < 1 / tovel_guard_carry_ratio) || from.sections != to.sections) {
        const auto room = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(n, g.watched - g.warmed_at));
        g.warmed_at = g.watched;
        if (to_prepared != nullptr && to_prepared->lower_rates)
            tovel_guard_warm_start_prepared(&g, s, kernels, to, *to_prepared, room);
        else
            tovel_guard_warm_start(&g, s, kernels, to, room);
        ++g.warm_starts;
    } else {
        tovel_carry_viewed(s, from, from_views, to, to_prepared != nullptr ? &to_prepared->views[0] : nullptr);
        ++g.carries;
    }
}

void tovel_guard_carry(tovel_state* s, const tovel_design_slot& from, const tovel_design_slot& to)
{
    tovel_carry_viewed(s, from, nullptr, to, nullptr);
}

namespace {

void tovel_prepare(tovel_guard_prepared* p, const tovel_design_slot& d, bool lower_rates)
{
    p->ring_life = tovel_ring_life(d);
    tovel_svf_lanes at;
    tovel_svf_lanes_of(d, at);
    tovel_svf_views_of(at, d.b2, d.sections, p->views[0]);
    p->lower_rates = lower_rates;
    if (!lower_rates)
        return;
    // The coarsest level a warm start needs for the means to span the
    // ringing, as long as the cascade's sections sit well below its rate's
    // half.
    int coarser = 0;
    if (p->ring_life > tovel_guard_window)
        for (double span = tovel_guard_window; coarser < tovel_guard_levels && span < p->ring_life;
             span *= tovel_guard_block) {
            if (!tovel_slower(at, d.sections))
                break;
            tovel_set_slower_lanes(at, d.sections, p->at_lower_rate[coarser]);
            tovel_svf_views_of(at, p->at_lower_rate[coarser].b2, d.sections, p->views[coarser + 1]);
            ++coarser;
        }
    p->coarser = coarser;
    // What came before those samples has fallen by tovel_guard_ring_fall.
    const double at_coarsest = std::ceil(p->ring_life / static_cast<double>(1 << (3 * coarser)));
    static_assert(tovel_guard_block == 1 << 3);
    p->lead = static_cast<std::int32_t>(std::clamp(at_coarsest, 1.0, static_cast<double>(tovel_guard_window)));
}

}  // namespace

void tovel_guard_prepare(tovel_guard_prepared* p, const tovel_design_slot& d)
{
    tovel_prepare(p, d, true);
}

void tovel_guard_prepare_for_carries(tovel_guard_prepared* p, const tovel_design_slot& d)
{
    tovel_prepare(p, d, false);
}

bool tovel_guard_may_start_warm(double from_cutoff_norm, std::int32_t from_sections, const tovel_design_slot& to)
{
    // The ratio's bounds a little inside tovel_guard_carry_ratio, so that
    // no rounding of the ratio the guard divides out escapes them.
    constexpr double within = tovel_guard_carry_ratio * (1 - 1e-9);
    const double f = from_cutoff_norm, t = to.cutoff_norm;
    return f > 0 && (t > within * f || f > within * t || from_sections != to.sections);
}

void tovel_guard_warm_start(const tovel_guard* g, tovel_state* s, const tovel_kernel_table* kernels,
                            const tovel_design_slot& d, std::ptrdiff_t n)
{
    tovel_guard_prepared p;
    tovel_guard_prepare(&p, d);
    tovel_guard_warm_start_prepared(g, s, kernels, d, p, n);
}

tovel_warm_plan tovel_guard_warm_plan(const tovel_guard_prepared& p, std::ptrdiff_t n)
{
    if (p.coarser == 0 || n <= tovel_guard_window)
        return {p.coarser, p.lead};
    const double budget = static_cast<double>(std::min<std::ptrdiff_t>(n, tovel_guard_means));
    const auto wanted_at = [&](int level) { return std::ceil(p.ring_life / std::pow(tovel_guard_block, level)); };
    // Level c runs over the means of tovel_guard::means' level c - 1.
    const auto room_at = [&](int level) { return std::min(budget, static_cast<double>(tovel_guard_kept(level - 1))); };
    const auto span_at = [&](int level) {
        return std::min(wanted_at(level), room_at(level)) * std::pow(tovel_guard_block, level);
    };
    int coarser = 1;
    while (coarser < p.coarser && span_at(coarser) < p.ring_life * tovel_guard_finer_span)
        ++coarser;
    return {coarser, static_cast<std::int32_t>(std::clamp(wanted_at(coarser), 1.0, room_at(coarser)))};
}

namespace {

// The last entries of a ring as a warm start's run reads them, in place:
// copied out first, the run's loads waited on the copy's stores, and the
// copy and the wait took about a tenth of a change before every 16-sample
// vector at two sections.
struct tovel_ring_reader {
    const float* ring;
    std::uint32_t wrap;   // the ring's length - 1: every ring's length is a power of two
    std::uint32_t first;  // where the tail begins

    float operator[](std::ptrdiff_t k) const { return ring[(first + static_cast<std::uint32_t>(k)) & wrap]; }
};

// The last `count` entries of a ring of `length` whose oldest is at `at`.
tovel_ring_reader tovel_ring_tail_reader(const float* ring, int length, std::uint32_t at, int count)
{
    const auto size = static_cast<std::uint32_t>(length);
    return {ring, size - 1, (at + size - static_cast<std::uint32_t>(count)) & (size - 1)};
}

// The state a run of design d over in[0 .. count) leaves, for a warm start,
// whose output nobody hears: two samples a step, the second's feedback
// taken from the histories before the first, so that each section's
// recurrence waits on one product and two additions per two samples
// instead of per sample. Its rounding differs from the kernels'; a warm
// start's state is an estimate anyway.
template <int S>
void tovel_warm_run_of(tovel_state* s, const tovel_design_slot& d, const float* in, std::ptrdiff_t count)
{
    tovel_local_histories<S> h;
    tovel_copy_histories<S>(h, *s);
    auto& [x1, x2, y1, y2] = h;
    double c11[S], c12[S];
#pragma GCC unroll 16
    for (int j = 0; j < S; ++j) {
        // y[n + 1] = (b1^2 + b2) y[n - 1] + b1 b2 y[n - 2] + b1 f[n] + f[n + 1]
        c11[j] = d.b1[j] * d.b1[j] + d.b2[j];
        c12[j] = d.b1[j] * d.b2[j];
    }
    std::ptrdiff_t t = 0;
    for (; t + 2 <= count; t += 2) {
        double u0 = in[t], u1 = in[t + 1];
#pragma GCC unroll 16
        for (int j = 0; j < S; ++j) {
            const double f0 = d.a0[j] * u0 + d.a1[j] * x1[j] + d.a2[j] * x2[j];
            const double f1 = d.a0[j] * u1 + d.a1[j] * u0 + d.a2[j] * x1[j];
            const double v0 = (d.b1[j] * y1[j] + d.b2[j] * y2[j]) + f0;
            const double v1 = (c11[j] * y1[j] + c12[j] * y2[j]) + (d.b1[j] * f0 + f1);
            x2[j] = u0;
            x1[j] = u1;
            y2[j] = v0;
            y1[j] = v1;
            u0 = v0;
            u1 = v1;
        }
    }
    if (t < count) {
        double v = in[t];
#pragma GCC unroll 16
        for (int j = 0; j < S; ++j) {
            const double y = (d.b1[j] * y1[j] + d.b2[j] * y2[j]) + (d.a0[j] * v + d.a1[j] * x1[j] + d.a2[j] * x2[j]);
            x2[j] = x1[j];
            x1[j] = v;
            y2[j] = y1[j];
            y1[j] = y;
            v = y;
        }
    }
    tovel_copy_histories<S>(*s, h);
}

using tovel_warm_run_for = void (*)(tovel_state* s, const tovel_design_slot& d, const float* in, std::ptrdiff_t count);
constexpr tovel_warm_run_for tovel_warm_runs[] = {&tovel_warm_run_of<1>, &tovel_warm_run_of<2>};
using tovel_warm_run_from_zero_for = void (*)(tovel_state* s, const tovel_design_slot& d, tovel_ring_reader in,
                                              std::ptrdiff_t count);

// Past two sections the two-sample steps are bound by how many operations
// issue, not by the recurrence, and the kernels' lanes beat them (at five
// sections a change before every 16-sample vector took 1.5 times as long).
constexpr int tovel_warm_steps_up_to = 2;
static_assert(std::size(tovel_warm_runs) == tovel_warm_steps_up_to);

// A warm start's run over `count` samples of `in`, which it may write over.
void tovel_warm_run(tovel_state* s, const tovel_kernel_table* kernels, const tovel_design_slot& d, float* in,
                    std::ptrdiff_t count)
{
    if (d.sections <= tovel_warm_steps_up_to)
        tovel_warm_runs[d.sections - 1](s, d, in, count);
    else
        kernels->by_sections[d.sections - 1](s, &d, in, in, count);
}

// A warm start's run from zero histories at two to eight sections, which
// leaves them in s: two samples a step as in tovel_warm_run_of, each sample
// written from the pair and the histories before it,
//   y[n]     = a0 u[n] + a1 x1 + a2 x2 + b1 y1 + b2 y2,
//   y[n + 1] = a0 u[n + 1] + (b1 a0 + a1) u[n] + (b1 a1 + a2) x1 + b1 a2 x2
//              + (b1^2 + b2) y1 + b1 b2 y2,
// as tovel_warm_pair sums them, each section in a lane, skewed in time:
// section j takes pair k - 2 j at step k, its input what section j - 1
// gave two steps before, so that a step waits on the recurrence alone (one
// product and two additions per two samples, where the kernels' lanes wait
// on as much per sample, and one section after the other waits on the sum
// between them too). From zero histories the lanes need no ramp-up: a
// section that has not begun reads the zeros its neighbour gave before it
// began; and an odd count begins with a zero, which leaves them zero. Each
// lane's histories are taken at the step of its last pair.
//
// Every kernel's engine gets the same bits from it, as the engines of one
// patch must whatever the CPU: each lane's arithmetic is the same whatever
// the registers' width (tovel_warm_run_in_lanes for SSE2's, AVX2's and
// AVX-512's).
template <class T>
[[gnu::always_inline]] inline void tovel_warm_pair(const T& a0, const T& a1, const T& a2, const T& b1, const T& b2,
                                                   const T& k0, const T& k1, const T& k2, const T& c1, const T& c2,
                                                   const T& u0, const T& u1, T& x1, T& x2, T& y1, T& y2)
{
    const T v0 = (a0 * u0 + (a1 * x1 + a2 * x2)) + (b1 * y1 + b2 * y2);
    const T v1 = ((a0 * u1 + k0 * u0) + (k1 * x1 + k2 * x2)) + (c1 * y1 + c2 * y2);
    x2 = u0;
    x1 = u1;
    y2 = v0;
    y1 = v1;
}

// A history that ends at zero has the same sign whichever way the zeros
// before it were summed: lanes of different widths run zeros through
// different sections before they begin.
constexpr double tovel_unsigned_zero = 0.0;

typedef double tovel_lanes_2 __attribute__((vector_size(16)));
typedef double tovel_lanes_4 __attribute__((vector_size(32)));
typedef double tovel_lanes_8 __attribute__((vector_size(64)));

// Inlined into a function compiled for the lanes' instruction set: no
// vector crosses a call, whose convention would differ.
template <class V, int S>
[[gnu::always_inline]] inline void tovel_warm_run_in_lanes(tovel_state* s, const tovel_design_slot& d,
                                                           tovel_ring_reader in, std::ptrdiff_t count)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double)), R = (S + W - 1) / W;
    V a0[R], a1[R], a2[R], b1[R], b2[R], k0[R], k1[R], k2[R], c1[R], c2[R];
    V x1[R], x2[R], y1[R], y2[R];
    V first_1[R], second_1[R], first_2[R], second_2[R];  // each lane's pair one and two steps back
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        std::memcpy(&a0[r], d.a0 + r * W, sizeof(V));
        std::memcpy(&a1[r], d.a1 + r * W, sizeof(V));
        std::memcpy(&a2[r], d.a2 + r * W, sizeof(V));
        std::memcpy(&b1[r], d.b1 + r * W, sizeof(V));
        std::memcpy(&b2[r], d.b2 + r * W, sizeof(V));
        k0[r] = b1[r] * a0[r] + a1[r];
        k1[r] = b1[r] * a1[r] + a2[r];
        k2[r] = b1[r] * a2[r];
        c1[r] = b1[r] * b1[r] + b2[r];
        c2[r] = b1[r] * b2[r];
        x1[r] = x2[r] = y1[r] = y2[r] = V{};
        first_1[r] = second_1[r] = first_2[r] = second_2[r] = V{};
    }
    // Every lane one up: lane 0 from lane 0 of `first` (the input) or the
    // last lane of the register before.
    auto shifted = [](const V& carry, const V& v, V& to, bool first) __attribute__((always_inline)) {
        if constexpr (W == 2)
            to = first ? __builtin_shufflevector(carry, v, 0, 2) : __builtin_shufflevector(carry, v, 1, 2);
        else if constexpr (W == 4)
            to = first ? __builtin_shufflevector(carry, v, 0, 4, 5, 6) : __builtin_shufflevector(carry, v, 3, 4, 5, 6);
        else
            to = first ? __builtin_shufflevector(carry, v, 0, 8, 9, 10, 11, 12, 13, 14)
                       : __builtin_shufflevector(carry, v, 7, 8, 9, 10, 11, 12, 13, 14);
    };
    auto step = [&](double u0_in, double u1_in) __attribute__((always_inline)) {
        const V in0 = {u0_in}, in1 = {u1_in};
        V u0[R], u1[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            shifted(r == 0 ? in0 : first_2[r - 1], first_2[r], u0[r], r == 0);
            shifted(r == 0 ? in1 : second_2[r - 1], second_2[r], u1[r], r == 0);
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            tovel_warm_pair(a0[r], a1[r], a2[r], b1[r], b2[r], k0[r], k1[r], k2[r], c1[r], c2[r], u0[r], u1[r], x1[r],
                            x2[r], y1[r], y2[r]);
            first_2[r] = first_1[r];
            second_2[r] = second_1[r];
            first_1[r] = y2[r];
            second_1[r] = y1[r];
        }
    };
    std::ptrdiff_t pair = 0;
    if (count % 2 != 0)
        step(0, in[pair++]);
    for (; pair != count; pair += 2)
        step(in[pair], in[pair + 1]);
    // The lanes past the sections, which take the last section's output as
    // input, are left zero as the state has them.
    V kept_x1[R] = {}, kept_x2[R] = {}, kept_y1[R] = {}, kept_y2[R] = {};
    auto keep = [&](auto j) __attribute__((always_inline)) {
        constexpr int r = decltype(j)::value / W, lane = decltype(j)::value % W;
        kept_x1[r][lane] = x1[r][lane];
        kept_x2[r][lane] = x2[r][lane];
        kept_y1[r][lane] = y1[r][lane];
        kept_y2[r][lane] = y2[r][lane];
    };
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
        (((j > 0 ? (step(0, 0), step(0, 0)) : void()), keep(std::integral_constant<int, j>{})), ...);
    }(std::make_integer_sequence<int, S>{});
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        const V zero = V{} + tovel_unsigned_zero;
        kept_x1[r] += zero;
        kept_x2[r] += zero;
        kept_y1[r] += zero;
        kept_y2[r] += zero;
        std::memcpy(s->x1 + r * W, &kept_x1[r], sizeof(V));
        std::memcpy(s->x2 + r * W, &kept_x2[r], sizeof(V));
        std::memcpy(s->y1 + r * W, &kept_y1[r], sizeof(V));
        std::memcpy(s->y2 + r * W, &kept_y2[r], sizeof(V));
    }
}

template <int S>
void tovel_warm_run_sse2(tovel_state* s, const tovel_design_slot& d, tovel_ring_reader in,
                                                      std::ptrdiff_t count)
{
    tovel_warm_run_in_lanes<tovel_lanes_2, S>(s, d, in, count);
}
template <int S>
[[gnu::target("avx2")]] void tovel_warm_run_avx2(tovel_state* s, const tovel_design_slot& d, tovel_ring_reader in,
                                                      std::ptrdiff_t count)
{
    tovel_warm_run_in_lanes<tovel_lanes_4, S>(s, d, in, count);
}
template <int S>
[[gnu::target("avx512f")]] void tovel_warm_run_avx512(tovel_state* s, const tovel_design_slot& d, tovel_ring_reader in,
                                                      std::ptrdiff_t count)
{
    tovel_warm_run_in_lanes<tovel_lanes_8, S>(s, d, in, count);
}

// Two to eight sections, by the engine's instruction set, each in the
// narrowest lanes that hold them: the steps wait on the recurrence, and
// wider registers only cost more to issue.
constexpr int tovel_warm_lanes_up_to = 8;
constexpr tovel_warm_run_from_zero_for tovel_warm_runs_sse2[] = {
    &tovel_warm_run_sse2<2>, &tovel_warm_run_sse2<3>, &tovel_warm_run_sse2<4>, &tovel_warm_run_sse2<5>,
    &tovel_warm_run_sse2<6>, &tovel_warm_run_sse2<7>, &tovel_warm_run_sse2<8>};
constexpr tovel_warm_run_from_zero_for tovel_warm_runs_avx2[] = {
    &tovel_warm_run_sse2<2>, &tovel_warm_run_avx2<3>, &tovel_warm_run_avx2<4>, &tovel_warm_run_avx2<5>,
    &tovel_warm_run_avx2<6>, &tovel_warm_run_avx2<7>, &tovel_warm_run_avx2<8>};
constexpr tovel_warm_run_from_zero_for tovel_warm_runs_avx512[] = {
    &tovel_warm_run_sse2<2>,   &tovel_warm_run_avx2<3>,   &tovel_warm_run_avx2<4>,   &tovel_warm_run_avx512<5>,
    &tovel_warm_run_avx512<6>, &tovel_warm_run_avx512<7>, &tovel_warm_run_avx512<8>};
static_assert(std::size(tovel_warm_runs_sse2) == tovel_warm_lanes_up_to - 1);

// One section four samples a step, whose last two samples, all the next
// step needs, sit in a pair of lanes: each a sum over the step's inputs and
// the two before them, weighted by the section's impulse response (off the
// path from one step to the next), plus the free response to y1 and y2: a
// swap, a product and two additions per four samples, and a quarter of the
// products of the samples' own sums. Zeros before the first sample make
// the count a whole number of steps.
void tovel_warm_run_quads(tovel_state* s, const tovel_design_slot& d, tovel_ring_reader in, std::ptrdiff_t count)
{
    const double a0 = d.a0[0], a1 = d.a1[0], a2 = d.a2[0], b1 = d.b1[0], b2 = d.b2[0];
    // h: the feedback's impulse response; e: the section's.
    const double h1 = b1, h2 = b1 * h1 + b2, h3 = b1 * h2 + b2 * h1, h4 = b1 * h3 + b2 * h2;
    const double e1 = a0 * h1 + a1, e2 = (a0 * h2 + a1 * h1) + a2, e3 = (a0 * h3 + a1 * h2) + a2 * h1;
    // Lane 0 is the step's third sample, lane 1 its fourth: sample n takes
    // e[n - m] of input m, a1 h[n] + a2 h[n - 1] of x1, a2 h[n] of x2,
    // h[n + 1] of y1 and b2 h[n] of y2.
    const tovel_lanes_2 by_u0 = {e2, e3}, by_u1 = {e1, e2}, by_u2 = {a0, e1}, by_u3 = {0.0, a0};
    const tovel_lanes_2 by_x1 = {a1 * h2 + a2 * h1, a1 * h3 + a2 * h2}, by_x2 = {a2 * h2, a2 * h3};
    // Against (y2, y1) as they lie, and swapped.
    const tovel_lanes_2 by_same = {b2 * h2, h4}, by_swapped = {h3, b2 * h3};
    double x1 = 0, x2 = 0;
    tovel_lanes_2 y = {};  // (y2, y1)
    auto step = [&](float s0, float s1, float s2, float s3) __attribute__((always_inline)) {
        const double u0 = s0, u1 = s1, u2 = s2, u3 = s3;
        const tovel_lanes_2 from_inputs =
            ((by_u0 * u0 + by_u1 * u1) + (by_u2 * u2 + by_u3 * u3)) + (by_x1 * x1 + by_x2 * x2);
        x2 = u2;
        x1 = u3;
        const tovel_lanes_2 swapped = __builtin_shufflevector(y, y, 1, 0);
        y = from_inputs + (by_same * y + by_swapped * swapped);
    };
    const auto pad = static_cast<int>((4 - count % 4) % 4);
    std::ptrdiff_t quad = 0;
    if (pad > 0) {
        float first[4] = {};
        for (int k = pad; k < 4; ++k)
            first[k] = in[quad++];
        step(first[0], first[1], first[2], first[3]);
    }
    for (; quad != count; quad += 4)
        step(in[quad], in[quad + 1], in[quad + 2], in[quad + 3]);
    s->x1[0] = x1 + tovel_unsigned_zero;
    s->x2[0] = x2 + tovel_unsigned_zero;
    s->y1[0] = y[1] + tovel_unsigned_zero;
    s->y2[0] = y[0] + tovel_unsigned_zero;
}

// A warm start's run over the last `count` entries of a ring, from zero
// histories, which it leaves in s. Past eight sections the kernels' lanes
// keep it, over a copy: SSE2's and AVX2's narrow lanes would take more
// steps of more registers than they do.
void tovel_warm_run_from_zero(tovel_state* s, const tovel_kernel_table* kernels, const tovel_design_slot& d,
                              tovel_ring_reader in, std::ptrdiff_t count)
{
    if (d.sections == 1) {
        tovel_warm_run_quads(s, d, in, count);
        return;
    }
    if (d.sections > tovel_warm_lanes_up_to) {
        float lead[tovel_guard_means];
        tovel_ring_tail(in.ring, static_cast<int>(in.wrap + 1), (in.first + static_cast<std::uint32_t>(count)) & in.wrap,
                        static_cast<int>(count), lead);
        tovel_warm_run(s, kernels, d, lead, count);
        return;
    }
    const tovel_warm_run_from_zero_for* runs = kernels == &tovel_kernels_avx512 ? tovel_warm_runs_avx512
                                               : kernels == &tovel_kernels_avx2 ? tovel_warm_runs_avx2
                                                                                : tovel_warm_runs_sse2;
    runs[d.sections - 2](s, d, in, count);
}

}  // namespace

void tovel_guard_warm_start_prepared(const tovel_guard* guard, tovel_state* s, const tovel_kernel_table* kernels,
                                     const tovel_design_slot& d, const tovel_guard_prepared& p, std::ptrdiff_t n)
{
    const tovel_guard& g = *guard;
    const tovel_warm_plan plan = tovel_guard_warm_plan(p, n);
    tovel_zero_state(s);
    // Level -1 is the design itself.
    const int level = plan.coarser - 1;
    if (level < 0) {
        tovel_warm_run_from_zero(s, kernels, d, tovel_ring_tail_reader(g.ring, tovel_guard_window, g.ring_at, plan.lead),
                                 plan.lead);
        return;
    }
    const auto design_at = [&](int l) -> const tovel_design_slot& { return l == 0 ? d : p.at_lower_rate[l - 1]; };
    tovel_warm_run_from_zero(s, kernels, design_at(level + 1),
                             tovel_ring_tail_reader(g.means + tovel_guard_means_from(level), tovel_guard_kept(level),
                                                    g.means_at[level], plan.lead),
                             plan.lead);
    // That state is as old as the level's last mean: each finer level, and
    // at last the input itself, carries it on over what came after, from
    // the two samples before as the first section's input history.
    for (int finer = level - 1; finer >= -1; --finer) {
        const tovel_design_slot& to = design_at(finer + 1);
        const int newer = g.block_filled[finer + 1];
        const tovel_ring_reader after =
            finer < 0 ? tovel_ring_tail_reader(g.ring, tovel_guard_window, g.ring_at, newer + 2)
                      : tovel_ring_tail_reader(g.means + tovel_guard_means_from(finer), tovel_guard_kept(finer),
                                               g.means_at[finer], newer + 2);
        tovel_carry_with_views(s, design_at(finer + 2), p.views[finer + 2], to, p.views[finer + 1], after[1], after[0]);
        if (newer > 0) {
            float samples[tovel_guard_block];
            for (int k = 0; k < newer; ++k)
                samples[k] = after[k + 2];
            tovel_warm_run(s, kernels, to, samples, newer);
        }
    }
}

void tovel_guard_follow_length(tovel_guard* g, std::ptrdiff_t n, double sample_rate)
{
    g->release_length = n;
    g->release_rate = sample_rate;
    g->release = std::exp(-static_cast<double>(n) / (tovel_guard_release_seconds * sample_rate));
}
