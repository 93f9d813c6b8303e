// Writing the setup files back in place. A file is read, its whole text run
// through an edit, and written only when the text changed, through a sibling
// file renamed over it; the edits work on a lossless TOML document, so that
// comments, spacing, key order and keys the hub does not read stay as they
// were.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/document.hpp"

namespace zelmor::save {

using ovanti_base::Result;

// An edit: the file's whole text to its new whole text.
using Edit = std::function<Result<std::string>(std::string_view text)>;

// The sibling a save goes through: the extension replaced by "toml.saving"
// ("a.toml" → "a.toml.saving", "a" → "a.toml.saving", "a.txt" → "a.toml.saving").
std::filesystem::path saving_sibling(const std::filesystem::path& target);

// The file a path names once every symbolic link at its end is followed
// (relative links from the link's folder), also when that file is missing;
// the path itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& path);

// Replaces `target` with `text` through its saving sibling: writes and
// flushes the sibling, renames it over the target and flushes the folder, so
// that after a crash the target is the old file or the whole new one. The
// file keeps the mode of the one it replaces (an owner-only file stays so); a
// new file gets `new_file_mode`. A target that is a symbolic link is written
// where the link points; the link stays. `mode_ceiling` takes bits away
// from either mode (0700 keeps a file that holds a secret owner-only even
// when the old one was not). Errors: "writing {sibling}", "replacing {target}".
Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                          mode_t new_file_mode = 0644, mode_t mode_ceiling = 07777);

// The mode ceiling a new text calls for (see `write_atomic`); 07777 keeps
// the file's mode.
using Ceiling = std::function<mode_t(std::string_view new_text)>;

// Runs `edit` over the text of `target` and writes the result when it
// differs; true when written. A missing file is an error ("reading {path}"),
// never created.
Result<bool> rewrite(const std::filesystem::path& target, const Edit& edit, const Ceiling& ceiling = {});

// Saves the machine configuration: `save_target` gives the file edits go to
// (making the user's file from a shipped example first when it must),
// `config_text` renders the configuration's new text from the file's text.
// Gives the path, also when nothing had to be written.
Result<std::filesystem::path> save_config_with(
    const std::function<Result<std::filesystem::path>()>& save_target, const Edit& config_text,
    const Ceiling& ceiling = {});

// The layout-keeping document operations of ovanti-toml/edit.hpp, under the
// names the writers call them by.
ovanti_toml::Table& table_at(ovanti_toml::Table& table, std::string_view key, bool implicit);
void set_value(ovanti_toml::Table& table, std::string_view key, ovanti_toml::Item item);

// Values as the setup files print numbers: a 32-bit float widened to 64 bits
// in its shortest form (0.1f → 0.10000000149011612, 2.0f → 2.0); with
// `whole_as_integer`, a whole value prints as an integer (2.0f → 2).
ovanti_toml::Value float32(float value, bool whole_as_integer = false);

}  // namespace zelmor::save
