#include "tool/acceptance.h"

#include <cmath>
#include <limits>
#include <optional>

#include "design/limits.h"
#include "driver/state.h"

namespace tool {
namespace {

// A parameter a message or creation argument sets: where the instance holds
// it, and what the object takes, for when it refuses one without a word.
struct Parameter {
    const char* name;
    bool whole;  // an integer, truncated by the host as it converts a float
    double (*held)(const driver::State&);
    std::string accepted;
};

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

const std::vector<Parameter>& parameters()
{
    static const std::vector<Parameter> table{
        {"poles", true, [](const driver::State& s) { return double(s.poles); },
         "a whole number from " + std::to_string(tovel_min_poles) + " to " + std::to_string(tovel_max_poles)},
        {"mode", true, [](const driver::State& s) { return double(s.mode); }, "0 (low-pass) or 1 (high-pass)"},
        {"ripple", false, [](const driver::State& s) { return s.ripple; },
         "0 up to but not including " + number(tovel_ripple_limit) + " percent"},
        {"glide", false, [](const driver::State& s) { return s.glide; },
         "0 to " + number(tovel_glide_ceiling) + " ms"},
    };
    return table;
}

const Parameter* parameter_named(const std::string& name)
{
    for (const Parameter& p : parameters())
        if (name == p.name)
            return &p;
    return nullptr;
}

std::optional<double> number_of(const driver::Atom& a)
{
    if (const auto* i = std::get_if<std::int32_t>(&a))
        return *i;
    if (const auto* f = std::get_if<float>(&a))
        return *f;
    return std::nullopt;
}

// What the parameter should hold once the value is taken, as the host hands
// it over: a float becomes a whole number by truncation.
double as_taken(const Parameter& p, double v)
{
    if (!p.whole)
        return v;
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return std::trunc(v);
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

struct Prober {
    const driver::Module& module;
    float sample_rate;
    std::FILE* warnings;

    void warn(const std::string& line) const
    {
        if (warnings)
            std::fprintf(warnings, "tovel: %s\n", line.c_str());
    }

    // One setting's outcome, from the value the instance holds after it,
    // whether a new list was sent and the lines posted: a value held as
    // asked was taken; else one the object redesigned for was adjusted, and
    // one it did not act on was refused.
    void judge(const std::string& where, const Parameter& p, double asked, double held, bool redesigned,
               const std::vector<std::string>& lines) const
    {
        if (held == as_taken(p, asked))
            return;
        if (redesigned) {
            if (lines.empty())
                warn(where + ": the object set " + p.name + " to " + number(held));
            return;
        }
        if (!lines.empty())
            throw Error(where + ": " + joined(lines));
        throw Error(where + ": the object ignores a " + p.name + " of " + number(asked) + "; it takes " +
                    p.accepted);
    }

    void judge_cutoff(const std::string& where, double asked, double held) const
    {
        if (held != asked)
            warn(where + ": the object " + (held > asked || std::isnan(asked) ? "raises" : "sets") +
                 " the cutoff of " + number(asked) + " Hz to " + number(held) + " Hz");
    }

    std::unique_ptr<driver::Instance> create(std::span<const driver::Atom> args) const
    {
        driver::set_host_sample_rate(sample_rate);
        auto instance = std::make_unique<driver::Instance>(module, args);
        instance->start(sample_rate, 64);
        return instance;
    }

    // Each creation argument against an instance made with the ones before
    // it, since the object applies them in order at construction.
    std::unique_ptr<driver::Instance> creation(const std::vector<std::string>& typed) const
    {
        static const char* const names[] = {"cutoff", "poles", "mode", "ripple"};
        std::vector<driver::Atom> atoms;
        for (const std::string& a : typed)
            for (driver::Atom& atom : driver::parse_atoms(a))
                atoms.push_back(std::move(atom));
        if (atoms.size() > std::size(names))
            throw Error(module.class_name + " takes up to 4 creation arguments (cutoff poles mode ripple) and "
                        "ignores all " + std::to_string(atoms.size()) + " given");
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            const std::string where = "creation argument " + std::to_string(k + 1) + " (" + names[k] + ")";
            const std::optional<double> v = number_of(atoms[k]);
            if (!v)
                throw Error(where + " " + std::get<std::string>(atoms[k]) +
                            " is not a number, and the object skips it");
        }
        take_new_console_lines();
        auto instance = create(atoms);
        const driver::State made = driver::state(*instance);
        take_new_console_lines();
        for (std::size_t k = 1; k < atoms.size(); ++k) {
            const std::string where = "creation argument " + std::to_string(k + 1) + " (" + names[k] + ")";
            const auto shorter = create(std::span(atoms).first(k));
            const std::size_t lines_before = take_new_console_lines().size();
            const auto longer = create(std::span(atoms).first(k + 1));
            std::vector<std::string> lines = take_new_console_lines();
            const std::size_t earlier = std::min(lines_before, lines.size());
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(earlier));
            const Parameter& p = *parameter_named(names[k]);
            judge(where, p, *number_of(atoms[k]), p.held(driver::state(*longer)),
                  longer->lists(1).size() > shorter->lists(1).size(), lines);
        }
        if (!atoms.empty())
            judge_cutoff("creation argument 1 (cutoff)", *number_of(atoms[0]), made.cutoff);
        take_new_console_lines();
        return instance;
    }

    void step(driver::Instance& instance, const Step& s, const std::string& where) const
    {
        if (!s.is_message) {
            apply(instance, s);
            take_new_console_lines();
            judge_cutoff(where, s.cutoff, driver::state(instance).cutoff);
            return;
        }
        const std::size_t lists = instance.lists(1).size();
        const bool delivered = instance.message(s.text);
        const std::vector<std::string> lines = take_new_console_lines();
        if (!delivered)
            throw Error(where + ": " + joined(lines));
        const std::vector<driver::Atom> atoms = driver::parse_atoms(s.text);
        const auto* selector = atoms.empty() ? nullptr : std::get_if<std::string>(&atoms.front());
        const Parameter* p = selector ? parameter_named(*selector) : nullptr;
        if (!p)
            return;
        // A missing argument reaches the method as 0.
        const double asked = atoms.size() > 1 ? number_of(atoms[1]).value_or(0) : 0;
        judge(where, *p, asked, p->held(driver::state(instance)), instance.lists(1).size() > lists, lines);
    }
};

std::string shown_step(const Step& s)
{
    return s.is_message ? "-m \"" + s.text + "\"" : "--in1 " + number(s.cutoff);
}

}  // namespace

void check_settings(const driver::Module& module, const Settings& settings, const std::vector<Event>& events,
                    const std::string& events_file, float sample_rate, std::FILE* warnings)
{
    const Prober prober{module, sample_rate, warnings};
    const auto instance = prober.creation(settings.args);
    for (const Step& s : settings.steps)
        prober.step(*instance, s, shown_step(s));
    for (const Event& e : events)
        prober.step(*instance, e.step, events_file + " line " + std::to_string(e.line));
}

}  // namespace tool
