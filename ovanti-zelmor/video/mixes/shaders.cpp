/*
 * Turns the hub's list of mixes, outputs and channels into one engine setup, keeps that engine and
 * its NDI outputs running, and reports how they do. Control starts in `apply`, which starts or
 * stops the engine, carries the frame rings over, hands the setup to the driver and then brings
 * the NDI outputs in line. `poll` notices a stopped engine or sink and applies the back-offs, but
 * leaves starting a new engine to the next `apply`. `status` and `readers` answer from the state
 * that `apply` left (`rings_`, `shows_`, `ndi_outs_`) together with what the driver says now.
 */
#include "ovanti-zelmor/video/mixes/shaders.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-link/clock.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "video/program.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-shader/header.hpp"

namespace zelmor::video_mixes {

namespace {

constexpr const char* shaders_target = "zelmor::video";
namespace fs = std::filesystem;
using zelmor_api::state::full_id;
using zelmor_api::state::local_name;

// The size taken for an output that names none, for a mix or black picture without outputs, and
// for channel previews.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// Prefixes keep takes, replays and channel previews apart from mixes, since their rings share the
// one map `rings_`. `readers_routed` cuts the `IN` prefix off again to get the channel name back.
std::string named(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + std::string(name);
}

bool in_replayed(const std::map<std::string, FrameRing>& replayed, const std::string& output) {
  return replayed.contains(output);
}

// Whether anything reads `mix`: an output that sends and shows it (not a
// replayed take in its place), or a watcher of its ring. A mix nothing reads
// is not drawn, so its inputs show no picture whatever their channels send.
bool mix_is_read(const sh::VideoMix& mix, const std::vector<sh::VideoOutput>& outputs, bool windows,
                 const std::map<std::string, FrameRing>& replayed, const std::map<std::string, FrameRing>& rings) {
  for (const sh::VideoOutput& o : outputs)
    if ((o.ndi || (o.window && windows)) && !in_replayed(replayed, o.name) && o.mix == mix.name) return true;
  // A watcher counts without any output, but only through a ring that the last `apply` made for
  // this mix.
  auto ring = rings.find(mix.name);
  return ring != rings.end() && ring->second.listened();
}

// The NDI senders that read `mix` while none of them has a receiver and
// nothing else draws it: its NDI outputs send only to receivers, so the
// engine leaves the mix undrawn and its inputs show no picture however live
// their channels are. Empty when the mix is drawn, or may be.
std::vector<std::string> unreceived(const sh::VideoMix& mix, const std::vector<sh::VideoOutput>& outputs,
                                    bool windows, const std::map<std::string, FrameRing>& replayed,
                                    const std::map<std::string, FrameRing>& rings,
                                    const std::vector<driver::SinkStatus>& sinks) {
  std::vector<std::string> senders;
  if (auto ring = rings.find(mix.name); ring != rings.end() && ring->second.listened()) return {};
  for (const sh::VideoOutput& o : outputs) {
    if (o.mix != mix.name || in_replayed(replayed, o.name)) continue;
    // One window output is enough to have the mix drawn, so the NDI outputs no longer matter.
    if (o.window && windows) return {};
    if (!o.ndi) continue;
    const auto sink = std::ranges::find(sinks, o.name, &driver::SinkStatus::name);
    // Only a known count of zero means that nobody receives. An output without a sink, or a sink
    // that gives no count (an empty optional is unequal to 0), may be drawing, so nothing is
    // claimed about the mix.
    if (sink == sinks.end() || sink->receivers != 0U) return {};
    senders.push_back(ovanti_base::text::quoted(*o.ndi));
  }
  return senders;
}

// A size wish of an output: its own size exactly, else the hub's size as a
// box the picture fits within.
engine::SizeRule wish_of(const sh::VideoOutput& output) {
  if (output.size) return engine::Exact{(*output.size)[0], (*output.size)[1]};
  return engine::Fit{kWidth, kHeight};
}

// A kind without a case of its own reads as "float", so a new kind needs a case here to be told
// apart.
std::string_view kind_word(std::uint8_t kind) {
  switch (static_cast<zelmor_shader::header::ParamKind>(kind)) {
    case zelmor_shader::header::ParamKind::Bool: return "bool";
    case zelmor_shader::header::ParamKind::Int: return "int";
    case zelmor_shader::header::ParamKind::Event: return "event";
    default: return "float";
  }
}

std::string reads_word(const engine::ImageRead& read) {
  switch (read.reads) {
    case engine::ImageRead::Reads::Slot: return "slot:" + read.of;
    case engine::ImageRead::Reads::Look: return "shader:" + read.of;
    case engine::ImageRead::Reads::SoFar: return "so_far";
    case engine::ImageRead::Reads::None: break;
  }
  return "none";
}

// Copies a look's settings into the engine's form. `status` resolves the file with the same call,
// so the path it reports is the one set up here.
engine::NodeSetup node_of(const sh::ShaderSlot& look, const std::optional<fs::path>& folder) {
  engine::NodeSetup node;
  node.name = look.name;
  node.path = engine::resolve(folder, look.file);
  for (const sh::ShaderParam& p : look.params) {
    engine::ParamSetup param;
    param.drive = p.source;
    param.name = p.name;
    param.value = p.value;
    param.smooth_ms = p.smooth_ms;
    if (p.range) param.range = std::pair{(*p.range)[0], (*p.range)[1]};
    node.params.push_back(std::move(param));
  }
  // A std::map: already in ascending order of input name.
  node.binds = std::map<std::string, std::string>(look.bind.begin(), look.bind.end());
  node.amount = look.amount;
  return node;
}

// The parameter names a shader file declares; none when it cannot be read
// or its header does not parse.
std::vector<std::string> declared(const fs::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return {};
  auto header = zelmor_shader::header::parse(*text);
  if (!header) return {};
  return header->param_names();
}

}  // namespace

// Logs the adapter on success; an error goes back to the caller unlogged, and `start_engine` logs
// the one it gets from its engines.
std::expected<zelmor_video::gpu::Gpu, std::string> open_engine_gpu(bool validation) {
  auto opened = zelmor_video::gpu::open_vulkan(
      [](std::string_view words) { logger::warn(shaders_target, "GPU: {}", words); }, validation);
  if (opened) logger::info(shaders_target, "video: GPU {}", (*opened)->adapter);
  return opened;
}

// No device is opened by this lambda's creation: it only keeps `validation` for the time when it
// is called.
Shaders::Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth, bool validation)
    : Shaders(std::move(live), std::move(outs), std::move(depth),
              gpu_engines([validation] { return open_engine_gpu(validation); })) {}

