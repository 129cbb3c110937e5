// Every kernel this machine runs, each forced, against the plain reference
// loop built for the same target, bit for bit: output and histories (the
// engine's and those it shows in a record), for
// every section count, every vector length up to 64 and some longer ones,
// three vectors each across boundaries, then vectors of changing lengths;
// each kernel with the switch lengths measured here, and forced to the
// lanes and to the plain loop at every length; and the engine's short way
// and long way forced for every short vector.
// Needs no test framework, so that the Windows build runs it under wine; it
// prints a digest of every output, which the wine test compares with the
// Linux build's, and the kernel the dispatcher chooses here. Exits 1 at the
// first difference.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "design/cascade_design.h"
#include "object/tovel.h"
#include "tests/noise.h"
#include "tests/reference.h"
#include "dsp/kernel_switch.h"

namespace {

const char* isa_name(tovel_isa isa)
{
    return isa == tovel_isa::avx512 ? "AVX-512" : isa == tovel_isa::avx2 ? "AVX2" : "SSE2";
}

struct Design {
    int sections;
    double a_coef[3 * tovel_max_sections], b_coef[3 * tovel_max_sections];
    double cutoff_norm;
    int mode;
    tovel_design_value value;
};

// Both modes, a Butterworth among them, cutoffs low and high.
Design design_for(int sections)
{
    Design d{};
    d.sections = sections;
    d.mode = sections % 2;
    d.cutoff_norm = (sections % 3 ? 900.0 : 5000.0) / 44100;
    d.value.prototype = tovel_design_prototype(2 * sections, sections % 4 ? 0.5 : 0.0);
    d.value.cascade = tovel_warp_cascade(d.value.prototype, d.mode, d.cutoff_norm);
    d.value.sample_rate = 44100;
    const tovel_cascade& c = d.value.cascade;
    for (int j = 0; j < sections; ++j) {
        const tovel_section& s = c.section[j];
        d.a_coef[3 * j] = s.a0;
        d.a_coef[3 * j + 1] = s.a1;
        d.a_coef[3 * j + 2] = s.a2;
        d.b_coef[3 * j + 1] = s.b1;
        d.b_coef[3 * j + 2] = s.b2;
    }
    return d;
}


struct Digest {
    std::uint64_t h = 14695981039346656037u;
    void add(const void* p, std::size_t bytes)
    {
        for (std::size_t i = 0; i < bytes; ++i)
            h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211u;
    }
};

// As the engine measured where its short way ends.
constexpr std::int32_t short_as_measured = -1;

// The engine on one kernel beside the reference on a record of its own.
struct Pair {
    tovel_engine engine;
    double shown_x[2 * tovel_max_sections] = {}, shown_y[2 * tovel_max_sections] = {};
    tovel_object reference{};

    Pair(tovel_isa isa, const Design& d, std::int32_t short_below)
    {
        tovel_engine_init(&engine, isa);
        if (short_below != short_as_measured)
            engine.short_below[d.sections] = short_below;
        tovel_engine_publish(&engine, d.value);
        reference.poles = 2 * d.sections;
        std::memcpy(reference.a_coef, d.a_coef, sizeof d.a_coef);
        std::memcpy(reference.b_coef, d.b_coef, sizeof d.b_coef);
    }

