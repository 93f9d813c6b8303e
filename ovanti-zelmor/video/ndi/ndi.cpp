/*
 * Keeps one process-wide copy of the NDI settings behind a mutex and makes the shared provider
 * from it once, on first use, while the runtime search reads it again at each call. So set_ndi
 * must run before the first ndi_provider call: later settings reach the search but not a provider
 * already made. list goes round the shared copy and builds a short-lived provider from the table
 * it is given.
 */
#include "ovanti-zelmor/video/ndi/ndi.hpp"

#include <mutex>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::video {

namespace {

void to_logger(zelmor_video_ndi::LogLevel level, std::string_view target, std::string_view line) {
  logger::write(level == zelmor_video_ndi::LogLevel::warn ? logger::Level::Warn : logger::Level::Info, target,
                line);
}

struct InForce {
  std::mutex mutex;
  NdiSettings settings;
};
// Built on the first call, so the mutex exists whenever another file's start-up code asks for it.
InForce& in_force() {
  static InForce cell;
  return cell;
}

}  // namespace

NdiSettings settings_of(const config::NdiConfig& table) {
  return {table.lib, table.extra_ips, table.bandwidth == "lowest"};
}

void set_ndi(const config::NdiConfig& table) {
  zelmor_video_ndi::set_log(to_logger);
  std::lock_guard lock(in_force().mutex);
  in_force().settings = settings_of(table);
}

NdiSettings ndi_settings() {
  std::lock_guard lock(in_force().mutex);
  return in_force().settings;
}

const std::shared_ptr<const zelmor_video_ndi::Ndi>& ndi_provider() {
  static const std::shared_ptr<const zelmor_video_ndi::Ndi> provider = [] {
    zelmor_video_ndi::set_log(to_logger);
    return std::make_shared<const zelmor_video_ndi::Ndi>(ndi_settings());
  }();
  return provider;
}

}  // namespace zelmor::video

namespace zelmor::ndi {

// The lookup reads `lib` when it runs, so a handle made before set_ndi still searches with the
// later setting.
Runtime Runtime::machine() {
  return Runtime(std::make_shared<const Lookup>(
      [] { return zelmor_video_ndi::find_runtime(video::ndi_settings().lib); }));
}

zelmor_api::video::NdiRuntime Runtime::status() const {
  zelmor_api::video::NdiRuntime out;
  // An empty std::function counts as no lookup too, since calling one throws.
  if (!lookup_ || !*lookup_) {
    out.state = "unknown";
    out.line = "the NDI runtime is not looked for on this hub";
    return out;
  }
  zelmor_video_ndi::Search search = (*lookup_)();
  if (search.found) {
    out.state = "installed";
    out.line = fmt::format("NDI runtime: {}", *search.found);
    out.path = *search.found;
  } else {
    out.state = "missing";
    out.line = zelmor_video_ndi::missing_words();
    out.download = std::string(zelmor_video_ndi::download_address());
  }
  return out;
}

ovanti_base::Result<std::vector<std::string>> list(const config::NdiConfig& table,
                                                   std::chrono::milliseconds wait) {
  zelmor_video_ndi::Ndi provider(video::settings_of(table));
  return provider.names(wait);
}

}  // namespace zelmor::ndi
