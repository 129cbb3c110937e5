// Drives an object module through the stand-in host as a patch would: load
// the module, create instances from creation arguments, send messages and
// floats, start processing, run vectors, and read back what the object showed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin {
struct Class;
struct Object;
}  // namespace standin

namespace driver {

// One value as typed into a patch: an integer, a float or a symbol.
using Atom = std::variant<std::int32_t, float, std::string>;

// Reads a word as a patching host does: "4" an integer, "4.5" or "1e3" a
// float, anything else a symbol.
Atom parse_atom(std::string_view word);
// Splits on white space and parses each word.
std::vector<Atom> parse_atoms(std::string_view text);

// A loaded module. load() opens a path once per process and calls its main
// once, so the class is registered once, as a host does.
struct Module {
    std::string path;
    std::string class_name;  // the file's name without its extension
    void* handle = nullptr;
    standin::Class* cls = nullptr;
};
const Module& load(const std::string& path);

// The host's sample rate (what the object reads at construction).
void set_host_sample_rate(float rate);
float host_sample_rate();

// Every console line posted since the process started (or since
// clear_console), in order.
const std::vector<std::string>& console();
void echo_console(bool echo);
// Forgets the lines so far, so that a long run's console does not grow without end.
void clear_console();

class Instance {
public:
    Instance(const Module& module, std::span<const Atom> args = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // A message to the left inlet: a selector with its arguments, or a whole
    // typed message ("poles 6"). False where the host found no method for it
    // or could not convert its arguments, and posted why.
    bool message(std::string_view selector, std::span<const Atom> args);
    bool message(std::string_view text);
    void float_in(int inlet, double value);
    std::optional<std::string> assist(int which, int index);

    // Starts processing (the host's "dsp" call) with one vector length and
    // sample rate; in_place hands the same vector as input and output.
    void start(float sample_rate, int vector_length, bool connected = true,
               bool in_place = false);
    // Runs whole vectors over the input; a last partial vector is padded
    // with zeros and its output cut to the input's length.
    std::vector<float> process(std::span<const float> input);
    int vector_length() const { return vector_length_; }

    // Every list each outlet sent, in order, as floats (a non-float atom reads
    // as NaN, which no coefficient list may hold).
    std::vector<std::vector<float>> lists(int outlet) const;
    int outlet_count() const;

    // The record itself, for tests that look inside it.
    void* record() const;

private:
    standin::Object* object_;
    int vector_length_ = 0;
};

}  // namespace driver
