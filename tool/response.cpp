#include "tool/response.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/cascade.h"
#include "design/limits.h"
#include "object/tovel.h"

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

std::vector<std::complex<double>> spectrum_of(std::vector<double> signal)
{
    const std::size_t bins = signal.size() / 2 + 1;
    std::vector<std::complex<double>> out(bins);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(signal.size()), signal.data(),
                                          reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// |H| and the group delay, Re(FFT(n h[n]) / FFT(h[n])), over a power of two
// at least as long as the impulse response.
void take_spectrum(const std::vector<float>& h, Response& r)
{
    std::size_t n = 1;
    while (n < h.size())
        n *= 2;
    std::vector<double> plain(n, 0.0), ramped(n, 0.0);
    for (std::size_t t = 0; t < h.size(); ++t) {
        plain[t] = h[t];
        ramped[t] = static_cast<double>(t) * h[t];
    }
    const std::vector<std::complex<double>> H = spectrum_of(plain), D = spectrum_of(ramped);
    r.spectrum.resize(H.size());
    r.delay.resize(H.size());
    for (std::size_t k = 0; k < H.size(); ++k) {
        r.spectrum[k] = std::abs(H[k]);
        r.delay[k] = std::real(D[k] * std::conj(H[k])) / std::norm(H[k]);
    }
}

}  // namespace

Response measure(const driver::Module& module, const Settings& settings, float sample_rate)
{
    const auto instance = make_instance(module, settings, sample_rate);
    instance->start(sample_rate, 64);
    Response r{};
    r.sample_rate = sample_rate;
    take_spectrum(impulse_response(*instance), r);
    r.list = instance->lists(1).back();
    const auto* x = static_cast<const tovel_object*>(instance->record());
    r.poles = x->poles;
    r.mode = x->mode;
    r.ripple = x->ripple;
    r.cutoff = x->cutoff;
    r.designed_ripple = std::min(x->ripple, tovel_ripple_ceiling);
    r.designed_cutoff =
        std::clamp(x->cutoff_norm, tovel_cutoff_norm_floor, tovel_cutoff_norm_ceiling) / x->sample_period;
    return r;
}

namespace {

double between_bins(const Response& r, const std::vector<double>& v, double hz)
{
    const double last = static_cast<double>(v.size() - 1);
    const double k = std::clamp(hz / r.sample_rate * 2 * last, 0.0, last);
    const auto below = static_cast<std::size_t>(std::min(std::floor(k), last - 1));
    const double t = k - static_cast<double>(below);
    return (1 - t) * v[below] + t * v[below + 1];
}

}  // namespace

double measured_gain(const Response& r, double hz)
{
    return between_bins(r, r.spectrum, hz);
}

double measured_delay(const Response& r, double hz)
{
    return between_bins(r, r.delay, hz) / r.sample_rate;
}

double list_gain(const Response& r, double hz)
{
    return analysis::magnitude(analysis::from_list(std::span<const float>(r.list)), hz / r.sample_rate);
}

}  // namespace tool
