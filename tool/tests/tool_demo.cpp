// tovel demo: the files it reports exist and hold what the object does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "run.h"

namespace tool_test {
namespace {

TEST(Demo, WritesWhatItReportsAndMeasuresTheKnownGains)
{
    Folder folder;
    const Outcome r = folder.tovel({"demo", "here"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The files it names after "wrote into here:".
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line) && line != "wrote into here:") {
    }
    std::vector<std::string> files;
    while (std::getline(out, line) && line.starts_with("  "))
        files.push_back(line.substr(2));
    ASSERT_EQ(files.size(), 11u) << r.out;
    for (const std::string& f : files)
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path("here") / f)) << f;

    // Each output is the object's own response to the input beside it.
    const std::map<std::string, std::vector<std::string>> settings{
        {"default", {}}, {"steep", {"1000", "20", "0", "0"}}, {"highpass", {"500", "8", "1", "5"}}};
    for (const auto& [name, args] : settings) {
        for (const std::string input : {"noise", "sweep"}) {
            const Sound in = read_sound(folder.path("here") / (input + ".wav"));
            const Sound got = read_sound(folder.path("here") / (name + "-" + input + ".wav"));
            const std::vector<float> expected = filtered(args, {}, 44100, 64, in.samples);
            ASSERT_EQ(got.samples.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.samples.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << name << "-" << input;
        }
    }

    // The gain table: a Butterworth design is 1/sqrt(2) at its cutoff, a
    // low-pass passes 50 Hz whole, and a high-pass with 5 % ripple stays
    // between 1 and 1/0.95 high in its pass band.
    std::map<double, std::vector<double>> table;
    std::istringstream again(r.out);
    while (std::getline(again, line) && !line.starts_with("measured gain")) {
    }
    std::getline(again, line);  // the heading
    while (std::getline(again, line) && !line.empty()) {
        std::istringstream row(line);
        double hz = 0, a = 0, b = 0, c = 0;
        ASSERT_TRUE(row >> hz >> a >> b >> c) << line;
        table[hz] = {a, b, c};
    }
    ASSERT_TRUE(table.count(1000) && table.count(50) && table.count(20000)) << r.out;
    EXPECT_NEAR(table[1000][1], 20 * std::log10(1 / std::sqrt(2.0)), 0.01);
    EXPECT_NEAR(table[50][0], 0, 0.01);
    EXPECT_GE(table[20000][2], -0.01);
    EXPECT_LE(table[20000][2], 20 * std::log10(1 / 0.95) + 0.01);
}

}  // namespace
}  // namespace tool_test
