// One sample through every section in turn, in the plainest form.
#include "tests/reference.h"

#include "tests/df1.h"

t_int* tovel_perform_reference(t_int* w)
{
    auto* x = reinterpret_cast<tovel_object*>(w[1]);
    const float* in = reinterpret_cast<const float*>(w[2]);
    float* out = reinterpret_cast<float*>(w[3]);
    const t_int n = w[4];
    const int sections = x->poles / 2;

    for (t_int t = 0; t < n; ++t) {
        double v = in[t];
        for (int j = 0; j < sections; ++j) {
            const double* a = &x->a_coef[3 * j];
            const double* b = &x->b_coef[3 * j];
            double* xh = &x->x_hist[2 * j];
            double* yh = &x->y_hist[2 * j];
            v = tovel_df1_section(a[0], a[1], a[2], b[1], b[2], xh[0], xh[1], yh[0], yh[1], v);
        }
        out[t] = static_cast<float>(v);
    }
    return w + 5;
}
