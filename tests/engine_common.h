// Shared by the engine's tests: designs made by the loaded module, the plain
// reference loop on a record of its own, and bitwise comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tests/module.h"
#include "tests/reference.h"

namespace engine_test {

// A cascade as the object designed it, in the record's layout.
struct Design {
    int sections = 0;
    double a_coef[3 * tovel_max_sections] = {}, b_coef[3 * tovel_max_sections] = {};
    double cutoff_norm = 0.02, sample_period = 1 / 44100.0;
    int mode = 0;
    double ripple = 0.5;
};

inline Design design_of(const tovel_object& x)
{
    Design d;
    d.sections = x.poles / 2;
    std::memcpy(d.a_coef, x.a_coef, sizeof d.a_coef);
    std::memcpy(d.b_coef, x.b_coef, sizeof d.b_coef);
    d.cutoff_norm = x.cutoff_norm;
    d.sample_period = x.sample_period;
    d.mode = x.mode;
    d.ripple = x.ripple;
    return d;
}

inline Design make_design(float cutoff, int poles, int mode, float ripple)
{
    const driver::Atom args[] = {cutoff, poles, mode, ripple};
    driver::Instance filter(tovel_module(), args);
    return design_of(record_of(filter));
}

struct Filter {
    int poles, mode;
    float ripple;
};

// The designs the module makes for a filter as its cutoff moves, each made
// once.
class Designer {
public:
    Designer(Filter f, double sample_rate, long n)
        : instance_(tovel_module(), std::vector<driver::Atom>{1000.0f, f.poles, f.mode, f.ripple})
    {
        instance_.start(static_cast<float>(sample_rate), static_cast<int>(n));
    }
    const Design& at(double cutoff)
    {
        auto found = made_.find(cutoff);
        if (found == made_.end()) {
            instance_.float_in(1, cutoff);
            found = made_.emplace(cutoff, design_of(record_of(instance_))).first;
        }
        return found->second;
    }

private:
    driver::Instance instance_;
    std::map<double, Design> made_;
};

// The plain loop over a record that holds only a design and histories.
struct Reference {
    tovel_object x{};

