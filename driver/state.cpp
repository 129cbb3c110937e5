#include "driver/state.h"

// The one place outside the object that knows its record.
#include "object/tovel.h"

namespace driver {

State state(const Instance& instance)
{
    const auto* x = static_cast<const tovel_object*>(instance.record());
    return {x->poles, x->mode, x->cutoff, x->cutoff_norm, x->ripple, x->glide, x->sample_period};
}

}  // namespace driver
