// The real-time side of an activated CLAP instance: each block's parameter
// changes and events become CLAP input events, audio is copied through the
// plug-in's port buffers, and what the plug-in reports becomes notices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "halvo-host/clap/events.hpp"
#include "halvo-host/clap/output.hpp"
#include "halvo-host/clap/plugin.hpp"
#include "halvo-host/clap/ports.hpp"
#include "halvo-host/host.hpp"

namespace halvo_host::clap::process {

// The transport event a plug-in sees for a stored transport.
clap_event_transport_t transport_event(const halvo_host::process::Transport& t);

class ClapAudioProcessor final : public halvo_host::host::AudioProcessor {
 public:
  ClapAudioProcessor(std::shared_ptr<ClapPlugin> plugin, ports::IoLayout layout, std::uint32_t max_frames,
                     halvo_host::host::ParamConsumer params, double sample_rate,
                     notice::NoticeSender notices);
  ~ClapAudioProcessor() override;

  halvo_host::host::Status start_processing() override;
  void stop_processing() override;
  void process(const halvo_host::process::ProcessBlock& block) override;
  // Through "clap.params" flush, which a plug-in takes when not processing.
  void flush() override;

 private:
  struct Port {
    std::vector<float> samples;    // channels × max frames
    std::vector<float*> channels;  // slices of `samples`
  };

  void queue_events(const halvo_host::process::ProcessBlock& block, std::uint32_t last);
  void queue_params(std::uint32_t last);

  std::shared_ptr<ClapPlugin> plugin_;
  bool started_ = false;
  ports::IoLayout layout_;
  std::vector<Port> inputs_;
  std::vector<Port> outputs_;
  std::vector<clap_audio_buffer_t> input_buffers_;
  std::vector<clap_audio_buffer_t> output_buffers_;
  bool has_channels_ = false;
  events::InputEvents events_;
  double sample_rate_;
  std::optional<halvo_host::process::Transport> transport_;
  halvo_host::host::ParamConsumer params_;
  notice::NoticeSender notices_;
  output::NoticeWriter writer_;
  std::uint32_t max_frames_;
  std::uint64_t steady_time_ = 0;
};

}  // namespace halvo_host::clap::process
