// One thread runs vectors without a pause while another sends random
// setters, "clear" and "info" as fast as it can. Afterwards every vector's
// output must be what the plain loop gives with one of the published designs
// (taken whole, in order, none older than the newest complete when the
// vector started), from histories that were zeroed for every clear complete
// before the vector started and for every pole or mode change, and carried
// over otherwise, except where the guard says it carried the sections' states
// across to the new design or started it warm (then they are what the
// guard's own carry or warm start gives) or ran the vector again (then they must be the design's run from
// zero over the last 64 input samples). Built also with ThreadSanitizer,
// which must report nothing.
#include <atomic>
#include <thread>

#include "tests/engine_common.h"

namespace {

using namespace engine_test;

// What the message thread did, in order.
struct Event {
    bool clear = false;
    bool new_cascade = false;  // a pole or mode change
    Design design;             // unless a clear
};

struct Vector {
    // Events complete when it started and when it ended; the one under way
    // at its end may have published already.
    std::size_t events_before, events_after;
    bool carried, warmed, rebuilt;  // as the engine tells it
    std::vector<float> out;
};

std::vector<float> input_for(std::size_t v, std::size_t n)
{
    return noise(n, static_cast<unsigned>(v) + 1);
}

// The input samples before vector v that a rebuild runs over: zeros before
// vector `zeroed`, at whose start the histories were last zeroed.
std::vector<float> window_before(std::size_t v, std::size_t zeroed, std::size_t n)
{
    std::vector<float> past(tovel_guard_window, 0.0f);
    for (std::size_t k = std::max(zeroed, v - std::min(v, tovel_guard_window / n + 1)); k < v; ++k) {
        const std::vector<float> in = input_for(k, n);
        past.insert(past.end(), in.begin(), in.end());
    }
    return {past.end() - tovel_guard_window, past.end()};
}

// A guard that watched the input from vector `zeroed` up to vector v.
tovel_guard watched_before(std::size_t v, std::size_t zeroed, std::size_t n)
{
    tovel_guard g{};
    tovel_guard_restart(&g);
    for (std::size_t k = zeroed; k < v; ++k) {
        const std::vector<float> in = input_for(k, n);
        tovel_guard_watch(&g, 44100, in.data(), static_cast<std::ptrdiff_t>(n));
    }
    return g;
}

// One possible account of the run so far: events before `designs_seen` may
// have reached the audio thread as designs, clears before `clears_seen` were
// honoured, the histories were last zeroed at the start of vector `zeroed`,
// and they are the reference's.
struct Account {
    std::size_t designs_seen, clears_seen, zeroed;
    Reference reference;
};

bool same_account(const Account& a, const Account& b)
{
    return a.designs_seen == b.designs_seen && a.clears_seen == b.clears_seen && a.zeroed == b.zeroed &&
           std::memcmp(a.reference.x.x_hist, b.reference.x.x_hist, sizeof a.reference.x.x_hist) == 0 &&
           std::memcmp(a.reference.x.y_hist, b.reference.x.y_hist, sizeof a.reference.x.y_hist) == 0;
}

// The newest design among the first `count` events.
const Design& newest_design(const std::vector<Event>& events, std::size_t count)
{
    for (std::size_t k = count; k-- > 0;)
        if (!events[k].clear)
            return events[k].design;
    throw std::logic_error("no design");
}

// Index of the first vector that no account explains, or -1.
long first_unexplained(const std::vector<Event>& events, const std::vector<Vector>& vectors, std::size_t n)
{
    std::vector<Account> accounts(1);
    accounts[0].designs_seen = accounts[0].clears_seen = 1;  // the constructor's design
    accounts[0].zeroed = 0;
    accounts[0].reference.use(events[0].design);
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        const Vector& vec = vectors[v];
        const std::vector<float> in = input_for(v, n);
        const std::size_t last = std::min(vec.events_after + 1, events.size());
        std::vector<Account> next;
        for (const Account& a : accounts)
            // The audio thread takes the design, then looks for clears.
            for (std::size_t d = std::max(a.designs_seen, vec.events_before); d <= last; ++d)
                for (std::size_t c = std::max({a.clears_seen, vec.events_before, d}); c <= last; ++c) {
                    bool zero = false;
                    for (std::size_t k = a.designs_seen; k < d; ++k)
                        zero = zero || (!events[k].clear && events[k].new_cascade);
                    for (std::size_t k = a.clears_seen; k < c; ++k)
                        zero = zero || events[k].clear;
                    // The guard carries only across a design newly taken,
                    // and never where the histories are zeroed anyway.
                    if ((vec.carried || vec.warmed) && (zero || d == a.designs_seen))
                        continue;
                    Account b{d, c, zero ? v : a.zeroed, a.reference};
                    b.reference.use(newest_design(events, d));
                    if (vec.carried)
                        carry(b.reference, newest_design(events, a.designs_seen), newest_design(events, d));
                    if (vec.warmed) {
                        const tovel_guard watched = watched_before(v, b.zeroed, n);
                        warm_start(b.reference, watched, tovel_kernels_for(tovel_isa::sse2), newest_design(events, d),
                                   static_cast<std::ptrdiff_t>(n));
                    }
                    if (zero || vec.rebuilt)
                        b.reference.clear();
                    if (vec.rebuilt)
                        b.reference.run(window_before(v, b.zeroed, n));
                    if (!same_bits(b.reference.run(in), vec.out))
                        continue;
                    if (std::none_of(next.begin(), next.end(), [&](const Account& o) { return same_account(o, b); }))
                        next.push_back(b);
                }
        if (next.empty())
            return static_cast<long>(v);
        accounts = std::move(next);
    }
    return -1;
}