// Without a depth service an "unsupported" one takes its place, so `launch` and `status` can use
// `depth_` without a null check.
Shaders::Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth,
                 std::shared_ptr<Engines> engines)
    : engines_(std::move(engines)),
      outs_(std::move(outs)),
      live_(std::move(live)),
      meters_(std::make_shared<HandedMeters>(meters_of(std::make_shared<worker::Meters>()))),
      link_(hub_link()),
      feeds_(std::make_shared<Feeds>()),
      depth_(depth ? std::move(depth) : zelmor_video_depth::Service::unsupported("not set up on this hub")) {}

Shaders::~Shaders() {
  // The outputs' send threads go with the engine, before the rings.
  driver_.reset();
}

// Carries a ring over from the previous setup, so whoever holds it goes on reading the same ring
// after a new `apply`. This relies on copies of a `FrameRing` standing for one ring. Ask once per
// name in an `apply`: the entry is taken out of `old`, so a second call would make a fresh ring
// and replace the first in `rings_`.
FrameRing Shaders::ring_for(std::map<std::string, FrameRing>& old, const std::string& name) {
  FrameRing ring;
  if (auto at = old.find(name); at != old.end()) {
    ring = at->second;
    old.erase(at);
  }
  rings_.insert_or_assign(name, ring);
  return ring;
}

// Follows an output to what it shows, then to that picture's ring, as of the last finished
// `apply`. The spare ring stands in when either step finds nothing, so `poll` has a ring to start
// an output with.
FrameRing Shaders::source_ring(const std::string& output) const {
  if (auto show = shows_.find(output); show != shows_.end())
    if (auto ring = rings_.find(show->second); ring != rings_.end()) return ring->second;
  return spare_ring_;
}

// Begins a new measuring window; counts reached before it do not enter the rate.
void RateMeter::start(Instant at, std::uint64_t count) {
  from_ = at;
  count_ = count;
  rate_ = 0;
}

// The rate since the window's start, worked out anew from 250 ms on; sooner calls get the last
// value, as a very short span would give a jumpy one. From 1 s on the window also moves up.
// Started at count 100, a call after 0.5 s with count 130 gives 30 / 0.5 = 60 and keeps the
// window; one after 1 s with count 160 gives 60 and starts the next window at 160.
float RateMeter::at(Instant at, std::uint64_t count) {
  const std::chrono::duration<double> span = at - from_;
  if (span < std::chrono::milliseconds(250)) return rate_;
  // The `min` keeps a count that went back from wrapping the unsigned subtraction: 5 after 100
  // gives 0.
  rate_ = static_cast<float>(static_cast<double>(count - std::min(count, count_)) / span.count());
  if (span >= std::chrono::seconds(1)) {
    from_ = at;
    count_ = count;
  }
  return rate_;
}

// Ends the engine but keeps `own_` and `rings_`, so the next engine can reuse the device and the
// watchers' rings. The NDI outputs are forgotten with their back-offs, and the next `apply` with
// an engine starts them afresh.
void Shaders::stop_engine() {
  driver_.reset();
  engine_device_.reset();
  ndi_outs_.clear();
}

// Takes a device that was opened by the caller. A failure is kept in `engine_error`, which stops
// `apply` from starting an engine until the error is cleared, as `share` does.
void Shaders::adopt(std::expected<Device, std::string> opened) {
  if (opened) {
    own_ = std::move(*opened);
  } else {
    logger::warn(shaders_target, "video: no engine: {}", opened.error());
    engine_error = opened.error();
  }
}

