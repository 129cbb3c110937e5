// The stand-in host's own side: what a patching host does around an object
// class (keeps the class, creates instances, dispatches messages by type
// codes, runs the dsp chain, records the console and every outlet's output).
// The object itself sees only the host operations it declares.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/max/max_types.h"

// What the stand-in's libraries export besides the host operations: on
// Windows by this attribute, on Linux by their version scripts.
#ifdef _WIN32
#define STANDIN_EXPORT __attribute__((dllexport))
#else
#define STANDIN_EXPORT
#endif

namespace standin {

struct Class;
struct Object;

// The symbol table: one t_symbol per name, for the life of the process.
STANDIN_EXPORT t_symbol* gensym(std::string_view name);
STANDIN_EXPORT const char* symbol_name(const t_symbol* s);

// Registration: the host names the class after the file it loads, then
// calls the file's main, whose setup() creates the class under that name.
STANDIN_EXPORT void begin_registration(std::string_view class_name);
STANDIN_EXPORT Class* end_registration();

// Instances.
STANDIN_EXPORT Object* create(Class& c, std::span<const t_atom> args);
STANDIN_EXPORT void destroy(Object* o);  // through the class's free routine
STANDIN_EXPORT void* record(Object& o);

// Messages to the left inlet, and floats to any inlet.
// Whether a method of the object took the message; else the host posted why not.
STANDIN_EXPORT bool send(Object& o, std::string_view selector, std::span<const t_atom> args);
STANDIN_EXPORT void send_float(Object& o, int inlet, double value);
STANDIN_EXPORT std::optional<std::string> assist(Object& o, int which, int index);

// Outlets, numbered from the left.
STANDIN_EXPORT int outlet_count(const Object& o);
STANDIN_EXPORT const std::vector<std::vector<t_atom>>& lists_sent(const Object& o, int outlet);
// An outlet with nothing connected, as a patch leaves one: what is sent out
// of it goes nowhere and is not kept. For a record that sends where no
// instance of the host listens.
STANDIN_EXPORT void* unconnected_outlet();

// Signal processing. start_dsp calls the class's "dsp" method with one
// signal inlet and one signal outlet of the given length and rate; run_vector
// then runs what it registered with dsp_add over one vector.
STANDIN_EXPORT void set_sample_rate(float rate);  // what sys_getsr() returns
STANDIN_EXPORT float sample_rate();
STANDIN_EXPORT void start_dsp(Object& o, float sample_rate, int vector_length, bool connected, bool in_place);
STANDIN_EXPORT void run_vector(Object& o, const float* in, float* out);

// The console: every line posted since the process started or was cleared.
STANDIN_EXPORT const std::vector<std::string>& console();
STANDIN_EXPORT void set_console_echo(bool echo);  // also print each line to stdout as it is posted
STANDIN_EXPORT void clear_console();  // forgets every line so far, for long runs that check as they go

}  // namespace standin
