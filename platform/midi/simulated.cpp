/*
 * Keeps the port table in one vector and the open inputs, watchers and sent packets in maps, all
 * guarded by one mutex that is not recursive. Handles returned to callers share ownership of the
 * table and undo their own registration when destroyed. Callbacks are copied under the lock and
 * called after it is released, so a callback may call back into the table. Changes to the ports
 * therefore finish in two steps: edit under the lock, then tell the watchers.
 */
#include "platform/midi/simulated.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ovanti_platform::midi {

class SimulatedMidi::SimInput final : public Input {
 public:
  SimInput(std::shared_ptr<SimulatedMidi> owner, std::uint64_t key) : owner_(std::move(owner)), key_(key) {}
  // Erasing by key ends delivery for this input alone, even when several inputs read the same
  // port.
  ~SimInput() override {
    std::lock_guard lock(owner_->mutex_);
    owner_->readers_.erase(key_);
  }

 private:
  std::shared_ptr<SimulatedMidi> owner_;
  std::uint64_t key_;
};

// Serves both opened destinations and virtual sources; `own_` tells which, and decides whether the
// port goes away with the handle.
class SimulatedMidi::SimOutput final : public Output {
 public:
  SimOutput(std::shared_ptr<SimulatedMidi> owner, std::string id, bool own)
      : owner_(std::move(owner)), id_(std::move(id)), own_(own) {}
  ~SimOutput() override {
    // `remove` takes the mutex and calls the watchers, so a handle that owns its port must not be
    // destroyed while the mutex is held.
    if (own_) owner_->remove(id_);
  }
  Result<void> send(Bytes packet) override {
    std::lock_guard lock(owner_->mutex_);
    if (!owner_->fail_send_.empty()) return refused(owner_->fail_send_);
    // The first packet creates the entry for this id. The port table is not consulted, and
    // removing a port leaves its recorded packets readable through `sent`.
    owner_->sent_[id_].emplace_back(packet.begin(), packet.end());
    return {};
  }

 private:
  std::shared_ptr<SimulatedMidi> owner_;
  std::string id_;
  bool own_;
};

class SimulatedMidi::SimWatch final : public Watch {
 public:
  SimWatch(std::shared_ptr<SimulatedMidi> owner, std::uint64_t key) : owner_(std::move(owner)), key_(key) {}
  ~SimWatch() override {
    std::lock_guard lock(owner_->mutex_);
    owner_->watchers_.erase(key_);
  }

 private:
  std::shared_ptr<SimulatedMidi> owner_;
  std::uint64_t key_;
};

std::shared_ptr<SimulatedMidi> SimulatedMidi::make(Options options) {
  // The object must be held by a shared_ptr, because the open methods call `shared_from_this`.
  return std::make_shared<SimulatedMidi>(options);
}

// Ids come from a counter that is not wound back, so a removed port's id is not given out again:
// after sim-1 and sim-2, removing sim-2 and adding a port gives sim-3.
std::string SimulatedMidi::add(std::optional<std::string> name, bool source, bool own) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    id = fmt::format("sim-{}", next_id_++);
    ports_.push_back({id, std::move(name), source, own});
  }
  // Called outside the block above, since `changed` locks the same mutex.
  changed();
  return id;
}

std::string SimulatedMidi::add_source(std::optional<std::string> name) {
  return add(std::move(name), true, false);
}
std::string SimulatedMidi::add_destination(std::optional<std::string> name) {
  return add(std::move(name), false, false);
}

// An unknown id erases nothing, yet the watchers are still called. Open inputs on the port stay
// registered under its id.
void SimulatedMidi::remove(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(ports_, [&](const Entry& e) { return e.id == id; });
  }
  changed();
}

// Editing the entry in place keeps its position in listings. Readers keep the old id: if sim-1
// becomes sim-2, an input opened on sim-1 gets nothing injected into sim-2 until it is opened
// again. An unknown id returns an empty string.
std::string SimulatedMidi::replug(const std::string& id) {
  std::string fresh;
  {
    std::lock_guard lock(mutex_);
    for (Entry& e : ports_) {
      if (e.id != id) continue;
      fresh = fmt::format("sim-{}", next_id_++);
      e.id = fresh;
    }
  }
  changed();
  return fresh;
}

std::size_t SimulatedMidi::inject(const std::string& id, std::vector<std::uint8_t> bytes, std::uint64_t host_ns) {
  std::vector<Receive> to;
  {
    std::lock_guard lock(mutex_);
    // Matches only on the id stored when the input was opened. Map keys ascend, so inputs are
    // called in the order they were opened.
    for (const auto& [key, reader] : readers_)
      if (reader.port == id) to.push_back(reader.receive);
  }
  for (const Receive& r : to) r(host_ns, bytes);
  return to.size();
}

