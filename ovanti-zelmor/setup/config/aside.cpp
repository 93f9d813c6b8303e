/*
 * Keeps the hub starting when a setup file does not read. load_setting_aside and settle first ask
 * whether the file must stay untouched, then try to repair doubled rows, and at last move the file
 * to a stamped name beside it. load_setting_aside loads again after each such step, while settle
 * rereads only after a repair. The Aside they work through gathers the records and reports events
 * through say. Entries left out of a reading take another path: they are collected during the
 * parse, tied to their files by placed and turned into records, and their files are not changed.
 */
#include "ovanti-zelmor/setup/config/aside.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utc.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::config {
namespace {

using ovanti_base::Error;

using ovanti_base::text::trim_ascii;

constexpr std::string_view unreadable_infix = ".unreadable-";
constexpr std::string_view before_repair_infix = ".before-repair-";

// Renames without replacing: a name taken between the look and the rename
// is an error, never a lost file. A file system that cannot promise that
// gets a plain rename to the name just found free.
int rename_no_replace(const Path& from, const Path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is the answer of a file system that does not support RENAME_NOREPLACE. Any other error
  // goes back as its number, so that put can tell EEXIST, which calls for another name, from a
  // real failure.
  if (errno != EINVAL) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Whether the folder has an entry of that name (a dangling link counts).
// One that cannot be looked at counts as free: the rename then says why.
bool taken(const Path& path) {
  std::error_code ec;
  auto type = std::filesystem::symlink_status(path, ec).type();
  return !ec && type != std::filesystem::file_type::not_found;
}

// Where a setup file reached through symbolic links lies: the link kept, the
// file it points to is the one set aside.
Path followed(const Path& path) {
  return save::link_target(path);
}

}  // namespace

std::optional<std::string> stays(SetAsideKind kind, const Path& path) {
  // stat follows links, so a link is judged by what it points to: its type and its mode bits are
  // those of the target.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the rename says why
  // The type is settled before the file is opened below, because opening a named pipe for reading
  // can block until something writes to it.
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
  // The size is asked before read_all, so a file refused for its size is not read here.
  if (std::optional<std::string> over = oversized(path)) return over;
  if (Result<std::string> readable = ovanti_base::read_all(path); !readable)
    return fmt::format("it cannot be opened: {}", readable.error().to_string());
  // Read-only means that no one has a write bit: 0444 is refused, 0644 is not. The bits are tested
  // rather than the rights of this process, so the answer is the same when the hub runs as root.
  if ((st.st_mode & 0222) == 0) return "it is read-only";
  // Any file can be named on the command line by mistake (a README, a
  // script); only one named as a configuration is replaced.
  if (kind == SetAsideKind::config && path.extension() != ".toml") return "its name does not end in .toml";
  return std::nullopt;
}

std::string stamp(std::chrono::system_clock::time_point at) {
  return ovanti_base::utc::minute_stamp(std::max(at, std::chrono::system_clock::time_point{}));
}

// The stamp counts whole minutes, so two events on one file within a minute need the number. It is
// put after the same base each time: with the plain name and "-2" taken, the result ends in "-3".
// Nothing is created here, so the name can be taken before the caller uses it; put and put_link
// then ask again.
Path free_name(const Path& path, std::string_view infix, std::string_view stamp) {
  const std::string base = path.filename().string() + std::string(infix) + std::string(stamp);
  Path candidate = path.parent_path() / base;
  for (std::uint64_t n = 2; taken(candidate); ++n)
    candidate = path.parent_path() / fmt::format("{}-{}", base, n);
  return candidate;
}

std::string why(const Path& path, const Error& error) {
  const std::string full = error.to_string();
  // line and rest are views into full, so the result has to be copied into a string of its own
  // before full goes.
  std::string_view line = full;
  line = trim_ascii(line.substr(0, line.find('\n')));
  std::string_view rest = line;
  const std::string shown = path.string();
  if (rest.starts_with(shown)) {
    rest = trim_ascii(rest.substr(shown.size()));
    if (rest.starts_with('(') && rest.find(')') != std::string_view::npos)
      rest.remove_prefix(rest.find(')') + 1);
  }
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
  constexpr std::string_view unchanged = "; nothing was changed";
  while (rest.ends_with(unchanged)) rest.remove_suffix(unchanged.size());
  rest = trim_ascii(rest);
  // An error that held nothing but the path would leave an empty reason, so its whole first line
  // is given instead.
  return std::string(rest.empty() ? line : rest);
}

// The texts end without a full stop, because put_link adds one and carries on with a sentence
// about the link's target.
std::string_view fix(SetAsideKind kind) {
  switch (kind) {
    case SetAsideKind::config:
      return "zelmor made a fresh zelmor.toml. Copy what you need from the old file by hand; start.log says why it could not be read";
    case SetAsideKind::inputs:
      return "zelmor runs the default inputs. Copy what you need from the old file into a new inputs file by hand";
    case SetAsideKind::outputs:
      return "zelmor runs the default outputs. Copy what you need from the old file into a new outputs file by hand";
    case SetAsideKind::routing:
      return "zelmor runs the shipped routing. Copy what you need from the old file into the routing by hand";
    case SetAsideKind::vibe:
      return "zelmor runs the shipped default vibe. Copy what you need from the old file into a vibe by hand";
    case SetAsideKind::mapping:
      return "The controller plays its model's default mapping. Map it again, or copy rows from the old file by hand";
  }
  return "";
}

void Aside::say(std::string_view log_line, std::string_view note) {
  // Calling an empty std::function throws, so warn is tested first. The note goes to the start log
  // either way.
  if (warn) warn(log_line);
  loose::start_log_note(start_log, note);
}

// A setup file reached through a symbolic link (a dotfile folder) points
// outside the hub's folders: what it points to is the user's and stays as it
// was. Its bytes are copied beside the link (with its mode), and the link
// goes, so that the hub's fresh file is written in the link's place, never
// over the file it pointed to.
Result<SetAside> Aside::put_link(SetAsideKind kind, const Path& path, std::string_view when,
                                 const Error& read_error) {
  // The target has to be found while the link still exists; the copy and the message below both
  // need it.
  const Path target = followed(path);
  Path copy = free_name(path, unreadable_infix, when);
  std::error_code ec;
  // With copy_options::none an existing file is an error, not overwritten. That error is what the
  // loop below waits for: it looks for a free name again, at most 100 more times, and any other
  // error ends it at once.
  std::filesystem::copy_file(target, copy, std::filesystem::copy_options::none, ec);
  for (int again = 0; ec == std::errc::file_exists && again < 100; ++again) {
    copy = free_name(path, unreadable_infix, when);
    ec.clear();
    std::filesystem::copy_file(target, copy, std::filesystem::copy_options::none, ec);
  }
  if (ec) {
    return std::unexpected(Error::system(ec).context(
        fmt::format("could not set {} aside as a copy {}", path.string(), copy.string())));
  }
  // unlink removes the link itself, not the file behind it. It comes after the copy, so a failed
  // copy leaves the link in place.
  if (::unlink(path.c_str()) != 0) {
    // errno is kept before the copy is removed, since that call can change it. Removing the copy
    // leaves the folder as it was found when the link could not go.
    const int err = errno;
    std::filesystem::remove(copy, ec);
    return std::unexpected(Error::from_errno(err).context(
        fmt::format("could not set {} aside: removing the link", path.string())));
  }
  SetAside record{kind,
                  path.string(),
                  copy.string(),
                  why(path, read_error),
                  fmt::format("{}. {} (the file the link pointed to) is left as it was", fix(kind), target.string()),
                  false,
                  {}};
  say(fmt::format("{} could not be read and was set aside as a copy {}: {}. {}", record.path, record.moved_to,
                  record.why, record.fix),
      fmt::format("set aside {}\n  copy  {}\n  why   {}\n  so    {}", record.path, record.moved_to, record.why,
                  record.fix));
  records.push_back(record);
  return record;
}

Result<SetAside> Aside::put(SetAsideKind kind, const Path& path, const Error& read_error) {
  // The refusal comes before anything on disk is touched, for links as well as plain files.
  if (std::optional<std::string> reason = stays(kind, path))
    return ovanti_base::fail(fmt::format("could not set {} aside: {}", path.string(), *reason));
  const std::string when = stamp(now());
  std::error_code link_ec;
  // When the path cannot be looked at, is_symlink gives false and the rename below reports the
  // reason.
  if (std::filesystem::is_symlink(path, link_ec)) return put_link(kind, path, when, read_error);
  const Path file = path;
  Path moved = free_name(file, unreadable_infix, when);
  // A rename in the same folder moves only the name, so bytes, mode and times stay as they were.
  int err = rename_no_replace(file, moved);
  // Another process took the name between the look and the rename: the next free one.
  for (int again = 0; err == EEXIST && again < 100; ++again) {
    moved = free_name(file, unreadable_infix, when);
    err = rename_no_replace(file, moved);
  }
  if (err != 0) {
    return std::unexpected(Error::from_errno(err).context(
        fmt::format("could not set {} aside as {}", path.string(), moved.string())));
  }
  SetAside record{kind, path.string(), moved.string(), why(path, read_error), std::string(fix(kind)), false,
                  {}};
  say(fmt::format("{} could not be read and was set aside as {}: {}. {}", record.path, record.moved_to,
                  record.why, record.fix),
      fmt::format("set aside {}\n  now   {}\n  why   {}\n  so    {}", record.path, record.moved_to,
                  record.why, record.fix));
  // A record is added only after the rename succeeded, so records lists no file that is still in
  // its place.
  records.push_back(record);
  return record;
}

// Has three outcomes: true after a repair, false when no row was taken out, and an error when the
// file could not be read, copied or written. It does not ask stays itself, so the callers must do
// that first.
Result<bool> Aside::repair(SetAsideKind kind, const Path& path, twice::Lists tables) {
  Result<std::string> text = config::read_file(path, fmt::format("reading {}", path.string()));
  if (!text) return std::unexpected(text.error());
  std::optional<twice::Repaired> repaired = twice::repair(*text, tables);
  if (!repaired || repaired->removed.empty()) return false;

  const Path copy = free_name(path, before_repair_infix, stamp(now()));
  std::error_code ec;
  // The copy must exist before write_atomic replaces the text. If its name was taken in the
  // meantime, this ends with an error and the file has not been written.
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, ec);
  if (ec) {
    return ovanti_base::fail(fmt::format("could not keep {} as {} before repairing it: {}", path.string(),
                                         copy.string(), ec.message()));
  }
  if (auto written = save::write_atomic(path, repaired->text); !written)
    return std::unexpected(written.error());

