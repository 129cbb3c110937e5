// One second-order section: a conjugate pole pair of the analog Chebyshev
// type I (Butterworth at zero ripple) low-pass prototype, mapped by the
// bilinear transform at a prototype cutoff of 1 radian per sample, then moved
// to the requested cutoff by a first-order all-pass substitution that keeps
// the low-pass or turns it into a high-pass.
#include <algorithm>
#include <cmath>

#include "design/limits.h"
#include "design/tovel.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

}  // namespace

void tovel_design_section(const tovel_object* x, int i, double out[5])
{
    const double P = x->poles;
    const double r = std::min(x->ripple, tovel_ripple_ceiling);
    const double f = std::clamp(x->cutoff_norm, tovel_cutoff_norm_floor, tovel_cutoff_norm_ceiling);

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
    const double X0 = T2 / D;
    const double X1 = 2 * T2 / D;
    const double X2 = T2 / D;
    const double Y1 = (8 - 2 * M * T2) / D;
    const double Y2 = (-4 - 4 * RP * T - M * T2) / D;

    // All-pass substitution z^-1 -> (z^-1 - K) / (1 - K z^-1), with z^-1 -> -z^-1
    // on top of it for the high-pass.
    const double W = two_pi * f;
    const double K = x->mode != 0 ? -std::cos(W / 2 + 0.5) / std::cos(W / 2 - 0.5)
                                  : std::sin(0.5 - W / 2) / std::sin(0.5 + W / 2);
    const double K2 = K * K;
    const double E = 1 + Y1 * K - Y2 * K2;
    double A0 = (X0 - X1 * K + X2 * K2) / E;
    double A1 = (-2 * X0 * K + X1 + X1 * K2 - 2 * X2 * K) / E;
    double A2 = (X0 * K2 - X1 * K + X2) / E;
    double B1 = (2 * K + Y1 + Y1 * K2 - 2 * Y2 * K) / E;
    double B2 = (-K2 - Y1 * K + Y2) / E;
    if (x->mode == 1) {
        A1 = -A1;
        B1 = -B1;
    }

    out[0] = A0;
    out[1] = A1;
    out[2] = A2;
    out[3] = B1;
    out[4] = B2;
}