void Shaders::start_engine() {
  // One device for the hub's life: the window's, else the one opened for
  // the first engine, opened again only once it is lost.
  Device device;
  if (device_) {
    device = *device_;
  } else if (own_) {
    device = *own_;
  } else {
    auto made = engines_->open();
    if (!made) {
      logger::warn(shaders_target, "video: no engine: {}", made.error());
      engine_error = made.error();
      return;
    }
    // Kept for later engines: the next start finds it in `own_` and opens nothing.
    own_ = *made;
    device = std::move(*made);
  }
  logger::info(shaders_target, "video: engine on {}", device.name);
  const auto start = ovanti_time::HostTime::now();
  Launch launch{live_, program_, depth_, clock_of(feeds_, live_, meters_, link_, start)};
  auto running = engines_->start(device, std::move(launch));
  if (!running) return;
  if (on_receivers) running->on_receivers(*on_receivers);
  // `driver_` and `engine_device_` are set together and cleared together in `stop_engine`; `poll`
  // compares the device to tell whose it was.
  driver_ = std::move(running);
  engine_device_ = std::move(device);
  const auto counts = driver_->counts();
  // The meter starts from the submits already counted, so they do not show up as a burst in the
  // first rate.
  drawn_.start(Clock::now(), counts ? counts->submits : 0);
}