  // The true sets a repair apart from the other records, which hold false there. why and fix are
  // still empty and are filled in below.
  SetAside record{kind, path.string(), copy.string(), {}, {}, true, {}};
  std::string note =
      fmt::format("repaired {}\n  kept  {} (the file as it was)", record.path, record.moved_to);
  for (const twice::Twice& t : repaired->removed) {
    if (!record.why.empty()) record.why += "; ";
    record.why += fmt::format("{} was there twice (line {} and line {})", t.what, t.first_line, t.later_line);
    note += fmt::format("\n  twice {} at line {} and line {}: {}", t.what, t.first_line, t.later_line,
                        t.same ? "the same; the later one taken out"
                               : "they differ; the first kept, the later one taken out:");
    // An identical copy loses nothing, so only rows that differ go into dropped and have their
    // text shown in the note.
    if (t.same) continue;
    record.dropped.push_back(t.later_text);
    // Only this view is shortened for the note; dropped keeps the row's text whole.
    std::string_view later = t.later_text;
    while (later.ends_with('\n')) later.remove_suffix(1);
    // Puts each line of the row on an indented line of the note. For "a\nb" with size 3, at goes
    // from 0 to 2 to 4: "a" ends at 1, "b" at 3, and 4 ends the loop. The <= lets an empty text
    // give one blank line.
    for (std::size_t at = 0; at <= later.size();) {
      std::size_t end = std::min(later.find('\n', at), later.size());
      note += "\n          " + std::string(later.substr(at, end - at));
      at = end + 1;
    }
  }
  // Counts only the rows whose two copies differ. With three doubled rows of which one differs,
  // the text speaks of "the later row".
  const std::size_t differing = record.dropped.size();
  record.fix = differing == 0
                   ? std::string(
                         "Nothing was lost: each later copy was the same as the first, and is taken out. The file as it was is kept beside it")
                   : fmt::format(
                         "zelmor kept the first and took out the later {}, which differed (below). The file as it was is kept beside it: copy what you need from it by hand",
                         differing == 1 ? std::string("row") : fmt::format("{} rows", differing));
  say(fmt::format("{} held a row twice and was repaired ({}); as it was, it is kept as {}. {}", record.path,
                  record.why, record.moved_to, record.fix),
      note);
  // The record is moved only here, because say above still reads its strings.
  records.push_back(std::move(record));
  return true;
}

