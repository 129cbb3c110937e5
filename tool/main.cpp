// tovel: runs the xr.tovel~ object over sound files, prints its design and
// plots its response, by loading the real module through the stand-in host.
#include <CLI/CLI.hpp>

#include <algorithm>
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
    // ERANGE refuses a number too large for a double, such as 1e400. The words "inf" and "nan"
    // parse without any error, so isfinite has to refuse them. The test on *end refuses trailing
    // text, as in "300Hz".
    return !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

// Builds a check for CLI11, which takes an empty string as "accepted" and any other as the error
// text. Both limits are themselves allowed.
CLI::Validator number_from(double low, double high, const std::string& what, const std::string& unit = "")
{
    // The text is built once, here, and the lambda keeps its own std::string copy, because CLI11
    // runs the check long after this array is gone. With %.10g the upper sample rate prints as
    // 1000000000 and not as 1e+09.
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
            // strtoull alone is too lenient. It skips leading spaces and takes a sign, so "-1"
            // would wrap to 18446744073709551615 and pass as a seed; the first character must
            // therefore be a digit. A number too large comes back as that same maximum, which the
            // seed's upper limit allows, so ERANGE is needed to refuse it.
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
// The cutoff travels as a patch's 32-bit float: one past its range is a
// mistake, where "inf" or "-inf" written out is a float a patch can send.
const CLI::Validator cutoff = [] {
    CLI::Validator finite = number_from(-FLT_MAX, FLT_MAX, "a cutoff in Hz", " (a 32-bit float)");
    return CLI::Validator(
        [finite](std::string& text) {
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(text.c_str(), &end);
            // Both "inf" and "1e999" come back from strtod as infinity, but only the second sets
            // ERANGE. So a spelled-out infinity or NaN is accepted here, while an overflowing
            // number goes on to the finite check and is refused there.
            if (!text.empty() && *end == '\0' && errno != ERANGE && !std::isfinite(v))
                return std::string();
            return finite(text);
        },
        "NUMBER");
}();

// What every command that makes an instance takes.
struct ObjectOptions {
    // Kept as text and passed on unconverted, so the arguments are not checked as numbers on the
    // command line.
    std::vector<std::string> args;
    std::vector<std::string> messages;
    std::vector<double> cutoffs;
    // These two pointers are how settings_of recognises a message or a cutoff in the parse order.
    // They belong to the CLI::App, which must still exist when settings_of runs.
    CLI::Option* message_option = nullptr;
    CLI::Option* cutoff_option = nullptr;
};

// CLI11 keeps references to the fields of o and writes to them while parsing, so o must outlive
// the parse and must not move.
void add_object_options(CLI::App& cmd, ObjectOptions& o)
{
    cmd.add_option("ARGS", o.args, "creation arguments as typed in the object box: cutoff poles mode ripple");
    // expected(1) makes each -m take just one word, and TakeAll gathers the repeats instead of
    // refusing them. In "-m info 1000" the message is "info", and 1000 is still a creation
    // argument.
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
    for (std::string& a : s.args)  // a value's mark (see words_of)
        a.erase(0, a.find_first_not_of(' '));
    // CLI11 stores messages and cutoffs in separate vectors, which loses the order between the two
    // kinds. The parse order has an entry for each use of an option, so one index per vector
    // merges them again: --in1 300 -m "glide 5" --in1 500 becomes 300, "glide 5", 500, with m
    // ending at 1 and c at 2. Entries for other options, such as --sr, are passed over.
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
    // Only the last list is shown, where print_design_json writes them all. back() needs at least
    // one list to be there.
    const std::vector<float> list = instance.lists(1).back();
    std::printf("coefficient list, one section per line (a0 a1 a2 b1 b2, feedback subtracted):\n");
    // Every fifth value ends its line, at k = 4, 9, 14 and so on, so a list of ten values prints
    // as two lines.
    for (std::size_t k = 0; k < list.size(); ++k)
        std::printf("%.9g%s", static_cast<double>(list[k]), k % 5 == 4 ? "\n" : " ");
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char character : text) {
        // Where char is signed, bytes from 0x80 up are negative and would be caught by the test
        // for control characters below. As unsigned char they reach the last branch, and UTF-8
        // text passes through unchanged.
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

// The console lines go inside the document and are not printed on their own, so that standard
// output holds nothing but JSON. The text is put together in full before it is written.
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
            // JSON has no way to write an infinity or a NaN, so null holds the value's place and
            // the later ones keep their positions.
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


// Option parsers take a word that starts with "-" and a letter for a short
// option; a negative infinity or NaN spelled out ("-inf") is a value. A
// leading space keeps it one: strtod and the atom parser both skip it.
std::vector<std::string> words_of(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::string& w : words) {
        char* end = nullptr;
        if (w.size() > 1 && w[0] == '-' && std::isalpha(static_cast<unsigned char>(w[1]))) {
            // Only where the parse stops matters here, not the value. "-inf" is read to its end
            // and gets the space; "-m" stops at once and "-info" stops at the "o", so both stay as
            // they are.
            std::strtod(w.c_str(), &end);
            if (*end == '\0')
                w.insert(0, " ");
        }
    }
    // CLI11 takes the words last first.
    std::reverse(words.begin(), words.end());
    return words;
}

struct DesignCommand {
    ObjectOptions object;
    // This stands when --sr is not given, since CLI11 writes to the field only for an option it
    // finds. The help text states the same number and has to change with it.
    float rate = 44100;
    bool json = false;
};

CLI::App* add_design(CLI::App& app, DesignCommand& c)
{
    CLI::App* design = app.add_subcommand("design", "print the console lines and the coefficient list");
    add_object_options(*design, c.object);
    design->add_option("--sr", c.rate, "the host's sample rate in Hz (default 44100)")->check(sample_rate);
    design->add_flag("--json", c.json, "print one JSON document: {\"console\": [...], \"lists\": [[...], ...]}");
    design->footer("Example:\n  tovel design 1000 8 0 0.5 -m info");
    return design;
}

void run_design(const driver::Module& module, const CLI::App& cmd, const DesignCommand& c)
{
    const auto instance = tool::make_instance(module, settings_of(cmd, c.object), c.rate);
    // The instance is started before either print function reads its lists.
    instance->start(c.rate, 64);
    c.json ? print_design_json(*instance) : print_design(*instance);
}

// Parsing fills every part of the job except its settings. main adds those afterwards, because the
// order of messages and cutoffs is known only once the whole command line has been read.
struct FilterCommand {
    ObjectOptions object;
    tool::FilterJob job;
};

CLI::App* add_filter(CLI::App& app, FilterCommand& c)
{
    tool::FilterJob& job = c.job;
    CLI::App* filter = app.add_subcommand("filter", "run the object over a sound file, one instance per channel");
    // CLI11 fills positional arguments in the order they are added. IN and OUT therefore come
    // before add_object_options adds ARGS, which takes any number of words: "in.wav out.wav 1000
    // 8" leaves 1000 and 8 for the object.
    filter->add_option("IN", job.in, "the sound file to read, or - for standard input")->required();
    filter
        ->add_option("OUT", job.out,
                     "the sound file to write, - for standard output, or /dev/null for a dry run; replaced only "
                     "when the run succeeds")
        ->required();
    add_object_options(*filter, c.object);
    filter->add_option("--vector", job.vector_length, "the signal vector length (default 64)")
        ->check(whole_from(1, 65536));
    // The pointer is kept so that --float can exclude this option below. The check compares text
    // and not numbers, so "016" is refused as well.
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
    // Kept for --seed, which needs it: a seed given without --dither is an error, not an option
    // that quietly does nothing.
    CLI::Option* dither =
        filter->add_flag("--dither", job.dither, "triangular dither before integer samples are rounded");
    filter->add_option("--seed", job.seed, "the dither's seed, so that a run repeats (default 0)")
        ->check(whole_from(0, UINT64_MAX))
        ->needs(dither);
    filter->add_flag("--force", job.force, "replace OUT even if it is read-only");
    filter->add_flag("-q,--quiet", job.quiet, "print nothing but errors: no console lines, warnings or progress");
    filter->add_option("--events", job.events,
                       "a file of timed steps, one a line, or - for standard input: \"0.5 in1 300\" (seconds, "
                       "cutoff) or \"1.0 glide 5\" (seconds, a message); each applies at the vector at or after "
                       "its time");
    filter->footer("The output has the input's format unless OUT's extension, --type, --bits or --float say "
                   "otherwise.\nThe object's console lines and the tool's warnings go to stderr.\nExamples:\n"
                   "  tovel filter in.wav out.wav 1000 8 0 0.5\n"
                   "  tovel filter in.wav - 1000 8 | aplay\n"
                   "  tovel filter in.wav - 1000 8 -t flac | flac -d - -o out.wav\n"
                   "  tovel filter in.wav swept.wav 1000 20 --events sweep.txt");
    return filter;
}

struct PlotCommand {
    ObjectOptions object;
    float rate = 44100;
    std::string file;
};

CLI::App* add_plot(CLI::App& app, PlotCommand& c)
{
    CLI::App* plot = app.add_subcommand("plot", "plot the measured magnitude response");
    add_object_options(*plot, c.object);
    plot->add_option("--sr", c.rate, "the host's sample rate in Hz (default 44100)")->check(sample_rate);
    plot->add_option("-o,--output", c.file, "FILE.svg or FILE.png")->required();
    plot->footer("Example:\n  tovel plot 1000 8 0 0.5 -o lowpass.svg");
    return plot;
}

void run_plot(const driver::Module& module, const CLI::App& cmd, const PlotCommand& c)
{
    const tool::Settings s = settings_of(cmd, c.object);
    const tool::Response r = tool::measure(module, s, c.rate);
    // The console lines come before the plot is written, so they are still shown if writing it
    // fails.
    tool::print_new_console_lines();
    tool::write_plot(r, tool::object_box(s), c.file);
}

// folder arrives holding its default, which stays when DIR is left out; the help text repeats that
// name.
CLI::App* add_demo(CLI::App& app, std::string& folder)
{
    CLI::App* demo = app.add_subcommand("demo", "filter test signals with a few settings and plot them");
    demo->add_option("DIR", folder, "where to put the files (default ./tovel-demo)");
    demo->footer("Example:\n  tovel demo");
    return demo;
}

}  // namespace