// Brings engine and outputs in line with the given state. The order matters: the engine is
// switched on or off, rings are carried over while the setup is built, the setup goes to the
// driver, and the NDI outputs are then stopped, pointed or started against the new rings. The
// result has one entry per channel, in the channels' order, even when no engine runs.
std::vector<Preview> Shaders::apply(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                                    const std::vector<Channel>& channels, const std::optional<fs::path>& folder) {
  const bool windows = device_.has_value();
  // A window output counts as showing only when the window's device has been shared.
  auto shows_picture = [&](const sh::VideoOutput& o) { return o.ndi.has_value() || (o.window && windows); };
  auto replays = [&](const sh::VideoOutput& o) { return in_replayed(replayed, o.name); };

  // Engine on or off.
  if (!picture) {
    if (driver_) {
      stop_engine();
      logger::info(shaders_target, "video: the engine stops: nothing shows a picture");
    }
  } else if (!driver_ && !engine_error) {
    // An error left by an earlier try keeps this from being reached, so a failing device is not
    // opened again on each `apply`.
    start_engine();
  }

  // Every ring moves to `old`, and `ring_for` takes back those still in use. What is left there is
  // dropped when this function ends.
  auto old = std::exchange(rings_, {});
  engine::Setup setup;
  for (const Channel& c : channels) setup.sources.push_back({c.name, c.ring});

  for (const sh::VideoMix& mix : mixes) {
    engine::OutputSetup out;
    out.name = mix.name;
    // Slots name the channel by its local part, which has to match the name its source was entered
    // under above.
    for (const sh::VideoSlot& slot : mix.inputs) out.slots.push_back({slot.name, std::string(local_name(slot.channel))});
    bool window = false;
    for (const sh::VideoOutput& o : outputs) {
      if (!shows_picture(o) || replays(o) || o.mix != mix.name) continue;
      // One wish per output that shows this mix now; a replayed output is left out, as it shows
      // its take instead.
      out.sizes.push_back(wish_of(o));
      window = window || (o.window && windows);
    }
    // Without an output the mix stays in the setup at the default size, so that it can still be
    // watched through its ring.
    out.previewed = out.sizes.empty();
    if (out.sizes.empty()) out.sizes.push_back(engine::Fit{kWidth, kHeight});
    for (const sh::ShaderSlot& look : mix.shaders) out.nodes.push_back(node_of(look, folder));
    // No audio name, or "main", leaves `out.audio` unset. A name that `hear` does not know gets
    // silence, so the mix does not react to some other sound in its place.
    if (mix.audio && *mix.audio != "main") {
      if (auto heard = hear.find(*mix.audio); heard != hear.end())
        out.audio = heard->second;
      else
        out.audio = zelmor_video::audio::AudioSetup{"silence", sound()};
    }
    out.ring = ring_for(old, mix.name);
    // A mix shown in a window is not lazy; the others may be left undrawn while nothing receives
    // or watches them.
    out.lazy = !window;
    setup.outputs.push_back(std::move(out));
  }

  {
    // A picture without slots or looks, for outputs whose mix does not exist. It is added even
    // when no output needs it, so its ring exists and can be watched.
    engine::OutputSetup black;
    black.name = std::string(BLACK);
    bool window = false;
    for (const sh::VideoOutput& o : outputs) {
      if (!shows_picture(o) || replays(o) || sh::mix_of(o, mixes) != nullptr) continue;
      black.sizes.push_back(wish_of(o));
      window = window || (o.window && windows);
    }
    black.previewed = black.sizes.empty();
    if (black.sizes.empty()) black.sizes.push_back(engine::Fit{kWidth, kHeight});
    black.ring = ring_for(old, black.name);
    black.lazy = !window;
    setup.outputs.push_back(std::move(black));
  }

  // Each replayed output gets a source fed by its take and an engine output with that source as
  // its single slot. There are no looks in it, so the mix's shaders do not run on the take. For an
  // output `a` the source is `TAKE` + `a` and the engine output `REPLAY` + `a`.
  for (const sh::VideoOutput& o : outputs) {
    auto take = replayed.find(o.name);
    if (take == replayed.end()) continue;
    const std::string source = named(TAKE, o.name);
    setup.sources.push_back({source, take->second});
    engine::OutputSetup replay;
    replay.name = named(REPLAY, o.name);
    replay.slots.push_back({source, source});
    replay.sizes.push_back(wish_of(o));
    replay.ring = ring_for(old, replay.name);
    replay.lazy = !(shows_picture(o) && o.window && windows);
    setup.outputs.push_back(std::move(replay));
  }

  std::vector<Preview> result;
  for (const Channel& c : channels) {
    std::optional<FrameRing> preview;
    // Channel previews need the window's device; without it the channel is still listed, with no
    // ring.
    if (windows) {
      engine::OutputSetup in;
      in.name = named(IN, c.name);
      in.slots.push_back({c.name, c.name});
      in.sizes.push_back(engine::Fit{kWidth, kHeight});
      in.ring = ring_for(old, in.name);
      in.lazy = true;
      preview = in.ring;
      setup.outputs.push_back(std::move(in));
    }
    result.push_back({c.key, std::move(preview)});
  }

  // The rings made above stay in `rings_`, so previews handed out now remain the right ones once a
  // later `apply` has an engine.
  if (!driver_) return result;

  driver_->set(std::move(setup));

  std::map<std::string, std::string> wanted;
  for (const sh::VideoOutput& o : outputs)
    if (o.ndi) wanted.insert_or_assign(o.name, *o.ndi);

  // An output keeps its sender only if it is still wanted, under the same sender name, and has no
  // problem. Removed, renamed and failing ones move to `stopped`, which lives on until the starts
  // below have read their back-offs.
  std::map<std::string, NdiOut> stopped;
  for (auto& [output, out] : std::exchange(ndi_outs_, {})) {
    auto want = wanted.find(output);
    if (want != wanted.end() && want->second == out.name && !out.problem)
      ndi_outs_.emplace(output, std::move(out));
    else
      stopped.emplace(output, std::move(out));
  }
  // Removal comes before the starts, because a renamed or failing output is added again under the
  // same output name.
  if (!stopped.empty()) {
    std::vector<std::string> names;
    for (const auto& [output, out] : stopped) names.push_back(output);
    driver_->remove_outputs(names);
  }

  // What each output shows, window outputs included: its replay first, then its mix, then black.
  std::map<std::string, std::string> shows;
  for (const sh::VideoOutput& o : outputs) {
    std::string source;
    if (replays(o))
      source = named(REPLAY, o.name);
    else if (const sh::VideoMix* mix = sh::mix_of(o, mixes))
      source = mix->name;
    else
      source = std::string(BLACK);
    shows.insert_or_assign(o.name, std::move(source));
  }
  // Looks in the new `shows`, not through `source_ring`, because `shows_` still holds the previous
  // state at this point.
  auto ring_of = [&](const std::string& output) {
    if (auto show = shows.find(output); show != shows.end())
      if (auto ring = rings_.find(show->second); ring != rings_.end()) return ring->second;
    return FrameRing();
  };

  // A kept output may have been given another mix. Pointing it at the new ring changes the picture
  // while its sender, and so its receivers, stay as they are.
  for (const auto& [output, out] : ndi_outs_) driver_->point_output(output, ring_of(output));
  const Instant now = Clock::now();
  for (const auto& [output, sender] : wanted) {
    if (ndi_outs_.contains(output)) continue;
    // The earlier back-off and problem go along, so that a new `apply` does not make a failing
    // output look like a first try.
    std::optional<NdiOut::Previous> previous;
    if (auto was = stopped.find(output); was != stopped.end())
      previous = NdiOut::Previous{was->second.backoff, was->second.problem};
    ndi_outs_.insert_or_assign(output,
                               NdiOut::start(*driver_, outs_, output, sender, ring_of(output), std::move(previous), now));
  }
  stopped.clear();

  for (const sh::VideoOutput& o : outputs) {
    if (!ndi_outs_.contains(o.name)) continue;
    // The output's own rate limit wins over the hub's `fps`; with neither (`fps` is 0) the rate
    // stays unset. With `fps` 30, an output with `max_fps` 25 is tuned to 25 and one without to
    // 30.
    driver::Tune tune;
    if (o.max_fps)
      tune.max_fps = static_cast<float>(*o.max_fps);
    else if (fps != 0)
      tune.max_fps = static_cast<float>(fps);
    if (o.size) tune.size = engine::Exact{(*o.size)[0], (*o.size)[1]};
    driver_->tune_output(o.name, tune);
  }
  shows_ = std::move(shows);
  return result;
}