// false covers both a file without doubled rows and a repair that failed. Only the failure is
// reported, and callers go on to set the file aside in both cases.
bool Aside::try_repair(SetAsideKind kind, const Path& path, twice::Lists tables) {
  Result<bool> repaired = repair(kind, path, tables);
  if (repaired) return *repaired;
  const std::string error = repaired.error().to_string();
  say(error, fmt::format("could not repair {}: {}", path.string(), error));
  return false;
}

// put reports its own success, so only the failure is worded here. The message holds both errors:
// why the file could not be moved and why it could not be read.
void Aside::put_or_keep(SetAsideKind kind, const Path& path, const Error& read_error) {
  Result<SetAside> put_aside = put(kind, path, read_error);
  if (put_aside) return;
  const std::string error = put_aside.error().to_string();
  const std::string read = read_error.to_string();
  say(fmt::format("{}; {} is left where it is: {}", error, path.string(), read),
      fmt::format("could not read {}, nor set it aside ({}): {}", path.string(), error, read));
}

// The order matters: a newer format is asked first, then stays, and only then may repair write or
// put rename. false means the file is still in its place, whether untouched or repaired and read
// again.
bool Aside::settle(SetAsideKind kind, const Path& path, std::uint32_t ours, twice::Lists tables, Error read_error,
                   const std::function<Result<void>()>& reread) {
  if (std::optional<std::int64_t> format = newer_format(path, ours)) {
    const std::string kept =
        fmt::format("{} is left where it is: its {} format {} is newer than this hub's {}, so this hub never moves "
                    "or writes it",
                    path.string(), kind == SetAsideKind::vibe ? "vibe" : "routing", *format, ours);
    // A file of a newer format is only reported; it gets no record, as nothing was moved or
    // changed.
    say(kept, kept);
    return false;
  }
  // Not even a repair writes what must stay; `put` refuses it in words.
  if (stays(kind, path)) {
    put_or_keep(kind, path, read_error);
    return false;
  }
  if (try_repair(kind, path, tables)) {
    Result<void> again = reread();
    if (again) return false;
    // The file now holds the repaired text, so the error of the new reading is the one that
    // describes it. The file set aside next is the repaired one, and the copy made before the
    // repair stays beside it.
    read_error = std::move(again.error());
  }
  put_or_keep(kind, path, read_error);
  std::error_code ec;
  // put_or_keep returns nothing, so the disk is asked whether the file has gone.
  return !std::filesystem::exists(path, ec);
}