// Returns 0 on success and after --help or --version, 2 for a command line that does not parse,
// and 1 when the work itself fails.
int main(int argc, char** argv)
{
    CLI::App app{"tovel: runs the xr.tovel~ filter object over sound files, prints its design and plots its "
                 "response.\nCreation arguments, messages and cutoffs reach the object exactly as in a patch.",
                 "tovel"};
    app.set_version_flag("--version", "tovel " TOVEL_VERSION);
    app.require_subcommand(1);
    // Lets an option of the main program follow the command, as in "tovel design 1000 --module
    // FILE". Subcommands copy this setting when they are created, so it has to come before the
    // add_ functions.
    app.fallthrough();
    std::string module_path;
    app.add_option("--module", module_path,
                   "the object module to load (default: xr.tovel~.so beside tovel, or installed with it)")
        ->envname("TOVEL_MODULE");
    // The options write straight into these objects, which are then read after the parse, so they
    // live here in main and not in the add_ functions.
    DesignCommand design_command;
    FilterCommand filter_command;
    PlotCommand plot_command;
    std::string demo_folder = "tovel-demo";
    CLI::App* design = add_design(app, design_command);
    CLI::App* filter = add_filter(app, filter_command);
    CLI::App* plot = add_plot(app, plot_command);
    CLI::App* demo = add_demo(app, demo_folder);
    app.footer("Examples:\n"
               "  tovel design 1000 8 0 0.5 -m info\n"
               "  tovel filter in.wav out.wav 1000 8 0 0.5\n"
               "  tovel plot 1000 8 0 0.5 -o lowpass.svg\n"
               "  tovel demo\n"
               "Run 'tovel COMMAND --help' for a command's options.");

    try {
        std::vector<std::string> words = words_of(argc, argv);
        app.parse(words);
    } catch (const CLI::Success& e) {  // --help, --version
        // CLI::Success derives from CLI::ParseError, so this handler has to stay ahead of the next
        // one, or --help would end as an error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // With no command recognised, a leftover word is taken for a mistyped one and named:
        // "tovel flter in.wav" reports flter. Once a command is known, CLI11's own message already
        // names the option at fault.
        if (app.get_subcommands().empty() && !app.remaining().empty())
            std::fprintf(stderr, "tovel: unknown command %s (see tovel --help)\n", app.remaining().front().c_str());
        else if (app.get_subcommands().empty())
            std::fprintf(stderr, "tovel: a command is needed: design, filter, plot or demo (see tovel --help)\n");
        else
            std::fprintf(stderr, "tovel: %s\n", e.what());
        return 2;
    }

    try {
        // The module is loaded only after parsing, so --help and the report of a wrong option work
        // without one.
        const driver::Module& module =
            driver::load(module_path.empty() ? tool::module_from_executable() : module_path);
        // A subcommand tests true if it was on the command line, and require_subcommand(1) lets
        // just one through.
        if (*design) {
            run_design(module, *design, design_command);
        } else if (*filter) {
            filter_command.job.settings = settings_of(*filter, filter_command.object);
            tool::filter_file(module, filter_command.job);
        } else if (*plot) {
            run_plot(module, *plot, plot_command);
        } else if (*demo) {
            tool::run_demo(module, demo_folder);
        }
    } catch (const std::exception& e) {
        // Standard output may be buffered; flushing it first keeps what was already printed ahead
        // of the error when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "tovel: %s\n", e.what());
        return 1;
    }
    return 0;
}
