// The real-time side of an active VST3 instance: each block the host's
// parameter changes, the controller's edits and the block's events become
// the plug-in's input changes, event list and process context; audio is
// copied through per-bus scratch buffers, and the plug-in's output changes
// become notices. Everything a block needs is made with the processor.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "halvo-host/host.hpp"
#include "halvo-host/vst3/event_list.hpp"
#include "halvo-host/vst3/handler.hpp"
#include "halvo-host/vst3/module.hpp"
#include "halvo-host/vst3/param_changes.hpp"

namespace halvo_host::vst3::process {

// (MIDI channel, controller number) → parameter id, sorted for lookups.
class MidiMap {
 public:
  void add(std::uint16_t channel, std::uint16_t controller, std::uint32_t param);
  std::optional<std::uint32_t> find(std::uint16_t channel, std::uint16_t controller) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  static std::uint32_t key(std::uint16_t channel, std::uint16_t controller) {
    return (std::uint32_t{channel} << 16) | controller;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;
};

struct Channels {
  std::vector<std::uint32_t> inputs;   // channels of each input bus
  std::vector<std::uint32_t> outputs;  // channels of each output bus
};

class Vst3AudioProcessor final : public halvo_host::host::AudioProcessor {
 public:
  Vst3AudioProcessor(com::Ref<abi::IAudioProcessor> processor, module::Vst3Factory module, Channels channels,
                     std::uint32_t max_frames, halvo_host::host::ParamConsumer params,
                     handler::EditConsumer edits, handler::FollowProducer follow, notice::NoticeSender notices,
                     halvo_host::host::Normalizer normalizer, MidiMap midi_map, double sample_rate);
  ~Vst3AudioProcessor() override;

  halvo_host::host::Status start_processing() override;
  void stop_processing() override;
  void process(const halvo_host::process::ProcessBlock& block) override;
  // A block of no samples: the plug-in takes the queued changes alone.
  void flush() override;

 private:
  struct BusBuffers {
    std::vector<std::vector<float>> scratch;  // one per channel, max frames long
    std::vector<float*> pointers;
  };

  void queue_changes(const halvo_host::process::ProcessBlock& block, std::int32_t last);
  void build_events(const halvo_host::process::ProcessBlock& block);
  abi::ProcessContext* context(std::uint32_t frames);
  static void prepare(std::vector<BusBuffers>& buses, std::vector<abi::AudioBusBuffers>& out,
                      std::uint32_t frames);

  // Released in the reverse of this order: the plug-in's reference before
  // the module's share.
  module::Vst3Factory module_;
  com::Ref<abi::IAudioProcessor> processor_;
  std::vector<BusBuffers> inputs_;
  std::vector<BusBuffers> outputs_;
  std::vector<abi::AudioBusBuffers> input_buffers_;
  std::vector<abi::AudioBusBuffers> output_buffers_;
  com::Ref<event_list::HostEventList> events_;
  com::Ref<param_changes::HostParameterChanges> input_changes_;
  com::Ref<param_changes::HostParameterChanges> output_changes_;
  halvo_host::host::ParamConsumer params_;
  handler::EditConsumer edits_;
  handler::FollowProducer follow_;
  notice::NoticeSender notices_;
  halvo_host::host::Normalizer normalizer_;
  MidiMap midi_map_;
  double sample_rate_;
  std::uint32_t max_frames_;
  std::optional<halvo_host::process::Transport> transport_;
  abi::ProcessContext context_{};
  bool started_ = false;
  std::uint64_t samples_ = 0;
};

}  // namespace halvo_host::vst3::process
