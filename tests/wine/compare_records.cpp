// Compares the Windows build's record of a runner script with the Linux
// build's: every line but lists and samples must be identical; list values
// and samples may differ by at most a given number of float ULPs. Prints the
// largest differences measured, and each line that is out of bounds.
//
//     tovel_compare_records LINUX_RECORD WINDOWS_RECORD MAX_ULPS
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> read_lines(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')  // the Windows runner's text mode
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool numeric(const std::string& line)
{
    return line.starts_with("list ") || line.starts_with("samples");
}

std::vector<float> values(const std::string& line, std::string& kind)
{
    std::istringstream words(line);
    words >> kind;
    if (kind == "list") {
        std::string outlet;
        words >> outlet;
        kind += " " + outlet;
    }
    std::vector<float> out;
    std::string word;
    while (words >> word)
        out.push_back(std::strtof(word.c_str(), nullptr));
    return out;
}

// Distance in representable floats; NaNs and infinities must match exactly.
std::int64_t ulps(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    auto ordered = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? -static_cast<std::int64_t>(i & 0x7fffffff) : static_cast<std::int64_t>(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LINUX_RECORD WINDOWS_RECORD MAX_ULPS\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> linux_lines = read_lines(argv[1]);
    const std::vector<std::string> windows_lines = read_lines(argv[2]);
    const std::int64_t max_ulps = std::atoll(argv[3]);

    int faults = 0;
    std::size_t compared = 0, differing = 0;
    std::int64_t worst_ulps = 0;
    double worst_abs = 0;
    const std::size_t n = std::max(linux_lines.size(), windows_lines.size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& l = k < linux_lines.size() ? linux_lines[k] : "(missing)";
        const std::string& w = k < windows_lines.size() ? windows_lines[k] : "(missing)";
        if (!numeric(l) || !numeric(w)) {
            if (l != w) {
                std::printf("line %zu differs:\n  linux:   %s\n  windows: %s\n", k + 1, l.c_str(), w.c_str());
                ++faults;
            }
            continue;
        }
        std::string lkind, wkind;
        const std::vector<float> lv = values(l, lkind), wv = values(w, wkind);
        if (lkind != wkind || lv.size() != wv.size()) {
            std::printf("line %zu: %s of %zu values on Linux, %s of %zu on Windows\n", k + 1,
                        lkind.c_str(), lv.size(), wkind.c_str(), wv.size());
            ++faults;
            continue;
        }
        for (std::size_t i = 0; i < lv.size(); ++i) {
            const std::int64_t d = ulps(lv[i], wv[i]);
            ++compared;
            if (d == 0)
                continue;
            ++differing;
            worst_ulps = std::max(worst_ulps, d);
            worst_abs = std::max(worst_abs, std::fabs(static_cast<double>(lv[i]) - wv[i]));
            if (d > max_ulps) {
                std::printf("line %zu, %s value %zu: %.9g on Linux, %.9g on Windows (%lld ULPs)\n",
                            k + 1, lkind.c_str(), i, static_cast<double>(lv[i]),
                            static_cast<double>(wv[i]), static_cast<long long>(d));
                ++faults;
            }
        }
    }
    std::printf("%zu lines; %zu list values and samples compared, %zu differ; "
                "largest difference %lld ULPs, %.3g absolute (allowed: %lld ULPs)\n",
                n, compared, differing, static_cast<long long>(worst_ulps), worst_abs,
                static_cast<long long>(max_ulps));
    return faults == 0 ? 0 : 1;
}
