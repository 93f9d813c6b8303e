/*
 * Receives NDI audio and hands it to a sink as interleaved blocks at the hub's rate and channel
 * count, each with the host time at which it plays. A backend calls back with every frame; the
 * Stream places it through the jitter buffer, picks its channels and converts its rate, and the
 * Input notes its arrival and format. A registry behind one mutex lists the inputs by name for
 * status and format, and keeps the reason when one could not open. Where both locks are held, the
 * registry's is taken before the input's.
 */
#include "ovanti-zelmor/audio/sources/ndi_in.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/sources/registry.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "video-ndi/audio.hpp"

namespace zelmor::sources::ndi_in {

namespace {

constexpr std::string_view ndi_in_target = "zelmor_hub::generators::audio::ndi_in";
constexpr std::size_t chunk_frames = 1024;
constexpr double ms = 1e6;

// A receiver of the process-wide NDI provider's, its planar frames handed
// on interleaved.
class Run final : public NdiRun {
 public:
  explicit Run(zelmor_video_ndi::audio::AudioReceiver receiver) : receiver_(std::move(receiver)) {}
  std::optional<std::string> problem() const override { return receiver_.problem(); }

 private:
  zelmor_video_ndi::audio::AudioReceiver receiver_;
};

// The provider is copied out under the lock, so one that is replaced meanwhile lives on until the
// open that uses it is done.
struct ProviderCell {
  std::mutex mutex;
  std::shared_ptr<const zelmor_video_ndi::Ndi> provider;
};
ProviderCell& provider_cell() {
  static ProviderCell cell;
  return cell;
}
std::shared_ptr<const zelmor_video_ndi::Ndi> provider() {
  std::lock_guard lock(provider_cell().mutex);
  return provider_cell().provider;
}

class Runtime final : public NdiBackend {
 public:
  ovanti_base::Result<std::unique_ptr<NdiRun>> open(const std::string& source, Callback callback) override {
    // The lambda keeps the interleaved buffer between frames, so a frame no larger than those
    // before needs no allocation.
    auto deliver = [callback = std::move(callback), interleaved = std::vector<float>()](
                       const zelmor_video_ndi::audio::AudioFrame& f) mutable {
      const std::uint32_t channels = std::min<std::uint32_t>(f.channels, 0xffff);
      interleaved.resize(std::size_t{channels} * f.samples);
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::span<const float> one = f.channel(c);
        // With two channels, sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
        for (std::uint32_t i = 0; i < f.samples; ++i) interleaved[std::size_t{i} * channels + c] = one[i];
      }
      callback(
          Frame{interleaved, static_cast<std::uint16_t>(channels), f.samples, f.time, f.timecode, f.rate});
    };
    std::shared_ptr<const zelmor_video_ndi::Ndi> ndi = provider();
    if (!ndi) return ovanti_base::fail("this hub has no NDI provider");
    auto receiver = ndi->audio(source, std::move(deliver));
    if (!receiver) return std::unexpected(receiver.error());
    return std::make_unique<Run>(std::move(*receiver));
  }
};

// Shared by the registry and, weakly, the receiver's callback. The atomics let the callback report
// a frame without a lock; the mutex guards only the run.
struct Input {
  std::string source;
  std::uint32_t hub_rate = 0;
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> last_arrival{0};
  std::atomic<std::uint64_t> format{0};  // channels << 32 | rate
  std::mutex mutex;
  std::unique_ptr<NdiRun> run;
};

// An entry without a live input is a refused open, with the reason in `refused`.
struct Entry {
  std::string name;
  std::uint64_t id = 0;
  std::shared_ptr<Input> live;
  std::string refused;
};

Registry<Entry>& registry() {
  static Registry<Entry> r;
  return r;
}

}  // namespace

// Inputs that are already open keep their receiver; only later opens see the new provider.
void use_provider(std::shared_ptr<const zelmor_video_ndi::Ndi> ndi) {
  std::lock_guard lock(provider_cell().mutex);
  provider_cell().provider = std::move(ndi);
}

std::shared_ptr<NdiBackend> real_backend() {
  static const auto backend = std::make_shared<Runtime>();
  return backend;
}

// The buffers are sized from hub_channels_, so that member has to be declared before them.
Stream::Stream(std::uint32_t hub_rate, std::uint16_t hub_channels, std::optional<inputs::Pick> pick)
    : hub_rate_(hub_rate),
      hub_channels_(std::max<std::uint16_t>(hub_channels, 1)),
      chunk_(chunk_frames * hub_channels_),
      out_(chunk_frames * hub_channels_),
      converter_(hub_channels_, chunk_frames) {
  if (pick) {
    // A pick counts channels from 1, and a right of 0 means the same channel as the left: left 3,
    // right 0 gives index 2 for both.
    first_ = pick->left == 0 ? 0 : pick->left - 1u;
    second_ = pick->right == 0 ? first_ : pick->right - 1u;
  }
}