TEST(EngineStress, EveryVectorRunsOnePublishedDesignAndNoClearIsLost)
{
    for (int n : {64, 5}) {
        SCOPED_TRACE(testing::Message() << "vectors of " << n);
        const driver::Atom args[] = {1000.0f, 8, 0, 0.5f};
        driver::Instance filter(tovel_module(), args);
        filter.start(44100, n);
        const tovel_object& x = record_of(filter);

        std::vector<Event> events{{false, true, design_of(x)}};
        events.reserve(1 << 16);
        std::atomic<std::size_t> events_done{1};
        std::atomic<bool> messages_done{false};
        std::atomic<std::size_t> vectors_done{0};
        std::atomic<std::size_t> vectors_overlapped{0};
        std::vector<Vector> vectors;
        vectors.reserve(1 << 16);

        std::thread audio([&] {
            // A few vectors after the last message, so that it shows too.
            for (int after = 0; after < 8;) {
                const std::size_t before = events_done.load(std::memory_order_acquire);
                const bool finished = messages_done.load(std::memory_order_acquire);
                // Where both threads share one core, this lets messages land
                // inside the vector's span instead of only between time slices.
                std::this_thread::yield();
                const std::uint32_t rebuilds = x.engine.guard.rebuilds, carries = x.engine.guard.carries;
                const std::uint32_t warm_starts = x.engine.guard.warm_starts;
                std::vector<float> out = filter.process(input_for(vectors.size(), static_cast<std::size_t>(n)));
                const std::size_t events_after = events_done.load(std::memory_order_acquire);
                vectors.push_back({before, events_after, x.engine.guard.carries != carries,
                                   x.engine.guard.warm_starts != warm_starts, x.engine.guard.rebuilds != rebuilds,
                                   std::move(out)});
                vectors_overlapped.fetch_add(events_after > before, std::memory_order_relaxed);
                vectors_done.store(vectors.size(), std::memory_order_release);
                after += finished;
            }
        });

        std::mt19937 rng(7);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // Until the audio thread has run enough vectors, whatever the speed of
        // either side (ThreadSanitizer slows both).
        while (vectors_done.load(std::memory_order_acquire) < 10) {
        }
        // On a loaded machine the threads may take turns rather than overlap:
        // messages go on until enough of them have landed inside a vector.
        constexpr std::size_t overlaps_wanted = 150;
        while ((vectors_done.load(std::memory_order_acquire) < 3000 ||
                vectors_overlapped.load(std::memory_order_relaxed) < overlaps_wanted) &&
               events.size() < events.capacity()) {
            Event e;
            switch (pick(0, 5)) {
            case 0:
                filter.float_in(1, pick(33, 18000));
                break;
            case 1:
                filter.message("ripple", std::vector<driver::Atom>{static_cast<float>(pick(0, 250)) / 10});
                break;
            case 2:
                filter.message("poles", std::vector<driver::Atom>{pick(2, 20)});
                e.new_cascade = true;
                break;
            case 3:
                filter.message("mode", std::vector<driver::Atom>{pick(0, 1)});
                e.new_cascade = true;
                break;
            case 4:
                filter.message("clear");
                e.clear = true;
                break;
            default:
                filter.message("info");
                continue;
            }
            if (!e.clear)
                e.design = design_of(x);
            events.push_back(e);
            events_done.store(events.size(), std::memory_order_release);
            std::this_thread::yield();
        }
        messages_done.store(true, std::memory_order_release);
        audio.join();

        std::size_t overlapped = 0, rebuilt = 0;
        for (const Vector& v : vectors) {
            overlapped += v.events_after > v.events_before;
            rebuilt += v.rebuilt || v.carried || v.warmed;
        }
        EXPECT_GT(overlapped, 100u) << "the threads hardly met: the test shows little";
        EXPECT_GT(rebuilt, 0u) << "the guard never acted: its rebuilds were not checked";
        EXPECT_EQ(first_unexplained(events, vectors, static_cast<std::size_t>(n)), -1)
            << "of " << vectors.size() << " vectors";
    }
}

}  // namespace
