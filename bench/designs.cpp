// Prints each benchmark design, one line per section count: the section
// count, then b0 b1 b2 a1 a2 per section (feedback subtracted), exact.
#include <cstdio>

#include "bench/workload.h"

int main()
{
    for (int sections : {1, 2, 5, 10}) {
        const tovel_object& x = tovel_bench_design(sections);
        std::printf("%d", sections);
        for (int j = 0; j < sections; ++j)
            std::printf(" %a %a %a %a %a", x.a_coef[3 * j], x.a_coef[3 * j + 1], x.a_coef[3 * j + 2],
                        -x.b_coef[3 * j + 1], -x.b_coef[3 * j + 2]);
        std::printf("\n");
    }
    return 0;
}
