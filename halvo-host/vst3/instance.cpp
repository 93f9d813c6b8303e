#include "halvo-host/vst3/instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "halvo-host/vst3/probe.hpp"
#include "halvo-host/vst3/state.hpp"
#include "ovanti-base/text.hpp"

namespace halvo_host::vst3::instance {

using halvo_host::host::HostError;
using halvo_host::host::Result;
using halvo_host::host::Status;

namespace {
// Beyond any real plug-in's buses; the processor allocates per channel.
constexpr std::int32_t kMaxBuses = 64;
constexpr std::uint32_t kMaxChannels = 256;
}  // namespace

abi::tresult Vst3HostApplication::getName(abi::TChar* name) {
  if (name == nullptr) return abi::kNotImplemented;
  static constexpr char16_t kName[] = u"Halvo";
  std::copy(std::begin(kName), std::end(kName), name);
  return abi::kResultOk;
}

process::MidiMap query_midi_mapping(abi::IEditController* controller, abi::IComponent* component) {
  process::MidiMap map;
  auto mapping = com::query<abi::IMidiMapping>(controller, abi::kIMidiMappingIid);
  if (!mapping) mapping = com::query<abi::IMidiMapping>(component, abi::kIMidiMappingIid);
  if (!mapping) return map;
  for (std::int16_t channel = 0; channel < 16; ++channel) {
    auto ask = [&](abi::CtrlNumber number) {
      abi::ParamID id = 0;
      if (mapping->getMidiControllerAssignment(0, channel, number, &id) == abi::kResultOk)
        map.add(static_cast<std::uint16_t>(channel), static_cast<std::uint16_t>(number), id);
    };
    for (abi::CtrlNumber n = 0; n < 128; ++n) ask(n);
    ask(abi::kAfterTouch);
    ask(abi::kPitchBend);
    ask(abi::kCtrlPolyPressure);
  }
  return map;
}

Result<std::unique_ptr<Vst3PluginInstance>> Vst3PluginInstance::load(const std::filesystem::path& bundle,
                                                                     std::string_view class_id) {
  auto lease = binary::Lease::take(bundle);
  auto loaded = module::load(bundle);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto [handler, queue] = handler::Vst3ComponentHandler::make();
  std::unique_ptr<Vst3PluginInstance> self(new Vst3PluginInstance(
      std::move(lease), replica::File{bundle, std::string(class_id), halvo_host::host::PluginFormat::Vst3},
      std::move(queue)));
  self->module_ = std::move(*loaded);
  // From here on a failure lets `self` go, which releases what it holds in order.
  const auto cid = probe::parse_class_id(class_id);
  if (!cid) return std::unexpected(HostError::load(fmt::format("invalid VST3 class id: {}", class_id)));
  self->host_ = com::make<Vst3HostApplication>();
  auto& factory = self->module_.factory;
  void* object = nullptr;
  if (factory->createInstance(cid->data(), abi::kIComponentIid.data(), &object) != abi::kResultOk ||
      object == nullptr)
    return std::unexpected(HostError::load("createInstance(IComponent) failed"));
  self->component_ = com::Ref<abi::IComponent>::adopt(static_cast<abi::IComponent*>(object));
  // A component that could not set itself up is not run.
  if (const auto r = self->component_->initialize(self->host_.get()); r != abi::kResultOk)
    return std::unexpected(HostError::load(fmt::format("IComponent::initialize failed ({})", r)));
  self->processor_ = com::query<abi::IAudioProcessor>(self->component_.get(), abi::kIAudioProcessorIid);
  if (!self->processor_) return std::unexpected(HostError::load("plugin has no IAudioProcessor"));

  self->controller_ = com::query<abi::IEditController>(self->component_.get(), abi::kIEditControllerIid);
  if (!self->controller_) {
    abi::TUID controller_id{};
    object = nullptr;
    if (self->component_->getControllerClassId(controller_id) == abi::kResultOk &&
        factory->createInstance(controller_id, abi::kIEditControllerIid.data(), &object) == abi::kResultOk &&
        object != nullptr) {
      auto controller = com::Ref<abi::IEditController>::adopt(static_cast<abi::IEditController*>(object));
      // A controller that fails to set itself up is let go: the instance runs without one.
      if (controller->initialize(self->host_.get()) == abi::kResultOk) {
        self->controller_ = std::move(controller);
        self->separate_controller_ = true;
      } else {
        controller->terminate();
      }
    }
  }
  if (self->controller_) {
    auto a = com::query<abi::IConnectionPoint>(self->component_.get(), abi::kIConnectionPointIid);
    auto b = com::query<abi::IConnectionPoint>(self->controller_.get(), abi::kIConnectionPointIid);
    if (a && b) {
      a->connect(b.get());
      b->connect(a.get());
    }
  }
  self->midi_map_ = query_midi_mapping(self->controller_.get(), self->component_.get());
  self->handler_ = std::move(handler);
  if (self->controller_) self->controller_->setComponentHandler(self->handler_.get());
  return self;
}

Vst3PluginInstance::~Vst3PluginInstance() {
  editor_.reset();
  if (component_ && active_) component_->setActive(0);
  param_ring_.reset();
  if (controller_) {
    controller_->setComponentHandler(nullptr);
    if (separate_controller_) controller_->terminate();
  }
  if (component_) component_->terminate();
  // Now the members, in the order declared last to first: processor,
  // component, controller, host application, module, the rest, the lease.
}

Result<std::unique_ptr<halvo_host::host::AudioProcessor>> Vst3PluginInstance::activate(
    double sample_rate, std::uint32_t max_frames) {
  auto* c = component_.get();
  const std::int32_t ins = std::max(c->getBusCount(abi::kAudio, abi::kInput), 0);
  const std::int32_t outs = std::max(c->getBusCount(abi::kAudio, abi::kOutput), 0);
  process::Channels channels;
  std::vector<abi::SpeakerArrangement> in_arr, out_arr;
  auto read = [c](abi::BusDirection dir, std::int32_t i, std::vector<std::uint32_t>& counts,
                  std::vector<abi::SpeakerArrangement>& arrangements) {
    abi::BusInfo info{};
    const bool ok = c->getBusInfo(abi::kAudio, dir, i, &info) == abi::kResultOk;
    counts.push_back(ok && info.channelCount > 0 ? static_cast<std::uint32_t>(info.channelCount) : 0);
    abi::BusInfo again{};
    if (c->getBusInfo(abi::kAudio, dir, i, &again) != abi::kResultOk) {
      arrangements.push_back(abi::kSpeakerL | abi::kSpeakerR);
    } else if (again.channelCount <= 0) {
      arrangements.push_back(0);
    } else if (again.channelCount == 1) {
      arrangements.push_back(abi::kSpeakerM);
    } else {
      arrangements.push_back(abi::kSpeakerL | abi::kSpeakerR);
    }
  };
  if (std::max(ins, outs) > kMaxBuses)
    return std::unexpected(
        HostError::load(fmt::format("plugin reports {} audio buses", std::max(ins, outs))));
  for (std::int32_t i = 0; i < ins; ++i) read(abi::kInput, i, channels.inputs, in_arr);
  for (std::int32_t i = 0; i < outs; ++i) read(abi::kOutput, i, channels.outputs, out_arr);
  // The processor's scratch buffers are made for every channel: a count no
  // bus can have is refused before anything is set up.
  for (const auto* counts : {&channels.inputs, &channels.outputs}) {
    for (std::size_t b = 0; b < counts->size(); ++b) {
      if ((*counts)[b] > kMaxChannels)
        return std::unexpected(
            HostError::load(fmt::format("plugin reports {} channels on audio bus {}", (*counts)[b], b)));
    }
  }
  processor_->setBusArrangements(in_arr.data(), ins, out_arr.data(), outs);
  abi::ProcessSetup setup{abi::kRealtime, abi::kSample32, static_cast<std::int32_t>(max_frames), sample_rate};
  processor_->setupProcessing(&setup);
  for (std::int32_t i = 0; i < ins; ++i) c->activateBus(abi::kAudio, abi::kInput, i, 1);
  for (std::int32_t i = 0; i < outs; ++i) c->activateBus(abi::kAudio, abi::kOutput, i, 1);
  const std::int32_t event_ins = std::max(c->getBusCount(abi::kEvent, abi::kInput), 0);
  for (std::int32_t i = 0; i < event_ins; ++i) c->activateBus(abi::kEvent, abi::kInput, i, 1);
  c->setActive(1);
  active_ = true;

  auto [producer, consumer] = pending_.ring(halvo_host::host::kParamRingCapacity);
  param_ring_.emplace(std::move(producer));
  auto [edit_producer, edit_consumer] = ovanti_rt::spsc<handler::ControllerEdit>(handler::kEditRingCapacity);
  handler_queue_.set_edits(std::move(edit_producer));
  auto [follow_producer, follow_consumer] = ovanti_rt::spsc<handler::ControllerEdit>(handler::kEditRingCapacity);
  follow_.emplace(std::move(follow_consumer));
  if (notice_receiver_) notice_receiver_->drain_into(notices_);
  auto [sender, receiver] = notice::ring(notice::kRingCapacity);
  notice_receiver_.emplace(std::move(receiver));

  auto normalizer = halvo_host::host::Normalizer::from_controller(controller_.get());
  auto processor = com::query<abi::IAudioProcessor>(c, abi::kIAudioProcessorIid);
  if (!processor) return std::unexpected(HostError::load("plugin has no IAudioProcessor"));
  return std::unique_ptr<halvo_host::host::AudioProcessor>(std::make_unique<process::Vst3AudioProcessor>(
      std::move(processor), module_, std::move(channels), max_frames, std::move(consumer),
      std::move(edit_consumer), std::move(follow_producer), std::move(sender), std::move(normalizer), midi_map_,
      sample_rate));
}

void Vst3PluginInstance::deactivate() {
  if (active_) {
    component_->setActive(0);
    active_ = false;
  }
  param_ring_.reset();
  handler_queue_.set_edits(std::nullopt);
}

Status Vst3PluginInstance::queue_or_pend(std::uint32_t id, double value) {
  if (active_) return halvo_host::host::ParamChange::queue(param_producer(), {value, id, 0});
  pending_.set(id, value);
  return {};
}

Status Vst3PluginInstance::set_param(std::uint32_t id, double value) {
  if (controller_) controller_->setParamNormalized(id, controller_->plainParamToNormalized(id, value));
  return queue_or_pend(id, value);
}

Status Vst3PluginInstance::set_param_normalized(std::uint32_t id, double normalized) {
  double value = std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
  if (controller_) {
    value = controller_->normalizedParamToPlain(id, value);
    controller_->setParamNormalized(id, controller_->plainParamToNormalized(id, value));
  }
  return queue_or_pend(id, value);
}

halvo_host::host::Normalizer Vst3PluginInstance::normalizer() {
  return halvo_host::host::Normalizer::from_controller(controller_.get());
}

std::vector<halvo_host::host::ParamInfo> Vst3PluginInstance::params() {
  return params::enumerate(controller_.get());
}

std::optional<double> Vst3PluginInstance::param_value(std::uint32_t id) {
  if (!controller_) return std::nullopt;
  return controller_->normalizedParamToPlain(id, controller_->getParamNormalized(id));
}

std::optional<std::string> Vst3PluginInstance::param_value_to_text(std::uint32_t id, double value) {
  return params::value_to_text(controller_.get(), id, value);
}

std::optional<double> Vst3PluginInstance::param_text_to_value(std::uint32_t id, std::string_view text) {
  return params::text_to_value(controller_.get(), id, text);
}

std::vector<halvo_host::host::PresetInfo> Vst3PluginInstance::presets() {
  std::vector<halvo_host::host::PresetInfo> out;
  auto units = com::query<abi::IUnitInfo>(controller_.get(), abi::kIUnitInfoIid);
  if (!units) units = com::query<abi::IUnitInfo>(component_.get(), abi::kIUnitInfoIid);
  if (!units) return out;
  const std::int32_t lists = units->getProgramListCount();
  for (std::int32_t l = 0; l < lists; ++l) {
    abi::ProgramListInfo info{};
    if (units->getProgramListInfo(l, &info) != abi::kResultOk) continue;
    for (std::int32_t p = 0; p < info.programCount; ++p) {
      abi::String128 name{};
      if (units->getProgramName(info.id, p, name) != abi::kResultOk) continue;
      out.push_back({params::from_utf16(name, 128), std::nullopt, static_cast<std::uint32_t>(info.id),
                     static_cast<std::uint32_t>(p)});
    }
  }
  return out;
}

namespace {
using ovanti_base::text::lower_ascii;

std::optional<std::uint32_t> program_number(std::string_view text) {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}
}  // namespace

Status Vst3PluginInstance::load_preset(std::string_view text) {
  const auto list = presets();
  auto not_found = [&] {
    return std::unexpected(HostError::load(fmt::format("preset {} not found (plugin reports {} presets)",
                                                       ovanti_base::text::quoted(text), list.size())));
  };
  const halvo_host::host::PresetInfo* target = nullptr;
  if (const auto number = program_number(text)) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.program_index == *number; });
    if (it == list.end()) return not_found();
    target = &*it;
  } else {
    const std::string wanted = lower_ascii(text);
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return lower_ascii(p.name) == wanted; });
    if (it == list.end())
      it = std::find_if(list.begin(), list.end(),
                        [&](const auto& p) { return lower_ascii(p.name).find(wanted) != std::string::npos; });
    if (it == list.end()) return not_found();
    target = &*it;
  }
  if (!controller_) return std::unexpected(HostError::load("plugin has no edit controller"));
  std::optional<abi::ParamID> program_param;
  const std::int32_t n = controller_->getParameterCount();
  for (std::int32_t i = 0; i < n && !program_param; ++i) {
    abi::ParameterInfo info{};
    if (controller_->getParameterInfo(i, &info) == abi::kResultOk &&
        (info.flags & abi::kIsProgramChange) != 0)
      program_param = info.id;
  }
  if (!program_param) return std::unexpected(HostError::load("plugin has no program change parameter"));
  const auto count = static_cast<std::size_t>(std::count_if(
      list.begin(), list.end(), [&](const auto& p) { return p.program_list == target->program_list; }));
  const double value = count < 2 ? 0.0 : target->program_index / static_cast<double>(count - 1);
  controller_->setParamNormalized(*program_param, value);
  return {};
}