    // Whether both agree on one vector. The input is followed by NaN, which
    // would reach the output if the kernel read past the end, and the output
    // by a marker, which must stay.
    bool run(const std::vector<float>& in, int sections, Digest& digest)
    {
        const std::size_t n = in.size(), past = 8;
        std::vector<float> padded(in), got(n + past, 12345.0f), want(n);
        padded.resize(n + past, std::numeric_limits<float>::quiet_NaN());
        tovel_engine_run(&engine, padded.data(), got.data(), static_cast<std::ptrdiff_t>(n), {shown_x, shown_y});
        t_int w[5] = {0, reinterpret_cast<t_int>(&reference), reinterpret_cast<t_int>(in.data()),
                      reinterpret_cast<t_int>(want.data()), static_cast<t_int>(n)};
        tovel_perform_reference(w);
        digest.add(want.data(), n * sizeof(float));
        for (std::size_t t = n; t < n + past; ++t)
            if (got[t] != 12345.0f)
                return false;
        if (std::memcmp(got.data(), want.data(), n * sizeof(float)) != 0)
            return false;
        const tovel_state& s = engine.state;
        for (int j = 0; j < sections; ++j) {
            const double g[4] = {s.x1[j], s.x2[j], s.y1[j], s.y2[j]};
            const double r[4] = {reference.x_hist[2 * j], reference.x_hist[2 * j + 1], reference.y_hist[2 * j],
                                 reference.y_hist[2 * j + 1]};
            if (std::memcmp(g, r, sizeof g) != 0)
                return false;
        }
        const auto shown_bytes = 2 * static_cast<std::size_t>(sections) * sizeof(double);
        return std::memcmp(shown_x, reference.x_hist, shown_bytes) == 0 &&
               std::memcmp(shown_y, reference.y_hist, shown_bytes) == 0;
    }
};

// One kernel, on whichever path its switch lengths choose, against the
// reference at every section count and length. Prints the first difference.
bool exact_everywhere(tovel_isa isa, const char* paths, const std::vector<std::size_t>& lengths, Digest& digest,
                      std::int32_t short_below = short_as_measured)
{
    for (int sections = 1; sections <= tovel_max_sections; ++sections) {
        const Design design = design_for(sections);
        for (std::size_t n : lengths) {
            Pair pair(isa, design, short_below);
            for (unsigned v = 0; v < 3; ++v)
                if (!pair.run(noise(n, 100 * v + static_cast<unsigned>(sections)), sections, digest)) {
                    std::printf("%s, %s, %d sections, vectors of %lu: vector %u differs from the reference\n",
                                isa_name(isa), paths, sections, static_cast<unsigned long>(n), v);
                    return false;
                }
        }
        Pair pair(isa, design, short_below);
        std::mt19937 rng(static_cast<unsigned>(sections));
        std::uniform_int_distribution<std::size_t> length(1, 70);
        for (unsigned v = 0; v < 200; ++v) {
            const std::size_t n = length(rng);
            if (!pair.run(noise(n, v), sections, digest)) {
                std::printf("%s, %s, %d sections, changing lengths: vector %u, of %lu, differs from the reference\n",
                            isa_name(isa), paths, sections, v, static_cast<unsigned long>(n));
                return false;
            }
        }
    }
    std::printf("%s, %s: every section count and length as the reference\n", isa_name(isa), paths);
    return true;
}

}  // namespace

int main()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {65, 67, 100, 511, 4096});

    Digest digest;
    int kernels = 0;
    for (tovel_isa isa : {tovel_isa::sse2, tovel_isa::avx2, tovel_isa::avx512}) {
        if (!tovel_isa_runs_here(isa)) {
            std::printf("skipped: the %s kernel does not run on this machine\n", isa_name(isa));
            continue;
        }
        ++kernels;
        tovel_kernels_for(isa);  // measures the switch lengths
        tovel_switch_lengths& lanes_from = tovel_lanes_from(isa);
        int measured[tovel_max_sections + 1];
        std::printf("%s switch lengths:", isa_name(isa));
        for (int sections = 1; sections <= tovel_max_sections; ++sections) {
            measured[sections] = lanes_from[sections];
            if (measured[sections] == tovel_lanes_never)
                std::printf(" never");
            else
                std::printf(" %d", measured[sections]);
            // A length up to the longest looked at, past the shortest vector, or none.
            if ((measured[sections] < 1 || measured[sections] > 33) && measured[sections] != tovel_lanes_never) {
                std::printf("\n%s, %d sections: no switch length measured\n", isa_name(isa), sections);
                return 1;
            }
        }
        std::printf("\n");

        Digest of_kernel;  // the reference's outputs: the same for every kernel and path
        if (!exact_everywhere(isa, "measured switch lengths", lengths, of_kernel))
            return 1;
        struct Forced {
            const char* paths;
            int lanes_from;
        };
        for (const Forced forced : {Forced{"the lanes at every length", 1},
                                    Forced{"the plain loop at every length", tovel_lanes_never}}) {
            for (int sections = 1; sections <= tovel_max_sections; ++sections)
                lanes_from[sections] = forced.lanes_from;
            Digest unused;
            if (!exact_everywhere(isa, forced.paths, lengths, unused))
                return 1;
        }
        for (int sections = 1; sections <= tovel_max_sections; ++sections)
            lanes_from[sections] = measured[sections];
        struct ShortForced {
            const char* paths;
            std::int32_t short_below;
        };
        for (const ShortForced forced : {ShortForced{"the short way for every short vector", tovel_short_vector},
                                         ShortForced{"the long way for every short vector", 0}}) {
            Digest unused;
            if (!exact_everywhere(isa, forced.paths, lengths, unused, forced.short_below))
                return 1;
        }
        if (kernels == 1)
            digest = of_kernel;
    }
    std::printf("chosen: %s\n", isa_name(tovel_best_isa()));
    std::printf("digest %08lx%08lx\n", static_cast<unsigned long>(digest.h >> 32),
                static_cast<unsigned long>(digest.h & 0xffffffffu));
    return 0;
}
