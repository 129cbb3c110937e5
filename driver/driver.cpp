#include "driver/driver.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>

#include "standin/standin.h"

namespace driver {
namespace {

t_atom to_host(const Atom& a)
{
    t_atom h{};
    if (const auto* i = std::get_if<std::int32_t>(&a)) {
        h.a_type = A_LONG;
        h.a_w.w_long = *i;
    } else if (const auto* f = std::get_if<float>(&a)) {
        h.a_type = A_FLOAT;
        h.a_w.w_float = *f;
    } else {
        h.a_type = A_SYM;
        h.a_w.w_sym = standin::gensym(std::get<std::string>(a));
    }
    return h;
}

std::vector<t_atom> to_host(std::span<const Atom> atoms)
{
    std::vector<t_atom> out;
    for (const Atom& a : atoms)
        out.push_back(to_host(a));
    return out;
}

#ifdef _WIN32
const char* const path_separators = "/\\";
#else
const char* const path_separators = "/";
#endif

std::string file_stem(const std::string& path)
{
    const auto slash = path.find_last_of(path_separators);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

Atom parse_atom(std::string_view word)
{
    // A number starts with a digit or a point, after an optional sign; so
    // "inf" and "nan" stay symbols.
    const std::size_t lead = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (word.size() <= lead || !(std::isdigit(static_cast<unsigned char>(word[lead])) || word[lead] == '.'))
        return std::string(word);
    const char* first = word.data() + (word[0] == '+' ? 1 : 0);  // from_chars takes no plus
    const char* last = word.data() + word.size();
    std::int32_t i = 0;
    if (auto [end, ec] = std::from_chars(first, last, i); ec == std::errc() && end == last)
        return i;
    // An integer too large for 32 bits still reads as a number, like a float.
    double d = 0;
    if (auto [end, ec] = std::from_chars(first, last, d);
        end == last && (ec == std::errc() || ec == std::errc::result_out_of_range))
        return static_cast<float>(d);
    return std::string(word);
}

std::vector<Atom> parse_atoms(std::string_view text)
{
    std::vector<Atom> atoms;
    std::size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k])))
            ++k;
        std::size_t end = k;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > k)
            atoms.push_back(parse_atom(text.substr(k, end - k)));
        k = end;
    }
    return atoms;
}

const Module& load(const std::string& path)
{
    static std::map<void*, Module> modules;
#ifdef _WIN32
    void* handle = LoadLibraryA(path.c_str());
    if (!handle)
        throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
    if (auto it = modules.find(handle); it != modules.end()) {
        FreeLibrary(static_cast<HMODULE>(handle));  // counted again; it stays loaded once
        return it->second;
    }
    auto entry = reinterpret_cast<int (*)()>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), "main")));
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    if (auto it = modules.find(handle); it != modules.end()) {
        dlclose(handle);  // dlopen counted it again; it stays loaded once
        return it->second;
    }
    auto entry = reinterpret_cast<int (*)()>(dlsym(handle, "main"));
#endif
    if (!entry)
        throw std::runtime_error(path + " exports no main");
    Module m{path, file_stem(path), handle, nullptr};
    standin::begin_registration(m.class_name);
    entry();
    m.cls = standin::end_registration();
    if (!m.cls)
        throw std::runtime_error(path + ": main registered no class");
    return modules.emplace(handle, m).first->second;
}

void set_host_sample_rate(float rate)
{
    standin::set_sample_rate(rate);
}

float host_sample_rate()
{
    return standin::sample_rate();
}

const std::vector<std::string>& console()
{
    return standin::console();
}

void echo_console(bool echo)
{
    standin::set_console_echo(echo);
}

void clear_console()
{
    standin::clear_console();
}

Instance::Instance(const Module& module, std::span<const Atom> args)
{
    const std::vector<t_atom> argv = to_host(args);
    object_ = standin::create(*module.cls, argv);
    if (!object_)
        throw std::runtime_error(module.class_name + ": the constructor returned no object");
}

Instance::~Instance()
{
    standin::destroy(object_);
}

bool Instance::message(std::string_view selector, std::span<const Atom> args)
{
    const std::vector<t_atom> argv = to_host(args);
    return standin::send(*object_, selector, argv);
}

bool Instance::message(std::string_view text)
{
    std::vector<Atom> atoms = parse_atoms(text);
    if (atoms.empty())
        return true;
    // A message starting with a number is a float, int or list message.
    std::string selector;
    if (const auto* s = std::get_if<std::string>(&atoms.front())) {
        selector = *s;
        atoms.erase(atoms.begin());
    } else {
        selector = atoms.size() > 1 ? "list" : std::holds_alternative<float>(atoms.front()) ? "float" : "int";
    }
    return message(selector, atoms);
}

void Instance::float_in(int inlet, double value)
{
    standin::send_float(*object_, inlet, value);
}

std::optional<std::string> Instance::assist(int which, int index)
{
    return standin::assist(*object_, which, index);
}

void Instance::start(float sample_rate, int vector_length, bool connected, bool in_place)
{
    vector_length_ = vector_length;
    standin::start_dsp(*object_, sample_rate, vector_length, connected, in_place);
}

std::vector<float> Instance::process(std::span<const float> input)
{
    if (vector_length_ <= 0)
        throw std::logic_error("process() before start() with a positive vector length");
    const auto n = static_cast<std::size_t>(vector_length_);
    std::vector<float> output(input.size());
    std::vector<float> in(n), out(n);
    for (std::size_t begin = 0; begin < input.size(); begin += n) {
        const std::size_t count = std::min(n, input.size() - begin);
        std::fill(in.begin(), in.end(), 0.0f);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(begin), count, in.begin());
        standin::run_vector(*object_, in.data(), out.data());
        std::copy_n(out.begin(), count, output.begin() + static_cast<std::ptrdiff_t>(begin));
    }
    return output;
}

std::vector<std::vector<float>> Instance::lists(int outlet) const
{
    std::vector<std::vector<float>> out;
    for (const std::vector<t_atom>& list : standin::lists_sent(*object_, outlet)) {
        std::vector<float>& values = out.emplace_back();
        for (const t_atom& a : list)
            values.push_back(a.a_type == A_FLOAT ? a.a_w.w_float
                                                 : std::numeric_limits<float>::quiet_NaN());
    }
    return out;
}

int Instance::outlet_count() const
{
    return standin::outlet_count(*object_);
}

void* Instance::record() const
{
    return standin::record(*object_);
}

}  // namespace driver
