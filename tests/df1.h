// The cascade as the textbook writes direct form I, for the tests and the
// benchmarks to hold the object to: one sample through every section in
// turn, the five products summed left to right, double state, a float out.
// Every plain loop outside the product runs its sections through
// tovel_df1_section, so there is one such loop, whatever holds its
// coefficients and histories.
#pragma once

#include <span>
#include <vector>

#include "analysis/cascade.h"

// One section, feedback added as the record holds it:
// y = a0 v + a1 x1 + a2 x2 + b1 y1 + b2 y2, and the histories moved on.
inline double tovel_df1_section(double a0, double a1, double a2, double b1, double b2, double& x1, double& x2,
                                double& y1, double& y2, double v)
{
    const double y = a0 * v + a1 * x1 + a2 * x2 + b1 * y1 + b2 * y2;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    return y;
}

// The sections in the list's convention; their feedback is added with its
// sign turned back, as the processor adds it, so that even a NaN's sign
// comes out the same and the processor must match this loop bit for bit.
struct Df1Cascade {
    struct History {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    std::vector<analysis::Biquad> sections;
    // One per section; sections without one start from zero, so clearing is
    // histories.clear(), and new coefficients keep the state.
    std::vector<History> histories;

    double step(double v)
    {
        if (histories.size() < sections.size())
            histories.resize(sections.size());
        for (std::size_t j = 0; j < sections.size(); ++j) {
            const analysis::Biquad& s = sections[j];
            History& h = histories[j];
            v = tovel_df1_section(s.a0, s.a1, s.a2, -s.b1, -s.b2, h.x1, h.x2, h.y1, h.y2, v);
        }
        return v;
    }

    std::vector<float> run(std::span<const float> input)
    {
        std::vector<float> out;
        out.reserve(input.size());
        for (float sample : input)
            out.push_back(static_cast<float>(step(sample)));
        return out;
    }
};
