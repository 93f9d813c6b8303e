/*
 * Carries out the takes commands: each one calls the takes library or the share code, turns the
 * result into text and writes it to standard output. The functions that build text do no output
 * themselves, so all writing and its failures go through `print`. An error from a lower layer is
 * returned to the caller before anything is printed.
 */
#include "ovanti-zelmor/cmd/takes.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "ovanti-base/json.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"

namespace zelmor::cmd {

using ovanti_base::Result;

namespace {

Result<void> print(std::string_view text) {
  // stdout may be buffered, so a full disk or closed pipe can show only at the flush; without it,
  // lost output would count as success.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return std::unexpected(ovanti_base::Error::from_errno(errno).context("writing to standard output"));
  return {};
}

}  // namespace

std::string takes::table(const zelmor_api::state::TakeList& list) {
  if (list.takes.empty())
    return fmt::format("no takes in {} (record one: ovanti-zelmor run --record)\n", list.dir);
  std::string out =
      fmt::format("{:<40} {:<19} {:>9} {:>9} {:>8}\n", "take", "date (UTC)", "length", "size", "events");
  for (const zelmor_api::state::TakeInfo& take : list.takes) {
    // Part seconds are dropped and minutes don't roll over into hours: 125900 ms gives 2:05,
    // 3725000 ms gives 62:05.
    const std::string length =
        fmt::format("{}:{:02}", take.duration_ms / 60000, (take.duration_ms / 1000) % 60);
    // Widths are minimums, so a name over 40 characters shifts its row instead of being cut. The
    // size takes 7 places plus "MB", matching the heading's 9.
    out += fmt::format("{:<40} {:<19} {:>9} {:>7.1f}MB {:>8}\n", take.name, take.date, length,
                       static_cast<double>(take.size_bytes) / 1e6, take.events);
  }
  out += fmt::format("in {}\n", list.dir);
  return out;
}

Result<void> takes::run(const Path& takes_dir, bool json) {
  const zelmor_api::state::TakeList list = ::zelmor::takes::catalog(takes_dir);
  if (!json) return print(table(list));
  // Printed in the records' own order, each take's name first, as a person reads it.
  auto value = ovanti_serial::to_ordered_json(list);
  if (!value) return std::unexpected(value.error());
  return print(value->dump(2) + "\n");
}

std::string share::exported_line(const ::zelmor::share::Exported& exported) {
  // The audio wording follows the frames exported, not the caller's `with_audio`.
  return fmt::format("{} — {:.2f} MB ({})\n", exported.path.string(),
                     static_cast<double>(exported.bytes) / 1e6,
                     exported.frames > 0 ? "with audio" : "no audio");
}

std::string share::imported_line(const ::zelmor::share::Imported& imported, const Path& takes_dir) {
  const std::string name = ::zelmor::share::dir_name(imported.dir);
  if (imported.already) return fmt::format("{} (already imported, in {})\n", name, takes_dir.string());
  return fmt::format("{} (imported into {})\n", name, takes_dir.string());
}

Result<void> share::export_take(std::string_view take, const Path& takes_dir,
                                const std::optional<Path>& output, bool with_audio) {
  auto folder = ::zelmor::takes::resolve(takes_dir, take);
  if (!folder) return std::unexpected(folder.error());
  Path zip;
  if (output) {
    zip = *output;
  } else {
    const std::string name = ::zelmor::share::dir_name(*folder);
    // Appending keeps dots in the name: "set.1" becomes "set.1.zip".
    zip = (name.empty() ? std::string("take") : name) + ".zip";
  }
  auto exported = ::zelmor::share::export_take(*folder, zip, with_audio);
  if (!exported) return std::unexpected(exported.error());
  // The zip is already written here, so a failed print returns an error but leaves it in place.
  return print(exported_line(*exported));
}

Result<void> share::import_take(const Path& zip, const Path& takes_dir) {
  auto imported = ::zelmor::share::import_take(zip, takes_dir);
  if (!imported) return std::unexpected(imported.error());
  return print(imported_line(*imported, takes_dir));
}

}  // namespace zelmor::cmd
