/*
 * Opens the routing that the config names, after first dealing with a routing file that does not
 * read. Such a file is repaired, handed to `aside`, or left alone when its format is newer than
 * this hub's. `start` runs after all of that, whichever way it went.
 */
#include "ovanti-zelmor/routing/aside.hpp"

#include <system_error>

#include <fmt/format.h>

#include "ovanti-zelmor/config/folders.hpp"
#include "ovanti-zelmor/config/loose.hpp"

namespace zelmor::routing {

Opened start_setting_aside(config::Config& config, const std::optional<Path>& folder, Aside& aside,
                           std::vector<std::string>* warnings) {
  const std::string name = config.layers.routing.value_or("default");
  // A name that is no routing's is refused by `start` without touching any file.
  const std::optional<Path> file =
      folder && check_name(name) ? std::optional(path(*folder, name)) : std::nullopt;
  std::error_code ec;
  // With the error code a failed lookup does not throw; it counts as no file, and `start` runs
  // straight away.
  if (file && std::filesystem::is_regular_file(*file, ec)) {
    Result<Opened> opened = read(*folder, name);
    if (!opened) {
      if (std::optional<std::int64_t> format = config::newer_format(*file, this_hubs_format)) {
        // `start` runs the shipped routing locked in its place, so nothing
        // overwrites it either.
        const std::string kept = fmt::format(
            "{} is left where it is: its routing format {} is newer than this hub's {}, so this hub "
            "never moves or writes it",
            file->string(), *format, this_hubs_format);
        aside.say(kept, kept);
      } else {
        // A successful repair changes the file, so it is read again; `put_or_keep` is reached only
        // if `opened` still holds an error.
        if (aside.try_repair(SetAsideKind::routing, *file, config::twice::routing_unique())) {
          opened = read(*folder, name);
        }
        if (!opened) aside.put_or_keep(SetAsideKind::routing, *file, opened.error());
      }
    }
  }
  Opened started = start(config, folder, warnings);
  const std::string label =
      folder && !started.shipped ? path(*folder, started.name).string() : std::string("the shipped routing");
  config::loose::note(aside.start_log, label, started.ignored);
  return started;
}

}  // namespace zelmor::routing
