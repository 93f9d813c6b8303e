// Showing a file in the desktop's file manager.
#include <systemd/sd-bus.h>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "platform/desktop/open.hpp"

namespace zelmor::gui::shell {

namespace {

// org.freedesktop.FileManager1.ShowItems with the file's address.
bool show_items(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", &error, nullptr, "ass", 1,
                                    address.c_str(), "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return rc >= 0;
}

}  // namespace

ovanti_base::Result<void> show_in_file_manager(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  if (show_items(ovanti_platform::desktop::file_address(whole))) return {};
  // The folder that holds it, opened by the desktop's own choice.
  const std::filesystem::path folder = std::filesystem::is_directory(whole, error) ? whole : whole.parent_path();
  return ovanti_platform::desktop::open_address(ovanti_platform::desktop::file_address(folder));
}

}  // namespace zelmor::gui::shell
