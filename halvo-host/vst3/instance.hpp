// A loaded VST3 plug-in: the VST3 implementation of `PluginInstance`. It
// holds the component, its processor and edit controller (which may be the
// component itself), the host application object handed to them, and the
// module; every operation runs on its home thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvo-host/binary.hpp"
#include "halvo-host/host.hpp"
#include "halvo-host/replica.hpp"
#include "halvo-host/vst3/editor.hpp"
#include "halvo-host/vst3/handler.hpp"
#include "halvo-host/vst3/module.hpp"
#include "halvo-host/vst3/params.hpp"
#include "halvo-host/vst3/process.hpp"

namespace halvo_host::vst3::instance {

// The host context handed to `initialize`: it is called "Halvo" and makes
// nothing.
class Vst3HostApplication final : public com::Object<abi::IHostApplication, abi::kIHostApplicationIid> {
 public:
  abi::tresult getName(abi::TChar* name) override;
  abi::tresult createInstance(abi::TUID, abi::TUID, void** obj) override {
    if (obj != nullptr) *obj = nullptr;
    return abi::kNotImplemented;
  }
};

// The controller's MIDI-controller assignments on event bus 0 (else the
// component's), for every channel and controller number.
process::MidiMap query_midi_mapping(abi::IEditController* controller, abi::IComponent* component);

class Vst3PluginInstance final : public halvo_host::host::PluginInstance {
 public:
  // A new, inactive instance of class `class_id` (32 hex digits) from the bundle.
  static halvo_host::host::Result<std::unique_ptr<Vst3PluginInstance>> load(
      const std::filesystem::path& bundle, std::string_view class_id);
  ~Vst3PluginInstance() override;

  halvo_host::host::Result<std::unique_ptr<halvo_host::host::AudioProcessor>> activate(
      double sample_rate, std::uint32_t max_frames) override;
  void deactivate() override;
  halvo_host::host::EventSupport event_support() const override { return {!midi_map_.empty(), true}; }
  halvo_host::host::ParamProducer* param_producer() override { return param_ring_ ? &*param_ring_ : nullptr; }
  std::optional<halvo_host::host::ParamProducer> take_param_producer() override {
    return std::exchange(param_ring_, std::nullopt);
  }
  halvo_host::host::Status set_param(std::uint32_t id, double value) override;
  halvo_host::host::Status set_param_normalized(std::uint32_t id, double normalized) override;
  halvo_host::host::Normalizer normalizer() override;
  std::vector<halvo_host::host::ParamInfo> params() override;
  std::optional<double> param_value(std::uint32_t id) override;
  std::optional<std::string> param_value_to_text(std::uint32_t id, double value) override;
  std::optional<double> param_text_to_value(std::uint32_t id, std::string_view text) override;
  std::vector<halvo_host::host::PresetInfo> presets() override;
  halvo_host::host::Status load_preset(std::string_view preset) override;
  halvo_host::host::Result<std::vector<std::uint8_t>> save_state() override;
  halvo_host::host::Status load_state(std::span<const std::uint8_t> bytes) override;
  std::uint32_t latency() override;
  halvo_host::host::Status open_editor() override;
  halvo_host::host::Result<halvo_host::host::Size> open_editor_in(
      halvo_host::host::WindowHandle parent) override;
  std::optional<halvo_host::host::Size> editor_size() override;
  halvo_host::host::Result<halvo_host::host::Size> resize_editor(std::uint32_t width,
                                                                 std::uint32_t height) override;
  void close_editor() override;
  void pump() override;
  std::vector<notice::Notice> take_notices() override { return notices_.take(); }
  halvo_host::host::Result<replica::Replica> replica() override;
  std::filesystem::path binary() const override { return lease_.path(); }

  // Restores the edit controller's own state (kept by replicas).
  halvo_host::host::Status load_controller_state(std::span<const std::uint8_t> bytes);
  bool has_controller() const { return static_cast<bool>(controller_); }
  const params::PendingParams& pending() const { return pending_; }

 private:
  Vst3PluginInstance(binary::Lease lease, replica::File origin, handler::HandlerQueue queue)
      : lease_(std::move(lease)), origin_(std::move(origin)), handler_queue_(std::move(queue)) {}
  halvo_host::host::Status queue_or_pend(std::uint32_t id, double value);

  // Declared in the reverse of the order they are let go of.
  binary::Lease lease_;
  replica::File origin_;
  std::optional<notice::NoticeReceiver> notice_receiver_;
  notice::Pending notices_;
  handler::HandlerQueue handler_queue_;
  com::Ref<handler::Vst3ComponentHandler> handler_;
  process::MidiMap midi_map_;
  params::PendingParams pending_;
  std::optional<halvo_host::host::ParamProducer> param_ring_;
  std::optional<handler::FollowConsumer> follow_;
  module::Vst3Factory module_;
  com::Ref<Vst3HostApplication> host_;
  com::Ref<abi::IEditController> controller_;
  com::Ref<abi::IComponent> component_;
  // Let go of before the component: plug-ins expect their processor
  // interface gone when the component goes.
  com::Ref<abi::IAudioProcessor> processor_;
  bool separate_controller_ = false;
  bool active_ = false;
  // Let go of first: its view belongs to the controller.
  std::optional<editor::Vst3Editor> editor_;
};

}  // namespace halvo_host::vst3::instance
