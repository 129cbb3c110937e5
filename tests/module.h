// What every test of the loaded module needs: the module, loaded once as a
// host loads it, and a look inside an instance's record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/cascade.h"
#include "object/tovel.h"
#include "driver/driver.h"
#include "tests/console_lines.h"
#include "tests/host_rate.h"
#include "tests/noise.h"

inline const driver::Module& tovel_module()
{
    return driver::load(TOVEL_MODULE_PATH);
}

inline tovel_object& record_of(const driver::Instance& instance)
{
    return *static_cast<tovel_object*>(instance.record());
}

// The console lines posted from `from` on.
inline std::vector<std::string> console_since(std::size_t from)
{
    const std::vector<std::string>& all = driver::console();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

// The active sections as the processor runs them, in the list's convention.
inline std::vector<analysis::Biquad> record_cascade(const tovel_object& x)
{
    std::vector<analysis::Biquad> sections;
    for (int j = 0; j < x.poles / 2; ++j)
        sections.push_back({x.a_coef[3 * j], x.a_coef[3 * j + 1], x.a_coef[3 * j + 2],
                            -x.b_coef[3 * j + 1], -x.b_coef[3 * j + 2]});
    return sections;
}

inline std::vector<analysis::Biquad> list_cascade(const std::vector<float>& list)
{
    return analysis::from_list(std::span<const float>(list));
}


// Bitwise, so that -0 and 0 or two NaNs are told apart as the bits say.
inline ::testing::AssertionResult same_samples(const std::vector<float>& got, const std::vector<float>& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size();
    for (std::size_t t = 0; t < got.size(); ++t)
        if (std::memcmp(&got[t], &want[t], sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "sample " << t << ": " << got[t] << " instead of " << want[t];
    return ::testing::AssertionSuccess();
}
