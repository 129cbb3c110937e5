// tovel: runs the xr.tovel~ object over sound files, prints its design and
// plots its response, by loading the real module through the stand-in host.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tool/demo.h"
#include "tool/object.h"
#include "tool/plot.h"
#include "tool/response.h"
#include "tool/sound.h"

namespace {

// Every option's value is checked before anything runs, and a wrong one is
// named with its option and what it may be: "--vector: abc is not a whole
// number from 1 to 65536".
bool read_number(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

CLI::Validator number_from(double low, double high, const std::string& what, const std::string& unit = "")
{
    char range[96];
    std::snprintf(range, sizeof range, "%s from %.10g to %.10g%s", what.c_str(), low, high, unit.c_str());
    return CLI::Validator(
        [low, high, range = std::string(range)](std::string& text) {
            double v = 0;
            if (!read_number(text, v) || !(v >= low && v <= high))
                return text + " is not " + range;
            return std::string();
        },
        "NUMBER");
}

CLI::Validator whole_from(unsigned long long low, unsigned long long high)
{
    const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& text) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
                errno == ERANGE || v < low || v > high)
                return text + " is not " + range;
            return std::string();
        },
        "N");
}

// A sample rate below 1 Hz means nothing, and above 1 GHz the lowest cutoff
// is long past the design's floor.
const CLI::Validator sample_rate = number_from(1, 1e9, "a sample rate", " Hz");
// The cutoff travels as a patch's 32-bit float.
const CLI::Validator cutoff = number_from(-FLT_MAX, FLT_MAX, "a cutoff in Hz", " (a 32-bit float)");

// What every command that makes an instance takes.
struct ObjectOptions {
    std::vector<std::string> args;
    std::vector<std::string> messages;
    std::vector<double> cutoffs;
    CLI::Option* message_option = nullptr;
    CLI::Option* cutoff_option = nullptr;
};

