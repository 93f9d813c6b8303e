/*
 * Tells whether a requested folder can be set, words a change that waits for a restart, and
 * describes the folder types for JSON and the schema. Both functions return text meant for people,
 * and nothing when there is nothing to say. The check reads the file system but creates and
 * changes nothing.
 */
#include "zelmor-api/folders/folders.hpp"

#include <filesystem>
#include <system_error>

#include "ovanti-base/text.hpp"

namespace zelmor_api::folders {

std::optional<std::string> Folder::pending_words() const {
  if (!next) return std::nullopt;
  return *next + " when zelmor restarts";
}

// The result is the complaint, so nothing means the folder passes. The absolute test comes first,
// so a relative path is never looked up against the process's working directory. An empty string
// and "~/Shows" both fail it, as neither starts with a slash.
std::optional<std::string> check_folder(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  if (!folder->starts_with('/')) {
    return ovanti_base::text::quoted(*folder) + " is not an absolute path (a folder: /home/me/Shows/vibes)";
  }
  // With an error code the test does not throw: a missing path or one that cannot be examined
  // comes back as false and gets the same message as a plain file.
  std::error_code ec;
  if (!std::filesystem::is_directory(*folder, ec)) {
    return ovanti_base::text::quoted(*folder) + " is not a folder on this machine";
  }
  return std::nullopt;
}

}  // namespace zelmor_api::folders

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::folders {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Folder>) {
  // The key `default` maps to `default_` because the plain word is reserved in C++.
  return record<Folder>(
      "Folder", "One folder: the one in use, and the setting behind it.",
      field("path", &Folder::path, "The folder in use now, absolute; empty: none (HOME unset, a test).")
          .defaulted(),
      field("set", &Folder::set, "The folder as set (`[folders]`); absent: the default.").omit_if_absent(),
      field("default", &Folder::default_, "The folder used when none is set.").defaulted(),
      field("next", &Folder::next,
            "The folder zelmor uses from its next start, while it is not\n`path` (the vibes and routing "
            "folders only: they are read at start).")
          .omit_if_absent(),
      field("overridden", &Folder::overridden,
            "Why the setting is not what is used (`$ZELMOR_VIBES_DIR` or\n`$ZELMOR_ROUTING_DIR` set).")
          .omit_if_absent(),
      field("problem", &Folder::problem,
            "What is wrong with it and what to do, seen when the hub started:\nthe vibes folder missing "
            "with an old `scenes` folder beside it, or\nthe mappings folder with an old `controllers` "
            "folder.")
          .omit_if_absent());
}
OVANTI_DEFINE(Folder)

constexpr auto describe(type<Folders>) {
  // Each key holds a whole Folder object, so a client reads `vibes.path`, not a plain string.
  return record<Folders>(
      "Folders", "The folders (`HubState.folders`).",
      field("vibes", &Folders::vibes, "Where vibes live (`~/Music/ovanti.audio/zelmor/vibes` unless set).")
          .defaulted(),
      field("routing", &Folders::routing,
            "Where routings live (`~/Music/ovanti.audio/zelmor/routing` unless set).")
          .defaulted(),
      field("mappings", &Folders::mappings,
            "Where the mapping sets live (`~/.config/zelmor/mappings` unless\nset), one folder per set.")
          .defaulted(),
      field("shaders", &Folders::shaders,
            "The shader library (`~/Music/ovanti.audio/zelmor/shaders` unless set).")
          .defaulted());
}
OVANTI_DEFINE(Folders)

}  // namespace zelmor_api::folders