Result<std::vector<std::uint8_t>> Vst3PluginInstance::save_state() {
  auto stream = com::make<state::HostStream>();
  if (const auto r = component_->getState(stream.get()); r != abi::kResultOk)
    return std::unexpected(HostError::preset(fmt::format("getState failed ({})", r)));
  return stream->bytes();
}

Status Vst3PluginInstance::load_state(std::span<const std::uint8_t> bytes) {
  pending_.clear();
  auto stream = state::HostStream::from_bytes(bytes);
  if (const auto r = component_->setState(stream.get()); r != abi::kResultOk)
    return std::unexpected(HostError::preset(fmt::format("setState failed ({})", r)));
  if (controller_) controller_->setComponentState(state::HostStream::from_bytes(bytes).get());
  return {};
}

Status Vst3PluginInstance::load_controller_state(std::span<const std::uint8_t> bytes) {
  if (!controller_) return {};
  auto stream = state::HostStream::from_bytes(bytes);
  if (const auto r = controller_->setState(stream.get()); r != abi::kResultOk)
    return std::unexpected(HostError::preset(fmt::format("controller setState failed ({})", r)));
  return {};
}

std::uint32_t Vst3PluginInstance::latency() {
  return processor_->getLatencySamples();
}

Status Vst3PluginInstance::open_editor() {
  if (editor_) return {};
  if (!controller_) return std::unexpected(HostError::load("plugin has no edit controller"));
  auto opened = editor::Vst3Editor::open(controller_.get(), editor_window::kTitle, handler_->channel());
  if (!opened) return std::unexpected(opened.error());
  editor_.emplace(std::move(*opened));
  return {};
}

