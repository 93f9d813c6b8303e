// A loaded CLAP plug-in instance: the CLAP implementation of
// `PluginInstance`. Every operation runs on its home thread, the thread that
// made it, which the plug-in sees as its main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvo-host/binary.hpp"
#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/gui.hpp"
#include "halvo-host/clap/host.hpp"
#include "halvo-host/clap/plugin.hpp"
#include "halvo-host/host.hpp"
#include "halvo-host/replica.hpp"

namespace halvo_host::clap::instance {

class ClapPluginInstance final : public halvo_host::host::PluginInstance {
 public:
  // A new, inactive instance of class `id` from the `.clap` file.
  static halvo_host::host::Result<std::unique_ptr<ClapPluginInstance>> load(const std::filesystem::path& path,
                                                                            std::string_view id);
  // The second half of loading, from an entry already loaded; `label` names
  // the plug-in in messages.
  static halvo_host::host::Result<std::unique_ptr<ClapPluginInstance>> from_entry(entry::EntryRef entry,
                                                                                  std::string_view id,
                                                                                  std::string_view label,
                                                                                  replica::Origin origin);
  ~ClapPluginInstance() override;

  halvo_host::host::Result<std::unique_ptr<halvo_host::host::AudioProcessor>> activate(
      double sample_rate, std::uint32_t max_frames) override;
  void deactivate() override;
  halvo_host::host::EventSupport event_support() const override { return {true, true}; }
  halvo_host::host::ParamProducer* param_producer() override { return producer_ ? &*producer_ : nullptr; }
  std::optional<halvo_host::host::ParamProducer> take_param_producer() override {
    return std::exchange(producer_, std::nullopt);
  }
  halvo_host::host::Status set_param(std::uint32_t id, double value) override;
  std::vector<halvo_host::host::ParamInfo> params() override;
  std::optional<double> param_value(std::uint32_t id) override;
  std::optional<std::string> param_value_to_text(std::uint32_t id, double value) override;
  std::optional<double> param_text_to_value(std::uint32_t id, std::string_view text) override;
  halvo_host::host::Result<std::vector<std::uint8_t>> save_state() override;
  halvo_host::host::Status load_state(std::span<const std::uint8_t> bytes) override;
  std::uint32_t latency() override;
  std::optional<halvo_host::host::VoiceInfo> voice_info() override;
  halvo_host::host::Status open_editor() override;
  halvo_host::host::Result<halvo_host::host::Size> open_editor_in(
      halvo_host::host::WindowHandle parent) override;
  std::optional<halvo_host::host::Size> editor_size() override;
  halvo_host::host::Result<halvo_host::host::Size> resize_editor(std::uint32_t width,
                                                                 std::uint32_t height) override;
  void close_editor() override;
  void pump() override;
  std::vector<notice::Notice> take_notices() override;
  halvo_host::host::Result<replica::Replica> replica() override;
  std::filesystem::path binary() const override { return lease_.path(); }

  bool is_active() const { return plugin_->active.load(std::memory_order_acquire); }

 private:
  ClapPluginInstance(replica::Origin origin, binary::Lease lease,
                     std::shared_ptr<host::MainThreadChannel> messages, std::shared_ptr<ClapPlugin> plugin);
  void shared_chores();

  // Declared in the reverse of the order they are let go of.
  replica::Origin origin_;
  binary::Lease lease_;
  std::optional<notice::NoticeReceiver> receiver_;
  std::optional<halvo_host::host::ParamProducer> producer_;
  notice::Pending pending_;
  std::shared_ptr<host::MainThreadChannel> messages_;
  std::shared_ptr<ClapPlugin> plugin_;
  std::optional<gui::ClapEditor> editor_;
};

}  // namespace halvo_host::clap::instance
