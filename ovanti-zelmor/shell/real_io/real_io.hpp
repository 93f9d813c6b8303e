// Whether this process may open real devices (audio interfaces, app taps,
// MIDI ports, NDI output, cameras, screens). Decided once, from the
// environment, on first use; a hub started by a test or a coding agent runs
// with fakes only, and every part that would open a device gets a refusal
// that says why.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ovanti-base/error.hpp"

namespace zelmor::real_io {

// Why real devices are off.
struct Test {
  bool operator==(const Test&) const = default;
};
struct Asked {
  bool operator==(const Asked&) const = default;
};
struct Agent {
  std::string variable;
  bool operator==(const Agent&) const = default;
};
using Off = std::variant<Test, Asked, Agent>;

// "a test process: give the hub a fake", "ZELMOR_NO_REAL_IO is set",
// "launched by a coding agent (CLAUDECODE is set; ZELMOR_REAL_IO=1 allows it)".
std::string text(const Off& off);

// Allowed (nullopt) or off with the reason.
using Mode = std::optional<Off>;

// One refusal: what was about to be opened, and why not.
struct Refused {
  std::string what;
  Off why;
  // "this hub runs without real devices: {what} refused ({why})"
  std::string text() const;
  bool operator==(const Refused&) const = default;
};

// Reads one environment variable; nullopt when unset. Tests pass their own.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
Lookup process_environment();

// The decision table, first rule that applies wins: a test process; a set
// ZELMOR_NO_REAL_IO (non-empty, not "0"); ZELMOR_REAL_IO exactly "1"
// (allowed); a coding agent's variable, in the order PI_CODING_AGENT,
// CLAUDECODE, CODEX_SANDBOX, GEMINI_CLI; otherwise allowed.
Mode decide(bool test, const Lookup& env);

// Whether this process runs as an automated test: the marker variable
// ZELMOR_UNDER_TEST is present, or the executable is one of the build's test
// programs (its name ends in "-tests").
bool test_process();

// The process's mode, decided on the first call and constant afterwards.
const Mode& mode();

// Success when real devices are allowed (nothing is formatted then);
// otherwise the refusal naming what was about to be opened.
template <typename... Args>
std::optional<Refused> check(fmt::format_string<Args...> what, Args&&... args) {
  const Mode& m = mode();
  if (!m) return std::nullopt;
  return Refused{fmt::format(what, std::forward<Args>(args)...), *m};
}

// Logs, when real devices are off, the warning that says so. Start-up calls it once.
void announce();

// Whether this process may write the file at `path`: a test process never
// writes into this machine's own logs folder (`logs_dir`).
ovanti_base::Result<void> may_write(const std::filesystem::path& path);
ovanti_base::Result<void> may_write(const std::filesystem::path& path, const Mode& mode,
                                    const std::optional<std::filesystem::path>& logs_dir);

// The folder of the start and panic logs: $XDG_STATE_HOME/ovanti-zelmor, else
// ~/.local/state/ovanti-zelmor; nullopt without HOME.
std::optional<std::filesystem::path> logs_dir();

}  // namespace zelmor::real_io