// Unlike Aside::repair this keeps no record and logs nothing; the caller gets the path or the
// error. An existing file of the chosen name is an error and is not overwritten.
Result<Path> keep_before_repair(const Path& path, std::chrono::system_clock::time_point at) {
  const Path copy = free_name(path, before_repair_infix, stamp(at));
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, ec);
  if (ec) return ovanti_base::fail(fmt::format("could not keep {} as {}: {}", path.string(), copy.string(), ec.message()));
  return copy;
}

SetAside left_out_record(SetAsideKind kind, const Path& path, std::string_view entry, std::string_view why) {
  // The dot is part of the test: mesh.x in a configuration gets the advice about the Mesh switch,
  // while an entry called only mesh, or mesh.x in another kind of file, gets the advice to reload.
  const bool mesh = kind == SetAsideKind::config && (entry.starts_with("mesh.") || entry.starts_with("[[mesh.more]]"));
  return SetAside{kind,
                  path.string(),
                  path.string(),
                  fmt::format("{} could not be read: {}", entry, why),
                  mesh ? "zelmor runs the rest of the file without it and leaves the file as it is. Mend the entry, "
                         "then turn the Mesh switch off and on"
                       : "zelmor runs the rest of the file without it and leaves the file as it is. Mend the entry, "
                         "then `reload`",
                  false,
                  {}};
}

