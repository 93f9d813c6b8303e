// A plug-in built into the tests: a gain (parameter 1, "Gain", 0..2) with a
// hidden parameter 2, its state the gain's 8 bytes. It records on which
// threads its instance and processor are released, whether its blocks
// carried a transport, and can be made to hang in `save_state` (a stuck
// plug-in) until released. Made movable, it is made again elsewhere from
// its state (`remake`), and has an editor the tests open, close as its user
// and make fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo-host/host.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/audio/plugins/pool.hpp"
#include "ovanti-zelmor/audio/plugins/scan.hpp"

namespace fake {

namespace hh = halvo_host::host;
namespace hp = halvo_host::process;

// What the tests and the fakes share. Instances, processors and the `make` and `remake` functions
// hold it by shared pointer, so it can still be read after they are gone. The atomics are there
// because the test thread reads them while other threads run the plug-in.
struct Record {
  std::mutex mutex;
  std::vector<std::string> released_on;  // thread names, instance and processor alike
  std::atomic<int> instances{0};
  std::atomic<int> blocks{0};
  std::atomic<bool> transport_seen{false};
  std::atomic<double> tempo{0};
  // `save_state` waits while this is set.
  bool stuck = false;
  std::atomic<bool> movable{false};
  std::atomic<int> remakes_failing{0};  // the next so many remakes fail
  std::atomic<int> editors{0};          // open now
  std::atomic<bool> editor_fails{false};
  std::atomic<bool> user_closes{false};  // the next pump of an open editor sees its window closed
  std::condition_variable unstuck;

  // Called from the destructors, so the name noted is that of the thread that destroys the object.
  void released() {
    std::lock_guard lock(mutex);
    released_on.push_back(ovanti_base::threads::name());
  }
  // A copy made under the lock, which the caller can walk while further releases are still being
  // noted.
  std::vector<std::string> releases() {
    std::lock_guard lock(mutex);
    return released_on;
  }
  void release_stuck() {
    {
      // The flag changes under the mutex that `save_state` waits with; otherwise a waiter could
      // miss the wake-up between its check and its sleep.
      std::lock_guard lock(mutex);
      stuck = false;
    }
    unstuck.notify_all();
  }
};

// Keeps a gain of its own that starts at 1 and follows just the changes popped from the queue.
// What `set_param` or `load_state` does to the instance's gain doesn't reach it.
class Processor final : public hh::AudioProcessor {
 public:
  Processor(hh::ParamConsumer changes, std::shared_ptr<Record> record)
      : changes_(std::move(changes)), record_(std::move(record)) {}
  ~Processor() override { record_->released(); }
  hh::Status start_processing() override { return {}; }
  void stop_processing() override {}
  void process(const hp::ProcessBlock& b) override {
    // The queue is emptied before any sample is made, so the last queued gain holds for the whole
    // block.
    while (auto c = changes_.pop()) {
      if (c->id == 1) gain_ = c->value;
    }
    for (const auto& e : b.events) {
      if (const auto* t = std::get_if<hp::Transport>(&e.event)) {
        // The tempo is stored before the flag, so a reader that sees the flag set also finds a
        // tempo from a block.
        record_->tempo.store(t->tempo);
        record_->transport_seen.store(true);
      }
    }
    for (std::size_t c = 0; c < b.output.channel_count(); ++c) {
      auto in = b.input.channel(c);
      auto out = b.output.channel_mut(c);
      for (std::size_t j = 0; j < b.frames; ++j) (*out)[j] = static_cast<float>(gain_) * (*in)[j];
    }
    record_->blocks.fetch_add(1);
  }

