#include "ovanti-zelmor/setup/routing/aside.hpp"

#include <system_error>

#include <fmt/format.h>

#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"

namespace zelmor::routing {

OpenedRouting start_setting_aside(config::Config& config, const std::optional<Path>& folder, Aside& aside,
                                  std::vector<std::string>* warnings) {
  const std::string name = config.layers.routing.value_or("default");
  // A name that is no routing's is refused by `start` without touching any file.
  const std::optional<Path> file =
      folder && check_name(name) ? std::optional(path(*folder, name)) : std::nullopt;
  std::error_code ec;
  if (file && std::filesystem::is_regular_file(*file, ec)) {
    if (Result<OpenedRouting> opened = read(*folder, name); !opened) {
      // When it stays, `start` runs the shipped routing locked in its
      // place, so nothing overwrites it either.
      (void)aside.settle(SetAsideKind::routing, *file, this_hubs_format, config::twice::routing_unique(),
                         std::move(opened.error()), [&]() -> Result<void> {
                           Result<OpenedRouting> again = read(*folder, name);
                           if (!again) return std::unexpected(std::move(again.error()));
                           return {};
                         });
    }
  }
  OpenedRouting started = start(config, folder, warnings);
  // A row that did not read is left out; the rest runs and the file stays.
  if (folder && !started.shipped)
    for (const LeftOut& row : started.left_out)
      aside.left_out(SetAsideKind::routing, path(*folder, started.name), row.entry, row.why);
  const std::string label =
      folder && !started.shipped ? path(*folder, started.name).string() : std::string("the shipped routing");
  config::loose::note(aside.start_log, label, started.ignored);
  return started;
}

}  // namespace zelmor::routing
