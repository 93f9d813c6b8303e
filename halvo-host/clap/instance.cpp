#include "halvo-host/clap/instance.hpp"

#include "halvo-host/clap/params.hpp"
#include "halvo-host/clap/ports.hpp"
#include "halvo-host/clap/process.hpp"
#include "halvo-host/clap/state.hpp"
#include "halvo-host/loadable.hpp"
#include "halvo-host/log.hpp"

namespace halvo_host::clap {

ClapPlugin::~ClapPlugin() {
  if (active.load(std::memory_order_acquire)) {
    if (processing.load(std::memory_order_acquire) && plugin_->stop_processing != nullptr)
      plugin_->stop_processing(plugin_);
    if (plugin_->deactivate != nullptr) plugin_->deactivate(plugin_);
  }
  if (plugin_->destroy != nullptr) plugin_->destroy(plugin_);
}

}  // namespace halvo_host::clap

namespace halvo_host::clap::instance {

using halvo_host::host::HostError;

namespace {
constexpr std::string_view kInstanceTarget = "halvo_host::clap::instance";

halvo_host::host::HostError failed(std::string_view label, std::string_view why) {
  return HostError::load(loadable::naming(label, why));
}
}  // namespace

ClapPluginInstance::ClapPluginInstance(replica::Origin origin, binary::Lease lease,
                                       std::shared_ptr<host::MainThreadChannel> messages,
                                       std::shared_ptr<ClapPlugin> plugin)
    : origin_(std::move(origin)),
      lease_(std::move(lease)),
      messages_(std::move(messages)),
      plugin_(std::move(plugin)) {}

ClapPluginInstance::~ClapPluginInstance() {
  // The editor goes before the plug-in it draws.
  editor_.reset();
}

void ClapPluginInstance::shared_chores() {
  plugin_->host().chores.run();
}

halvo_host::host::Result<std::unique_ptr<ClapPluginInstance>> ClapPluginInstance::load(
    const std::filesystem::path& path, std::string_view id) {
  auto loaded = entry::load(path);
  if (!loaded) return std::unexpected(failed(path.string(), loaded.error()));
  return from_entry(std::move(*loaded), id, path.string(),
                    replica::File{path, std::string(id), halvo_host::host::PluginFormat::Clap});
}

halvo_host::host::Result<std::unique_ptr<ClapPluginInstance>> ClapPluginInstance::from_entry(
    entry::EntryRef entry, std::string_view id, std::string_view label, replica::Origin origin) {
  if (id.find('\0') != std::string_view::npos) {
    return std::unexpected(HostError::load("plugin id contains a NUL byte"));
  }
  const std::string cid(id);
  const auto* file = std::get_if<replica::File>(&origin);
  binary::Lease lease = binary::Lease::take(file != nullptr ? file->path : entry::own_executable());
  auto messages = std::make_shared<host::MainThreadChannel>();

  const clap_plugin_factory_t* factory = entry->plugin_factory();
  if (factory == nullptr) return std::unexpected(failed(label, "no plugin factory"));
  bool listed = false;
  const std::uint32_t n = factory->get_plugin_count != nullptr ? factory->get_plugin_count(factory) : 0;
  for (std::uint32_t i = 0; i < n && factory->get_plugin_descriptor != nullptr && !listed; ++i) {
    const auto* d = factory->get_plugin_descriptor(factory, i);
    listed = d != nullptr && d->id != nullptr && cid == d->id;
  }
  if (!listed) return std::unexpected(failed(label, "Specified plugin was not found"));
  if (factory->create_plugin == nullptr) {
    return std::unexpected(failed(label, "Plugin Factory's create_plugin function is null"));
  }
  auto halvo = host::make(messages);
  const clap_plugin_t* raw = factory->create_plugin(factory, &halvo->clap, cid.c_str());
  if (raw == nullptr) return std::unexpected(failed(label, "Could not instantiate"));
  halvo->plugin = raw;
  if (raw->init == nullptr || !raw->init(raw)) {
    if (raw->destroy != nullptr) raw->destroy(raw);
    return std::unexpected(failed(label, "Plugin initialization failed"));
  }
  auto plugin = std::make_shared<ClapPlugin>(std::move(entry), std::move(halvo), raw);
  return std::unique_ptr<ClapPluginInstance>(
      new ClapPluginInstance(std::move(origin), std::move(lease), std::move(messages), std::move(plugin)));
}

halvo_host::host::Result<std::unique_ptr<halvo_host::host::AudioProcessor>> ClapPluginInstance::activate(
    double sample_rate, std::uint32_t max_frames) {
  auto layout = ports::IoLayout::query(*plugin_);
  producer_.reset();
  if (is_active()) deactivate();
  auto [producer, consumer] =
      ovanti_rt::spsc<halvo_host::host::ParamChange>(halvo_host::host::kParamRingCapacity);
  producer_.emplace(std::move(producer));
  if (receiver_) receiver_->drain_into(pending_);
  auto [sender, receiver] = notice::ring(notice::kRingCapacity);
  receiver_.emplace(std::move(receiver));

  if (plugin_.use_count() > 1 || is_active()) {
    return std::unexpected(HostError::load("activate failed: Plugin was already activated"));
  }
  const clap_plugin_t* raw = plugin_->raw();
  if (raw->activate == nullptr) {
    return std::unexpected(HostError::load("activate failed: Plugin's activate function is null"));
  }
  plugin_->active.store(true, std::memory_order_release);
  if (!raw->activate(raw, sample_rate, 1, max_frames)) {
    plugin_->active.store(false, std::memory_order_release);
    return std::unexpected(HostError::load("activate failed: Unable to activate"));
  }
  return std::unique_ptr<halvo_host::host::AudioProcessor>(std::make_unique<process::ClapAudioProcessor>(
      plugin_, std::move(layout), max_frames, std::move(consumer), sample_rate, std::move(sender)));
}

void ClapPluginInstance::deactivate() {
  producer_.reset();
  if (!is_active()) return;
  if (plugin_.use_count() > 1) {
    log::write(log::Level::warn, kInstanceTarget, "CLAP deactivate: {}; drop the audio processor first",
               "Attempted to deactivate Plugin which still has an active AudioProcessor");
    return;
  }
  const clap_plugin_t* raw = plugin_->raw();
  if (plugin_->processing.exchange(false, std::memory_order_acq_rel) && raw->stop_processing != nullptr) {
    raw->stop_processing(raw);
  }
  if (raw->deactivate != nullptr) raw->deactivate(raw);
  plugin_->active.store(false, std::memory_order_release);
}

halvo_host::host::Status ClapPluginInstance::set_param(std::uint32_t id, double value) {
  if (is_active())
    return halvo_host::host::ParamChange::queue(param_producer(),
                                                halvo_host::host::ParamChange{value, id, 0});
  if (!params::flush_inactive(*plugin_, halvo_host::host::ParamChange{value, id, 0}, pending_)) {
    return std::unexpected(HostError::load("plugin has no params extension"));
  }
  return {};
}

std::vector<halvo_host::host::ParamInfo> ClapPluginInstance::params() {
  return params::list(*plugin_);
}

std::optional<double> ClapPluginInstance::param_value(std::uint32_t id) {
  return params::value(*plugin_, id);
}

std::optional<std::string> ClapPluginInstance::param_value_to_text(std::uint32_t id, double value) {
  return params::value_to_text(*plugin_, id, value);
}

std::optional<double> ClapPluginInstance::param_text_to_value(std::uint32_t id, std::string_view text) {
  return params::text_to_value(*plugin_, id, text);
}

halvo_host::host::Result<std::vector<std::uint8_t>> ClapPluginInstance::save_state() {
  return state::save(*plugin_);
}

halvo_host::host::Status ClapPluginInstance::load_state(std::span<const std::uint8_t> bytes) {
  return state::load(*plugin_, bytes);
}

std::uint32_t ClapPluginInstance::latency() {
  const auto* l = plugin_->extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  return l != nullptr && l->get != nullptr ? l->get(plugin_->raw()) : 0;
}

std::optional<halvo_host::host::VoiceInfo> ClapPluginInstance::voice_info() {
  const auto* v = plugin_->extension<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO);
  if (v == nullptr || v->get == nullptr) return std::nullopt;
  clap_voice_info_t info{};
  if (!v->get(plugin_->raw(), &info)) return std::nullopt;
  return halvo_host::host::VoiceInfo{info.voice_count, info.voice_capacity};
}

