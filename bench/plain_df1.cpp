/*
 * Filters a vector through a direct-form-I cascade whose section count is fixed at compile time,
 * and picks the instance for a count known only at run time. Each instance copies coefficients and
 * histories from the record into locals, runs the samples, then writes the histories back so that
 * the next call continues from them. A table built at compile time holds one instance per count.
 */
#include "bench/plain_df1.h"

#include <array>
#include <cstddef>
#include <utility>

#include "tests/df1.h"

namespace {

template <int S>
t_int* plain_df1(t_int* w)
{
    auto* x = reinterpret_cast<tovel_object*>(w[1]);
    const float* in = reinterpret_cast<const float*>(w[2]);
    float* out = reinterpret_cast<float*>(w[3]);
    const t_int n = w[4];

    double a0[S], a1[S], a2[S], b1[S], b2[S], x1[S], x2[S], y1[S], y2[S];
    for (int j = 0; j < S; ++j) {
        a0[j] = x->a_coef[3 * j];
        a1[j] = x->a_coef[3 * j + 1];
        a2[j] = x->a_coef[3 * j + 2];
        b1[j] = x->b_coef[3 * j + 1];
        b2[j] = x->b_coef[3 * j + 2];
        x1[j] = x->x_hist[2 * j];
        x2[j] = x->x_hist[2 * j + 1];
        y1[j] = x->y_hist[2 * j];
        y2[j] = x->y_hist[2 * j + 1];
    }
    for (t_int t = 0; t < n; ++t) {
        // The signal stays in double from section to section and is rounded to float only at the
        // output.
        double v = in[t];
#pragma GCC unroll 16
        for (int j = 0; j < S; ++j) {
            v = tovel_df1_section(a0[j], a1[j], a2[j], b1[j], b2[j], x1[j], x2[j], y1[j], y2[j], v);
        }
        out[t] = static_cast<float>(v);
    }
    for (int j = 0; j < S; ++j) {
        x->x_hist[2 * j] = x1[j];
        x->x_hist[2 * j + 1] = x2[j];
        x->y_hist[2 * j] = y1[j];
        x->y_hist[2 * j + 1] = y2[j];
    }
    return w + 5;
}

template <std::size_t... I>
constexpr auto plain_df1_table(std::index_sequence<I...>)
{
    return std::array<t_perfroutine, sizeof...(I)>{&plain_df1<static_cast<int>(I) + 1>...};
}

}  // namespace

t_perfroutine tovel_bench_plain_df1(int sections)
{
    static constexpr auto table = plain_df1_table(std::make_index_sequence<tovel_max_sections>{});
    // One section sits at index 0.
    return table[static_cast<std::size_t>(sections - 1)];
}
