// An engine that records what the video-mix service asks of it, and a log
// catcher, for the service's tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/video/mixes/shaders.hpp"

namespace zelmor::video_mixes::test_support {

// Shared by the engines factory and each engine it starts, so what an engine was told can still be
// read after its release. `outputs`, `statuses` and `stopped` go the other way: the engine reports
// them back, and nothing here fills them in. The lists and counts run on across restarts; `sinks`
// alone follows what is held now.
struct Record {
  std::vector<engine::Setup> setups;
  std::vector<engine::ValueEdit> values;
  std::vector<std::string> added;
  std::vector<std::vector<std::string>> removed;
  std::vector<std::pair<std::string, FrameRing>> pointed;
  std::vector<std::pair<std::string, driver::Tune>> tuned;
  // Sinks of the outputs added, by name, while they are held.
  std::vector<std::pair<std::string, std::shared_ptr<driver::Sink>>> sinks;
  std::vector<driver::SinkStatus> outputs;
  std::vector<engine::OutputStatus> statuses;
  std::optional<std::string> stopped;
  int started = 0;
  int released = 0;
  int listeners = 0;
  std::vector<std::string> devices;
};

class RecordingEngine final : public Running {
 public:
  explicit RecordingEngine(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  // Its send threads end with it, and with them their sinks.
  ~RecordingEngine() override {
    ++r_->released;
    // The record outlives the engine, so the sinks must be dropped here by hand; otherwise they
    // would stay alive after the release.
    r_->sinks.clear();
  }
  void set(engine::Setup setup) override { r_->setups.push_back(std::move(setup)); }
  void set_value(const engine::ValueEdit& edit) override { r_->values.push_back(edit); }
  std::optional<std::string> stopped() const override { return r_->stopped; }
  std::vector<engine::OutputStatus> status() override { return r_->statuses; }
  // Derived from `statuses`: mix "a" with slot "in0" on "cam" gives {"a": {"in0": "cam"}}. A mix
  // without slots gets no entry.
  std::map<std::string, std::map<std::string, std::string>> slot_inputs() override {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& mix : r_->statuses)
      for (const auto& slot : mix.slots) out[mix.name][slot.name] = slot.channel;
    return out;
  }
  std::vector<driver::SinkStatus> outputs() const override { return r_->outputs; }
  void add_output(std::string name, FrameRing, std::unique_ptr<driver::Sink> sink) override {
    r_->added.push_back(name);
    // A name added twice keeps only its newest sink, while `added` lists both calls.
    std::erase_if(r_->sinks, [&](const auto& s) { return s.first == name; });
    r_->sinks.emplace_back(name, std::shared_ptr<driver::Sink>(std::move(sink)));
  }
  void point_output(std::string_view name, const FrameRing& ring) override {
    r_->pointed.emplace_back(std::string(name), ring);
  }
  void tune_output(std::string_view name, const driver::Tune& tune) override {
    r_->tuned.emplace_back(std::string(name), tune);
  }
  // Each call adds one entry to `removed`, even for an empty list; names without a sink are
  // ignored.
  void remove_outputs(std::span<const std::string> names) override {
    r_->removed.emplace_back(names.begin(), names.end());
    std::erase_if(r_->sinks, [&](const auto& s) { return std::ranges::find(names, s.first) != names.end(); });
  }
  // Only the registration is counted; the callback is dropped and never runs.
  void on_receivers(std::function<void()>) override { ++r_->listeners; }
  std::optional<zelmor_video::gpu::Counts::Values> counts() const override {
    return zelmor_video::gpu::Counts::Values{};
  }

 private:
  std::shared_ptr<Record> r_;
};

class RecordingEngines final : public Engines {
 public:
  explicit RecordingEngines(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  // Set: the next `open` fails with it.
  std::optional<std::string> refuse;
  // Set: the devices opened so far are lost.
  bool losing = false;
  int opened = 0;
  std::expected<Device, std::string> open() override {
    // `refuse` is not cleared here: every `open` fails until it is reset, and a refused one leaves
    // `opened` as it was.
    if (refuse) return std::unexpected(*refuse);
    ++opened;
    // The running count tells devices apart: the first gets 1, the second 2.
    return Device{"recording", std::nullopt, std::uint64_t(opened)};
  }
  // The device asked about is ignored, so one opened while `losing` is set counts as lost too.
  bool lost(const Device&) const override { return losing; }
  std::unique_ptr<Running> start(const Device& device, Launch) override {
    ++r_->started;
    // A reason left from the previous engine would make the new one report itself stopped at once.
    r_->stopped.reset();
    r_->devices.push_back(device.name);
    return std::make_unique<RecordingEngine>(r_);
  }

 private:
  std::shared_ptr<Record> r_;
};

inline std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

// Use one at a time: all share the one list, and the first to end takes the writer from any other.
// The lines stay readable until the next one starts.
struct Logged {
  Logged() {
    logged().clear();
    logger::set_writer_for_tests([](std::string_view line) { logged().emplace_back(line); });
  }
  ~Logged() { logger::set_writer_for_tests(nullptr); }
  // Counts lines, not occurrences: a line holding `part` twice counts once.
  std::size_t count(std::string_view part) const {
    return std::ranges::count_if(logged(), [&](const auto& l) { return l.find(part) != l.npos; });
  }
};

}  // namespace zelmor::video_mixes::test_support
