#include "ovanti-rt/log.hpp"

#include <atomic>
#include <cstdio>

namespace ovanti_rt::log {
namespace {

void to_stderr(Level level, std::string_view target, std::string_view message) {
  static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "%s %.*s: %.*s\n", kNames[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

// Acquire/release so that a sink installed with state of its own is seen whole.
std::atomic<Sink> g_sink{nullptr};

}  // namespace

void set_sink(Sink sink) {
  g_sink.store(sink, std::memory_order_release);
}

void write(Level level, std::string_view target, std::string_view message) {
  Sink s = g_sink.load(std::memory_order_acquire);
  (s != nullptr ? s : to_stderr)(level, target, message);
}

}  // namespace ovanti_rt::log
