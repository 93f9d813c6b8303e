// Answers the window must not wait for: each is asked on a short-lived
// thread of its own and handed back through a `Slot` that the frame empties
// when it next looks. `Libraries` keeps the layer libraries and the prepared
// loads of the inputs and outputs documents on top of that.
//
// Off-frame fetches (`fetch`): `Slot`, the cell a fetch thread puts its one
// answer in and the frame takes it from; `ask` runs one call on a detached
// "ovanti-zelmor gui fetch" thread (the output latency ping's is
// "ovanti-zelmor gui ping"; a thread that cannot start leaves its slot empty
// and logs "gui: can't ask the plane off the frame: …"); the repaint a thread
// asks for goes through a `Repaint` cell the application object empties when
// it goes, so a late thread touches nothing freed and quitting waits for none.
// `Libraries` keeps `list_layers`' lists and, per inputs or outputs document,
// its `layer_load` changes at a revision (`relist`, `want`, `take_in`,
// `listed`, `list_now`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelmor-api/api.hpp"

namespace zelmor::gui::fetch {

namespace layers = zelmor_api::layers;

// The hand-over cell between a fetch thread and the frame: put by the
// thread, taken by the frame. Copies share the cell.
template <typename T>
class Slot {
 public:
  Slot() : cell_(std::make_shared<Cell>()) {}
  void put(T value) const {
    std::lock_guard lock(cell_->mutex);
    cell_->value = std::move(value);
  }
  std::optional<T> take() const {
    std::lock_guard lock(cell_->mutex);
    return std::exchange(cell_->value, std::nullopt);
  }
  // Whether this handle and `other` share one cell.
  bool same(const Slot& other) const { return cell_ == other.cell_; }
  // How many handles the cell has (the thread's among them while it runs).
  long holders() const { return cell_.use_count(); }

 private:
  struct Cell {
    std::mutex mutex;
    std::optional<T> value;
  };
  std::shared_ptr<Cell> cell_;
};

// How a fetch thread asks the window for a frame: a cell the window empties
// when it closes, so that a thread finishing later touches nothing freed.
class Repaint {
 public:
  explicit Repaint(std::function<void()> ask = {}) : ask_(std::move(ask)) {}
  void operator()() const {
    std::lock_guard lock(mutex_);
    if (ask_) ask_();
  }
  void set(std::function<void()> ask) {
    std::lock_guard lock(mutex_);
    ask_ = std::move(ask);
  }
  // The window is gone: later asks do nothing.
  void clear() { set({}); }

 private:
  mutable std::mutex mutex_;
  std::function<void()> ask_;
};
using RepaintHandle = std::shared_ptr<Repaint>;

// Starts a detached thread named `name` running `job`; false (and one
// warning) when it could not start.
bool detach(std::string name, std::function<void()> job);

// An answer or the error's message.
template <typename T>
using Outcome = std::variant<T, std::string>;

// Runs `call` on a fresh "ovanti-zelmor gui fetch" thread and answers its
// slot at once; the thread puts the answer, then asks for a frame when
// `repaint` is given. A thread that cannot start leaves the slot empty.
template <typename T>
Slot<T> ask(std::function<T()> call, RepaintHandle repaint = nullptr) {
  Slot<T> slot;
  detach("ovanti-zelmor gui fetch", [slot, call = std::move(call), repaint = std::move(repaint)] {
    slot.put(call());
    if (repaint) (*repaint)();
  });
  return slot;
}

// The layer libraries as the hub last listed them, and what switching to
// each inputs or outputs document would change.
class Libraries {
 public:
  struct Load {
    std::string name;
    layers::Layer layer = layers::Layer::inputs;
    // Not answered yet, a failure, or the changes.
    std::optional<std::optional<std::vector<layers::LayerChange>>> answer;
    std::uint64_t answered_rev = 0;
    std::optional<Slot<std::optional<std::vector<layers::LayerChange>>>> pending;
    std::uint64_t asked_rev = 0;
  };
  using Api = zelmor_api::ZelmorApi;

  // Lists every layer off the frame, unless a listing is in flight.
  void relist(const std::shared_ptr<Api>& api, RepaintHandle repaint);
  // Asks, at revision `rev`, for the prepared load of every document of the
  // layer but its current one and those that carry an error, unless pending
  // or answered at that revision.
  void want(const std::shared_ptr<Api>& api, layers::Layer layer, std::uint64_t rev, RepaintHandle repaint);
  // Takes in whatever arrived; true when the view must show something new.
  bool take_in();
  // Replaces the lists, forgetting the loads that no longer belong to them.
  void listed(std::vector<layers::LayerList> lists);
  // Lists every layer now (blocking), dropping any listing in flight; a
  // failure empties the lists and the loads.
  void list_now(Api& api);

  const std::vector<layers::LayerList>& lists() const { return lists_; }
  const std::vector<Load>& loads() const { return loads_; }
  bool listing() const { return listing_.has_value(); }
  // The (layer, name, changes) of every load answered with changes, in order.
  std::vector<std::tuple<layers::Layer, std::string, std::vector<layers::LayerChange>>> load_results() const;

 private:
  std::vector<layers::LayerList> lists_;
  std::vector<Load> loads_;
  std::optional<Slot<std::optional<std::vector<layers::LayerList>>>> listing_;
};

}  // namespace zelmor::gui::fetch