// Starts the stream's count at this frame, with a buffer of two frame lengths plus 20 ms: 1024
// frames at 48000 Hz give about 62.7 ms.
void Stream::restart(const Frame& frame) {
  sender_rate_ = frame.rate;
  converter_.reset(frame.rate, hub_rate_);
  handed_ = 0;
  double frame_ns = 1e9 / frame.rate;
  jitter_buffer_.restart(2.0 * frame.frames * frame_ns + 20 * ms);
  largest_ = frame.frames;
}

void Stream::frame(const Frame& frame, ovanti_tape::audio::CaptureFlags& flags, const Sink& sink) {
  if (frame.frames == 0 || frame.channels == 0 || frame.rate == 0) return;
  // Timestamps count 100 ns units, so the stream goes on when this one repeats the last or lies
  // within 100 ms of the expected one; arrivals are nanoseconds and may be 500 ms apart. Anything
  // else, a new rate included, starts over.
  bool continues = previous_ && frame.rate == sender_rate_ &&
                   (frame.timestamp == timestamp_ || std::llabs(frame.timestamp - expected_) <= 1'000'000) &&
                   frame.arrival - last_arrival_ <= 500'000'000;
  if (continues) {
    largest_ = std::max<std::uint64_t>(largest_, frame.frames);
  } else {
    restart(frame);
  }
  last_arrival_ = frame.arrival;
  previous_ = true;
  timestamp_ = frame.timestamp;
  // 480 frames at 48000 Hz move the expected timestamp on by 100000 units, which is 10 ms.
  expected_ = frame.timestamp + std::llround(1e7 * frame.frames / frame.rate);

  double frame_ns = 1e9 / frame.rate;
  double arrival = static_cast<double>(frame.arrival);
  // The arrival less this frame's length and all frames handed on before it, which is constant for
  // a steady sender. With 10 ms frames, the third arriving 30 ms after the stream's start gives 30
  // - 10 - 20 = 0. A restart must therefore clear handed_ before this line.
  double base = arrival - frame.frames * frame_ns - static_cast<double>(handed_) * frame_ns;
  auto placed = jitter_buffer_.place(arrival, base, static_cast<double>(handed_) * frame_ns);

  // A pick beyond the sender's channels falls back to its last one, so a mono sender feeds both
  // sides.
  std::size_t a = std::min<std::size_t>(first_, frame.channels - 1u);
  std::size_t b = std::min<std::size_t>(second_, frame.channels - 1u);
  bool resample = frame.rate != hub_rate_;
  for (std::size_t o = 0; o < frame.frames; o += chunk_frames) {
    std::size_t n = std::min<std::size_t>(chunk_frames, frame.frames - o);
    for (std::size_t f = 0; f < n; ++f) {
      const float* in = frame.samples.data() + (o + f) * frame.channels;
      for (std::size_t j = 0; j < hub_channels_; ++j) {
        // Even hub channels take the left pick and odd ones the right, so four channels get left,
        // right, left, right.
        chunk_[f * hub_channels_ + j] = (j % 2 == 0 || hub_channels_ == 1) ? in[a] : in[b];
      }
    }
    double stamp = placed.play + static_cast<double>(o) * frame_ns;
    std::span<const float> chunk(chunk_.data(), n * hub_channels_);
    if (!resample) {
      // Raised before the frame's first samples go to the sink, and not again for its later
      // chunks.
      if (placed.moved && o == 0) flags.moved.store(true, std::memory_order_release);
      // At least 1, since a negative time cannot be cast to an unsigned one.
      sink(chunk, static_cast<std::uint64_t>(std::max(1.0, stamp)));
      continue;
    }
    converter_.push(chunk);
    std::uint64_t produced = 0;
    while (std::size_t got = converter_.pull(out_)) {
      if (placed.moved && o == 0 && produced == 0) flags.moved.store(true, std::memory_order_release);
      // The step is in sender frames per hub frame, to match frame_ns: from 44100 to 48000 Hz it
      // is 0.91875, so 480 produced frames lie 10 ms on.
      double t = stamp + static_cast<double>(produced) * converter_.step() * frame_ns;
      sink(std::span<const float>(out_.data(), got * hub_channels_),
           static_cast<std::uint64_t>(std::max(1.0, t)));
      produced += got;
    }
  }
  // Counts sender frames, not converted ones, and moves on only after the frame has been placed.
  handed_ += frame.frames;
  // After a floor step the lags start over, so this frame does not retune the buffer.
  if (placed.stepped) {
    jitter_buffer_.stepped();
    return;
  }
  double least =
      static_cast<double>(rtp_in::min_buffer_for(frame.rate, static_cast<std::uint32_t>(largest_)).count());
  jitter_buffer_.retune(arrival, placed.late, least);
}

// Closing an entry that is no longer listed does nothing. The run is moved out and destroyed with
// neither lock held, so status calls need not wait for it to end.
void CloseNdi::operator()(NdiEntry entry) const {
  std::shared_ptr<Input> input;
  {
    std::lock_guard lock(registry().mutex);
    auto& list = registry().list;
    auto it = std::ranges::find_if(list, [&](const Entry& e) { return e.id == entry.id; });
    if (it == list.end()) return;
    input = it->live;
    take_out(list, entry.id);
  }
  std::unique_ptr<NdiRun> run;
  {
    std::lock_guard lock(input->mutex);
    run = std::move(input->run);
  }
  run.reset();
  logger::info(ndi_in_target, "audio: ndi input {} closed", ovanti_base::text::quoted(entry.name));
}