std::string left_out_line(const SetAside& record) {
  return fmt::format("{}: {}. {}", record.path, record.why, record.fix);
}

// Uses the same record as parse_leaving_out, but reports it as well; parse_leaving_out only hands
// its records to the caller.
void Aside::left_out(SetAsideKind kind, const Path& path, std::string_view entry, std::string_view why) {
  SetAside record = left_out_record(kind, path, entry, why);
  say(left_out_line(record),
      fmt::format("left out of {}\n  entry {}\n  why   {}\n  so    {}", record.path, entry, why, record.fix));
  records.push_back(std::move(record));
}

namespace {

// Each entry a reading left out, with the file it stands in and its words;
// refused when one stands in an inputs or outputs file of a newer format
// than this hub's, which holds what this hub does not know and is never run
// without it.
struct Taken {
  SetAsideKind kind;
  Path path;
  // Points into the list that placed was given, so the TakeOutEntries holding that list must
  // outlive every Taken.
  const typed::TakenOut* entry;
};
Result<std::vector<Taken>> placed(const std::vector<typed::TakenOut>& taken,
                                  const std::optional<Path>& config_path, const files::Parts& parts) {
  std::vector<Taken> out;
  for (const typed::TakenOut& t : taken) {
    // Segment 0 is the machine configuration, 1 the inputs file and any other number the outputs
    // file. An entry whose file has no path, such as one in a built-in configuration, is passed
    // over and gets no record.
    if (t.segment == 0) {
      if (config_path) out.push_back({SetAsideKind::config, *config_path, &t});
      continue;
    }
    const std::optional<Path> path =
        parts.path(t.segment == 1 ? files::Layer::inputs : files::Layer::outputs);
    if (!path) continue;
    // One entry in a file of a newer format refuses the whole reading, and the entries placed
    // before it are dropped with it.
    if (std::optional<std::int64_t> format = newer_format(*path, files::FORMAT)) {
      return std::unexpected(Error(t.why).context(
          fmt::format("{} is left where it is: its format {} is newer than this hub's {}, so this hub never "
                      "moves or writes it",
                      path->string(), *format, files::FORMAT)));
    }
    out.push_back({t.segment == 1 ? SetAsideKind::inputs : SetAsideKind::outputs, *path, &t});
  }
  return out;
}

}  // namespace

std::expected<Config, files::Blamed> parse_leaving_out(std::string_view machine_text, std::string_view label,
                                                       const files::Parts& parts,
                                                       const std::optional<Path>& config_path,
                                                       std::vector<SetAside>& left_out) {
  // This object is not passed to the parse: entries gather in it because it is alive while the
  // parse runs. It has to be declared before the call and kept until its entries have been turned
  // into records.
  typed::TakeOutEntries taking_out;
  std::expected<Config, files::Blamed> config = files::parse_blamed(machine_text, label, parts);
  if (!config) return config;
  Result<std::vector<Taken>> taken = placed(taking_out.taken, config_path, parts);
  if (!taken) return std::unexpected(files::Blamed{files::Blame::config, std::move(taken.error()), {}});
  // Records are added only once every entry has been placed, so a refusal leaves the caller's list
  // as it was.
  for (const Taken& t : *taken)
    left_out.push_back(left_out_record(t.kind, t.path, t.entry->entry, t.entry->why));
  return config;
}

