#include "halvo-host/vst3/process.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "halvo-host/midi.hpp"

namespace halvo_host::vst3::process {

namespace hp = halvo_host::process;

namespace {

constexpr std::size_t kEventCapacity = 64;

// Rounded half away from zero, saturated; NaN gives 0.
std::int64_t to_samples(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

double clamp01(double x) {
  return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

std::optional<midi::ChannelVoice> decode(const hp::Event& e) {
  if (const auto* m = std::get_if<hp::Midi>(&e)) {
    const std::uint32_t word = 0x20000000u | (std::uint32_t{m->data[0]} << 16) |
                               (std::uint32_t{m->data[1]} << 8) | std::uint32_t{m->data[2]};
    return midi::ChannelVoice::from_ump(std::span<const std::uint32_t>(&word, 1));
  }
  if (const auto* m2 = std::get_if<hp::Midi2>(&e)) return midi::ChannelVoice::from_ump(m2->words);
  return std::nullopt;
}

abi::Event blank(std::int32_t offset, std::uint16_t type) {
  abi::Event e{};
  e.busIndex = 0;
  e.sampleOffset = offset;
  e.type = type;
  return e;
}

abi::Event note_on(std::int32_t offset, std::int16_t channel, std::int16_t pitch, double velocity,
                   std::int32_t note_id) {
  abi::Event e = blank(offset, abi::kNoteOnEvent);
  e.noteOn = {channel, pitch, 0.0f, static_cast<float>(velocity), 0, note_id};
  return e;
}

abi::Event note_off(std::int32_t offset, std::int16_t channel, std::int16_t pitch, double velocity,
                    std::int32_t note_id) {
  abi::Event e = blank(offset, abi::kNoteOffEvent);
  e.noteOff = {channel, pitch, static_cast<float>(velocity), note_id, 0.0f};
  return e;
}

abi::Event poly_pressure(std::int32_t offset, std::int16_t channel, std::int16_t pitch, double pressure,
                         std::int32_t note_id) {
  abi::Event e = blank(offset, abi::kPolyPressureEvent);
  e.polyPressure = {channel, pitch, static_cast<float>(pressure), note_id};
  return e;
}

}  // namespace

void MidiMap::add(std::uint16_t channel, std::uint16_t controller, std::uint32_t param) {
  const std::uint32_t k = key(channel, controller);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                             [](const auto& e, std::uint32_t v) { return e.first < v; });
  if (it != entries_.end() && it->first == k) {
    it->second = param;
  } else {
    entries_.insert(it, {k, param});
  }
}

std::optional<std::uint32_t> MidiMap::find(std::uint16_t channel, std::uint16_t controller) const {
  const std::uint32_t k = key(channel, controller);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                             [](const auto& e, std::uint32_t v) { return e.first < v; });
  if (it == entries_.end() || it->first != k) return std::nullopt;
  return it->second;
}

Vst3AudioProcessor::Vst3AudioProcessor(com::Ref<abi::IAudioProcessor> processor, module::Vst3Factory module,
                                       Channels channels, std::uint32_t max_frames,
                                       halvo_host::host::ParamConsumer params, handler::EditConsumer edits,
                                       handler::FollowProducer follow, notice::NoticeSender notices, halvo_host::host::Normalizer normalizer,
                                       MidiMap midi_map, double sample_rate)
    : module_(std::move(module)),
      processor_(std::move(processor)),
      events_(event_list::HostEventList::with_capacity(kEventCapacity)),
      input_changes_(param_changes::HostParameterChanges::with_access(false)),
      output_changes_(param_changes::HostParameterChanges::with_access(true)),
      params_(std::move(params)),
      edits_(std::move(edits)),
      follow_(std::move(follow)),
      notices_(std::move(notices)),
      normalizer_(std::move(normalizer)),
      midi_map_(std::move(midi_map)),
      sample_rate_(sample_rate),
      max_frames_(max_frames) {
  auto make = [max_frames](const std::vector<std::uint32_t>& counts, std::vector<BusBuffers>& buses) {
    for (std::uint32_t n : counts) {
      BusBuffers b;
      b.scratch.assign(n, std::vector<float>(max_frames, 0.0f));
      for (auto& c : b.scratch) b.pointers.push_back(c.data());
      buses.push_back(std::move(b));
    }
  };
  make(channels.inputs, inputs_);
  make(channels.outputs, outputs_);
  input_buffers_.resize(inputs_.size());
  output_buffers_.resize(outputs_.size());
}

Vst3AudioProcessor::~Vst3AudioProcessor() = default;

halvo_host::host::Status Vst3AudioProcessor::start_processing() {
  processor_->setProcessing(1);
  started_ = true;
  return {};
}

void Vst3AudioProcessor::stop_processing() {
  if (!started_) return;
  processor_->setProcessing(0);
  started_ = false;
}

void Vst3AudioProcessor::queue_changes(const hp::ProcessBlock& block, std::int32_t last) {
  input_changes_->clear();
  while (auto change = params_.pop()) {
    const auto offset =
        static_cast<std::int32_t>(std::min<std::uint32_t>(change->offset, static_cast<std::uint32_t>(last)));
    const double normalized = normalizer_.normalize(change->id, change->value);
    input_changes_->push(change->id, offset, normalized);
    // A full ring loses only what a later change of the same parameter
    // brings the controller anyway.
    (void)follow_.push(handler::ControllerEdit{normalized, change->id});
  }
  while (auto edit = edits_.pop()) input_changes_->push(edit->id, 0, edit->value);
  for (const auto& [event, time] : block.events) {
    const auto at =
        static_cast<std::int32_t>(std::min<std::uint32_t>(time, static_cast<std::uint32_t>(last)));
    if (const auto* pv = std::get_if<hp::ParamValue>(&event)) {
      const double normalized = normalizer_.normalize(pv->param_id, pv->value);
      input_changes_->push(pv->param_id, at, normalized);
      (void)follow_.push(handler::ControllerEdit{normalized, pv->param_id});
      continue;
    }
    if (midi_map_.empty()) continue;
    const auto voice = decode(event);
    if (!voice || voice->action != midi::Action::Control) continue;
    std::uint16_t number = voice->controller.number;
    if (voice->controller.kind == midi::Controller::Kind::ChannelPressure) number = abi::kAfterTouch;
    if (voice->controller.kind == midi::Controller::Kind::PitchBend) number = abi::kPitchBend;
    auto param = midi_map_.find(voice->channel, number);
    if (!param) param = midi_map_.find(0, number);
    if (param) input_changes_->push(*param, at, voice->value);
  }
}

// Event times stay inside the block, as for every other kind of change.
void Vst3AudioProcessor::build_events(const hp::ProcessBlock& block) {
  events_->clear();
  const std::uint32_t last =
      block.frames == 0 ? 0
                        : static_cast<std::uint32_t>(std::min<std::size_t>(block.frames, max_frames_) - 1);
  for (const auto& [event, time] : block.events) {
    const auto at = static_cast<std::int32_t>(std::min(time, last));
    if (const auto voice = decode(event)) {
      const auto ch = static_cast<std::int16_t>(voice->channel);
      const auto key = static_cast<std::int16_t>(voice->key);
      switch (voice->action) {
        case midi::Action::NoteOn:
          events_->push(note_on(at, ch, key, voice->value, -1));
          break;
        case midi::Action::NoteOff:
          events_->push(note_off(at, ch, key, voice->value, -1));
          break;
        case midi::Action::PolyPressure:
          events_->push(poly_pressure(at, ch, key, voice->value, -1));
          break;
        case midi::Action::Control:
          break;
      }
    } else if (const auto* n = std::get_if<hp::Note>(&event)) {
      if (n->action == hp::NoteAction::On) {
        events_->push(note_on(at, n->channel, n->key, n->velocity, n->note_id));
      } else {
        events_->push(note_off(at, n->channel, n->key, n->velocity, n->note_id));
      }
    } else if (const auto* x = std::get_if<hp::NoteExpression>(&event)) {
      if (x->expression_id <= 5) {
        abi::Event e = blank(at, abi::kNoteExpressionValueEvent);
        const double value = x->expression_id == 2 ? x->value / 240.0 + 0.5 : x->value;
        e.noteExpressionValue = {x->expression_id, x->note_id, clamp01(value)};
        events_->push(e);
      } else if (x->expression_id == 6) {
        events_->push(poly_pressure(at, x->channel, x->key, clamp01(x->value), x->note_id));
      }
    }
  }
}

void Vst3AudioProcessor::prepare(std::vector<BusBuffers>& buses, std::vector<abi::AudioBusBuffers>& out,
                                 std::uint32_t frames) {
  for (std::size_t b = 0; b < buses.size(); ++b) {
    for (auto& c : buses[b].scratch) std::fill_n(c.begin(), frames, 0.0f);
    out[b].numChannels = static_cast<std::int32_t>(buses[b].pointers.size());
    out[b].silenceFlags = 0;
    out[b].channelBuffers32 = buses[b].pointers.data();
  }
}

abi::ProcessContext* Vst3AudioProcessor::context(std::uint32_t frames) {
  if (!transport_) return nullptr;
  const hp::Transport& t = *transport_;
  abi::ProcessContext& c = context_;
  c = abi::ProcessContext{};
  c.state = abi::kProjectTimeMusicValid | abi::kTempoValid | abi::kBarPositionValid | abi::kTimeSigValid |
            abi::kContTimeValid;
  if (t.playing) c.state |= abi::kPlaying;
  if (t.looping) c.state |= abi::kCycleActive;
  c.sampleRate = sample_rate_;
  c.projectTimeSamples = to_samples(t.seconds * sample_rate_);
  c.continousTimeSamples = static_cast<std::int64_t>(samples_);
  c.projectTimeMusic = t.beats;
  const double bar = (t.numerator == 0 || t.denominator == 0) ? 4.0 : t.numerator * 4.0 / t.denominator;
  c.barPositionMusic = std::floor(t.beats / bar) * bar;
  c.tempo = t.tempo;
  c.timeSigNumerator = t.numerator;
  c.timeSigDenominator = t.denominator;
  if (t.playing && sample_rate_ > 0) {
    const double seconds = frames / sample_rate_;
    transport_->seconds += seconds;
    transport_->beats += t.tempo * seconds / 60.0;
  }
  return &c;
}

void Vst3AudioProcessor::flush() {
  const hp::AudioBuffer none;
  hp::AudioBuffer nowhere;
  const hp::EventBuffer no_events;
  process(hp::ProcessBlock{none, nowhere, no_events, 0});
}

void Vst3AudioProcessor::process(const hp::ProcessBlock& block) {
  const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block.frames, max_frames_));
  const std::int32_t last = frames == 0 ? 0 : static_cast<std::int32_t>(frames - 1);
  queue_changes(block, last);
  build_events(block);

  prepare(inputs_, input_buffers_, frames);
  if (!inputs_.empty()) {
    const std::size_t n = std::min<std::size_t>(frames, block.input.frames());
    for (std::size_t c = 0; c < inputs_[0].scratch.size(); ++c) {
      if (auto in = block.input.channel(c))
        std::copy_n(in->begin(), std::min(n, in->size()), inputs_[0].scratch[c].begin());
    }
  }
  prepare(outputs_, output_buffers_, frames);
  output_changes_->clear();

  for (auto it = block.events.rbegin(); it != block.events.rend(); ++it) {
    if (const auto* t = std::get_if<hp::Transport>(&it->event)) {
      transport_ = *t;
      break;
    }
  }

  abi::ProcessData data{};
  data.processMode = abi::kRealtime;
  data.symbolicSampleSize = abi::kSample32;
  data.numSamples = static_cast<std::int32_t>(frames);
  data.numInputs = static_cast<std::int32_t>(inputs_.size());
  data.numOutputs = static_cast<std::int32_t>(outputs_.size());
  data.inputs = input_buffers_.empty() ? nullptr : input_buffers_.data();
  data.outputs = output_buffers_.empty() ? nullptr : output_buffers_.data();
  data.inputParameterChanges = input_changes_->getParameterCount() > 0 ? input_changes_.get() : nullptr;
  data.outputParameterChanges = output_changes_.get();
  data.inputEvents = events_.get();
  data.outputEvents = nullptr;
  data.processContext = context(frames);
  processor_->process(&data);
  samples_ += frames;

  output_changes_->drain_notices(normalizer_, notices_);

  if (!outputs_.empty()) {
    const std::size_t n = std::min<std::size_t>(frames, block.output.frames());
    for (std::size_t c = 0; c < outputs_[0].scratch.size(); ++c) {
      if (auto out = block.output.channel_mut(c))
        std::copy_n(outputs_[0].scratch[c].begin(), std::min(n, out->size()), out->begin());
    }
  }
}

}  // namespace halvo_host::vst3::process
