// A first look at the object: loads the module as the host does, creates
// [xr.tovel~] with no arguments, asks for its report, starts processing and
// filters an impulse, printing what the host would show.
#include <cstdio>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv)
{
    driver::echo_console(true);
    const driver::Module& module = driver::load(argc > 1 ? argv[1] : TOVEL_MODULE_PATH);
    driver::Instance filter(module);
    filter.message("info");
    filter.start(44100, 64);

    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> response = filter.process(impulse);

    std::printf("\noutlet 1, last coefficient list (a0 a1 a2 b1 b2 per section):\n");
    const std::vector<std::vector<float>> lists = filter.lists(1);
    const std::vector<float>& list = lists.back();
    for (std::size_t k = 0; k < list.size(); ++k)
        std::printf("%s%.9g", k % 5 == 0 ? (k ? "\n  " : "  ") : " ", static_cast<double>(list[k]));
    std::printf("\n\noutlet 0, impulse response, first 16 samples:\n");
    for (std::size_t t = 0; t < 16; ++t)
        std::printf("  %2zu  % .9g\n", t, static_cast<double>(response[t]));
    return 0;
}