Result<halvo_host::host::Size> Vst3PluginInstance::open_editor_in(halvo_host::host::WindowHandle parent) {
  close_editor();
  if (!controller_) return std::unexpected(HostError::load("plugin has no edit controller"));
  auto opened = editor::Vst3Editor::open_in(controller_.get(), parent, handler_->channel());
  if (!opened) return std::unexpected(opened.error());
  editor_.emplace(std::move(opened->first));
  return opened->second;
}

std::optional<halvo_host::host::Size> Vst3PluginInstance::editor_size() {
  if (!editor_) return std::nullopt;
  return editor_->size();
}

Result<halvo_host::host::Size> Vst3PluginInstance::resize_editor(std::uint32_t width, std::uint32_t height) {
  if (!editor_) return std::unexpected(HostError::load("no editor is open"));
  return editor_->resize(width, height);
}

void Vst3PluginInstance::close_editor() {
  editor_.reset();
}

void Vst3PluginInstance::pump() {
  // The processor has what the host set through the ring; the controller,
  // which the host reads values from, follows it here on its own thread.
  if (follow_ && controller_)
    while (auto change = follow_->pop()) controller_->setParamNormalized(change->id, change->value);
  const std::int32_t flags = handler_queue_.drain(controller_.get(), processor_.get(), pending_, notices_);
  if ((flags & abi::kMidiCCAssignmentChanged) != 0)
    midi_map_ = query_midi_mapping(controller_.get(), component_.get());
  if (notice_receiver_) notice_receiver_->drain_into(notices_);
  // The user closed the host's window: the editor goes with it.
  if (editor_ && !editor_->keep()) {
    editor_.reset();
    notices_.push(notice::EditorClosed{});
  }
}

Result<replica::Replica> Vst3PluginInstance::replica() {
  std::optional<std::vector<std::uint8_t>> controller_state;
  if (controller_) {
    auto stream = com::make<state::HostStream>();
    if (controller_->getState(stream.get()) == abi::kResultOk) controller_state = stream->bytes();
  }
  std::vector<std::pair<std::uint32_t, double>> kept;
  for (const auto& c : pending_.list()) kept.emplace_back(c.id, c.value);
  return replica::Replica::of(origin_, *this, std::move(controller_state), std::move(kept));
}

}  // namespace halvo_host::vst3::instance
