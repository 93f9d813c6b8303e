#include "platform/pipewire/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <pthread.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/thread_name.hpp"

namespace ovanti_platform::pipewire {
namespace {

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = [](void* data, std::uint32_t id, int seq) { static_cast<Connection*>(data)->on_done(id, seq); };
  e.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
    static_cast<Connection*>(data)->on_error(id, res, message);
  };
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                const spa_dict* props) { static_cast<Registry*>(data)->on_global(id, type, props); };
  e.global_remove = [](void* data, std::uint32_t id) { static_cast<Registry*>(data)->on_global_remove(id); };
  return e;
}();

// A new context's properties are filled from calls that are not safe on two
// threads at once (the user's name comes from getpwuid's shared buffer, which
// every call writes again: a name read meanwhile may lose its end), and every
// core connected copies them. The hub's connections start on threads of
// their own, at the same moment: they make and connect their contexts one at
// a time.
std::mutex contexts_mutex;

}  // namespace

std::string prop(const spa_dict* dict, const char* key) {
  if (!dict) return {};
  const char* v = spa_dict_lookup(dict, key);
  return v ? std::string(v) : std::string();
}

std::uint32_t number(const std::string& text, std::uint32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : static_cast<std::uint32_t>(std::min<unsigned long>(v, UINT32_MAX));
}

void copy_props(const spa_dict* dict, std::map<std::string, std::string>& into) {
  if (!dict) return;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) into[item->key] = item->value ? item->value : "";
}

void release(pw_proxy*& proxy, spa_hook& listener) {
  if (!proxy) return;
  spa_hook_remove(&listener);
  pw_proxy_destroy(proxy);
  proxy = nullptr;
}

Connection::Connection(std::string thread) : thread_(std::move(thread)) {}

Connection::~Connection() {
  if (loop_) {
    pw_thread_loop_lock(loop_);
    auto* registry = reinterpret_cast<pw_proxy*>(registry_);
    release(registry, registry_listener_);
    if (core_) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

Result<void> Connection::start() {
  std::call_once(started_, [this] {
    // The library opens with the first connection: commands that make none
    // never load it.
    if (const auto& opened = library().open(); !opened) {
      start_result_ = std::unexpected(Refusal{Refusal::Kind::Missing, opened.error()});
      return;
    }
    static std::once_flag init;
    std::call_once(init, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new(thread_.c_str(), nullptr);
    if (loop_) {
      std::lock_guard lock(contexts_mutex);
      // The context starts its data loop on a thread that PipeWire leaves
      // unnamed, so that it inherits the kernel name of the thread making
      // the context: that one carries the data loop's name meanwhile.
      char own[16] = {};
      const bool named = pthread_getname_np(pthread_self(), own, sizeof own) == 0;
      if (named)
        pthread_setname_np(pthread_self(), ovanti_base::threads::kernel_name(thread_ + " data").c_str());
      context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
      if (named) pthread_setname_np(pthread_self(), own);
    }
    if (!context_ || pw_thread_loop_start(loop_) < 0)
      start_result_ = std::unexpected(Refusal{Refusal::Kind::Loop, "cannot start PipeWire's loop"});
  });
  return start_result_;
}

Result<void> Connection::connect_locked(Registry& registry) {
  if (core_) {
    if (!broken_.empty()) return std::unexpected(Refusal{Refusal::Kind::Broken, broken_});
    return {};
  }
  int e = 0;
  {
    std::lock_guard lock(contexts_mutex);
    core_ = pw_context_connect(context_, nullptr, 0);
    e = errno;
  }
  if (!core_) {
    const bool refused = e == EACCES || e == EPERM;
    return std::unexpected(Refusal{refused ? Refusal::Kind::Denied : Refusal::Kind::Missing,
                                   fmt::format("no PipeWire to connect to: {}", ovanti_base::errno_text(e))});
  }
  pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry_, &registry_listener_, &kRegistryEvents, &registry);
  sync_locked();
  return {};
}

void Connection::sync_locked() {
  if (!broken_.empty()) return;
  synced_ = false;
  pending_seq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  timespec deadline{};
  pw_thread_loop_get_time(loop_, &deadline, 2'000'000'000);
  while (!synced_) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
  }
}

void Connection::on_done(std::uint32_t id, int seq) {
  if (id == PW_ID_CORE && seq == pending_seq_) {
    synced_ = true;
    pw_thread_loop_signal(loop_, false);
  }
}

void Connection::on_error(std::uint32_t id, int res, const char* message) {
  if (id != PW_ID_CORE || res != -EPIPE) return;
  broken_ = fmt::format("the PipeWire connection broke: {}", message ? message : "");
  synced_ = true;
  pw_thread_loop_signal(loop_, false);
}

}  // namespace ovanti_platform::pipewire

namespace ovanti_platform::pipewire_library {
OVANTI_SYSTEM_LIBRARY(OVANTI_PIPEWIRE_FUNCTIONS, "PipeWire", "libpipewire-0.3.so.0")
}  // namespace ovanti_platform::pipewire_library