halvo_host::host::Status ClapPluginInstance::open_editor() {
  if (editor_) return {};
  auto opened = gui::ClapEditor::open(*plugin_);
  if (!opened) return std::unexpected(opened.error());
  editor_.emplace(std::move(*opened));
  return {};
}

halvo_host::host::Result<halvo_host::host::Size> ClapPluginInstance::open_editor_in(
    halvo_host::host::WindowHandle parent) {
  close_editor();
  auto opened = gui::ClapEditor::open_in(*plugin_, parent);
  if (!opened) return std::unexpected(opened.error());
  editor_.emplace(std::move(opened->first));
  return opened->second;
}

std::optional<halvo_host::host::Size> ClapPluginInstance::editor_size() {
  return editor_ ? editor_->size() : std::nullopt;
}

halvo_host::host::Result<halvo_host::host::Size> ClapPluginInstance::resize_editor(std::uint32_t width,
                                                                                   std::uint32_t height) {
  if (!editor_) return std::unexpected(HostError::load("no editor is open"));
  return editor_->resize(width, height);
}

void ClapPluginInstance::close_editor() {
  editor_.reset();
}

void ClapPluginInstance::pump() {
  auto& shared = plugin_->host().shared;
  const bool callback = shared.callback_requested.exchange(false, std::memory_order_acq_rel);
  const bool restart = shared.restart_requested.exchange(false, std::memory_order_acq_rel);
  const bool flush = shared.flush_requested.exchange(false, std::memory_order_acq_rel);
  bool gui_closed = false;
  for (const auto& m : messages_->receive_all()) {
    if (const auto* r = std::get_if<host::ResizeRequest>(&m)) {
      pending_.push(notice::ResizeRequest{r->width, r->height});
    } else if (std::holds_alternative<host::LatencyChanged>(m)) {
      pending_.push(notice::Latency{latency()});
    } else if (const auto* s = std::get_if<host::Rescan>(&m)) {
      pending_.push(notice::Rescan{s->values, s->text, s->info, s->all, s->ports, false});
    } else if (const auto* c = std::get_if<host::Clear>(&m)) {
      pending_.push(notice::ParamClear{c->id});
    } else if (std::holds_alternative<host::EditorClosed>(m)) {
      gui_closed = true;
    }
  }
  // An editor the plug-in or the user closed is let go of; one still shown
  // follows its view's size.
  if (editor_ && (gui_closed || !editor_->keep())) {
    editor_.reset();
    pending_.push(notice::EditorClosed{});
  }
  shared_chores();
  if (restart) pending_.push(notice::Restart{});
  if (flush && !is_active()) params::flush_inactive(*plugin_, std::nullopt, pending_);
  if (receiver_) receiver_->drain_into(pending_);
  if (callback && plugin_->raw()->on_main_thread != nullptr) plugin_->raw()->on_main_thread(plugin_->raw());
}

std::vector<notice::Notice> ClapPluginInstance::take_notices() {
  return pending_.take();
}

halvo_host::host::Result<replica::Replica> ClapPluginInstance::replica() {
  return replica::Replica::of(origin_, *this, std::nullopt, {});
}

}  // namespace halvo_host::clap::instance