Result<files::Loaded> load_setting_aside(const ConfigFile& file, Aside& aside) {
  // Each round handles one blamed file. With a bad configuration and a doubled row in the inputs
  // file, the first round replaces the configuration, the second repairs the inputs and the third
  // loads.
  for (int attempt = 0; attempt < 7; ++attempt) {
    // A value that does not read costs its entry, not the whole file.
    typed::TakeOutEntries taking_out;
    // The collector is new in each round, so entries gathered by a load that failed are not
    // reported again after the next one.
    std::expected<files::Loaded, files::Blamed> loaded = files::load_blamed_with_log(file, aside.start_log);
    if (loaded) {
      const std::optional<Path> config_path =
          file.source == Source::BuiltIn ? std::nullopt : std::optional<Path>(file.path);
      // This needs the parts of the loaded value, so it runs before that value is moved out below.
      Result<std::vector<Taken>> left = placed(taking_out.taken, config_path, loaded->parts);
      if (!left) return std::unexpected(std::move(left.error()));
      for (const Taken& t : *left) aside.left_out(t.kind, t.path, t.entry->entry, t.entry->why);
      return std::move(*loaded);
    }
    files::Blamed& blamed = loaded.error();
    // A missing file names nothing that could be moved out of the way.
    if (!blamed.path || !taken(*blamed.path)) return std::unexpected(std::move(blamed.error));
    // A configuration from this source ends the start with its error. Inputs and outputs files
    // blamed under the same source are still repaired or set aside.
    if (blamed.blame == files::Blame::config && file.source == Source::Repo) {
      return std::unexpected(std::move(blamed.error));
    }
    const SetAsideKind kind = blamed.blame == files::Blame::config   ? SetAsideKind::config
                              : blamed.blame == files::Blame::inputs ? SetAsideKind::inputs
                                                                     : SetAsideKind::outputs;
    // What the user named, or made by hand unwritable, is theirs: the start
    // ends with why, and nothing is moved or written.
    if (std::optional<std::string> reason = stays(kind, *blamed.path)) {
      return std::unexpected(
          std::move(blamed.error)
              .context(fmt::format("{} is left where it is ({}) and the hub does not start",
                                   blamed.path->string(), *reason)));
    }
    // A newer hub's file would lose what this one does not know.
    if (kind != SetAsideKind::config) {
      if (std::optional<std::int64_t> format = newer_format(*blamed.path, files::FORMAT)) {
        return std::unexpected(std::move(blamed.error)
                                   .context(fmt::format("{} is left where it is: its format {} is newer than "
                                                        "this hub's {}, so this hub never moves or writes it",
                                                        blamed.path->string(), *format, files::FORMAT)));
      }
    }
    // A repair leads straight to another load. When nothing was repaired the file is set aside
    // below. The configuration is not repaired here.
    if (blamed.blame == files::Blame::inputs &&
        aside.try_repair(SetAsideKind::inputs, *blamed.path, twice::inputs_unique())) {
      continue;
    }
    if (blamed.blame == files::Blame::outputs &&
        aside.try_repair(SetAsideKind::outputs, *blamed.path, twice::outputs_unique())) {
      continue;
    }
    // The fresh file is never more open than the one it stands in for.
    struct stat was {};
    // The mode is read before put, because afterwards the name is gone. 0600 stays 0600, 0664
    // becomes 0644, and the owner can always read and write. For a link it is the mode of the
    // target.
    const mode_t fresh_mode = ::stat(blamed.path->c_str(), &was) == 0 ? ((was.st_mode & 0644) | 0600) : 0644;
    if (Result<SetAside> put = aside.put(kind, *blamed.path, blamed.error); !put) {
      return std::unexpected(std::move(put.error()));
    }
    // Only the configuration is written anew. An inputs or outputs file that was set aside simply
    // stays absent for the next load.
    if (kind == SetAsideKind::config) {
      if (Result<void> written = save::write_atomic(*blamed.path, shipped::config(), fresh_mode); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
  }
  // Reached only when all seven rounds ended in a repair or a file set aside. No collector is
  // alive any more, so a value that does not read is not left out here, and whatever error this
  // load gives ends the start.
  std::expected<files::Loaded, files::Blamed> last = files::load_blamed_with_log(file, std::nullopt);
  if (!last) return std::unexpected(std::move(last.error().error));
  return std::move(*last);
}

}  // namespace zelmor::config
