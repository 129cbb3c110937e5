// The design's arithmetic, in the order of operations that every design of
// the object has always used: the record's design and any design made here
// agree to the last bit.
#include "design/cascade_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/limits.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

}  // namespace

double tovel_designed_ripple(double ripple) noexcept
{
    return std::min(ripple, tovel_ripple_ceiling);
}

double tovel_designed_cutoff_norm(double cutoff_norm) noexcept
{
    return std::clamp(cutoff_norm, tovel_cutoff_norm_floor, tovel_cutoff_norm_ceiling);
}

tovel_prototype_section tovel_design_prototype_section(std::int32_t poles, double ripple, int i) noexcept
{
    const double P = poles;
    const double r = tovel_designed_ripple(ripple);

    // Pole on the unit circle; section 0 is the one nearest the real axis.
    const double theta = pi / (2 * P) + i * pi / P;
    double RP = -std::cos(theta);
    double IP = std::sin(theta);

    // Warp onto the Chebyshev ellipse. A ripple so small that ES rounds to 0
    // has no ellipse to warp onto (1/ES is infinite); its pole is the
    // Butterworth pole the ellipse tends to.
    const double ratio = 100 / (100 - r);
    const double ES = r > 0 ? std::sqrt(ratio * ratio - 1) : 0;
    if (ES > 0) {
        const double VX = (1 / P) * std::log(1 / ES + std::sqrt(1 / (ES * ES) + 1));
        double KX = (1 / P) * std::log(1 / ES + std::sqrt(1 / (ES * ES) - 1));
        KX = (std::exp(KX) + std::exp(-KX)) / 2;
        RP = RP * ((std::exp(VX) - std::exp(-VX)) / 2) / KX;
        IP = IP * ((std::exp(VX) + std::exp(-VX)) / 2) / KX;
    }

    // Bilinear transform at the prototype cutoff.
    const double T = 2 * std::tan(0.5);
    const double T2 = T * T;
    const double M = RP * RP + IP * IP;
    const double D = 4 - 4 * RP * T + M * T2;
    return {T2 / D, 2 * T2 / D, T2 / D, (8 - 2 * M * T2) / D, (-4 - 4 * RP * T - M * T2) / D};
}

tovel_prototype tovel_design_prototype(std::int32_t poles, double ripple) noexcept
{
    tovel_prototype p{};
    p.sections = poles / 2;
    p.poles = poles;
    p.ripple = ripple;
    for (int i = 0; i < p.sections; ++i) {
        const tovel_prototype_section q = tovel_design_prototype_section(poles, ripple, i);
        p.x0[i] = q.x0;
        p.x1[i] = q.x1;
        p.x2[i] = q.x2;
        p.y1[i] = q.y1;
        p.y2[i] = q.y2;
    }
    return p;
}

tovel_warp tovel_prepare_warp(std::int32_t mode, double cutoff_norm) noexcept
{
    const double f = tovel_designed_cutoff_norm(cutoff_norm);
    const double W = two_pi * f;
    const double K = mode != 0 ? -std::cos(W / 2 + 0.5) / std::cos(W / 2 - 0.5)
                               : std::sin(0.5 - W / 2) / std::sin(0.5 + W / 2);
    return {mode, f, K};
}

namespace {

// The warp's and the normalisation's arithmetic for one section (T double)
// or for a vector of sections' lanes alike, in the one order of operations.
template <class T>
struct tovel_values {
    T a0, a1, a2, b1, b2;
};

template <class T>
[[gnu::always_inline]] inline void tovel_warp_values(const T& X0, const T& X1, const T& X2, const T& Y1, const T& Y2,
                                                     const tovel_warp& w, tovel_values<T>& s)
{
    // All-pass substitution z^-1 -> (z^-1 - K) / (1 - K z^-1), with z^-1 -> -z^-1
    // on top of it for the high-pass.
    const double K = w.k;
    const double K2 = K * K;
    const T E = 1 + Y1 * K - Y2 * K2;
    s.a0 = (X0 - X1 * K + X2 * K2) / E;
    s.a1 = (-2 * X0 * K + X1 + X1 * K2 - 2 * X2 * K) / E;
    s.a2 = (X0 * K2 - X1 * K + X2) / E;
    s.b1 = (2 * K + Y1 + Y1 * K2 - 2 * Y2 * K) / E;
    s.b2 = (-K2 - Y1 * K + Y2) / E;
    if (w.mode != 0) {
        s.a1 = -s.a1;
        s.b1 = -s.b1;
    }
}

template <class T>
[[gnu::always_inline]] inline void tovel_normalise_values(tovel_values<T>& s, std::int32_t mode)
{
    // The section's gain at z = 1 (low-pass) or z = -1 (high-pass) is SA / (1 - SB).
    const bool lowpass = mode == 0;
    T SA, SB;
    if (lowpass) {
        SA = s.a0 + s.a1 + s.a2;
        SB = s.b1 + s.b2;
    } else {
        SA = s.a0 - s.a1 + s.a2;
        SB = s.b2 - s.b1;
    }
    const T g = (1 - SB) / SA;
    s.a0 = s.a0 * g;
    s.a1 = s.a1 * g;
    s.a2 = s.a2 * g;
}

}  // namespace

