// The stand-in for the host's object and messaging library (MaxAPI).
#include <algorithm>
#include <cstdarg>
#include <cstdio>  // before the host's declarations, whose sprintf shadows this one
#include <cstdlib>
#include <cstring>
#include <limits>

#include "standin/format.h"
#include "standin/state.h"
// Last: its sprintf may only follow the C library's declaration.
#include "host/max/max_api.h"

namespace standin {
namespace {

std::string pending_class_name;
Class* registered_class = nullptr;
std::vector<std::string> console_lines;
bool console_echo = false;

// What a host of this kind does with a float where an integer is wanted:
// truncation toward zero, the most negative integer when out of range.
std::int32_t truncate(double f)
{
    if (!(f > -2147483649.0 && f < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

struct Argument {
    bool integer;
    std::int32_t i;
    double d;
};

// Converts the message's atoms as the method's type codes ask: missing
// arguments are 0, extra ones are dropped. False for a symbol where a number
// is wanted.
bool convert(const Method& m, std::span<const t_atom> args, std::vector<Argument>& out)
{
    for (std::size_t k = 0; k < m.types.size(); ++k) {
        const bool integer = m.types[k] == A_LONG;
        double value = 0;
        if (k < args.size()) {
            const t_atom& a = args[k];
            if (a.a_type == A_LONG)
                value = a.a_w.w_long;
            else if (a.a_type == A_FLOAT)
                value = a.a_w.w_float;
            else
                return false;
        }
        out.push_back({integer, integer ? truncate(value) : 0, value});
    }
    return true;
}

// Calls a method with the record and its converted arguments: one 32-bit
// integer per A_LONG, one double per A_FLOAT, in order. Only the shapes a
// class of this kind binds are known.
bool call(method fn, void* record, const std::vector<Argument>& a)
{
    using I = std::int32_t;
    switch (a.size()) {
    case 0:
        reinterpret_cast<void (*)(void*)>(fn)(record);
        return true;
    case 1:
        if (a[0].integer)
            reinterpret_cast<void (*)(void*, I)>(fn)(record, a[0].i);
        else
            reinterpret_cast<void (*)(void*, double)>(fn)(record, a[0].d);
        return true;
    case 2:
        if (a[0].integer && a[1].integer)
            reinterpret_cast<void (*)(void*, I, I)>(fn)(record, a[0].i, a[1].i);
        else if (a[0].integer)
            reinterpret_cast<void (*)(void*, I, double)>(fn)(record, a[0].i, a[1].d);
        else if (a[1].integer)
            reinterpret_cast<void (*)(void*, double, I)>(fn)(record, a[0].d, a[1].i);
        else
            reinterpret_cast<void (*)(void*, double, double)>(fn)(record, a[0].d, a[1].d);
        return true;
    default:
        return false;
    }
}

Outlet* add_outlet(void* record, const char* type)
{
    Object& o = owner_of(record);
    o.outlets.push_back(std::make_unique<Outlet>(Outlet{type, {}}));
    return o.outlets.back().get();
}

}  // namespace

t_symbol* gensym(std::string_view name)
{
    static std::map<std::string, t_symbol, std::less<>> symbols;
    auto it = symbols.find(name);
    if (it == symbols.end())
        it = symbols.emplace(std::string(name), t_symbol{std::string(name)}).first;
    return &it->second;
}

const char* symbol_name(const t_symbol* s)
{
    return s->name.c_str();
}

void begin_registration(std::string_view class_name)
{
    pending_class_name = class_name;
    registered_class = nullptr;
}

Class* end_registration()
{
    return registered_class;
}

Object& owner_of(void* record)
{
    Header h;
    std::memcpy(&h, record, sizeof h);
    if (h.magic != header_magic) {
        std::fprintf(stderr, "stand-in host: not one of its objects\n");
        std::abort();
    }
    return *h.owner;
}

Object* create(Class& c, std::span<const t_atom> args)
{
    std::vector<t_atom> argv(args.begin(), args.end());
    auto constructor = reinterpret_cast<void* (*)(t_symbol*, short, t_atom*)>(c.constructor);
    void* record = constructor(gensym(c.name), static_cast<short>(argv.size()), argv.data());
    return record ? &owner_of(record) : nullptr;
}

void release(Object* o)
{
    std::free(o->record);
    delete o;
}

void destroy(Object* o)
{
    reinterpret_cast<void (*)(void*)>(o->cls->free_routine)(o->record);
}

void* record(Object& o)
{
    return o.record;
}

bool send(Object& o, std::string_view selector, std::span<const t_atom> args)
{
    const std::string& name = o.cls->name;
    auto it = o.cls->methods.find(selector);
    // A_CANT methods are the host's to call, never a patch's.
    if (it == o.cls->methods.end() ||
        (!it->second.types.empty() && it->second.types[0] == A_CANT)) {
        post_line(name + ": doesn't understand \"" + std::string(selector) + "\"");
        return false;
    }
    std::vector<Argument> converted;
    if (!convert(it->second, args, converted) || !call(it->second.fn, o.record, converted)) {
        post_line(name + ": bad arguments for message \"" + std::string(selector) + "\"");
        return false;
    }
    return true;
}

void send_float(Object& o, int inlet, double value)
{
    if (inlet == 0) {
        t_atom a{A_FLOAT, {}};
        a.a_w.w_float = static_cast<float>(value);
        send(o, "float", std::span<const t_atom>(&a, 1));
        return;
    }
    auto it = o.cls->float_inlet_methods.find(inlet);
    const bool has_inlet =
        std::find(o.float_inlets.begin(), o.float_inlets.end(), inlet) != o.float_inlets.end();
    if (!has_inlet || it == o.cls->float_inlet_methods.end()) {
        post_line(o.cls->name + ": no float inlet " + std::to_string(inlet));
        return;
    }
    reinterpret_cast<void (*)(void*, double)>(it->second)(o.record, value);
}

std::optional<std::string> assist(Object& o, int which, int index)
{
    auto it = o.cls->methods.find("assist");
    if (it == o.cls->methods.end())
        return std::nullopt;
    char buffer[512] = "\x01untouched";
    const std::string untouched = buffer;
    reinterpret_cast<void (*)(void*, void*, std::int32_t, std::int32_t, char*)>(it->second.fn)(
        o.record, nullptr, which, index, buffer);
    if (buffer == untouched)
        return std::nullopt;
    return std::string(buffer);
}

int outlet_count(const Object& o)
{
    return static_cast<int>(o.outlets.size());
}

// Each new outlet stands left of those created before it.
const std::vector<std::vector<t_atom>>& lists_sent(const Object& o, int outlet)
{
    return o.outlets.at(o.outlets.size() - 1 - static_cast<std::size_t>(outlet))->lists;
}

void* unconnected_outlet()
{
    static Outlet nowhere{"list", {}, false};
    return &nowhere;
}

int vformat(char* buffer, const char* format, std::va_list ap)
{
    return std::vsprintf(buffer, format, ap);
}

const std::vector<std::string>& console()
{
    return console_lines;
}

void set_console_echo(bool echo)
{
    console_echo = echo;
}

void clear_console()
{
    console_lines.clear();
}

void post_line(std::string line)
{
    if (console_echo)
        std::printf("%s\n", line.c_str());
    console_lines.push_back(std::move(line));
}

}  // namespace standin

using standin::owner_of;

extern "C" {

void setup(void** ident, method makefun, method freefun, short size, method, short type, ...)
{
    auto* c = new standin::Class;  // lives as long as the process, as a host's classes do
    c->name = standin::pending_class_name;
    c->constructor = makefun;
    c->free_routine = freefun;
    c->record_size = size;
    (void)type;  // A_GIMME: the constructor always gets (selector, count, atoms) here
    standin::registered_class = c;
    *ident = c;
}

void addmess(method f, const char* selector, short type, ...)
{
    standin::Method m{f, {}};
    va_list ap;
    // The host's signature puts a short before the ellipsis, which the
    // language leaves undefined for va_start; every ABI this runs on finds
    // the variable arguments the same way whatever the last named one is.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(ap, type);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    for (int t = type; t != A_NOTHING; t = va_arg(ap, int))
        m.types.push_back(static_cast<short>(t));
    va_end(ap);
    standin::registered_class->methods[selector] = m;
}

void addftx(method f, short inlet)
{
    standin::registered_class->float_inlet_methods[inlet] = f;
}

void* newobject(void* class_handle)
{
    auto* c = static_cast<standin::Class*>(class_handle);
    // Not zeroed, as a host's memory need not be: the object must set every
    // field it reads.
    void* record = std::malloc(static_cast<std::size_t>(c->record_size));
    std::memset(record, 0xcd, static_cast<std::size_t>(c->record_size));
    auto* o = new standin::Object;
    o->cls = c;
    o->record = record;
    const standin::Header h{standin::header_magic, o};
    std::memcpy(record, &h, sizeof h);
    return record;
}

void* listout(void* record)
{
    return standin::add_outlet(record, "list");
}

void* outlet_new(void* record, const char* type)
{
    return standin::add_outlet(record, type ? type : "anything");
}

void* floatin(void* record, short inlet)
{
    owner_of(record).float_inlets.push_back(inlet);
    return record;
}

void* outlet_list(void* outlet, t_symbol*, short argc, t_atom* argv)
{
    auto* o = static_cast<standin::Outlet*>(outlet);
    if (o->connected)
        o->lists.emplace_back(argv, argv + argc);
    return nullptr;
}

void post(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list measure;
    va_copy(measure, ap);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, ap);
    va_end(ap);
    standin::post_line(std::move(line));
}

}  // extern "C"