// Looks after a stopped engine first, then after each NDI output. True means that the engine was
// taken down for a restart, so `apply` has to run again; this function does not start an engine
// itself.
bool Shaders::poll(Instant now, const retry::Asks& asks) {
  if (!driver_) return false;
  if (auto reason = driver_->stopped()) {
    const auto answer = asks.since(backoff_.cursor, retry::VideoEngine{});
    bool restart = false;
    // The first stop restarts at once. After that an ask naming the engine restarts it whatever
    // the back-off says, an ask for everything does so only when the back-off is paused, and a
    // paused one without an ask stays down. Otherwise the restart waits for `backoff_.next`.
    if (!backoff_.failing()) {
      restart = true;
    } else if (answer == retry::Since::ByName || (answer == retry::Since::Everything && backoff_.paused)) {
      backoff_.revive(now);
      restart = true;
    } else if (backoff_.paused) {
      return false;
    } else {
      restart = now >= backoff_.next;
    }
    if (!restart) return false;
    logger::warn(shaders_target, "video: {}; the engine starts again", *reason);
    // This stop counts as a failure before the new engine has run, so another stop soon after has
    // to wait.
    backoff_.failed(now);
    // Has to be worked out before `stop_engine` clears `engine_device_`. Only a lost device of the
    // hub's own, on which this engine ran, is given up; `start_engine` then opens a new one. The
    // window's device is left to `share`.
    const bool lost = own_ && engine_device_ && engine_device_->id == own_->id && engines_->lost(*own_);
    stop_engine();
    if (lost) own_.reset();
    return true;
  }
  // The failures are forgotten once the engine has got 60 s past the planned retry time without
  // stopping. With `next` at second 10, that is at second 70.
  if (backoff_.failing() && !backoff_.paused && now >= backoff_.next + std::chrono::seconds(60))
    backoff_.recovered();

  const auto sinks = driver_->outputs();
  for (auto& [output, out] : ndi_outs_) {
    const FrameRing ring = source_ring(output);
    // As for the engine: an ask by name revives a failing output, an ask for everything only a
    // paused one.
    const auto answer = asks.since(out.backoff.cursor, retry::VideoOutput{output});
    if ((out.backoff.failing() && answer == retry::Since::ByName) ||
        (answer == retry::Since::Everything && out.backoff.paused))
      out.backoff.revive(now);
    std::optional<std::string> reason;
    // A stopped sink without words of its own still needs a reason, as an empty one would read as
    // no failure below.
    for (const driver::SinkStatus& s : sinks)
      if (s.name == output && s.stopped) reason = s.error && !s.error->empty() ? *s.error : std::string("stopped");
    if (out.problem) {
      // Waiting for a held sender name has its own time and does not go by the back-off.
      const bool due = out.wait_until ? now >= *out.wait_until : out.backoff.may_try(now);
      if (due)
        out = NdiOut::start(*driver_, outs_, output, out.name, ring, NdiOut::Previous{out.backoff, out.problem}, now);
    } else if (reason) {
      // The failure is only noted here. The next try comes from the branch above, in a later call,
      // once the back-off allows it.
      out.problem = fmt::format("{}; trying again", *reason);
      out.backoff.failed(now);
    }
  }
  return false;
}

