// The store behind its one lock, seen as the hub's API: every operation of
// the catalogue the plane answers, finished after its first poll. Its
// members are generated from the catalogue (operations.toml): each forwards
// to the store under its lock, or to the plane's function of its name
// (exec_ops.hpp), on the store under the lock or taking the lock itself. An
// operation the catalogue gives neither to the store nor to code of the
// plane's own answers `not_supported` with its name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/exec_ops.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

struct AskedAnswer {
  parts::Answer answer;
};

class Exec : public zelmor_api::ZelmorApiUnsupported {
 public:
  explicit Exec(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  struct Locked {
    std::unique_lock<std::mutex> lock;
    Store& store;
    Store* operator->() { return &store; }
  };
  Locked lock() { return {std::unique_lock(mutex_), *store_}; }

  // Runs one request with the history, commit and journal work around it:
  // its plug-in work first, without the store held (`asks`), then `apply`.
  std::expected<ZelmorResponse, ApiError> execute(ZelmorRequest request, Author author);
  // The plug-in work a request waits on (states read before an edit that
  // may drop a plug-in, a load, an editor), to run without the store held
  // before the request itself runs; none when it waits on none.
  using AskJob = std::move_only_function<parts::Answer()>;
  std::optional<AskJob> asks(const ZelmorRequest& request);
  // Runs a request with what its plug-in work answered: it waits on no
  // plug-in.
  std::expected<ZelmorResponse, ApiError> apply(ZelmorRequest request, Author author,
                                                parts::Answer answer = {});
  // Replays journal entries in order; the count given.
  std::expected<std::uint64_t, ApiError> replay(const std::vector<JournalEntry>& entries);
  // The work a request runs off the plane thread: none but for a latency
  // measurement.
  using ApartJob = std::move_only_function<std::expected<ZelmorResponse, ApiError>()>;
  std::expected<std::optional<ApartJob>, ApiError> apart(const ZelmorRequest& request);
  std::expected<ApartJob, ApiError> ping(const std::string& output, const std::string& input);
  // A vibe tried against a take: what to try is resolved on the store, under
  // its lock; the render, which takes as long as the take is, runs after.
  using TryJob = std::move_only_function<std::expected<zelmor_api::layers::VibeTry, ApiError>()>;
  std::expected<TryJob, ApiError> tryout(const zelmor_api::ZelmorApiVibeTryParams& params);
  // The plug-ins' news since the last turn, applied in order: what a
  // plug-in moved itself runs as `plugin_set_param` of author `gui`, each
  // edit it makes one history gesture.
  void plugin_heard();
  // A value (0..1) a plug-in's own editor set, as that request.
  void editor_set(const std::string& slot, std::uint32_t param, double value);
  // The running slots' states (or one slot's) read from their plug-ins
  // without holding the store, and kept for the captures to read.
  void settle_states(std::optional<std::string> slot, bool after_editor);

  // Every operation it carries out, declared and forwarded from the API's
  // list (operations.toml), to the store or to the plane's function of its
  // name in the file that owns its work.
#include "ovanti-zelmor/control_plane/plane/exec_operations.inc"

 private:
  // Runs a call on the store under its lock, at the first poll, an exception
  // becoming a `failed` error that names the operation (exec_run.hpp).
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);

  // A load's or an editor's plug-in work (ops_plugins.cpp).
  std::optional<AskJob> plugin_asks(const ZelmorRequest& request);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
