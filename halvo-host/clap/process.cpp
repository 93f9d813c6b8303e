#include "halvo-host/clap/process.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo_host::clap::process {

namespace hp = halvo_host::process;

namespace {

constexpr std::size_t kEventBytes = 106496;
constexpr std::size_t kEventEntries = 64;

// Rounded half away from zero, saturated; NaN gives 0.
std::int64_t to_fixed(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int32_t to_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

clap_event_header_t header(std::uint32_t size, std::uint32_t time, std::uint16_t type) {
  return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

std::int32_t any_if_negative(std::int32_t v) {
  return v < 0 ? -1 : v;
}
std::int16_t any_if_negative(std::int16_t v) {
  return v < 0 ? static_cast<std::int16_t>(-1) : v;
}

}  // namespace

clap_event_transport_t transport_event(const hp::Transport& t) {
  clap_event_transport_t e{};
  e.header = header(sizeof(clap_event_transport_t), 0, CLAP_EVENT_TRANSPORT);
  e.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
            CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
  if (t.playing) e.flags |= CLAP_TRANSPORT_IS_PLAYING;
  if (t.looping) e.flags |= CLAP_TRANSPORT_IS_LOOP_ACTIVE;
  e.song_pos_beats = to_fixed(t.beats * CLAP_BEATTIME_FACTOR);
  e.song_pos_seconds = to_fixed(t.seconds * CLAP_SECTIME_FACTOR);
  e.tempo = t.tempo;
  const double bar_length =
      (t.numerator == 0 || t.denominator == 0) ? 4.0 : t.numerator * 4.0 / static_cast<double>(t.denominator);
  e.bar_number = to_i32(std::floor(t.beats / bar_length));
  e.bar_start = to_fixed(bar_length * e.bar_number * CLAP_BEATTIME_FACTOR);
  e.tsig_num = t.numerator;
  e.tsig_denom = t.denominator;
  return e;
}

ClapAudioProcessor::ClapAudioProcessor(std::shared_ptr<ClapPlugin> plugin, ports::IoLayout layout,
                                       std::uint32_t max_frames, halvo_host::host::ParamConsumer params,
                                       double sample_rate, notice::NoticeSender notices)
    : plugin_(std::move(plugin)),
      layout_(std::move(layout)),
      events_(kEventBytes, kEventEntries),
      sample_rate_(sample_rate),
      params_(std::move(params)),
      notices_(std::move(notices)),
      writer_(&notices_),
      max_frames_(max_frames) {
  auto make_ports = [&](const std::vector<std::uint16_t>& counts, std::vector<Port>& ports,
                        std::vector<clap_audio_buffer_t>& buffers) {
    ports.resize(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
      Port& port = ports[i];
      port.samples.assign(std::size_t{counts[i]} * max_frames_, 0.0f);
      for (std::size_t c = 0; c < counts[i]; ++c)
        port.channels.push_back(port.samples.data() + c * max_frames_);
      buffers.push_back(clap_audio_buffer_t{port.channels.data(), nullptr, counts[i], 0, 0});
      if (counts[i] > 0) has_channels_ = true;
    }
  };
  make_ports(layout_.inputs, inputs_, input_buffers_);
  make_ports(layout_.outputs, outputs_, output_buffers_);
}

ClapAudioProcessor::~ClapAudioProcessor() = default;

halvo_host::host::Status ClapAudioProcessor::start_processing() {
  host::AudioThreadScope scope;
  if (started_) {
    return std::unexpected(
        halvo_host::host::HostError::load("start_processing failed: Audio Processor is currently started"));
  }
  const clap_plugin_t* p = plugin_->raw();
  if (p->start_processing == nullptr || !p->start_processing(p)) {
    return std::unexpected(
        halvo_host::host::HostError::load("start_processing failed: Could not start processing"));
  }
  plugin_->processing.store(true, std::memory_order_release);
  started_ = true;
  return {};
}

void ClapAudioProcessor::stop_processing() {
  host::AudioThreadScope scope;
  if (!started_) return;
  const clap_plugin_t* p = plugin_->raw();
  if (p->stop_processing != nullptr) p->stop_processing(p);
  plugin_->processing.store(false, std::memory_order_release);
  started_ = false;
}

void ClapAudioProcessor::queue_params(std::uint32_t last) {
  while (auto change = params_.pop()) {
    if (change->id == CLAP_INVALID_ID) continue;
    events_.push(clap_event_param_value_t{
        header(sizeof(clap_event_param_value_t), std::min(change->offset, last), CLAP_EVENT_PARAM_VALUE),
        change->id, nullptr, -1, -1, -1, -1, change->value});
  }
}

void ClapAudioProcessor::flush() {
  host::AudioThreadScope scope;
  events_.clear();
  queue_params(0);
  if (events_.size() == 0) return;
  const auto* params = plugin_->extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  if (params != nullptr && params->flush != nullptr) params->flush(plugin_->raw(), events_.list(), writer_.events());
}

void ClapAudioProcessor::queue_events(const hp::ProcessBlock& block, std::uint32_t last) {
  // Every event lands inside the block: one past its end would let a
  // plug-in read past its buffers.
  auto at = [last](std::uint32_t time) { return std::min(time, last); };
  const auto note_port = static_cast<std::int16_t>(layout_.note_port.value_or(0));
  queue_params(last);
  for (const auto& [event, time] : block.events) {
    const std::uint32_t t = at(time);
    if (const auto* n = std::get_if<hp::Note>(&event)) {
      const std::uint16_t type = n->action == hp::NoteAction::On    ? CLAP_EVENT_NOTE_ON
                                 : n->action == hp::NoteAction::Off ? CLAP_EVENT_NOTE_OFF
                                                                    : CLAP_EVENT_NOTE_CHOKE;
      events_.push(clap_event_note_t{header(sizeof(clap_event_note_t), t, type), any_if_negative(n->note_id),
                                     note_port, n->channel, n->key,
                                     n->action == hp::NoteAction::Choke ? 0.0 : n->velocity});
    } else if (const auto* x = std::get_if<hp::NoteExpression>(&event)) {
      events_.push(clap_event_note_expression_t{
          header(sizeof(clap_event_note_expression_t), t, CLAP_EVENT_NOTE_EXPRESSION), x->expression_id,
          any_if_negative(x->note_id), note_port, x->channel, x->key, x->value});
    } else if (const auto* v = std::get_if<hp::ParamValue>(&event)) {
      if (v->param_id == CLAP_INVALID_ID) continue;
      events_.push(clap_event_param_value_t{
          header(sizeof(clap_event_param_value_t), t, CLAP_EVENT_PARAM_VALUE), v->param_id, nullptr,
          any_if_negative(v->note_id), std::max<std::int16_t>(v->port, -1),
          std::max<std::int16_t>(v->channel, -1), any_if_negative(v->key), v->value});
    } else if (const auto* m = std::get_if<hp::ParamMod>(&event)) {
      if (m->param_id == CLAP_INVALID_ID) continue;
      events_.push(
          clap_event_param_mod_t{header(sizeof(clap_event_param_mod_t), t, CLAP_EVENT_PARAM_MOD), m->param_id,
                                 nullptr, any_if_negative(m->note_id), std::max<std::int16_t>(m->port, -1),
                                 std::max<std::int16_t>(m->channel, -1), any_if_negative(m->key), m->amount});
    } else if (const auto* b = std::get_if<hp::GestureBegin>(&event)) {
      if (b->param_id == CLAP_INVALID_ID) continue;
      events_.push(clap_event_param_gesture_t{
          header(sizeof(clap_event_param_gesture_t), t, CLAP_EVENT_PARAM_GESTURE_BEGIN), b->param_id});
    } else if (const auto* g = std::get_if<hp::GestureEnd>(&event)) {
      if (g->param_id == CLAP_INVALID_ID) continue;
      events_.push(clap_event_param_gesture_t{
          header(sizeof(clap_event_param_gesture_t), t, CLAP_EVENT_PARAM_GESTURE_END), g->param_id});
    } else if (const auto* mi = std::get_if<hp::Midi>(&event)) {
      events_.push(clap_event_midi_t{header(sizeof(clap_event_midi_t), t, CLAP_EVENT_MIDI),
                                     mi->port,
                                     {mi->data[0], mi->data[1], mi->data[2]}});
    } else if (const auto* m2 = std::get_if<hp::Midi2>(&event)) {
      events_.push(clap_event_midi2_t{header(sizeof(clap_event_midi2_t), t, CLAP_EVENT_MIDI2),
                                      m2->port,
                                      {m2->words[0], m2->words[1], m2->words[2], m2->words[3]}});
    }
  }
  events_.sort_by_time();
}

void ClapAudioProcessor::process(const hp::ProcessBlock& block) {
  host::AudioThreadScope scope;
  const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block.frames, max_frames_));
  const std::uint32_t last = frames == 0 ? 0 : frames - 1;