// Drops refused entries of this name first, so an old reason does not outlive a new try. The
// backend opens without the registry lock, and frames may arrive before the input is listed; the
// stream and input they need exist by then.
ovanti_base::Result<OpenNdi> open(std::shared_ptr<NdiBackend> backend, const std::string& name,
                               const std::string& source, std::optional<inputs::Pick> pick,
                               std::uint32_t rate, std::uint16_t channels, Sink sink,
                               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) {
  {
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().list, [&](const Entry& e) { return e.name == name && !e.live; });
  }
  if (!backend) backend = real_backend();
  auto input = std::make_shared<Input>();
  input->source = source;
  input->hub_rate = rate;
  auto stream = std::make_shared<Stream>(rate, channels, pick);
  if (!flags) flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  // The receiver's thread owns the stream; the input records every frame.
  Callback callback = [stream, weak = std::weak_ptr<Input>(input), sink = std::move(sink),
                       flags = std::move(flags)](const Frame& frame) {
    stream->frame(frame, *flags, sink);
    // Weak, because the input owns the run: a callback kept by the run would otherwise keep both
    // alive.
    if (auto in = weak.lock()) {
      in->last_arrival.store(frame.arrival, std::memory_order_release);
      in->format.store(std::uint64_t{frame.channels} << 32 | frame.rate, std::memory_order_release);
      // Counted last, so that a reader who sees a count above 0 also finds an arrival and a
      // format.
      in->received.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  auto run = backend->open(source, std::move(callback));
  std::lock_guard lock(registry().mutex);
  if (!run) {
    registry().list.push_back(
        {name, 0, nullptr, fmt::format("cannot open NDI {}: {}", source, run.error().to_string())});
    return std::unexpected(run.error());
  }
  {
    std::lock_guard input_lock(input->mutex);
    input->run = std::move(*run);
  }
  logger::info(ndi_in_target, "audio: ndi input {} connecting", ovanti_base::text::quoted(name));
  std::uint64_t id = registry().next.fetch_add(1);
  registry().list.push_back({name, id, input, {}});
  return OpenNdi(NdiEntry{id, name});
}

namespace {
// Needs the registry lock, also for as long as the entry is used. Searching from the back lets a
// reopened name win over an older entry.
const Entry* newest(const std::string& name) {
  const auto& list = registry().list;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> status(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  const Entry* e = newest(name);
  if (!e) return std::nullopt;
  if (!e->live) return e->refused;
  Input& in = *e->live;
  std::optional<std::string> problem;
  {
    std::lock_guard input_lock(in.mutex);
    if (in.run) problem = in.run->problem();
  }
  if (in.received.load(std::memory_order_acquire) == 0) {
    return problem ? *problem : fmt::format("waiting for {}'s audio", in.source);
  }
  std::uint64_t format = in.format.load(std::memory_order_acquire);
  auto rate = static_cast<std::uint32_t>(format);
  auto channels = static_cast<std::uint16_t>(format >> 32);
  // Under 2 s since the last frame still counts as receiving; beyond that whole seconds are shown,
  // so 3.7 s reads as 3.
  std::uint64_t age = host_now() - in.last_arrival.load(std::memory_order_acquire);
  if (age < 2'000'000'000) {
    std::string converted =
        rate != in.hub_rate ? fmt::format(", converted to {}", in.hub_rate) : std::string();
    return fmt::format("receiving {} · {} ch at {} Hz{}", in.source, channels, rate, converted);
  }
  return fmt::format("no audio from {} for {} s{}", in.source, age / 1'000'000'000,
                     problem ? fmt::format(" ({})", *problem) : std::string());
}

ovanti_base::Result<std::shared_ptr<void>> open_probe(const std::string& text, std::uint32_t rate,
                                                      std::uint16_t channels, Sink sink) {
  auto parsed = inputs::AudioSource::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto* ndi = std::get_if<inputs::NdiSource>(&*parsed);
  if (!ndi)
    return ovanti_base::fail(
        fmt::format("{} is not an NDI sender (ndi:<sender>)", ovanti_base::text::quoted(text)));
  auto held =
      open(nullptr, "probe " + text, ndi->name, std::nullopt, rate, channels, std::move(sink), nullptr);
  if (!held) return std::unexpected(held.error());
  // The pointer to void keeps the handle's own deleter, so dropping the last copy destroys the
  // handle.
  return std::shared_ptr<void>(std::make_shared<OpenNdi>(std::move(*held)));
}

// None until a frame has come; afterwards the last format, even when the sender has gone quiet.
std::optional<std::pair<std::uint16_t, std::uint32_t>> format(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  const Entry* e = newest(name);
  if (!e || !e->live || e->live->received.load() == 0) return std::nullopt;
  std::uint64_t f = e->live->format.load(std::memory_order_acquire);
  return std::pair{static_cast<std::uint16_t>(f >> 32), static_cast<std::uint32_t>(f)};
}

}  // namespace zelmor::sources::ndi_in
