// One client's connection to PipeWire: its thread loop, context, core and
// registry, the round trip that waits for the server, and the words for a
// connection that cannot be made or broke. The audio and the MIDI layers
// each hold one and add their own objects (streams, a filter node) to it.
//
// The thread loop (named by its layer), context, core and registry
// (`Connection::start`, `connect_locked`, whose registry news go to a
// `Registry`), the round trip (`sync_locked`, at most 2 s, none once the
// connection broke), the words of a failure ("cannot start PipeWire's loop",
// "no PipeWire to connect to: {}", "the PipeWire connection broke: {}", each
// with its `Refusal` kind), the loop's `Locked` scope, and the property
// helpers (`prop`, `number`, `copy_props`, `release`). PipeWire's library
// (`library.hpp`, the functions the three layers call) opens with the first
// `start`; a machine without it is refused as `Missing`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>

#include "platform/pipewire/library.hpp"

namespace ovanti_platform::pipewire {

// What the registry tells, on the loop's thread.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual void on_global(std::uint32_t id, const char* type, const spa_dict* props) = 0;
  virtual void on_global_remove(std::uint32_t id) = 0;
};

struct Refusal {
  // Loop: the thread loop or the context cannot be made or started.
  // Denied: the server refuses this process. Missing: no server to reach.
  // Broken: the server closed the connection.
  enum class Kind { Loop, Denied, Missing, Broken };
  Kind kind;
  std::string text;
};

template <typename T>
using Result = std::expected<T, Refusal>;

// A property's value, empty when it is not there.
std::string prop(const spa_dict* dict, const char* key);
// A property's decimal number, `fallback` when it is empty or no number.
std::uint32_t number(const std::string& text, std::uint32_t fallback);
// Every property of `dict` into `into`, replacing values already there.
void copy_props(const spa_dict* dict, std::map<std::string, std::string>& into);
// Removes an object's listener and lets the proxy go (the loop locked).
void release(pw_proxy*& proxy, spa_hook& listener);

class Connection {
 public:
  // `thread` names the loop's thread, and "`thread` data" the context's
  // data loop.
  explicit Connection(std::string thread);
  // The layer's own objects must be gone first; the loop is stopped here.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Makes and starts the loop and the context, once: later calls answer as
  // the first did.
  Result<void> start();
  // With the loop locked: connects the core, binds the registry (whose news
  // go to `registry`) and waits until the server has told every global. A
  // connection already made answers at once, or with its break.
  Result<void> connect_locked(Registry& registry);
  // With the loop locked: waits (at most 2 s) until the server has answered
  // everything asked before, or the connection broke.
  void sync_locked();

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  pw_registry* registry() const { return registry_; }

  void on_done(std::uint32_t id, int seq);
  void on_error(std::uint32_t id, int res, const char* message);

 private:
  std::string thread_;
  std::once_flag started_;
  Result<void> start_result_;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  int pending_seq_ = -1;
  bool synced_ = false;
  // The server's words once it closed the connection; empty while it holds.
  std::string broken_;
};

// Holds the loop's lock for a scope.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~Locked() { pw_thread_loop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace ovanti_platform::pipewire