void add_object_options(CLI::App& cmd, ObjectOptions& o)
{
    cmd.add_option("ARGS", o.args, "creation arguments as typed in the object box: cutoff poles mode ripple");
    o.message_option = cmd.add_option("-m,--message", o.messages,
                                      "a message to the left inlet, selector first, quoted: -m \"poles 6\"")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o.cutoff_option = cmd.add_option("--in1", o.cutoffs, "a float to the right inlet: the cutoff in Hz")
                          ->check(cutoff)
                          ->expected(1)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The messages and cutoffs, in the order the command line gave them.
tool::Settings settings_of(const CLI::App& cmd, const ObjectOptions& o)
{
    tool::Settings s{o.args, {}};
    std::size_t m = 0, c = 0;
    for (const CLI::Option* opt : cmd.parse_order()) {
        if (opt == o.message_option)
            s.steps.push_back({true, o.messages.at(m++)});
        else if (opt == o.cutoff_option)
            s.steps.push_back({false, {}, static_cast<float>(o.cutoffs.at(c++))});
    }
    return s;
}

void print_design(const driver::Instance& instance)
{
    tool::print_new_console_lines();
    const std::vector<float> list = instance.lists(1).back();
    std::printf("coefficient list, one section per line (a0 a1 a2 b1 b2, feedback subtracted):\n");
    for (std::size_t k = 0; k < list.size(); ++k)
        std::printf("%.9g%s", static_cast<double>(list[k]), k % 5 == 4 ? "\n" : " ");
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void print_design_json(const driver::Instance& instance)
{
    std::string out = "{\"console\": [";
    const std::vector<std::string>& lines = driver::console();
    for (std::size_t k = 0; k < lines.size(); ++k)
        out += (k ? ", " : "") + json_string(lines[k]);
    out += "], \"lists\": [";
    const std::vector<std::vector<float>> lists = instance.lists(1);
    for (std::size_t k = 0; k < lists.size(); ++k) {
        out += k ? ", [" : "[";
        for (std::size_t v = 0; v < lists[k].size(); ++v) {
            // Nine significant digits read back as the same 32-bit float.
            char number[32];
            if (std::isfinite(lists[k][v]))
                std::snprintf(number, sizeof number, "%.9g", static_cast<double>(lists[k][v]));
            else
                std::snprintf(number, sizeof number, "null");
            out += (v ? ", " : "") + std::string(number);
        }
        out += "]";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"tovel: runs the xr.tovel~ filter object over sound files, prints its design and plots its "
                 "response.\nCreation arguments, messages and cutoffs reach the object exactly as in a patch.",
                 "tovel"};
    app.set_version_flag("--version", "tovel " TOVEL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string module_path;
    app.add_option("--module", module_path, "the object module to load (default: xr.tovel~.so beside tovel, or installed with it)")
        ->envname("TOVEL_MODULE");

    ObjectOptions design_opts, filter_opts, plot_opts;
    float design_rate = 44100, plot_rate = 44100;
    bool json = false;

    CLI::App* design = app.add_subcommand("design", "print the console lines and the coefficient list");
    add_object_options(*design, design_opts);
    design->add_option("--sr", design_rate, "the host's sample rate in Hz (default 44100)")->check(sample_rate);
    design->add_flag("--json", json, "print one JSON document: {\"console\": [...], \"lists\": [[...], ...]}");
    design->footer("Example:\n  tovel design 1000 8 0 0.5 -m info");

    tool::FilterJob job;
    CLI::App* filter = app.add_subcommand("filter", "run the object over a sound file, one instance per channel");
    filter->add_option("IN", job.in, "the sound file to read")->required();
    filter
        ->add_option("OUT", job.out,
                     "the sound file to write, or - for standard output; replaced only when the run succeeds")
        ->required();
    add_object_options(*filter, filter_opts);
    filter->add_option("--vector", job.vector_length, "the signal vector length (default 64)")
        ->check(whole_from(1, 65536));
    CLI::Option* bits = filter->add_option("--bits", job.bits, "integer samples of 16, 24 or 32 bits")
                            ->check(CLI::Validator(
                                [](std::string& text) {
                                    return text == "16" || text == "24" || text == "32"
                                               ? std::string()
                                               : text + " is not 16, 24 or 32";
                                },
                                "16|24|32"));
    filter->add_flag("--float", job.float_out, "32-bit float samples")->excludes(bits);
    filter->add_option("-t,--type", job.type, "the output's file type by its extension (wav, flac, opus, ...)");
    CLI::Option* dither =
        filter->add_flag("--dither", job.dither, "triangular dither before integer samples are rounded");
    filter->add_option("--seed", job.seed, "the dither's seed, so that a run repeats (default 0)")
        ->check(whole_from(0, UINT64_MAX))
        ->needs(dither);
    filter->add_flag("--force", job.force, "replace OUT even if it is read-only");
    filter->add_flag("-q,--quiet", job.quiet, "print nothing but errors: no console lines, warnings or progress");
    filter->add_option("--events", job.events,
                       "a file of timed steps, one a line: \"0.5 in1 300\" (seconds, cutoff) or \"1.0 glide 5\" "
                       "(seconds, a message); each applies at the vector at or after its time");
    filter->footer("The output has the input's format unless OUT's extension, --type, --bits or --float say "
                   "otherwise.\nExamples:\n  tovel filter in.wav out.wav 1000 8 0 0.5\n"
                   "  tovel filter in.wav - 1000 8 | aplay\n"
                   "  tovel filter in.wav swept.wav 1000 20 --events sweep.txt");

    std::string plot_file;
    CLI::App* plot = app.add_subcommand("plot", "plot the measured magnitude response");
    add_object_options(*plot, plot_opts);
    plot->add_option("--sr", plot_rate, "the host's sample rate in Hz (default 44100)")->check(sample_rate);
    plot->add_option("-o,--output", plot_file, "FILE.svg or FILE.png")->required();
    plot->footer("Example:\n  tovel plot 1000 8 0 0.5 -o lowpass.svg");

    std::string demo_folder = "tovel-demo";
    CLI::App* demo = app.add_subcommand("demo", "filter test signals with a few settings and plot them");
    demo->add_option("DIR", demo_folder, "where to put the files (default ./tovel-demo)");
    demo->footer("Example:\n  tovel demo");

    app.footer("Examples:\n"
               "  tovel design 1000 8 0 0.5 -m info\n"
               "  tovel filter in.wav out.wav 1000 8 0 0.5\n"
               "  tovel plot 1000 8 0 0.5 -o lowpass.svg\n"
               "  tovel demo\n"
               "Run 'tovel COMMAND --help' for a command's options.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (app.get_subcommands().empty() && !app.remaining().empty())
            std::fprintf(stderr, "tovel: unknown command %s (see tovel --help)\n", app.remaining().front().c_str());
        else if (app.get_subcommands().empty())
            std::fprintf(stderr, "tovel: a command is needed: design, filter, plot or demo (see tovel --help)\n");
        else
            std::fprintf(stderr, "tovel: %s\n", e.what());
        return 2;
    }

    try {
        const driver::Module& module =
            driver::load(module_path.empty() ? tool::module_from_executable() : module_path);
        if (*design) {
            const auto instance = tool::make_instance(module, settings_of(*design, design_opts), design_rate);
            instance->start(design_rate, 64);
            json ? print_design_json(*instance) : print_design(*instance);
        } else if (*filter) {
            job.settings = settings_of(*filter, filter_opts);
            tool::filter_file(module, job);
        } else if (*plot) {
            const tool::Settings s = settings_of(*plot, plot_opts);
            const tool::Response r = tool::measure(module, s, plot_rate);
            tool::print_new_console_lines();
            tool::write_plot(r, tool::object_box(s), plot_file);
        } else if (*demo) {
            tool::run_demo(module, demo_folder);
        }
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tovel: %s\n", e.what());
        return 1;
    }
    return 0;
}
