// The NDI runtime: the vendor's library, which this program never carries.
// It is looked for in the places its installers use, opened with the
// dynamic loader, its fifteen functions bound by name and the runtime
// initialised once; every failure is a sentence for the person.
//
// The search (`candidates`, `find_runtime`: `[ndi] lib`, the
// `NDI_RUNTIME_DIR_V6`/`_V5` folders with the Linux names `libndi.so.6` and
// `.5`, then /usr/lib, /usr/local/lib, the multiarch folder and the SDK's "NDI
// SDK for Linux" folder in the home folder, each with both names),
// `missing_words`, `Lib::load` (lazily bound and local, all fifteen bound by
// name, `NDIlib_initialize` once; a found file that does not load ends the
// search) and the log hook the program points at its logger.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "video-ndi/sdk.hpp"

namespace zelmor_video_ndi {

// Where the runtime was found, or every place looked at, in search order.
struct Search {
  std::optional<std::string> found;
  std::vector<std::string> looked;
};

// The candidates in search order: `lib` when not empty, the directories of
// NDI_RUNTIME_DIR_V6 and NDI_RUNTIME_DIR_V5, then /usr/lib, /usr/local/lib,
// the multiarch folder under /usr/lib and the SDK's own folder in the home
// folder, each with libndi.so.6 and then libndi.so.5. The first whose
// metadata reads (links followed) wins; nothing else about the file is
// tested.
std::vector<std::string> candidates(std::string_view lib);
Search find_runtime(std::string_view lib);

// The vendor's download page for the runtime (a setting of the build).
std::string_view download_address();
// "NDI needs the free NDI runtime, …": what every NDI feature says while
// the runtime is missing.
std::string missing_words();

// The bound functions, in the order they are looked up.
struct Functions {
  sdk::initialize_fn initialize = nullptr;
  sdk::find_create_v2_fn find_create_v2 = nullptr;
  sdk::find_wait_for_sources_fn find_wait_for_sources = nullptr;
  sdk::find_get_current_sources_fn find_get_current_sources = nullptr;
  sdk::find_destroy_fn find_destroy = nullptr;
  sdk::recv_create_v3_fn recv_create_v3 = nullptr;
  sdk::recv_destroy_fn recv_destroy = nullptr;
  sdk::recv_capture_v2_fn recv_capture_v2 = nullptr;
  sdk::recv_free_video_v2_fn recv_free_video_v2 = nullptr;
  sdk::recv_free_audio_v2_fn recv_free_audio_v2 = nullptr;
  sdk::send_create_fn send_create = nullptr;
  sdk::send_destroy_fn send_destroy = nullptr;
  sdk::send_send_video_v2_fn send_send_video_v2 = nullptr;
  sdk::send_send_video_async_v2_fn send_send_video_async_v2 = nullptr;
  sdk::send_get_no_connections_fn send_get_no_connections = nullptr;
};

// The loaded runtime, immutable and shared by every finder, receiver and
// sender that uses it: the library stays open while any of them holds it.
// The runtime's global shutdown is never called.
class Lib {
 public:
  // Finds, opens (lazily bound, symbols local), binds and initialises.
  static ovanti_base::Result<std::shared_ptr<const Lib>> load(std::string_view lib);

  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;
  ~Lib();

  const std::string& path() const { return path_; }
  const Functions& fn() const { return fn_; }

 private:
  Lib(void* handle, std::string path, Functions fn) : handle_(handle), path_(std::move(path)), fn_(fn) {}
  void* handle_;
  std::string path_;
  Functions fn_;
};

// Where the NDI side's log lines go; the program points it at its logger
// (nothing is written until it does).
enum class LogLevel { info, warn };
using LogFn = void (*)(LogLevel level, std::string_view target, std::string_view line);
void set_log(LogFn fn);
void log(LogLevel level, std::string_view target, std::string_view line);

}  // namespace zelmor_video_ndi
