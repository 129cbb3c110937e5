// What the stand-in host keeps about classes and instances; shared by its
// two libraries, private to them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/standin.h"

struct t_symbol {
    std::string name;
};

namespace standin {

struct Method {
    method fn;
    std::vector<short> types;
};

struct Class {
    std::string name;
    method constructor = nullptr;
    method free_routine = nullptr;
    short record_size = 0;
    std::map<std::string, Method, std::less<>> methods;
    std::map<int, method> float_inlet_methods;  // addftx
    bool takes_signals = false;
};

struct Outlet {
    std::string type;  // "list" or "signal"
    std::vector<std::vector<t_atom>> lists;
    bool connected = true;  // else its lists are not kept
};

struct Object {
    Class* cls = nullptr;
    void* record = nullptr;
    int signal_inlets = 0;
    std::vector<int> float_inlets;
    std::vector<std::unique_ptr<Outlet>> outlets;  // in creation order

    // The dsp chain as dsp_add built it: routine, then its arguments.
    std::vector<std::vector<t_int>> chain;
    std::vector<float> in, out;
    t_signal in_signal{}, out_signal{};
};

// The header the stand-in writes at the start of every record, inside the
// opaque block the object reserves for the host.
struct Header {
    unsigned magic;
    Object* owner;
};
inline constexpr unsigned header_magic = 0x746f766c;
static_assert(sizeof(Header) <= sizeof(t_pxobject), "the stand-in's header fits the object's block");

STANDIN_EXPORT Object& owner_of(void* record);
STANDIN_EXPORT void release(Object* o);  // the record and what the host kept of it
STANDIN_EXPORT Object* object_in_dsp();  // the object whose dsp method is running, for dsp_add
STANDIN_EXPORT void post_line(std::string line);

}  // namespace standin