tovel_section tovel_warp_section(const tovel_prototype_section& p, const tovel_warp& w) noexcept
{
    tovel_values<double> s;
    tovel_warp_values(p.x0, p.x1, p.x2, p.y1, p.y2, w, s);
    return {s.a0, s.a1, s.a2, s.b1, s.b2};
}

tovel_section tovel_normalise_section(const tovel_section& s, std::int32_t mode) noexcept
{
    tovel_values<double> v{s.a0, s.a1, s.a2, s.b1, s.b2};
    tovel_normalise_values(v, mode);
    return {v.a0, v.a1, v.a2, v.b1, v.b2};
}

namespace {

// Sections i .. i + L - 1 warped and normalised at once.
template <int L>
[[gnu::always_inline]] inline void tovel_warp_run(const tovel_prototype& p, const tovel_warp& w, int i,
                                                  double* __restrict a0, double* __restrict a1, double* __restrict a2,
                                                  double* __restrict b1, double* __restrict b2)
{
    using T = typename tovel_lanes_of<L>::type;
    static_assert(sizeof(T) == L * sizeof(double));
    T x0, x1, x2, y1, y2;
    std::memcpy(&x0, p.x0 + i, sizeof x0);
    std::memcpy(&x1, p.x1 + i, sizeof x1);
    std::memcpy(&x2, p.x2 + i, sizeof x2);
    std::memcpy(&y1, p.y1 + i, sizeof y1);
    std::memcpy(&y2, p.y2 + i, sizeof y2);
    tovel_values<T> s;
    tovel_warp_values(x0, x1, x2, y1, y2, w, s);
    tovel_normalise_values(s, w.mode);
    std::memcpy(a0 + i, &s.a0, sizeof s.a0);
    std::memcpy(a1 + i, &s.a1, sizeof s.a1);
    std::memcpy(a2 + i, &s.a2, sizeof s.a2);
    std::memcpy(b1 + i, &s.b1, sizeof s.b1);
    std::memcpy(b2 + i, &s.b2, sizeof s.b2);
}

// Compiled for each instruction set of TOVEL_SECTION_LANES, inside this file
// alone: the choice between them stays out of every caller's code.
TOVEL_SECTION_LANES void tovel_warp_lanes(const tovel_prototype& p, const tovel_warp& w, double* __restrict a0,
                                          double* __restrict a1, double* __restrict a2, double* __restrict b1,
                                          double* __restrict b2) noexcept
{
    // Every section at once, in runs of vectors.
    tovel_in_runs(p.sections, [&]<int L>(int i) __attribute__((always_inline)) {
        tovel_warp_run<L>(p, w, i, a0, a1, a2, b1, b2);
    });
}

}  // namespace

void tovel_warp_sections(const tovel_prototype& p, const tovel_warp& w, double* a0, double* a1, double* a2,
                         double* b1, double* b2) noexcept
{
    tovel_warp_lanes(p, w, a0, a1, a2, b1, b2);
}

tovel_cascade tovel_warp_cascade(const tovel_prototype& p, std::int32_t mode, double cutoff_norm) noexcept
{
    const tovel_warp w = tovel_prepare_warp(mode, cutoff_norm);
    tovel_cascade c{};
    c.sections = p.sections;
    c.mode = mode;
    c.cutoff_norm = w.cutoff_norm;
    double a[5][tovel_max_sections];
    tovel_warp_sections(p, w, a[0], a[1], a[2], a[3], a[4]);
    for (int i = 0; i < p.sections; ++i)
        c.section[i] = {a[0][i], a[1][i], a[2][i], a[3][i], a[4][i]};
    return c;
}

tovel_cascade tovel_design_cascade(const tovel_parameters& p) noexcept
{
    return tovel_warp_cascade(tovel_design_prototype(p.poles, p.ripple), p.mode, p.cutoff * p.sample_period);
}