 private:
  hh::ParamConsumer changes_;
  std::shared_ptr<Record> record_;
  double gain_ = 1;
};

// Lives on the thread that made it and talks to its processor through the parameter queue alone.
// What it has to say gathers in `notices_` until `take_notices` fetches it.
class Instance final : public hh::PluginInstance {
 public:
  explicit Instance(std::shared_ptr<Record> record) : record_(std::move(record)) {
    record_->instances.fetch_add(1);
  }
  ~Instance() override {
    // An instance released with its editor open still has to take that editor out of the shared
    // count.
    close_editor();
    record_->instances.fetch_sub(1);
    record_->released();
  }
  // Builds a new queue at each activation: the writing end stays here, replacing an earlier one,
  // and the reading end goes to the processor. Rate and block size don't matter to a plain gain.
  hh::Result<std::unique_ptr<hh::AudioProcessor>> activate(double, std::uint32_t) override {
    auto [producer, consumer] = ovanti_rt::spsc<hh::ParamChange>(hh::kParamRingCapacity);
    producer_.emplace(std::move(producer));
    return std::unique_ptr<hh::AudioProcessor>(std::make_unique<Processor>(std::move(consumer), record_));
  }
  void deactivate() override {}
  hh::EventSupport event_support() const override { return {}; }
  // Null before the first activation and again once the producer has been taken.
  hh::ParamProducer* param_producer() override { return producer_ ? &*producer_ : nullptr; }
  std::optional<hh::ParamProducer> take_param_producer() override {
    return std::exchange(producer_, std::nullopt);
  }
  // Ids other than 1 are accepted and do nothing.
  hh::Status set_param(std::uint32_t id, double value) override {
    if (id == 1) gain_ = value;
    return {};
  }
  std::vector<hh::ParamInfo> params() override {
    hh::ParamInfo gain;
    gain.id = 1, gain.name = "Gain", gain.min = 0, gain.max = 2, gain.default_value = 1;
    hh::ParamInfo hidden;
    // There to be left out: a list meant for users must show one parameter, not two.
    hidden.id = 2, hidden.name = "Secret", hidden.max = 1, hidden.hidden = true;
    return {gain, hidden};
  }
  std::optional<double> param_value(std::uint32_t id) override {
    return id == 1 ? std::optional<double>(gain_) : std::nullopt;
  }
  std::optional<std::string> param_value_to_text(std::uint32_t id, double value) override {
    if (id != 1) return std::nullopt;
    return fmt::format("{:.2f} x", value);
  }
  std::optional<double> param_text_to_value(std::uint32_t, std::string_view) override { return std::nullopt; }
  // Blocks its calling thread while `stuck` is set, which is how a test gets a plug-in that
  // doesn't answer. `replica` goes through here too and would wait likewise.
  hh::Result<std::vector<std::uint8_t>> save_state() override {
    std::unique_lock lock(record_->mutex);
    record_->unstuck.wait(lock, [&] { return !record_->stuck; });
    std::vector<std::uint8_t> bytes(sizeof gain_);
    std::memcpy(bytes.data(), &gain_, sizeof gain_);
    return bytes;
  }
  hh::Status load_state(std::span<const std::uint8_t> bytes) override {
    // Checked before the copy, so a state of the wrong size leaves the gain as it was and raises
    // no notices.
    if (bytes.size() != sizeof gain_)
      return std::unexpected(hh::HostError::other("a gain's state is 8 bytes"));
    std::memcpy(&gain_, bytes.data(), sizeof gain_);
    // What a plug-in says while it loads a state is none of the user's edits.
    notices_.push_back(halvo_host::notice::ParamValue{1, gain_});
    // Sent along with the value so that a test can tell news that should be passed on from news
    // that should not.
    notices_.push_back(halvo_host::notice::Latency{64});
    return {};
  }
  std::uint32_t latency() override { return 0; }
  hh::Status open_editor() override {
    if (!record_->movable) return std::unexpected(hh::HostError::other("no editor"));
    if (record_->editor_fails) return std::unexpected(hh::HostError::load("gui create: Failed to create plugin GUI"));
    // Opening an editor that is already open succeeds without being counted twice.
    if (!editor_) record_->editors.fetch_add(1);
    editor_ = true;
    return {};
  }
  hh::Result<hh::Size> open_editor_in(hh::WindowHandle) override {
    return std::unexpected(hh::HostError::other("no editor"));
  }
  std::optional<hh::Size> editor_size() override { return std::nullopt; }
  hh::Result<hh::Size> resize_editor(std::uint32_t, std::uint32_t) override {
    return std::unexpected(hh::HostError::other("no editor"));
  }
  // May be called repeatedly: by the host, by `pump` and by the destructor. The count goes down
  // just once per opening.
  void close_editor() override {
    if (editor_) record_->editors.fetch_sub(1);
    editor_ = false;
  }
  void pump() override {
    // The request is consumed only by an instance whose editor is open; until then it stays set.
    // With several open, the first one pumped takes it.
    if (editor_ && record_->user_closes.exchange(false)) {
      close_editor();
      notices_.push_back(halvo_host::notice::EditorClosed{});
    }
  }
  std::vector<halvo_host::notice::Notice> take_notices() override { return std::exchange(notices_, {}); }
  hh::Result<halvo_host::replica::Replica> replica() override {
    if (!record_->movable) return std::unexpected(hh::HostError::other("a test plugin stays where it is"));
    halvo_host::replica::Replica r;
    r.origin = halvo_host::replica::Static{"fake", nullptr};
    // `save_state` has no failing path here, so its result is taken without a check.
    r.state = *save_state();
    return r;
  }
  std::filesystem::path binary() const override { return "/fake/gain"; }

  // The plug-in's own editor moved its gain.
  void edited(double value) { notices_.push_back(halvo_host::notice::ParamValue{1, value}); }

 private:
  std::shared_ptr<Record> record_;
  std::optional<hh::ParamProducer> producer_;
  std::vector<halvo_host::notice::Notice> notices_;
  double gain_ = 1;
  bool editor_ = false;
};

// Makes a movable fake again from its replica.
inline zelmor::plugins::Remake remake(std::shared_ptr<Record> record) {
  // Holds the record by value, so the function stays usable after the caller's pointer is gone.
  return [record](halvo_host::replica::Replica r) -> hh::Result<std::unique_ptr<hh::PluginInstance>> {
    if (record->remakes_failing.load() > 0) {
      // Counts down per attempt: set to 2, two remakes fail and the third succeeds.
      record->remakes_failing.fetch_sub(1);
      return std::unexpected(hh::HostError::load("it would not come up here"));
    }
    auto made = std::make_unique<Instance>(record);
    // Loading the state raises notices, and they are thrown away next so that the remade instance
    // starts with no news of its own.
    if (r.state) (void)made->load_state(*r.state);
    (void)made->take_notices();
    return std::unique_ptr<hh::PluginInstance>(std::move(made));
  };
}

// The same path that `Instance::binary` gives.
inline constexpr const char* kPath = "/fake/gain";

// The list `spawn_in` takes: one fake, listed under kPath.
inline std::vector<zelmor::plugins::InProcess> built_in(const std::shared_ptr<Record>& record) {
  zelmor::plugins::InProcess p;
  p.path = kPath;
  p.descriptor = hh::PluginDescriptor{"org.test.fake-gain", "Fake Gain", "Tests", "1"};
  // Every call makes a separate instance on the one record, so its counts add up over all of them.
  p.make = [record]() -> hh::Result<std::unique_ptr<hh::PluginInstance>> {
    return std::unique_ptr<hh::PluginInstance>(std::make_unique<Instance>(record));
  };
  return {p};
}

}  // namespace fake
