// The peaks of docs/reference.md's table: for each kind of cutoff
// modulation (tests/modulation.h), the largest output over 4, 8 and 20
// poles, ripples 0, 0.5, 5 and 20 %, both modes, and full-scale noise and a
// full-scale 440 Hz sine, at 48 kHz in 64-sample vectors; through the plain
// loop (every history carried across every change), the guarded engine,
// and the guarded engine with a 5 ms glide.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/record_design.h"
#include "object/tovel.h"
#include "driver/driver.h"
#include "tests/modulation.h"
#include "tests/reference.h"

namespace {

constexpr long n = 64;

struct Filter {
    int poles, mode;
    float ripple;
};

// The generator is seeded alike on each call, so every way of running the cascade is measured on
// the identical noise.
std::vector<float> signal(bool sine, std::size_t length)
{
    std::vector<float> v(length);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    for (std::size_t t = 0; t < length; ++t)
        v[t] = sine ? static_cast<float>(std::sin(2 * modulation::pi * 440 * static_cast<double>(t) / modulation::sample_rate))
                    : u(rng);
    return v;
}

// How the cascade runs: the plain loop, or the engine gliding for glide_ms.
struct Way {
    bool plain;
    double glide_ms;
};

// The largest |output|, or infinity once it is not finite.
double peak(const modulation::Scenario& s, Filter f, bool sine, Way way)
{
    // This instance only makes designs; the audio runs through the separate record x below. The
    // reference designed follows its live record, so it shows whatever cutoff was sent last.
    driver::Instance designer(driver::load(TOVEL_MODULE_PATH), std::vector<driver::Atom>{1000.0f, f.poles, f.mode, f.ripple});
    designer.start(static_cast<float>(modulation::sample_rate), n);
    const auto& designed = *static_cast<const tovel_object*>(designer.record());
    std::map<double, tovel_object> made;

    auto* x = new tovel_object{};
    tovel_engine_init(&x->engine, tovel_best_isa());
    tovel_engine_set_glide(&x->engine, way.glide_ms);
    // Whole vectors only, so the loop never reads past the end of in: 0.01 s at 48 kHz is 480
    // samples, and 480 / 64 * 64 keeps 448.
    const auto length = static_cast<std::size_t>(s.seconds * modulation::sample_rate) / n * n;
    const std::vector<float> in = signal(sine, length);
    std::vector<float> out(n);
    // NaN compares unequal to everything, so the first vector always takes a design.
    double largest = 0, last = std::nan("");
    for (std::size_t t = 0; t < length; t += n) {
        const double c = s.cutoff(static_cast<long>(t), n);
        if (c != last) {
            // Each distinct cutoff is designed once and the record copied into the map, since the
            // next float_in changes the live one. A modulation that returns to a cutoff reuses the
            // copy.
            auto found = made.find(c);
            if (found == made.end()) {
                designer.float_in(1, c);
                found = made.emplace(c, designed).first;
            }
            const tovel_object& d = found->second;
            // The plain loop reads the coefficients from the record and the engine takes the
            // published design, so both are updated. The histories in x are left alone, which
            // carries them across the change.
            x->poles = d.poles;
            std::memcpy(x->a_coef, d.a_coef, sizeof x->a_coef);
            std::memcpy(x->b_coef, d.b_coef, sizeof x->b_coef);
            tovel_engine_publish(&x->engine, tovel_record_design(d));
            last = c;
        }
        // The routine is called directly, so its own slot w[0] stays 0; record, input, output and
        // length follow.
        t_int w[5] = {0, reinterpret_cast<t_int>(x), reinterpret_cast<t_int>(&in[t]), reinterpret_cast<t_int>(out.data()), n};
        if (way.plain)
            tovel_perform_reference(w);
        else
            tovel_engine_run(&x->engine, &in[t], out.data(), n, {x->x_hist, x->y_hist});
        // Infinity sticks: std::max keeps it even if later samples are finite again.
        for (float y : out)
            largest = std::isfinite(y) ? std::max(largest, static_cast<double>(std::abs(y))) : INFINITY;
    }
    delete x;
    return largest;
}

std::string figure(double v)
{
    if (!std::isfinite(v))
        return "not finite";
    char text[32];
    // 3.14159 prints as 3.14, 250 as 250 and 1234.5 as 1.23e+03.
    std::snprintf(text, sizeof text, v < 100 ? "%.2f" : "%.3g", v);
    return text;
}

}  // namespace

int main()
{
    // In the order of the table's columns; the loop below stores way k in column k.
    const Way ways[] = {{true, 0}, {false, 0}, {false, 5}};
    // The map sorts by name, so the order in which families first appear is kept separately for
    // printing.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> rows;
    for (const modulation::Scenario& s : modulation::scenarios()) {
        if (!rows.count(s.family)) {
            order.push_back(s.family);
            rows[s.family] = std::vector<double>(3, 0);
        }
        // 3 pole counts, 4 ripples, 2 modes and 2 signals make 48 settings, each run 3 ways: 144
        // runs per scenario. Scenarios of one family share a row, which keeps the largest peak of
        // them all.
        for (int poles : {4, 8, 20})
            for (float ripple : {0.0f, 0.5f, 5.0f, 20.0f})
                for (int mode : {0, 1})
                    for (bool sine : {false, true})
                        for (int k = 0; k < 3; ++k)
                            rows[s.family][static_cast<std::size_t>(k)] =
                                std::max(rows[s.family][static_cast<std::size_t>(k)], peak(s, {poles, mode, ripple}, sine, ways[k]));
    }
    std::printf("| cutoff moved by | plain loop | guard | guard and 5 ms glide |\n|---|---|---|---|\n");
    for (const std::string& family : order) {
        const std::vector<double>& r = rows[family];
        std::printf("| %s | %s | %s | %s |\n", family.c_str(), figure(r[0]).c_str(), figure(r[1]).c_str(), figure(r[2]).c_str());
    }
}