// Joins the configured mixes with the engine's rows by name. Without an engine the rows are empty,
// and the answer is built from the configuration and the shader files alone.
sh::ShaderList Shaders::status(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                               const std::optional<fs::path>& folder, const std::optional<std::string>& filter) {
  std::vector<engine::OutputStatus> engine_rows;
  std::vector<driver::SinkStatus> sinks;
  if (driver_) {
    engine_rows = driver_->status();
    sinks = driver_->outputs();
  }
  // Why no mix runs: the engine's render thread ended, or no engine could be made.
  const std::optional<std::string> halted = driver_ ? driver_->stopped() : engine_error;
  sh::ShaderList out;
  bool reads_depth = false;
  for (const sh::VideoMix& mix : mixes) {
    if (filter && mix.name != *filter) continue;
    const engine::OutputStatus* row = nullptr;
    for (const auto& r : engine_rows)
      if (r.name == mix.name) row = &r;
    sh::ShaderChainStatus chain;
    chain.mix = mix.name;
    if (row && row->size) chain.size = std::array{row->size->first, row->size->second};
    for (std::size_t i = 0; i < mix.inputs.size(); ++i) {
      const sh::VideoSlot& slot = mix.inputs[i];
      // The engine's view of a slot goes first, as its channel can differ from the configured one;
      // without it the configured channel is shown, with no picture.
      const engine::SlotStatus* seen = nullptr;
      if (row)
        for (const auto& s : row->slots)
          if (s.name == slot.name) seen = &s;
      if (seen)
        chain.inputs.push_back({slot.name, full_id(seen->channel), seen->picture, seen->fade});
      else
        chain.inputs.push_back({slot.name, slot.channel, false, std::nullopt});
    }
    for (const sh::ShaderSlot& look : mix.shaders) {
      sh::ShaderStatus s;
      s.name = look.name;
      s.file = look.file;
      s.path = engine::resolve(folder, look.file).string();
      s.amount = look.amount;
      s.live_amount = look.live_amount;
      const engine::NodeStatus* node = nullptr;
      if (row)
        for (const auto& n : row->nodes)
          if (n.name == look.name) node = &n;
      std::vector<std::string> known;
      if (node && node->running) {
        s.title = node->title;
        s.running = true;
        s.ran = node->ran;
        s.depth = node->depth;
        // A measured GPU time is preferred to the CPU time; the flag tells the reader which of the
        // two it is.
        if (node->gpu_ms)
          s.time = sh::PassTime{*node->gpu_ms, true};
        else if (node->cpu_ms)
          s.time = sh::PassTime{*node->cpu_ms, false};
        for (const engine::ParamStatus& p : node->params) {
          known.push_back(p.name);
          s.params.push_back({p.name, std::string(kind_word(p.kind)), p.min, p.max, p.default_, p.value,
                              p.drive, p.now, engine::action(mix.name, look.name, p.name)});
        }
        s.ignored = node->ignored;
        for (const engine::ImageRead& r : node->reads) s.reads.push_back({r.name, reads_word(r)});
      } else {
        // A look that does not run has no parameters from the engine, so its file is read and
        // parsed on each call.
        known = declared(s.path);
      }
      // Settings for parameters the shader does not declare. When the file cannot be read or
      // parsed, `known` is empty and all the look's settings land here.
      for (const sh::ShaderParam& p : look.params)
        if (std::ranges::find(known, p.name) == known.end()) s.unknown.push_back(p);
      // The look's own error says more than the engine's halt, so it goes first.
      if (node && node->error)
        s.error = sh::ShaderErrorInfo{node->error->line, node->error->message};
      else if (halted)
        s.error = sh::ShaderErrorInfo{std::nullopt, fmt::format("not running: {}", *halted)};
      reads_depth = reads_depth || s.depth;
      chain.shaders.push_back(std::move(s));
    }
    chain.time = sh::chain_time(chain.shaders);
    chain.swaps = mix.swaps;
    // The causes go from the outside in: nothing shows the mix, then no receivers, then single
    // inputs. The inputs are not judged in the first two cases, because an undrawn mix shows no
    // picture for them even when their channels are live.
    if (!mix_is_read(mix, outputs, device_.has_value(), replayed, rings_)) {
      // A window output shows nothing on a hub without the window's device.
      std::vector<std::string> windows;
      for (const sh::VideoOutput& o : outputs)
        if (o.window && o.mix == mix.name && !in_replayed(replayed, o.name))
          windows.push_back(fmt::format("`{}`", o.name));
      if (windows.empty())
        chain.missing.push_back(fmt::format(
            "no picture: nothing shows mix `{}`: add a video output or open it in the window", mix.name));
      else
        chain.missing.push_back(fmt::format(
            "no picture: nothing shows mix `{}`: its window {} {} {} only while the window is open (ovanti-zelmor app)",
            mix.name, windows.size() == 1 ? "output" : "outputs", fmt::join(windows, ", "),
            windows.size() == 1 ? "shows" : "show"));
    } else if (const auto senders = unreceived(mix, outputs, device_.has_value(), replayed, rings_, sinks);
               !senders.empty()) {
      chain.missing.push_back(fmt::format("no picture: nothing receives mix `{}`: its NDI {} {} {} no receivers yet",
                                          mix.name, senders.size() == 1 ? "output" : "outputs",
                                          fmt::join(senders, ", "), senders.size() == 1 ? "has" : "have"));
    } else if (row) {
      // Inputs and engine slots are paired by position here; the shorter count guards against a
      // row from a setup with another number of slots.
      const std::size_t n = std::min(mix.inputs.size(), row->slots.size());
      for (std::size_t i = 0; i < n; ++i) {
        const std::string channel(local_name(mix.inputs[i].channel));
        if (!row->slots[i].bound)
          chain.missing.push_back(fmt::format("`{}`: no picture (channel `{}` missing)", mix.inputs[i].name, channel));
        else if (!row->slots[i].picture)
          chain.missing.push_back(
              fmt::format("`{}`: no picture (channel `{}` has sent none yet)", mix.inputs[i].name, channel));
      }
    }
    for (const sh::ShaderSlot& look : mix.shaders)
      for (const auto& [input, reads] : look.bind)
        if (reads == "none") chain.missing.push_back(fmt::format("`{}`'s `{}`: not bound", look.name, input));
    chain.audio = mix.audio;
    out.chains.push_back(std::move(chain));
  }

  for (const sh::VideoOutput& o : outputs) {
    if (filter && o.mix != *filter) continue;
    auto entry = ndi_outs_.find(o.name);
    // Only outputs with an NDI entry get a row, so a window-only output is not listed.
    if (entry == ndi_outs_.end()) continue;
    const NdiOut& ndi = entry->second;
    sh::VideoOutputStatus row;
    row.output = o.name;
    row.mix = o.mix;
    row.name = ndi.name;
    const driver::SinkStatus* sink = nullptr;
    for (const auto& s : sinks)
      if (s.name == o.name) sink = &s;
    if (sink) {
      row.sent = sink->sent;
      row.receivers = sink->receivers;
    }
    // Waiting for a held name is not a pause, even if an older back-off is still there.
    row.paused = !ndi.wait_until && ndi.backoff.failing() && ndi.backoff.paused;
    // The output's noted problem goes before the sink's own error, which is shown while the output
    // counts as running.
    if (ndi.problem)
      row.error = retry::said(*ndi.problem, row.paused);
    else if (sink && sink->error && !sink->error->empty())
      row.error = sink->error;
    out.outputs.push_back(std::move(row));
  }

  if (driver_ && engine_device_) {
    sh::VideoEngineStatus engine;
    engine.adapter = engine_device_->name;
    if (auto counts = driver_->counts()) {
      // Reading the rate also moves the meter's window, so calls less than 250 ms apart can get
      // the same number.
      engine.fps = drawn_.at(Clock::now(), counts->submits);
      engine.frames = counts->frames;
      engine.passes = counts->passes;
      engine.uploads = counts->uploads;
      engine.imports = counts->imports;
      engine.shared = counts->shared;
      engine.readbacks = counts->readbacks;
    }
    out.engine = engine;
  }
  // Depth is reported when a running look listed above uses it, or when `depth_wanted` asks for
  // it.
  if (reads_depth || depth_wanted) out.depth = depth_status(depth_->state());
  return out;
}

