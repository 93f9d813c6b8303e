/*
 * Finds the NDI library on disk, opens it with the dynamic loader and turns its exported names
 * into typed function pointers. The search builds an ordered list of full paths from the setting,
 * the environment and fixed folders, and loading takes the first one found. Loading then binds the
 * functions, runs the runtime's initialise call and hands out a shared object, in that order; a
 * failure after opening closes the library again and comes back as a message. Log lines go through
 * one process-wide hook.
 */
#include "video-ndi/lib.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/first_found.hpp"

#ifndef ZELMOR_NDI_DOWNLOAD
#define ZELMOR_NDI_DOWNLOAD "https://ndi.video/tools/"
#endif

namespace zelmor_video_ndi {

namespace {

constexpr std::string_view lib_target = "zelmor_video_ndi";

// The vendor's Linux file names, newest first, looked for in each folder.
constexpr std::array<std::string_view, 2> dir_files{"libndi.so.6", "libndi.so.5"};

// The multiarch folder the SDK ships its library in for this processor.
#if defined(__aarch64__)
constexpr std::string_view triplet = "aarch64-linux-gnu";
#else
constexpr std::string_view triplet = "x86_64-linux-gnu";
#endif

// Where the system's linker looks, and where the SDK's installer unpacks
// (into the folder it is run from, which is the home folder as its guide
// has it).
std::vector<std::string> fixed_folders() {
  // Every folder ends in a slash, because `candidates` appends the file name directly.
  std::vector<std::string> out{"/usr/lib/", "/usr/local/lib/", fmt::format("/usr/lib/{}/", triplet)};
  // An unset or empty HOME adds no folder. With HOME=/home/user on x86-64 the entry is
  // "/home/user/NDI SDK for Linux/lib/x86_64-linux-gnu/".
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string base(home);
    if (base.back() != '/') base += '/';
    out.push_back(fmt::format("{}NDI SDK for Linux/lib/{}/", base, triplet));
  }
  return out;
}

// Atomic because receive and discovery threads log while another thread may be setting the hook.
std::atomic<LogFn> log_fn{nullptr};

std::string loader_error() {
  // Reading the loader's error also clears it, so one failure can be read once; null means nothing
  // is pending.
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

// Clears any older loader error first, so that a message read after a failure belongs to this
// lookup. `slot` is left untouched when the symbol is missing.
template <typename F>
bool bind(void* handle, const char* name, F& slot) {
  ::dlerror();
  void* sym = ::dlsym(handle, name);
  if (!sym) return false;
  slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

std::vector<std::string> candidates(std::string_view lib) {
  std::vector<std::string> out;
  // The setting is taken as the path of the library file itself; no file name is appended to it.
  if (!lib.empty()) out.emplace_back(lib);
  // NDI_RUNTIME_DIR_V6=/opt/ndi gives /opt/ndi/libndi.so.6, then /opt/ndi/libndi.so.5, both ahead
  // of anything from the V5 variable.
  for (const char* variable : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
    const char* dir = std::getenv(variable);
    if (!dir) continue;
    // Joined as a directory even when the value already ends in a file name.
    std::string base(dir);
    if (base.empty() || base.back() != '/') base += '/';
    for (std::string_view file : dir_files) out.push_back(base + std::string(file));
  }
  for (const std::string& folder : fixed_folders())
    for (std::string_view file : dir_files) out.push_back(folder + std::string(file));
  return out;
}

Search find_runtime(std::string_view lib) {
  auto [found, looked] = ovanti_base::first_found(candidates(lib));
  return Search{std::move(found), std::move(looked)};
}

std::string_view download_address() {
  return ZELMOR_NDI_DOWNLOAD;
}

std::string missing_words() {
  return fmt::format(
      "NDI needs the free NDI runtime, which isn't installed on this computer: get NDI Tools from {}, then check "
      "again",
      download_address());
}

ovanti_base::Result<std::shared_ptr<const Lib>> Lib::load(std::string_view lib) {
  Search search = find_runtime(lib);
  if (!search.found) {
    return ovanti_base::fail(
        fmt::format("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed — get NDI Tools or the NDI "
                    "SDK from {}, or set [ndi] lib; looked in {}",
                    download_address(), fmt::join(search.looked, ", ")));
  }
  const std::string& path = *search.found;
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return ovanti_base::fail(fmt::format("loading {}: {}", path, loader_error()));

  Functions fn;
  // Each entry pairs an exported name with a lambda that knows its slot. Lambdas without captures
  // convert to one plain function pointer type, so functions of different signatures can share a
  // table and a loop.
  const std::pair<const char*, bool (*)(void*, const char*, Functions&)> table[] = {
      {"NDIlib_initialize", [](void* h, const char* n, Functions& f) { return bind(h, n, f.initialize); }},
      {"NDIlib_find_create_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.find_create_v2); }},
      {"NDIlib_find_wait_for_sources",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.find_wait_for_sources); }},
      {"NDIlib_find_get_current_sources",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.find_get_current_sources); }},
      {"NDIlib_find_destroy",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.find_destroy); }},
      {"NDIlib_recv_create_v3",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.recv_create_v3); }},
      {"NDIlib_recv_destroy",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.recv_destroy); }},
      {"NDIlib_recv_capture_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.recv_capture_v2); }},
      {"NDIlib_recv_free_video_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.recv_free_video_v2); }},
      {"NDIlib_recv_free_audio_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.recv_free_audio_v2); }},
      {"NDIlib_send_create", [](void* h, const char* n, Functions& f) { return bind(h, n, f.send_create); }},
      {"NDIlib_send_destroy",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.send_destroy); }},
      {"NDIlib_send_send_video_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.send_send_video_v2); }},
      {"NDIlib_send_send_video_async_v2",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.send_send_video_async_v2); }},
      {"NDIlib_send_get_no_connections",
       [](void* h, const char* n, Functions& f) { return bind(h, n, f.send_get_no_connections); }},
  };
  for (const auto& [name, bind_one] : table) {
    if (!bind_one(handle, name, fn)) {
      // The message is built before `dlclose`, which could replace the loader's pending error.
      std::string error = fmt::format("{} in {}: {}", name, path, loader_error());
      ::dlclose(handle);
      return ovanti_base::fail(std::move(error));
    }
  }
  // No `Lib` owns the handle yet, so this path has to close it itself.
  if (!fn.initialize()) {
    ::dlclose(handle);
    return ovanti_base::fail("NDIlib_initialize failed (unsupported CPU?)");
  }
  log(LogLevel::info, lib_target, fmt::format("ndi: runtime {}", path));
  // The constructor is private, which rules out `make_shared`. From here on the destructor closes
  // the handle.
  return std::shared_ptr<const Lib>(new Lib(handle, path, fn));
}

Lib::~Lib() {
  // Every pointer in `fn_` is invalid after this, so a user of the functions must hold the shared
  // `Lib` for as long as it calls them.
  if (handle_) ::dlclose(handle_);
}

void set_log(LogFn fn) {
  log_fn.store(fn, std::memory_order_release);
}

void log(LogLevel level, std::string_view where, std::string_view line) {
  // The hook is read once, so the null test and the call use the same pointer even if `set_log`
  // runs in between.
  if (LogFn fn = log_fn.load(std::memory_order_acquire)) fn(level, where, line);
}

}  // namespace zelmor_video_ndi
