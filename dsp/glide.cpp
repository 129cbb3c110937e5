#include "dsp/glide.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "design/cascade_design.h"
#include "design/limits.h"

namespace {

// The target's cascade at the cutoff the glide has reached: its prototype
// warped there, as the message side designs it.
void tovel_glide_redesign(tovel_glide_state& gl, const tovel_design_slot& target)
{
    tovel_design_slot& to = gl.design;
    tovel_warp_slot(to, target.prototype, tovel_prepare_warp(target.mode, std::exp(gl.at)));
    to.reset_epoch = target.reset_epoch;
    to.sample_rate = target.sample_rate;
}

}  // namespace

void tovel_glide_follow(tovel_glide_state& gl, const tovel_design_slot& d, double ms)
{
    if (d.sample_rate != gl.rate && gl.rate > 0)
        gl.at = std::clamp(gl.at + std::log(gl.rate / d.sample_rate), std::log(tovel_cutoff_norm_floor),
                           std::log(tovel_cutoff_norm_ceiling));
    if (ms != gl.ms || d.sample_rate != gl.rate) {
        gl.ms = ms;
        gl.rate = d.sample_rate;
        gl.alpha = ms > 0 ? 1 - std::exp(-tovel_glide_step / (ms / 1000 * d.sample_rate)) : 1;
    }
    gl.target = ms > 0 ? std::log(d.cutoff_norm) : 0;
}

bool tovel_glide_start_vector(tovel_glide_state& gl, const tovel_design_slot& target, double ms, bool adopted,
                              double in_force)
{
    // A glide starts where a new cutoff arrives, at the start of a step, and
    // ends at once with its time set to 0. Without a glide its place is the
    // design in force, taken up when one starts.
    const bool was_moving = gl.moving;
    if (ms > 0 && std::isnan(gl.at))
        gl.at = in_force > 0 ? std::log(in_force) : gl.target;
    gl.moving = ms > 0 && (was_moving || std::abs(gl.target - gl.at) >= tovel_glide_arrival);
    if (!gl.moving)
        gl.at = ms > 0 ? gl.target : std::numeric_limits<double>::quiet_NaN();
    else if (!was_moving)
        gl.phase = 0;
    else if (adopted)
        tovel_glide_redesign(gl, target);
    return was_moving;
}

bool tovel_glide_move(tovel_glide_state& gl, const tovel_design_slot& target)
{
    gl.at += gl.alpha * (gl.target - gl.at);
    if (std::abs(gl.target - gl.at) < tovel_glide_arrival) {
        gl.moving = false;
        gl.at = gl.target;
        return false;
    }
    tovel_glide_redesign(gl, target);
    return true;
}

std::ptrdiff_t tovel_glide_take(tovel_glide_state& gl, std::ptrdiff_t left)
{
    const std::ptrdiff_t part = std::min<std::ptrdiff_t>(left, tovel_glide_step - gl.phase);
    gl.phase = (gl.phase + part) % tovel_glide_step;
    return part;
}
