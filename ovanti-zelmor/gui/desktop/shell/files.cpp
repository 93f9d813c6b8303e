// Showing a file in the desktop's file manager.
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"

extern char** environ;

namespace zelmor::gui::shell {

namespace {

// org.freedesktop.FileManager1.ShowItems with the file's URI.
bool show_items(const std::filesystem::path& path) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  const std::string uri = "file://" + std::filesystem::absolute(path).string();
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", &error, nullptr, "ass", 1,
                                    uri.c_str(), "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return rc >= 0;
}

}  // namespace

ovanti_base::Result<void> show_in_file_manager(const std::filesystem::path& path) {
  if (show_items(path)) return {};
  // The folder that holds it, opened by the desktop's own choice.
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::is_directory(path, error) ? path : path.parent_path();
  const std::string where = folder.empty() ? std::string(".") : folder.string();
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(where.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
    return ovanti_base::fail(fmt::format("can't show {}: xdg-open did not start ({})", path.string(), std::strerror(rc)));
  // Reaped on its own thread's time: xdg-open returns once the manager is asked.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace zelmor::gui::shell