std::vector<std::vector<std::uint8_t>> SimulatedMidi::sent(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(id);
  // Uses `find` so that asking about an id with no packets gives an empty list and adds no entry.
  return it == sent_.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

std::vector<std::pair<std::string, std::string>> SimulatedMidi::virtuals() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : ports_)
    if (e.own) out.emplace_back(e.id, e.name.value_or(""));
  return out;
}

std::vector<std::string> SimulatedMidi::readers(const std::string& id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, reader] : readers_)
    if (reader.port == id) out.push_back(reader.name);
  return out;
}

std::size_t SimulatedMidi::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

void SimulatedMidi::fail_client(std::string text) {
  std::lock_guard lock(mutex_);
  fail_client_ = std::move(text);
}
void SimulatedMidi::fail_connect(std::string text) {
  std::lock_guard lock(mutex_);
  fail_connect_ = std::move(text);
}
void SimulatedMidi::fail_virtual(std::string text) {
  std::lock_guard lock(mutex_);
  fail_virtual_ = std::move(text);
}
void SimulatedMidi::fail_send(std::string text) {
  std::lock_guard lock(mutex_);
  fail_send_ = std::move(text);
}

Result<std::vector<Port>> SimulatedMidi::list(bool source) {
  std::lock_guard lock(mutex_);
  // Checked before the count goes up, so a refused listing does not show in `listings`.
  if (!fail_client_.empty()) return std::unexpected(Failure{Failure::Kind::NoClient, fail_client_});
  ++listings_;
  std::vector<Port> out;
  // The hub's own sources are never offered back to it.
  for (const Entry& e : ports_)
    if (e.source == source && !e.own) out.push_back({e.name, e.id});
  return out;
}

Result<std::vector<Port>> SimulatedMidi::sources() {
  return list(true);
}
Result<std::vector<Port>> SimulatedMidi::destinations() {
  return list(false);
}

Result<std::unique_ptr<Input>> SimulatedMidi::open_input(const Port& port, std::string_view name, Receive receive) {
  std::lock_guard lock(mutex_);
  if (!fail_client_.empty()) return std::unexpected(Failure{Failure::Kind::NoClient, fail_client_});
  if (!fail_connect_.empty()) return refused(fail_connect_);
  // The direction must match: a destination's id is refused here as if absent. `own` is not
  // checked, so a virtual source can be opened by its id although it is not listed.
  const bool there =
      std::any_of(ports_.begin(), ports_.end(), [&](const Entry& e) { return e.id == port.id && e.source; });
  if (!there) return refused("no such port");
  const std::uint64_t key = next_reader_++;
  readers_[key] = Reader{port.id, std::string(name), std::move(receive)};
  return std::make_unique<SimInput>(shared_from_this(), key);
}

Result<std::unique_ptr<Output>> SimulatedMidi::open_output(const Port& port, std::string_view) {
  std::lock_guard lock(mutex_);
  if (!fail_client_.empty()) return std::unexpected(Failure{Failure::Kind::NoClient, fail_client_});
  if (!fail_connect_.empty()) return refused(fail_connect_);
  const bool there =
      std::any_of(ports_.begin(), ports_.end(), [&](const Entry& e) { return e.id == port.id && !e.source; });
  if (!there) return refused("no such port");
  // False leaves the port in the table when this handle is dropped, because the caller did not
  // create it.
  return std::make_unique<SimOutput>(shared_from_this(), port.id, false);
}

Result<std::unique_ptr<Output>> SimulatedMidi::create_virtual(std::string_view name) {
  {
    // This scope must end before `add`, which locks the mutex itself; holding it across the call
    // would deadlock.
    std::lock_guard lock(mutex_);
    if (!fail_client_.empty()) return std::unexpected(Failure{Failure::Kind::NoClient, fail_client_});
    if (!fail_virtual_.empty()) return refused(fail_virtual_);
  }
  std::string id = add(std::string(name), true, true);
  return std::make_unique<SimOutput>(shared_from_this(), std::move(id), true);
}

Result<std::unique_ptr<Watch>> SimulatedMidi::watch(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  // With `news` off no watcher can register, so `changed` finds nobody to call.
  if (!options_.news) return refused("this port table tells nothing");
  const std::uint64_t key = next_watch_++;
  watchers_[key] = std::move(changed);
  return std::make_unique<SimWatch>(shared_from_this(), key);
}

// Must be called without the mutex held. Watchers run on the thread that made the change, before
// that call returns.
void SimulatedMidi::changed() {
  std::vector<std::function<void()>> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, w] : watchers_) to.push_back(w);
  }
  for (const auto& w : to) w();
}

}  // namespace ovanti_platform::midi