Readers Shaders::readers(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                         const SwapLists& swaps) {
  // Without an engine there are no sink counts, so NDI outputs are taken as received and ask for
  // their full rate.
  if (!driver_) return readers_routed(mixes, outputs, {}, {}, swaps);
  return readers_routed(mixes, outputs, driver_->outputs(), driver_->slot_inputs(), swaps);
}

namespace {

// The larger number, with NaN giving way to the other side; `std::max` alone would keep a NaN
// given first. The result is NaN only when both are.
float larger(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

// Works out which channels are read, at what size and rate, and whether anything shows a picture
// at all. Each mix passes its largest demand on to all its channels, and `want` merges the demands
// of several mixes.
Readers Shaders::readers_routed(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                                const std::vector<driver::SinkStatus>& sinks,
                                const std::map<std::string, std::map<std::string, std::string>>& inputs,
                                const SwapLists& swaps) const {
  Readers out;
  const bool windows = device_.has_value();
  auto sends = [&](const sh::VideoOutput& o) { return o.ndi.has_value() || (o.window && windows); };
  auto replays = [&](const sh::VideoOutput& o) { return in_replayed(replayed, o.name); };
  auto listened = [&](const std::string& name) {
    auto ring = rings_.find(name);
    return ring != rings_.end() && ring->second.listened();
  };
  auto want = [&](const std::string& channel, std::pair<std::uint32_t, std::uint32_t> size, float rate) {
    out.read.insert(channel);
    auto& used = out.used[channel];
    // Width and height grow separately. A channel wanted at 1280x720 with rate 30 and at 1080x1920
    // with rate 60 ends up at 1280x1920 and 60.
    auto have = used.size.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    used.size = std::pair{std::max(have.first, size.first), std::max(have.second, size.second)};
    used.fps = larger(used.fps.value_or(0.0F), rate);
  };

  // A replayed output that does not send still shows a picture while its
  // replay mix is watched.
  for (const sh::VideoOutput& o : outputs) {
    if (!replays(o)) continue;
    if (sends(o) || listened(named(REPLAY, o.name))) {
      out.picture = true;
      break;
    }
  }
  // An output without a mix shows black: that needs a picture, but reads no channel.
  for (const sh::VideoOutput& o : outputs)
    if (sends(o) && !replays(o) && sh::mix_of(o, mixes) == nullptr) {
      out.picture = true;
      break;
    }
  if (listened(std::string(BLACK))) out.picture = true;

  for (const sh::VideoMix& mix : mixes) {
    std::vector<const sh::VideoOutput*> reading;
    for (const sh::VideoOutput& o : outputs)
      if (sends(o) && !replays(o) && o.mix == mix.name) reading.push_back(&o);
    const auto ring = rings_.find(mix.name);
    if (!mix_is_read(mix, outputs, windows, replayed, rings_)) continue;
    out.picture = true;
    std::pair<std::uint32_t, std::uint32_t> size{0, 0};
    for (const auto* o : reading) {
      const auto [w, h] = o->size ? std::pair{(*o->size)[0], (*o->size)[1]} : std::pair{kWidth, kHeight};
      size = {std::max(size.first, w), std::max(size.second, h)};
    }
    // Only watchers read the mix, and they name no size.
    if (reading.empty()) size = {kWidth, kHeight};
    // The floor for a mix that is read: when its NDI outputs are all known to have no receivers
    // and nothing else reads it, its channels are still asked for 1 picture a second.
    float rate = 1.0F;
    for (const auto* o : reading) {
      if (o->window && windows) rate = larger(rate, 60.0F);
      if (!o->ndi) continue;
      // Only a known zero drops the output's demand; a missing sink or count is treated as being
      // received.
      bool none = false;
      for (const auto& s : sinks)
        if (s.name == o->name && s.receivers == 0U) none = true;
      if (none) continue;
      const float fallback = fps != 0 ? static_cast<float>(fps) : 60.0F;
      rate = larger(rate, o->max_fps ? static_cast<float>(*o->max_fps) : fallback);
    }
    // Counts the sinks that read this mix and are not known to be without receivers. Listeners on
    // the ring beyond that number are other watchers, which ask for 60: with 2 such sinks and 3
    // listeners, one watcher is left over.
    std::uint64_t live = 0;
    for (const auto& s : sinks) {
      if (s.receivers == 0U) continue;
      std::string_view name = s.name;
      // A sink with this prefix is counted under the output named after it, since `shows_` knows
      // only the plain output names.
      if (name.starts_with("\u00b7rec\u00b7")) name.remove_prefix(std::string_view("\u00b7rec\u00b7").size());
      if (auto show = shows_.find(std::string(name)); show != shows_.end() && show->second == mix.name) ++live;
    }
    if (ring != rings_.end() && ring->second.listeners() > live) rate = larger(rate, 60.0F);
    // Three sources count as read: the configured channel, the one the engine has in the slot now,
    // and those in the slot's swap list. Leaving out the last would let a channel go unread before
    // it is swapped in. The set keeps a channel from being asked for twice.
    std::set<std::string> channels;
    for (const sh::VideoSlot& slot : mix.inputs) {
      channels.insert(std::string(local_name(slot.channel)));
      if (auto m = inputs.find(mix.name); m != inputs.end())
        if (auto s = m->second.find(slot.name); s != m->second.end() && !s->second.empty())
          channels.insert(std::string(local_name(s->second)));
      if (auto list = swaps.find({mix.name, slot.name}); list != swaps.end())
        for (const std::string& c : list->second) channels.insert(std::string(local_name(c)));
    }
    for (const std::string& c : channels) want(c, size, rate);
  }

  // A watched channel preview asks for its channel at full size and rate, even when no mix uses
  // it.
  for (const auto& [name, ring] : rings_) {
    if (!name.starts_with(IN) || !ring.listened()) continue;
    out.picture = true;
    want(name.substr(IN.size()), {kWidth, kHeight}, 60.0F);
  }
  return out;
}

// Makes the window's device the one for engines. An engine on another device is stopped and comes
// back with the next `apply`; one already on this device runs on. Clearing the old error lets
// `apply` try again after an earlier failure.
void Shaders::share(Device device) {
  if (driver_ && engine_device_ && engine_device_->id != device.id) {
    logger::info(shaders_target, "video: the engine moves to the window's device");
    stop_engine();
  }
  engine_error.reset();
  device_ = std::move(device);
  // The window's device serves the engines from now on.
  if (own_ && own_->id != device_->id) own_.reset();
}

// Moves the live controller entries of a renamed look to its new name. `mix` has to list the look
// under its old name still, as the parameters are found through it. Without the mix or the look,
// only the look's own entry moves.
void Shaders::rename_cells(std::string_view mix_name, const sh::VideoMix* mix, std::string_view old_name,
                           std::string_view new_name) {
  using zelmor_video::live::Family;
  live_->rename(Family::controller, engine::look_action(mix_name, old_name), engine::look_action(mix_name, new_name));
  if (mix == nullptr) return;
  const sh::ShaderSlot* look = mix->slot(old_name);
  if (look == nullptr) return;
  for (const sh::ShaderParam& p : look->params)
    live_->rename(Family::controller, engine::action(mix_name, old_name, p.name),
                  engine::action(mix_name, new_name, p.name));
}

// Changes the shared object in place: `clock_of` got this pointer when the engine started, and a
// replaced one would not reach it.
void Shaders::set_feeds(std::vector<LevelFeed> feeds, double tempo, double quantum) {
  feeds_->set(std::move(feeds), tempo, quantum);
}

// Each call of the returned function makes a new `Silence`, so mixes with an unknown audio name do
// not share one.
std::function<std::shared_ptr<zelmor_video::audio::AudioIn>()> Shaders::sound() {
  return [] { return std::make_shared<Silence>(); };
}

namespace {

class WorkerMeters final : public LevelMeters {
 public:
  explicit WorkerMeters(std::shared_ptr<const worker::Meters> meters) : meters_(std::move(meters)) {}
  worker::MeterReading channel(std::uint32_t key) const override { return meters_->slot(key); }
  // The slot wraps around at `kMixes`, so a number past the end reads an existing meter: `kMixes`
  // itself gives slot 0.
  worker::MeterReading mix(std::size_t slot) const override {
    return meters_->mix_meter(slot % worker::Meters::kMixes);
  }

 private:
  std::shared_ptr<const worker::Meters> meters_;
};

}  // namespace

std::shared_ptr<const LevelMeters> meters_of(std::shared_ptr<const worker::Meters> meters) {
  return std::make_shared<WorkerMeters>(std::move(meters));
}

// The returned clock reads the cell on each call and so follows tempo changes; it gives nothing
// while the cell is empty. Both beats and the tempo come from the one record read, so they belong
// together.
LinkClock hub_link() {
  return [](std::uint64_t now_ns, std::uint64_t aligned_ns) -> std::optional<LinkBeats> {
    const auto now = link::now_cell().read();
    if (!now) return std::nullopt;
    const ovanti_link::clock::HostClock host(now->origin);
    auto micros = [&](std::uint64_t ns) {
      // The nanoseconds are taken as time since the steady clock's epoch, so callers have to pass
      // times of that clock.
      return host.micros(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    };
    return LinkBeats{link::beat_at(now->record, micros(now_ns)), link::tempo_of(now->record),
                     link::beat_at(now->record, micros(aligned_ns))};
  };
}

sh::DepthModelStatus depth_status(const zelmor_video_depth::State& state) {
  namespace st = zelmor_video_depth::state;
  // The word and line are filled for every state; progress is set only while downloading, and the
  // time only when ready.
  sh::DepthModelStatus out{.state = std::string(state.word()), .line = state.line()};
  if (const auto* d = std::get_if<st::Downloading>(&state.value)) {
    out.done = d->done;
    out.total = d->total;
  }
  if (const auto* r = std::get_if<st::Ready>(&state.value)) out.ms = r->ms;
  return out;
}

}  // namespace zelmor::video_mixes
