#include "tool/response.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "design/limits.h"
#include "design/tovel.h"

namespace tool {
namespace {

// The impulse response has decayed once a whole block stays this far below
// its peak: the rest cannot move the spectrum by a visible amount.
constexpr double decayed = 1e-10;
constexpr std::size_t block = 1 << 14;
constexpr std::size_t shortest = 1 << 18;  // enough bins for 10 Hz on a log axis
constexpr std::size_t longest = 1 << 24;

std::vector<float> impulse_response(driver::Instance& instance)
{
    std::vector<float> h;
    std::vector<float> input(block, 0.0f);
    input[0] = 1.0f;
    float peak = 0;
    while (h.size() < longest) {
        const std::vector<float> y = instance.process(input);
        input[0] = 0.0f;
        h.insert(h.end(), y.begin(), y.end());
        float block_peak = 0;
        for (float v : y)
            block_peak = std::max(block_peak, std::fabs(v));
        peak = std::max(peak, block_peak);
        if (h.size() >= shortest && block_peak <= decayed * peak)
            break;
    }
    return h;
}

std::vector<double> magnitude_spectrum(const std::vector<float>& h)
{
    std::size_t n = 1;
    while (n < h.size())
        n *= 2;
    std::vector<double> in(n, 0.0);
    std::copy(h.begin(), h.end(), in.begin());
    const std::size_t bins = n / 2 + 1;
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins));
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out, FFTW_ESTIMATE);
    fftw_execute(plan);
    std::vector<double> magnitude(bins);
    for (std::size_t k = 0; k < bins; ++k)
        magnitude[k] = std::hypot(out[k][0], out[k][1]);
    fftw_destroy_plan(plan);
    fftw_free(out);
    return magnitude;
}

}  // namespace

Response measure(const driver::Module& module, const Settings& settings, float sample_rate)
{
    const auto instance = make_instance(module, settings, sample_rate);
    instance->start(sample_rate, 64);
    Response r{};
    r.sample_rate = sample_rate;
    r.spectrum = magnitude_spectrum(impulse_response(*instance));
    r.list = instance->lists(1).back();
    const auto* x = static_cast<const tovel_object*>(instance->record());
    r.poles = x->poles;
    r.mode = x->mode;
    r.ripple = x->ripple;
    r.cutoff = x->cutoff;
    r.designed_ripple = std::min(x->ripple, tovel_ripple_ceiling);
    r.designed_cutoff = std::clamp(x->cutoff_norm, tovel_cutoff_norm_floor, tovel_cutoff_norm_ceiling) / x->sample_period;
    return r;
}

double measured_gain(const Response& r, double hz)
{
    const double bin = hz / r.sample_rate * 2 * static_cast<double>(r.spectrum.size() - 1);
    const double last = static_cast<double>(r.spectrum.size() - 1);
    const double k = std::clamp(bin, 0.0, last);
    const auto below = static_cast<std::size_t>(std::min(std::floor(k), last - 1));
    const double t = k - static_cast<double>(below);
    return (1 - t) * r.spectrum[below] + t * r.spectrum[below + 1];
}

double list_gain(const Response& r, double hz)
{
    const double w = 2 * std::numbers::pi * hz / r.sample_rate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    std::complex<double> h = 1;
    for (std::size_t s = 0; s + 4 < r.list.size(); s += 5) {
        const float* c = &r.list[s];
        h *= (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2) / (1.0 + double(c[3]) * z1 + double(c[4]) * z2);
    }
    return std::abs(h);
}

}  // namespace tool
