/*
 * Decides once per process whether real devices may be used, and words the reason when they may
 * not. The decision comes from the environment and the executable's name; `mode` keeps it, and the
 * announcement and the log-write guard read it from there. An empty mode means real devices are
 * allowed. `decide` and the longer `may_write` take their inputs as arguments, so they can be run
 * without touching the process's own state.
 */
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::real_io {

namespace {

// Merges the lambdas into one visitor; an alternative of `Off` that none of them accepts fails to
// compile.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// Set, non-empty and not exactly "0" ("00" counts as set).
bool set(const Lookup& env, const char* name) {
  auto value = env(name);
  return value && !value->empty() && *value != "0";
}

}  // namespace

std::string text(const Off& off) {
  return std::visit(overloaded{
                        [](const Test&) { return std::string("a test process: give the hub a fake"); },
                        [](const Asked&) { return std::string("ZELMOR_NO_REAL_IO is set"); },
                        [](const Agent& agent) {
                          return fmt::format("launched by a coding agent ({} is set; {}=1 allows it)", agent.variable,
                                             "ZELMOR_REAL_IO");
                        },
                    },
                    off);
}

std::string Refused::text() const {
  // Qualified because the member `text` hides the free function of that name.
  return fmt::format("this hub runs without real devices: {} refused ({})", what, real_io::text(why));
}

Lookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    // A value that is not Unicode text counts as not set.
    const char* value = std::getenv(name);
    if (!value || !ovanti_base::utf8::valid(value)) return std::nullopt;
    return std::string(value);
  };
}

// The order is the precedence: a test process can't be switched to real devices, ZELMOR_NO_REAL_IO
// beats ZELMOR_REAL_IO=1, and that beats the agent variables. Only exactly "1" allows; "true" does
// not.
Mode decide(bool test, const Lookup& env) {
  if (test) return Test{};
  if (set(env, "ZELMOR_NO_REAL_IO")) return Asked{};
  if (env("ZELMOR_REAL_IO") == std::optional<std::string>("1")) return std::nullopt;
  for (const char* agent : {"PI_CODING_AGENT", "CLAUDECODE", "CODEX_SANDBOX", "GEMINI_CLI"}) {
    if (set(env, agent)) return Agent{agent};
  }
  return std::nullopt;
}

bool test_process() {
  // Being present is enough here, even with an empty value or "0", unlike in `set`.
  if (std::getenv("ZELMOR_UNDER_TEST") != nullptr) return true;
  std::array<char, 4096> buffer{};
  // `readlink` adds no terminator, so the view below takes its length from `n`.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return false;
  std::string_view exe(buffer.data(), static_cast<std::size_t>(n));
  // Without a slash `rfind` gives npos, and adding 1 wraps to 0: the whole string is the file
  // name.
  std::string_view file = exe.substr(exe.rfind('/') + 1);
  return file.ends_with("-tests");
}

const Mode& mode() {
  // Fixed at the first call; later changes to the environment have no effect.
  static const Mode decided = decide(test_process(), process_environment());
  return decided;
}

void announce() {
  if (const Mode& m = mode()) {
    logger::warn("zelmor_hub::real_io",
                 "this hub runs without real devices ({}): no app taps, captures, audio, MIDI, NDI out, cameras or "
                 "screens",
                 text(*m));
  }
}

std::optional<std::filesystem::path> logs_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored in favour of the folder under HOME.
  if (state && *state == '/') return std::filesystem::path(state) / "ovanti-zelmor";
  return std::filesystem::path(home) / ".local" / "state" / "ovanti-zelmor";
}

ovanti_base::Result<void> may_write(const std::filesystem::path& path) { return may_write(path, mode(), logs_dir()); }

ovanti_base::Result<void> may_write(const std::filesystem::path& path, const Mode& mode,
                                    const std::optional<std::filesystem::path>& logs) {
  // Only a test process is restricted; the other reasons for running without devices still allow
  // writing logs.
  if (!logs || !mode || !std::holds_alternative<Test>(*mode)) return {};
  // Component by component, so ".../ovanti-zelmor-other" is not inside.
  auto inside = path.lexically_normal();
  auto folder = logs->lexically_normal();
  auto p = inside.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // A path that ends early or differs in one component lies outside. Once the folder's
    // components are used up the path is the folder itself or below it, and is refused.
    if (p == inside.end() || *p != *f) return {};
  }
  return ovanti_base::fail(fmt::format("a test process never writes {}: this machine's own logs", path.string()));
}

}  // namespace zelmor::real_io