    void use(const Design& d)
    {
        x.poles = 2 * d.sections;
        std::memcpy(x.a_coef, d.a_coef, sizeof x.a_coef);
        std::memcpy(x.b_coef, d.b_coef, sizeof x.b_coef);
    }
    void clear()
    {
        std::memset(x.x_hist, 0, sizeof x.x_hist);
        std::memset(x.y_hist, 0, sizeof x.y_hist);
    }
    std::vector<float> run(const std::vector<float>& in)
    {
        std::vector<float> out(in.size());
        t_int w[5] = {0, reinterpret_cast<t_int>(&x), reinterpret_cast<t_int>(in.data()),
                      reinterpret_cast<t_int>(out.data()), static_cast<t_int>(in.size())};
        tovel_perform_reference(w);
        return out;
    }
};

inline void publish(tovel_engine& e, const Design& d)
{
    tovel_design_value v{};
    v.prototype = tovel_design_prototype(2 * d.sections, d.ripple);
    v.cascade.sections = d.sections;
    v.cascade.mode = d.mode;
    v.cascade.cutoff_norm = tovel_designed_cutoff_norm(d.cutoff_norm);
    for (int j = 0; j < d.sections; ++j)
        v.cascade.section[j] = {d.a_coef[3 * j], d.a_coef[3 * j + 1], d.a_coef[3 * j + 2], d.b_coef[3 * j + 1],
                                d.b_coef[3 * j + 2]};
    v.sample_rate = 1 / d.sample_period;
    tovel_engine_publish(&e, v);
}

// A design as the engine holds it, for the guard's own functions.
inline tovel_design_slot slot_of(const Design& d)
{
    tovel_design_slot s{};
    s.sections = d.sections;
    s.cutoff_norm = d.cutoff_norm;
    s.sample_rate = 1 / d.sample_period;
    for (int g = 0; g < d.sections; ++g) {
        s.a0[g] = d.a_coef[3 * g];
        s.a1[g] = d.a_coef[3 * g + 1];
        s.a2[g] = d.a_coef[3 * g + 2];
        s.b1[g] = d.b_coef[3 * g + 1];
        s.b2[g] = d.b_coef[3 * g + 2];
    }
    return s;
}

// The reference's histories carried across a move as the guard carries the
// engine's.
inline void carry(Reference& r, const Design& from, const Design& to)
{
    tovel_state s{};
    for (int j = 0; j < to.sections; ++j) {
        s.x1[j] = r.x.x_hist[2 * j];
        s.x2[j] = r.x.x_hist[2 * j + 1];
        s.y1[j] = r.x.y_hist[2 * j];
        s.y2[j] = r.x.y_hist[2 * j + 1];
    }
    tovel_guard_carry(&s, slot_of(from), slot_of(to));
    for (int j = 0; j < to.sections; ++j) {
        r.x.x_hist[2 * j] = s.x1[j];
        r.x.x_hist[2 * j + 1] = s.x2[j];
        r.x.y_hist[2 * j] = s.y1[j];
        r.x.y_hist[2 * j + 1] = s.y2[j];
    }
}

// The reference's histories as the guard starts a cascade warm from what
// `watched` saw, for a vector of n samples.
inline void warm_start(Reference& r, const tovel_guard& watched, const tovel_kernel_table* kernels, const Design& d,
                       std::ptrdiff_t n)
{
    tovel_state s{};
    const tovel_design_slot slot = slot_of(d);
    tovel_guard_warm_start(&watched, &s, kernels, slot, n);
    for (int j = 0; j < d.sections; ++j) {
        r.x.x_hist[2 * j] = s.x1[j];
        r.x.x_hist[2 * j + 1] = s.x2[j];
        r.x.y_hist[2 * j] = s.y1[j];
        r.x.y_hist[2 * j + 1] = s.y2[j];
    }
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The engine's histories against the record layout's, bit for bit.
inline ::testing::AssertionResult same_histories(const tovel_state& s, const tovel_object& x, int sections)
{
    for (int j = 0; j < sections; ++j) {
        const double got[4] = {s.x1[j], s.x2[j], s.y1[j], s.y2[j]};
        const double want[4] = {x.x_hist[2 * j], x.x_hist[2 * j + 1], x.y_hist[2 * j], x.y_hist[2 * j + 1]};
        if (std::memcmp(got, want, sizeof got) != 0)
            return ::testing::AssertionFailure() << "section " << j << " histories differ";
    }
    return ::testing::AssertionSuccess();
}

// Where a bare engine shows its histories, as a record would.
struct Shown {
    double x[2 * tovel_max_sections] = {}, y[2 * tovel_max_sections] = {};
    tovel_shown_histories at() { return {x, y}; }
};

// The histories shown as the reference's record holds them.
inline ::testing::AssertionResult same_shown(const Shown& s, const tovel_object& x, int sections)
{
    const auto bytes = 2 * static_cast<std::size_t>(sections) * sizeof(double);
    if (std::memcmp(s.x, x.x_hist, bytes) != 0 || std::memcmp(s.y, x.y_hist, bytes) != 0)
        return ::testing::AssertionFailure() << "the shown histories differ";
    return ::testing::AssertionSuccess();
}

inline const char* isa_name(tovel_isa isa)
{
    switch (isa) {
    case tovel_isa::avx512:
        return "AVX-512";
    case tovel_isa::avx2:
        return "AVX2";
    case tovel_isa::sse2:
        break;
    }
    return "SSE2";
}

// Every kernel this machine runs, each forced; the others are left out, and
// said so once.
inline std::vector<tovel_isa> isas_here()
{
    std::vector<tovel_isa> isas;
    for (tovel_isa isa : {tovel_isa::sse2, tovel_isa::avx2, tovel_isa::avx512}) {
        if (tovel_isa_runs_here(isa)) {
            isas.push_back(isa);
        } else {
            static bool told[3];
            if (!told[static_cast<int>(isa)])
                std::printf("skipped: the %s kernel does not run on this machine\n", isa_name(isa));
            told[static_cast<int>(isa)] = true;
        }
    }
    return isas;
}

}  // namespace engine_test
