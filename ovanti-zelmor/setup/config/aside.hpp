// A setup file that cannot be read at start must not keep the hub from
// starting, nor be lost. Its only fault a row declared twice, it is repaired
// in place after a copy of it is kept beside it; otherwise it is renamed
// beside its place ("set aside"), its bytes untouched, so the user can copy
// from it and the hub can write a fresh one. Each event is logged, noted in
// the start log and kept as a `SetAside` record for the hub state.
//
// The routing and the vibe are handled with it at start; the configuration
// and mapping files take the same `Aside` with their own kind.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"
#include "zelmor-api/state/files.hpp"

namespace zelmor::config {

using zelmor_api::state::SetAside;
using zelmor_api::state::SetAsideKind;

// "2026-12-16-2049": the UTC minute a set-aside name carries; a time before
// 1970 counts as 1970.
std::string stamp(std::chrono::system_clock::time_point at);

// `path` with `infix` and `stamp` after its file name ("routing.toml" →
// "routing.toml.unreadable-2026-12-16-2049"), or, when the folder has an
// entry of that name, the first of "…-2", "…-3", … that it has not.
Path free_name(const Path& path, std::string_view infix, std::string_view stamp);

// The short reason a read error gives for a file: its first line without
// the file's path, a position in parentheses after it, leading colons and
// any trailing "; nothing was changed".
std::string why(const Path& path, const ovanti_base::Error& error);

// Why a file that did not read must stay where it is, untouched: it is not
// a regular file (a folder, a device), it is read-only, it cannot be opened
// (its permissions: not unreadable content), or it is a configuration whose
// name does not end in ".toml". None when it may be set aside.
std::optional<std::string> stays(SetAsideKind kind, const Path& path);

// What the hub does now that a file of this kind was set aside, and what
// the user can do.
std::string_view fix(SetAsideKind kind);

// The collector handed to every step that may set a file aside while the
// hub starts.
struct Aside {
  std::vector<SetAside> records;
  std::optional<Path> start_log;
  // The log's warning level; none keeps the warnings to the start log.
  std::function<void(std::string_view)> warn;
  // The wall clock the new names are stamped with.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };

  // Renames the file beside its place ("<file name>.unreadable-<stamp>"),
  // logs, notes and records it; a symbolic link is copied beside itself
  // under that name and removed, the file it points to left as it was. A file that `stays` is refused ("could not
  // set {} aside: {}"), and a failed rename records nothing:
  // "could not set {} aside as {}: {}".
  Result<SetAside> put(SetAsideKind kind, const Path& path, const ovanti_base::Error& read_error);
  // Repairs rows declared twice in `tables`, after a copy of the file as it
  // was is kept as "<file name>.before-repair-<stamp>"; false when the file
  // holds no such row (nothing is written then).
  Result<bool> repair(SetAsideKind kind, const Path& path, twice::Lists tables);
  // `repair`, its error only logged and noted (then false).
  bool try_repair(SetAsideKind kind, const Path& path, twice::Lists tables);
  // `put`, its error only logged and noted: the file stays where it is.
  void put_or_keep(SetAsideKind kind, const Path& path, const ovanti_base::Error& read_error);
  // A layer file that did not read at start (`read_error`): one of a newer
  // format than `ours` is left where it is, it belongs to a newer hub;
  // otherwise it is repaired when its only fault is a row of `tables`
  // declared twice and `reread` then succeeds, else set aside. Whether the
  // file is gone from its place.
  bool settle(SetAsideKind kind, const Path& path, std::uint32_t ours, twice::Lists tables,
              ovanti_base::Error read_error, const std::function<Result<void>()>& reread);
  // An entry of a file that did not read and was left out of its reading:
  // the file runs without it and stays as it is (`moved_to` is the file).
  void left_out(SetAsideKind kind, const Path& path, std::string_view entry, std::string_view why);
  // `put` of a symbolic link: a copy beside it, the link gone, its target
  // untouched.
  Result<SetAside> put_link(SetAsideKind kind, const Path& path, std::string_view when,
                            const Error& read_error);
  // One event: the line to the log's warnings, the note to the start log.
  void say(std::string_view log_line, std::string_view note);
};

// The configuration with this machine's inputs and outputs files as start-up
// loads it: a file to blame is repaired when its only fault is a row
// declared twice (the inputs and outputs files), else set aside, a machine
// configuration replaced by the shipped text, and the load tried again, up to
// seven times. Only the configuration ends the start: an error that names no
// file, a configuration found by searching upward from the working folder, a
// rename or write that fails, or the last load's error.
Result<files::Loaded> load_setting_aside(const ConfigFile& file, Aside& aside);

// Copies the file as it is now beside it, "<file name>.before-repair-<stamp>"
// (the first free name), before the hub changes an entry of it in place;
// the copy's path.
Result<Path> keep_before_repair(const Path& path, std::chrono::system_clock::time_point at);

// The record of an entry left out of its file's reading because a value in
// it does not read: the file stays where it was (`moved_to` is `path`) and
// runs without it. Its line for a log or an answer: "{path}: {why}. {fix}".
// An entry of `[mesh]` or `[[mesh.more]]` takes when the Mesh switch turns
// off and on, which reads them again; a reload takes it only at a restart.
SetAside left_out_record(SetAsideKind kind, const Path& path, std::string_view entry, std::string_view why);
std::string left_out_line(const SetAside& record);

// `files::parse_blamed` as the start reads: an entry that holds a value that
// does not read is left out, each one added to `left_out` with the file it
// stands in (the machine configuration at `config_path`, none when it is
// built in; the inputs and outputs files of `parts`), and the rest read.
// Refused when such an entry stands in a file of a newer format than this
// hub's: that file is never run without what it holds.
std::expected<Config, files::Blamed> parse_leaving_out(std::string_view machine_text, std::string_view label,
                                                       const files::Parts& parts,
                                                       const std::optional<Path>& config_path,
                                                       std::vector<SetAside>& left_out);

}  // namespace zelmor::config
