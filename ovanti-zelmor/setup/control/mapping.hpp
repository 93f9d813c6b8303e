// Controller mapping files: what each control of a controller drives, one
// TOML file per controller in the running mapping set
// (`<mappings folder>/<set>/<controller>.toml`). Reading a set never stops
// on a bad file; a save goes beside its place and is renamed in; the
// checks say, row by row, what is wrong with a mapping; and each supported
// model has default rows for a controller without a file.
//
// The controller mapping files of the running mapping set, read leniently,
// saved through `<name>.toml.saving` renamed in, forgotten, with hostile
// controller names refused, the checks that say what is wrong with a row, each
// model's default rows from the drivers' layouts, and the rows a stack copy
// takes (`mapping`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-surface/surface.hpp"
#include "zelmor-api/control/mapping.hpp"

namespace zelmor::control::mapping {

using Path = std::filesystem::path;
using zelmor_api::control::MappingRow;

// A file's content: the model it is for (a driver's model, `generic-…`,
// `osc` or `local`) and its rows. Read only: `text_of` writes the files.
struct MappingFile {
  std::string model;
  std::vector<MappingRow> map;
  bool operator==(const MappingFile&) const = default;
};
OVANTI_READ_ONLY(MappingFile)

// One mapping as the plane keeps it: the file's stem, its model, its rows.
struct Saved {
  std::string name;
  std::string model;
  std::vector<MappingRow> rows;
  bool operator==(const Saved&) const = default;
};

// A set's folder as read: the mappings sorted by name (byte order), the
// files that could not be read or parsed, and the keys each file held that
// the reader did not read.
struct Read {
  std::vector<Saved> saved;
  std::vector<std::pair<Path, ovanti_base::Error>> failed;
  std::vector<std::pair<Path, std::vector<std::string>>> ignored;
};

// Every `<name>.toml` of the folder (not its subfolders), leniently; a
// folder that cannot be listed reads as nothing.
Read read_all(const Path& folder);
// `read_all`, each failed file logged and left in place, each file's ignored
// keys noted once; `failed` comes back empty.
Read load(const Path& folder);

// Why a controller's name cannot name a file of the set, or nothing: an
// empty name, ".", "..", or one holding "/", "\\" or NUL would leave the
// folder or name no mapping.
std::optional<std::string> name_problem(std::string_view name);
// The file's whole text: the two header lines naming the mapping, an empty
// line, `model`, then each row as a `[[map]]` table (keys in the order
// control, action, response, range, relative, curve; optional ones only
// when set).
std::string text_of(const Saved& saved);
// Writes `<folder>/<name>.toml` through `<name>.toml.saving`, renamed in, so
// that a crash or a full disk leaves the old file whole; the folder is made
// when missing.
ovanti_base::Result<void> save(const Path& folder, const Saved& saved);
// Deletes `<folder>/<name>.toml`; one that is not there is no error.
ovanti_base::Result<void> forget(const Path& folder, std::string_view name);

// What is wrong with a mapping for a model, one sentence a problem; empty
// when it is sound.
std::vector<std::string> problems(std::string_view model, const std::vector<MappingRow>& rows);
// The rows a controller of that model plays without a file (`name` is the
// controller's, for the addresses its own controls send).
std::vector<MappingRow> default_rows(std::string_view model, std::string_view name);
// The controls of a model's driver; none for a model no driver knows.
std::optional<ovanti_surface::Layout> layout_of(std::string_view model);
// The rows with a `reset` row added on each control that resets another
// (a Twister's push) for that control's rows, unless the rows map it.
std::vector<MappingRow> with_resets(const ovanti_surface::Layout& layout, std::vector<MappingRow> rows);
// The notice while the folder is missing and the one used before mapping
// sets existed (`controllers` beside it) is still there.
std::optional<std::string> old_folder(const Path& mappings);

// One row of a mapping with the mapping's name and model.
struct Copied {
  std::string name;
  std::string model;
  MappingRow row;
  bool operator==(const Copied&) const = default;
};
// Whether an action plays a video mix: one of the mix's looks or shader
// parameters, or a swap of its shader.
bool plays(std::string_view action, std::string_view mix);
// The rows that play a video mix, which travel with its stack.
std::vector<Copied> stack_copy(const std::vector<Saved>& saved, std::string_view mix);

}  // namespace zelmor::control::mapping