  events_.clear();
  queue_events(block, last);

  for (auto& port : inputs_) std::fill(port.samples.begin(), port.samples.end(), 0.0f);
  for (auto& port : outputs_) std::fill(port.samples.begin(), port.samples.end(), 0.0f);

  if (!inputs_.empty()) {
    const std::size_t n = std::min<std::size_t>(frames, block.input.frames());
    for (std::size_t c = 0; c < inputs_[0].channels.size() && c < block.input.channel_count(); ++c) {
      auto in = block.input.channel(c);
      std::copy_n(in->data(), std::min(n, in->size()), inputs_[0].channels[c]);
    }
  }

  for (auto it = block.events.rbegin(); it != block.events.rend(); ++it) {
    if (const auto* t = std::get_if<hp::Transport>(&it->event)) {
      transport_ = *t;
      break;
    }
  }
  std::optional<clap_event_transport_t> transport;
  if (transport_) {
    transport = transport_event(*transport_);
    if (transport_->playing && sample_rate_ > 0) {
      const double seconds = frames / sample_rate_;
      transport_->seconds += seconds;
      transport_->beats += transport_->tempo * seconds / 60.0;
    }
  }

  if (started_) {
    const clap_plugin_t* p = plugin_->raw();
    clap_process_t data{};
    data.steady_time = static_cast<std::int64_t>(std::min<std::uint64_t>(
        steady_time_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    data.frames_count = has_channels_ ? frames : 0;
    data.transport = transport ? &*transport : nullptr;
    data.audio_inputs = input_buffers_.data();
    data.audio_outputs = output_buffers_.data();
    data.audio_inputs_count = static_cast<std::uint32_t>(input_buffers_.size());
    data.audio_outputs_count = static_cast<std::uint32_t>(output_buffers_.size());
    data.in_events = events_.list();
    data.out_events = writer_.events();
    if (p->process != nullptr) p->process(p, &data);
  }

  if (!outputs_.empty()) {
    const std::size_t n = std::min<std::size_t>(frames, block.output.frames());
    for (std::size_t c = 0; c < outputs_[0].channels.size() && c < block.output.channel_count(); ++c) {
      auto out = block.output.channel_mut(c);
      std::copy_n(outputs_[0].channels[c], std::min(n, out->size()), out->data());
    }
  }
  steady_time_ += frames;
}

}  // namespace halvo_host::clap::process
