// The app's panic log: when a thread of the app fails for good (an uncaught
// exception, or a fatal signal such as a bad memory access or an abort), a
// report with the time, the version, the thread's name, the failure and a
// stack trace is appended to the panic log, and the failure then goes on to
// the report it had before (standard error, a core, the sanitizer's).
// `run`, `replay` and the command-line clients install nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::panic_log {

// panics.log in the logs folder ($XDG_STATE_HOME/ovanti-zelmor, else
// ~/.local/state/ovanti-zelmor); nothing without HOME.
std::optional<std::filesystem::path> default_path();

// Installs the failure hooks (terminate and the fatal signals), each
// keeping the one in force before it, which it calls after writing. Whether
// the path may be written is decided here, once: a test process never
// writes the machine's own logs folder. Installing again only changes the
// path.
void install(const std::filesystem::path& path);

// The head of a report: "── {time} UTC · ovanti-zelmor {version} · thread
// {name}", the name in double quotes with a string literal's escapes. Writes
// into `out` (no allocation, for the signal path) and returns what it wrote.
std::string_view head(char* out, std::size_t size, long long unix_seconds, std::string_view version,
                      std::string_view thread);

}  // namespace zelmor::panic_log
