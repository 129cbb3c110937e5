// The fast perform routine, called as the host calls it, against the plain
// reference loop, a plain direct-form-I loop for each section count and
// liquid-dsp's second-order sections, on the same coefficients; the floor
// of any bit-exact routine; and the cost of a silent tail after a loud
// signal.
#include <benchmark/benchmark.h>
#include <liquid/liquid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/plain_df1.h"
#include "bench/workload.h"
#include "host/routines.h"
#include "standin/standin.h"
#include "tests/reference.h"

namespace {

// A loud signal, then silence for long enough that the plain loop's
// histories have decayed into subnormal numbers.
void ring_down(Filter& f, t_perfroutine perform)
{
    for (int k = 0; k < 64; ++k)
        perform(f.w);
    std::memset(f.in.p, 0, static_cast<std::size_t>(f.w[4]) * sizeof(float));
    for (int k = 0; k < 3'000'000 / f.w[4]; ++k)
        perform(f.w);
}

void run(benchmark::State& state, t_perfroutine perform, bool silent_tail = false,
         tovel_isa isa = tovel_best_isa())
{
    Filter f(static_cast<int>(state.range(0)), state.range(1), isa);
    if (silent_tail)
        ring_down(f, perform);
    for (auto _ : state) {
        perform(f.w);
        benchmark::DoNotOptimize(f.out.p[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_fast(benchmark::State& state)
{
    run(state, tovel_perform);
}
// The kernel a CPU without AVX2 runs, and the 32-bit build on most.
void BM_fast_sse2(benchmark::State& state)
{
    run(state, tovel_perform, false, tovel_isa::sse2);
}
void BM_reference(benchmark::State& state)
{
    run(state, tovel_perform_reference);
}
void BM_plain_df1(benchmark::State& state)
{
    run(state, tovel_bench_plain_df1(static_cast<int>(state.range(0))));
}
void BM_fast_silent_tail(benchmark::State& state)
{
    run(state, tovel_perform, true);
}
void BM_reference_silent_tail(benchmark::State& state)
{
    run(state, tovel_perform_reference, true);
}

// liquid's cascade: b and a per section, a0 = 1 and feedback subtracted.
void BM_liquid(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const auto n = static_cast<unsigned>(state.range(1));
    const tovel_object& x = tovel_bench_design(sections);
    std::vector<float> b, a;
    for (int j = 0; j < sections; ++j) {
        for (int k = 0; k < 3; ++k)
            b.push_back(static_cast<float>(x.a_coef[3 * j + k]));
        a.insert(a.end(), {1.0f, static_cast<float>(-x.b_coef[3 * j + 1]),
                           static_cast<float>(-x.b_coef[3 * j + 2])});
    }
    iirfilt_rrrf q = iirfilt_rrrf_create_sos(b.data(), a.data(), static_cast<unsigned>(sections));
    Page<float> in(n), out(n);
    const std::vector<float> noise = tovel_bench_noise(n);
    std::memcpy(in.p, noise.data(), n * sizeof(float));
    for (auto _ : state) {
        iirfilt_rrrf_execute_block(q, in.p, n, out.p);
        benchmark::DoNotOptimize(out.p[0]);
        benchmark::ClobberMemory();
    }
    iirfilt_rrrf_destroy(q);
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// The floor: no bit-exact routine can take a sample faster than one
// section's recurrence, y[n-1] entering its sum at the fourth product: a
// multiply, then two dependent additions (the rest of the sum is known
// earlier). Here that chain alone, sample after sample.
void BM_floor(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> noise = tovel_bench_noise(n);
    for (auto _ : state) {
        double y = 0;
        for (float v : noise)
            y = (static_cast<double>(v) + 0.5 * y) + 0.25;
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The guard's cost. With no change its work is watching the input; the
// rest of its checks run only where a design is adopted.
void BM_guard_watch(benchmark::State& state)
{
    Filter f(static_cast<int>(state.range(0)), state.range(1), tovel_best_isa());
    tovel_perform(f.w);
    tovel_engine& e = f.record.p->engine;
    for (auto _ : state) {
        tovel_guard_watch(&e.guard, 44100, f.in.p, state.range(1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// The benchmarks' design at another cutoff, as the module makes it, for a
// record to move to and back.
struct Retuned {
    driver::Instance instance;

    Retuned(int sections, float cutoff)
        : instance(driver::load(TOVEL_MODULE_PATH), std::vector<driver::Atom>{cutoff, 2 * sections, 0, 0.5f})
    {
        instance.start(44100, 64);
    }
    const tovel_object& record() const { return *static_cast<const tovel_object*>(instance.record()); }
};

// A design published before every vector, alternating between the 1 kHz one
// and one `ratio` times higher: at 1.1 the guard only compares, at 1.25 it
// carries the sections' states across every vector. Publishing is the message side's
// work, timed here too.
void guard_changes(benchmark::State& state, float ratio)
{
    const int sections = static_cast<int>(state.range(0));
    Filter f(sections, state.range(1), tovel_best_isa());
    const Retuned retuned(sections, 1000.0f * ratio);
    const tovel_design_value designs[2] = {tovel_record_design(tovel_bench_design(sections)),
                                           tovel_record_design(retuned.record())};
    tovel_engine& e = f.record.p->engine;
    tovel_perform(f.w);
    const std::uint32_t carries = e.guard.carries;
    bool flip = false;
    for (auto _ : state) {
        tovel_engine_publish(&e, designs[flip]);
        flip = !flip;
        tovel_perform(f.w);
        benchmark::DoNotOptimize(f.out.p[0]);
        benchmark::ClobberMemory();
    }
    state.counters["carries_per_vector"] =
        static_cast<double>(e.guard.carries - carries) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
void BM_guard_small_changes(benchmark::State& state)
{
    guard_changes(state, 1.1f);
}
void BM_guard_carrying(benchmark::State& state)
{
    guard_changes(state, 1.25f);
}

// What the guard did per vector since `before`, and the samples filtered.
void count_guard_work(benchmark::State& state, const tovel_guard& before, const tovel_guard& after)
{
    const auto per_vector = [&](std::uint32_t now, std::uint32_t then) {
        return static_cast<double>(now - then) / static_cast<double>(state.iterations());
    };
    state.counters["carries"] = per_vector(after.carries, before.carries);
    state.counters["warm_starts"] = per_vector(after.warm_starts, before.warm_starts);
    state.counters["second_runs"] = per_vector(after.rebuilds, before.rebuilds);
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// A change before every vector, cycling through designs at `cutoffs`
// (Hz, 44.1 kHz): the audio side's whole cost of taking each, with the
// guard carrying, starting warm or looking ahead as the moves demand. Only
// the perform routine is timed: the publication before it is the message
// side's (BM_redesign). With no cutoffs nothing is published: the static
// vector timed the same way, clock reads included.
void changes_every_vector(benchmark::State& state, const std::vector<float>& cutoffs,
                          tovel_isa isa = tovel_best_isa())
{
    if (!tovel_isa_runs_here(isa)) {
        state.SkipWithError("instruction set not available here");
        return;
    }
    const int sections = static_cast<int>(state.range(0));
    Filter f(sections, state.range(1), isa);
    std::vector<tovel_design_value> designs;
    for (float c : cutoffs)
        designs.push_back(tovel_record_design(Retuned(sections, c).record()));
    tovel_engine& e = f.record.p->engine;
    tovel_perform(f.w);
    const tovel_guard before = e.guard;
    std::size_t next = 0;
    for (auto _ : state) {
        if (!designs.empty()) {
            tovel_engine_publish(&e, designs[next]);
            next = (next + 1) % designs.size();
        }
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        tovel_perform(f.w);
        benchmark::DoNotOptimize(f.out.p[0]);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    count_guard_work(state, before, e.guard);
}
void BM_change_none(benchmark::State& state)
{
    changes_every_vector(state, {});
}
void BM_change_jumps(benchmark::State& state)
{
    changes_every_vector(state, {200.0f, 5000.0f});
}
void BM_change_toggles_33_20000(benchmark::State& state)
{
    changes_every_vector(state, {33.0f, 20000.0f});
}
// The same on the engines of CPUs with narrower registers, whose warm
// starts must give the same bits.
void BM_change_toggles_33_20000_avx2(benchmark::State& state)
{
    changes_every_vector(state, {33.0f, 20000.0f}, tovel_isa::avx2);
}
void BM_change_toggles_33_20000_sse2(benchmark::State& state)
{
    changes_every_vector(state, {33.0f, 20000.0f}, tovel_isa::sse2);
}
void BM_change_random(benchmark::State& state)
{
    std::vector<float> cutoffs;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> octaves(0, std::log2(20000 / 33.0));
    for (int k = 0; k < 32; ++k)
        cutoffs.push_back(static_cast<float>(33 * std::exp2(octaves(random))));
    changes_every_vector(state, cutoffs);
}

// Two designs taken in turn before every vector, with no clock read in
// the loop: each is made, prepared and published once as the message side
// does it, and then the slot the audio side hands back, which holds the
// other one, is offered again (its index marked fresh, then the news), as
// a publication offers a finished slot. The loop holds the audio side's
// whole work of each change and nothing of the message side's.
void designs_in_turn(benchmark::State& state, float first, float second)
{
    const int sections = static_cast<int>(state.range(0));
    Filter f(sections, state.range(1), tovel_best_isa());
    const tovel_design_value designs[2] = {tovel_record_design(Retuned(sections, first).record()),
                                           tovel_record_design(Retuned(sections, second).record())};
    tovel_engine& e = f.record.p->engine;
    tovel_perform(f.w);
    // Published as the message side publishes them until the slot in use
    // holds the second and the one handed back the first, each prepared
    // after the other.
    for (int k = 0; k < 4; ++k) {
        tovel_engine_publish(&e, designs[k % 2]);
        tovel_perform(f.w);
    }
    std::atomic_ref<std::uint32_t> waiting(e.waiting), news(e.news);
    const tovel_guard before = e.guard;
    for (auto _ : state) {
        waiting.store(waiting.load(std::memory_order_relaxed) | tovel_fresh_bit, std::memory_order_release);
        news.store(news.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        tovel_perform(f.w);
        benchmark::DoNotOptimize(f.out.p[0]);
        benchmark::ClobberMemory();
    }
    count_guard_work(state, before, e.guard);
}
void BM_in_turn_jumps(benchmark::State& state)
{
    designs_in_turn(state, 200.0f, 5000.0f);
}
void BM_in_turn_toggles_33_20000(benchmark::State& state)
{
    designs_in_turn(state, 33.0f, 20000.0f);
}

// The two clock reads that time each vector above, around nothing: what
// BM_change_none holds besides the static vector.
void BM_change_clock_reads(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// A glide under way: a 10 s glide between the 1 kHz design and one eight
// times higher, turned back whenever it arrives, so that every vector has
// its four designs made on the audio side.
void BM_glide_moving(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    Filter f(sections, state.range(1), tovel_best_isa());
    const Retuned retuned(sections, 8000.0f);
    const tovel_design_value first = tovel_record_design(tovel_bench_design(sections));
    const tovel_design_value other = tovel_record_design(retuned.record());
    tovel_engine& e = f.record.p->engine;
    tovel_perform(f.w);
    tovel_engine_set_glide(&e, 10000);
    bool up = true;
    auto turn = [&] {
        tovel_engine_publish(&e, up ? other : first);
        up = !up;
    };
    turn();
    for (auto _ : state) {
        tovel_perform(f.w);
        if (!e.glide.moving)
            turn();
        benchmark::DoNotOptimize(f.out.p[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// A float at the right inlet, as the host hands it to the object: the
// setter checks it, redesigns the record and publishes the design, and
// sends the coefficient list out of an outlet with nothing connected (what
// a connected host does with the list is its own). The cutoff alternates
// between the 1 kHz design's and `ratio` times it: at 2 the move a slider
// makes, at 25 one that the audio side may start warm from.
void redesigns(benchmark::State& state, double ratio)
{
    Filter f(static_cast<int>(state.range(0)), state.range(1), tovel_best_isa());
    tovel_object* x = f.record.p;
    x->list_outlet = standin::unconnected_outlet();
    const double cutoffs[2] = {x->cutoff, ratio * x->cutoff};
    bool flip = false;
    for (auto _ : state) {
        tovel_cutoff(x, cutoffs[flip]);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}
void BM_redesign(benchmark::State& state)
{
    redesigns(state, 2);
}
void BM_redesign_jump(benchmark::State& state)
{
    redesigns(state, 25);
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (int n : {1, 4, 16, 64, 512})
        for (int s : {1, 2, 5, 10})
            b->Args({s, n});
}
void change_shapes(benchmark::internal::Benchmark* b)
{
    for (int n : {16, 64, 512})
        for (int s : {1, 2, 5, 10})
            b->Args({s, n});
}
void tail_shapes(benchmark::internal::Benchmark* b)
{
    for (int s : {1, 2, 5, 10})
        b->Args({s, 64});
}

BENCHMARK(BM_fast)->Apply(shapes);
BENCHMARK(BM_fast_sse2)->Apply(shapes);
BENCHMARK(BM_reference)->Apply(shapes);
BENCHMARK(BM_plain_df1)->Apply(shapes);
BENCHMARK(BM_liquid)->Apply(shapes);
BENCHMARK(BM_floor)->Arg(4096);
BENCHMARK(BM_fast_silent_tail)->Apply(tail_shapes);
BENCHMARK(BM_guard_watch)->Apply(tail_shapes);
BENCHMARK(BM_guard_small_changes)->Apply(tail_shapes);
BENCHMARK(BM_guard_carrying)->Apply(tail_shapes);
BENCHMARK(BM_glide_moving)->Apply(tail_shapes);
BENCHMARK(BM_redesign)->Apply(tail_shapes);
BENCHMARK(BM_redesign_jump)->Apply(tail_shapes);
BENCHMARK(BM_change_clock_reads)->UseManualTime();
BENCHMARK(BM_change_none)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_change_jumps)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_change_toggles_33_20000)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_change_toggles_33_20000_avx2)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_change_toggles_33_20000_sse2)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_change_random)->Apply(change_shapes)->UseManualTime();
BENCHMARK(BM_in_turn_jumps)->Apply(change_shapes);
BENCHMARK(BM_in_turn_toggles_33_20000)->Apply(change_shapes);
BENCHMARK(BM_reference_silent_tail)->Apply(tail_shapes);

// A peer that is not bit-exact would be timed for other work: each section
// count's plain loop must give the reference's output over vectors of
// several lengths.
bool plain_df1_is_exact()
{
    for (int s = 1; s <= tovel_max_sections; ++s)
        for (t_int n : {1, 5, 64}) {
            Filter plain(s, 256, tovel_best_isa()), reference(s, 256, tovel_best_isa());
            plain.w[4] = reference.w[4] = n;
            for (int v = 0; v < 4; ++v) {
                tovel_bench_plain_df1(s)(plain.w);
                tovel_perform_reference(reference.w);
                if (std::memcmp(plain.out.p, reference.out.p, static_cast<std::size_t>(n) * sizeof(float)) != 0) {
                    std::fprintf(stderr, "the plain DF1 loop differs from the reference at %d sections\n", s);
                    return false;
                }
            }
        }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!plain_df1_is_exact())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
