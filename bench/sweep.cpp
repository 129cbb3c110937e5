// The perform routine on each kernel against the plain reference loop built
// for the same target, both called as the host calls them, state carried
// from vector to vector. The same program runs on Linux and, built for
// Windows, under wine.
//
//     tovel_bench_sweep [max_length]
// Every section count and every vector length from 1 to max_length (4096):
// per kernel and section count, the lowest ratio of the reference's time to
// the routine's and where it lies, and every length at which the routine
// stays slower after a longer remeasurement.
//
//     tovel_bench_sweep calls S N count [reference]
// count calls of the perform routine (or the reference) at S sections and
// length N, and nothing else timed or printed: for instruction counts
// (valgrind --tool=callgrind --toggle-collect=tovel_perform*).
//
//     tovel_bench_sweep cells [rounds [S ...]]
//     tovel_bench_sweep short [rounds [S ...]]
// ns per sample at a few section counts and lengths (short: every section
// count, every length up to 32, where the kernels switch paths), for the
// module's own
// choice of kernel, each kernel forced and the reference, and the floor (one
// section's recurrence alone), all medians of rounds in one interleaved run:
// one line "cell KERNEL S N NS" each, for bench/table.py. Section counts
// after the rounds replace the default ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "tests/reference.h"

namespace {

// Seconds per sample over enough calls to filter at least `samples`.
double time_calls(t_perfroutine perform, Filter& f, t_int samples = 8192)
{
    const t_int n = f.w[4];
    const t_int calls = std::max<t_int>(1, samples / n);
    const auto start = std::chrono::steady_clock::now();
    for (t_int k = 0; k < calls; ++k)
        perform(f.w);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls * n);
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The reference's time over the routine's at one length: medians of rounds
// that alternate which of the two runs first.
double ratio(Filter& fast, Filter& reference, t_int n, int rounds)
{
    fast.w[4] = reference.w[4] = n;
    std::vector<double> f, r;
    for (int k = 0; k < rounds; ++k) {
        if (k % 2) {
            f.push_back(time_calls(tovel_perform, fast));
            r.push_back(time_calls(tovel_perform_reference, reference));
        } else {
            r.push_back(time_calls(tovel_perform_reference, reference));
            f.push_back(time_calls(tovel_perform, fast));
        }
    }
    return median(r) / median(f);
}

const char* isa_name(tovel_isa isa)
{
    return isa == tovel_isa::avx512 ? "AVX-512" : isa == tovel_isa::avx2 ? "AVX2" : "SSE2";
}

std::vector<tovel_isa> isas_here()
{
    std::vector<tovel_isa> isas;
    for (tovel_isa isa : {tovel_isa::avx512, tovel_isa::avx2, tovel_isa::sse2})
        if (tovel_isa_runs_here(isa))
            isas.push_back(isa);
    return isas;
}

// Seconds per sample of one section's recurrence alone, y = (v + 0.5 y) +
// 0.25: the pace no cascade of dependent sections can beat per sample.
volatile double tovel_floor_result;

double time_floor(const std::vector<float>& noise)
{
    const auto start = std::chrono::steady_clock::now();
    double y = 0;
    for (int pass = 0; pass < 16; ++pass)
        for (float v : noise)
            y = (static_cast<double>(v) + 0.5 * y) + 0.25;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    tovel_floor_result = y;
    return took.count() / static_cast<double>(16 * noise.size());
}

int sweep(t_int longest)
{
    std::printf("| kernel | S | lowest ratio | at N | N still slower after remeasuring |\n|---|---|---|---|---|\n");
    for (tovel_isa isa : isas_here())
        for (int s = 1; s <= tovel_max_sections; ++s) {
            Filter fast(s, longest, isa), reference(s, longest, isa);
            std::vector<double> ratios(static_cast<std::size_t>(longest) + 1);
            for (t_int n = 1; n <= longest; ++n)
                ratios[static_cast<std::size_t>(n)] = ratio(fast, reference, n, 5);
            // Five rounds on a shared machine leave some cells low by chance:
            // those are measured again, longer, before they count.
            std::string slower;
            for (t_int n = 1; n <= longest; ++n) {
                double& r = ratios[static_cast<std::size_t>(n)];
                if (r < 1.0) {
                    r = ratio(fast, reference, n, 41);
                    if (r < 1.0)
                        slower += (slower.empty() ? "" : ", ") + std::to_string(n);
                }
            }
            const auto lowest = std::min_element(ratios.begin() + 1, ratios.end());
            std::printf("| %s | %d | %.2f× | %td | %s |\n", isa_name(isa), s, *lowest, lowest - ratios.begin(),
                        slower.empty() ? "none" : slower.c_str());
            std::fflush(stdout);
        }
    return 0;
}

int cells(int rounds, bool short_vectors, const std::vector<int>& sections_asked)
{
    std::vector<int> section_counts{1, 2, 5, 10};
    std::vector<t_int> lengths{1, 2, 4, 8, 16, 64, 512, 4096};
    if (short_vectors) {
        section_counts.clear();
        lengths.clear();
        for (int s = 1; s <= tovel_max_sections; ++s)
            section_counts.push_back(s);
        for (t_int n = 1; n <= 32; ++n)
            lengths.push_back(n);
    }
    if (!sections_asked.empty())
        section_counts = sections_asked;
    // The module's choice, each kernel forced, the reference: one filter each.
    // For short vectors, also each kernel's engine with its short way and its
    // long way forced ("KERNEL/short", "KERNEL/long"), against the choice it
    // measured, which a line "short_below KERNEL S N" gives.
    constexpr std::int32_t as_measured = -1;
    struct Routine {
        std::string name;
        tovel_isa isa;
        t_perfroutine perform;
        std::int32_t short_below = as_measured;
    };
    std::vector<Routine> routines{{"module", tovel_best_isa(), tovel_perform}};
    for (tovel_isa isa : isas_here()) {
        routines.push_back({isa_name(isa), isa, tovel_perform});
        if (short_vectors) {
            routines.push_back({std::string(isa_name(isa)) + "/short", isa, tovel_perform, tovel_short_vector});
            routines.push_back({std::string(isa_name(isa)) + "/long", isa, tovel_perform, 0});
        }
    }
    routines.push_back({"reference", tovel_isa::sse2, tovel_perform_reference});

    const std::vector<float> noise = tovel_bench_noise(4096);
    std::vector<double> floor;
    for (int s : section_counts)
        for (t_int n : lengths) {
            std::vector<Filter*> filters;
            for (const Routine& r : routines) {
                filters.push_back(new Filter(s, 4096, r.isa));
                filters.back()->w[4] = n;
                if (r.short_below != as_measured)
                    filters.back()->record.p->engine.short_below[s] = r.short_below;
            }
            std::vector<std::vector<double>> times(routines.size());
            // Rounds rotate which routine runs first.
            for (int k = 0; k < rounds; ++k) {
                for (std::size_t i = 0; i < routines.size(); ++i) {
                    const std::size_t j = (i + static_cast<std::size_t>(k)) % routines.size();
                    // Long enough for wine's clock, which counts microseconds.
                    times[j].push_back(time_calls(routines[j].perform, *filters[j], 65536));
                }
                floor.push_back(time_floor(noise));
            }
            for (std::size_t i = 0; i < routines.size(); ++i) {
                std::printf("cell %s %d %ld %.4f\n", routines[i].name.c_str(), s, static_cast<long>(n),
                            median(times[i]) * 1e9);
                delete filters[i];
            }
            std::fflush(stdout);
        }
    if (short_vectors)
        for (tovel_isa isa : isas_here()) {
            const Filter f(1, 1, isa);
            for (int s : section_counts)
                std::printf("short_below %s %d %d\n", isa_name(isa), s, f.record.p->engine.short_below[s]);
        }
    std::printf("floor %.4f\n", median(floor) * 1e9);
    std::printf("module %s\n", isa_name(tovel_best_isa()));
    return 0;
}

int calls(int sections, t_int n, long count, bool reference)
{
    Filter f(sections, n, tovel_best_isa());
    const t_perfroutine perform = reference ? tovel_perform_reference : tovel_perform;
    for (long k = 0; k < count; ++k)
        perform(f.w);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 4 && std::strcmp(argv[1], "calls") == 0)
        return calls(std::atoi(argv[2]), std::atol(argv[3]), std::atol(argv[4]),
                     argc > 5 && std::strcmp(argv[5], "reference") == 0);
    std::vector<int> sections_asked;
    for (int i = 3; i < argc; ++i)
        sections_asked.push_back(std::clamp(std::atoi(argv[i]), 1, tovel_max_sections));
    if (argc > 1 && std::strcmp(argv[1], "cells") == 0)
        return cells(argc > 2 ? std::atoi(argv[2]) : 21, false, sections_asked);
    if (argc > 1 && std::strcmp(argv[1], "short") == 0)
        return cells(argc > 2 ? std::atoi(argv[2]) : 21, true, sections_asked);
    return sweep(argc > 1 ? std::atol(argv[1]) : 4096);
}
