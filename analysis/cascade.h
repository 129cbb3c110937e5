// A cascade of biquads read back from what the object publishes, in the
// coefficient list's convention (feedback subtracted):
//     y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] - b1 y[n-1] - b2 y[n-2]
// and what it does: its response at a frequency and whether it is stable.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace analysis {

struct Biquad {
    double a0, a1, a2, b1, b2;
};

// Five values per section, as sent on the list outlet.
template <typename T>
std::vector<Biquad> from_list(std::span<const T> list)
{
    std::vector<Biquad> sections;
    for (std::size_t k = 0; k + 5 <= list.size(); k += 5)
        sections.push_back({double(list[k]), double(list[k + 1]), double(list[k + 2]),
                            double(list[k + 3]), double(list[k + 4])});
    return sections;
}

// The response at f cycles per sample.
inline std::complex<double> response(std::span<const Biquad> cascade, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * 3.141592653589793 * f);  // z^-1
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1;
    for (const Biquad& s : cascade)
        h *= (s.a0 + s.a1 * z1 + s.a2 * z2) / (1.0 + s.b1 * z1 + s.b2 * z2);
    return h;
}

inline double magnitude(std::span<const Biquad> cascade, double f)
{
    return std::abs(response(cascade, f));
}

// Both poles of 1 + b1 z^-1 + b2 z^-2 strictly inside the unit circle
// (the triangle |b2| < 1, |b1| < 1 + b2). Exact for values read from
// 32-bit floats, whose sums with 1 a double holds exactly.
inline bool is_stable(const Biquad& s)
{
    return std::abs(s.b2) < 1 && std::abs(s.b1) < 1 + s.b2;
}

inline bool is_stable(std::span<const Biquad> cascade)
{
    for (const Biquad& s : cascade)
        if (!is_stable(s))
            return false;
    return true;
}

}  // namespace analysis
