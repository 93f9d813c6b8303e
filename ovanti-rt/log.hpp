// Where the real-time primitives report what they only log (a refused
// scheduling policy and the like). There is no logger at this level; the
// process installs one sink at start, and until then lines go to stderr.
#pragma once

#include <string_view>

namespace ovanti_rt::log {

enum class Level { debug, info, warn, error };

// target: the speaking module ("ovanti_rt::realtime"); message: one line.
using Sink = void (*)(Level level, std::string_view target, std::string_view message);

// Installs the sink (nullptr restores the stderr fallback). Call before the
// threads that log start; the sink itself decides how a real-time thread's
// line is handed off.
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace ovanti_rt::log
