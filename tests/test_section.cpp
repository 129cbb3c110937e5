// One section's design, called directly: the prototype's pole pair for the
// poles and ripple, warped to the mode and cutoff, before its gain
// normalisation.
#include <gtest/gtest.h>

#include <cmath>

#include "design/cascade_design.h"
#include "design/limits.h"

namespace {

struct Coefficients {
    double A0, A1, A2, B1, B2;
};

Coefficients design(int poles, int mode, double ripple, double cutoff_norm, int section = 0)
{
    const tovel_section s = tovel_warp_section(tovel_design_prototype_section(poles, ripple, section),
                                               tovel_prepare_warp(mode, cutoff_norm));
    return {s.a0, s.a1, s.a2, s.b1, s.b2};
}

// The second-order Butterworth section of the bilinear transform with
// pre-warping, written from its textbook closed form.
Coefficients butterworth(int mode, double f)
{
    const double w = 2 * M_PI * f;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double B1 = 2 * std::cos(w) / (1 + alpha);
    const double B2 = -(1 - alpha) / (1 + alpha);
    if (mode == 0) {
        const double A0 = (1 - std::cos(w)) / (2 * (1 + alpha));
        return {A0, 2 * A0, A0, B1, B2};
    }
    const double A0 = (1 + std::cos(w)) / (2 * (1 + alpha));
    return {A0, -2 * A0, A0, B1, B2};
}

TEST(SectionDesign, TwoPoleButterworthMatchesTheClosedForm)
{
    for (int mode : {0, 1})
        for (double f : {0.001, 0.01, 0.1, 0.25, 0.4}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " f " << f);
            const Coefficients got = design(2, mode, 0, f);
            const Coefficients want = butterworth(mode, f);
            EXPECT_NEAR(got.A0, want.A0, 1e-12);
            EXPECT_NEAR(got.A1, want.A1, 1e-12);
            EXPECT_NEAR(got.A2, want.A2, 1e-12);
            EXPECT_NEAR(got.B1, want.B1, 1e-12);
            EXPECT_NEAR(got.B2, want.B2, 1e-12);
        }
    const Coefficients at_tenth = design(2, 0, 0, 0.1);
    EXPECT_NEAR(at_tenth.B1, 1.14, 0.005);
    EXPECT_NEAR(at_tenth.B2, -0.41, 0.005);
}

TEST(SectionDesign, ZerosSitAtTheStopBandEdge)
{
    // A low-pass section's zeros are a double zero at z = -1 (A0 : A1 : A2
    // = 1 : 2 : 1), a high-pass section's at z = 1 (1 : -2 : 1).
    for (int poles : {2, 8, 20})
        for (int mode : {0, 1})
            for (double ripple : {0.0, 0.5, 20.0})
                for (int i = 0; i < poles / 2; ++i) {
                    const Coefficients c = design(poles, mode, ripple, 0.05, i);
                    const double tol = 1e-12 * std::abs(c.A0);
                    EXPECT_NEAR(c.A2, c.A0, tol);
                    EXPECT_NEAR(c.A1, (mode == 0 ? 2 : -2) * c.A0, 2 * tol);
                }
}

TEST(SectionDesign, ButterworthSectionsAlreadyHaveUnitGainWhereTheyPass)
{
    for (int poles : {2, 6, 20})
        for (int mode : {0, 1})
            for (int i = 0; i < poles / 2; ++i) {
                const Coefficients c = design(poles, mode, 0, 0.02, i);
                const double s = mode == 0 ? 1 : -1;  // z = 1 or z = -1
                const double gain = (c.A0 + s * c.A1 + c.A2) / (1 - s * c.B1 - c.B2);
                EXPECT_NEAR(gain, 1, 1e-9) << "poles " << poles << " mode " << mode << " i " << i;
            }
}

TEST(SectionDesign, SectionsRunFromLowestToHighestQ)
{
    // The pole radius grows with the section index: section 0 has the pole
    // nearest the real axis, the last the one nearest the imaginary axis.
    for (double ripple : {0.0, 0.5}) {
        double previous_radius = 0;
        for (int i = 0; i < 10; ++i) {
            const double radius = std::sqrt(-design(20, 0, ripple, 0.1, i).B2);
            EXPECT_GT(radius, previous_radius) << "section " << i;
            previous_radius = radius;
        }
    }
}

TEST(SectionDesign, AnyPositiveRippleWarpsThePoles)
{
    const Coefficients flat = design(4, 0, 0, 0.1, 1);
    const Coefficients warped = design(4, 0, 1e-9, 0.1, 1);
    EXPECT_NE(flat.B1, warped.B1);
    EXPECT_NE(flat.B2, warped.B2);
    EXPECT_NEAR(flat.B2, warped.B2, 1e-3);
}

TEST(SectionDesign, RippleTooSmallToRoundAwayFromZeroGivesTheButterworthPole)
{
    // 100 / (100 - 1e-20) rounds to 1: the ellipse degenerates, and the
    // Chebyshev pole's limit is the Butterworth pole.
    const Coefficients flat = design(6, 1, 0, 0.1, 2);
    const Coefficients tiny = design(6, 1, 1e-20, 0.1, 2);
    EXPECT_EQ(flat.B1, tiny.B1);
    EXPECT_EQ(flat.B2, tiny.B2);
    EXPECT_EQ(flat.A0, tiny.A0);
}

TEST(SectionDesign, RipplesAboveTheRealisableBoundAreDesignedAtTheBound)
{
    const Coefficients at_bound = design(8, 0, tovel_ripple_ceiling, 0.1, 3);
    for (double ripple : {29.29, 29.5, 29.999}) {
        const Coefficients c = design(8, 0, ripple, 0.1, 3);
        EXPECT_TRUE(std::isfinite(c.A0) && std::isfinite(c.B1) && std::isfinite(c.B2)) << ripple;
        EXPECT_EQ(c.B1, at_bound.B1) << ripple;
        EXPECT_EQ(c.B2, at_bound.B2) << ripple;
    }
    EXPECT_TRUE(std::isfinite(at_bound.B1));
}

TEST(SectionDesign, CutoffsBeyondTheCeilingAreDesignedAtTheCeiling)
{
    for (int mode : {0, 1}) {
        const Coefficients at_ceiling = design(20, mode, 0.5, tovel_cutoff_norm_ceiling, 9);
        // 0.5 and 1 divide by zero as written; 1.1 would alias to 0.1.
        for (double f : {0.4999, 0.5, 0.75, 1.0, 1.1, 1e9}) {
            const Coefficients c = design(20, mode, 0.5, f, 9);
            EXPECT_EQ(c.B1, at_ceiling.B1) << "mode " << mode << " f " << f;
            EXPECT_EQ(c.B2, at_ceiling.B2) << "mode " << mode << " f " << f;
            EXPECT_EQ(c.A0, at_ceiling.A0) << "mode " << mode << " f " << f;
        }
        EXPECT_NE(design(20, mode, 0.5, 0.1, 9).B1, design(20, mode, 0.5, 1.1, 9).B1);
    }
}

}  // namespace
