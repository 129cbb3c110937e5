// What the object tells the patch author: the "info" report on the console
// and the description of each inlet and outlet.
#include "host/routines.h"
#include "host/texts.h"
#include "host_calls.h"

void tovel_info(tovel_object* x)
{
    post(tovel_text_report_header);
    post(tovel_text_report_parameters, static_cast<long>(x->poles),
         x->mode == 0 ? tovel_text_lowpass : tovel_text_highpass, x->ripple);
    for (int i = 0; i < x->poles / 2; ++i) {
        const double* a = &x->a_coef[3 * i];
        const double* b = &x->b_coef[3 * i];
        post(tovel_text_report_a, 0, a[0]);
        post(tovel_text_report_ab, 1, a[1], 1, -b[1]);
        post(tovel_text_report_ab, 2, a[2], 2, -b[2]);
        post(tovel_text_report_end);
    }
    if (x->glide > 0)
        post(tovel_text_report_glide, x->glide);
}

void tovel_assist(tovel_object*, void*, std::int32_t which, std::int32_t index, char* buffer)
{
    const bool inlet = which == 1;
    if (index == 0)
        sprintf(buffer, inlet ? tovel_text_signal_inlet : tovel_text_signal_outlet);
    else if (index == 1)
        sprintf(buffer, inlet ? tovel_text_cutoff_inlet : tovel_text_list_outlet);
}
