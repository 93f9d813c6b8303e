// The start-up's audio step: the mix worker with what listens to it, its
// meters for the plane, its plug-in host and its output devices.
#include "ovanti-zelmor/cmd/start.hpp"
#include "ovanti-zelmor/setup/inputs/checks.hpp"

namespace zelmor::cmd::run {

using ovanti_base::Error;
using ovanti_base::Result;

namespace {

constexpr std::string_view target = "ovanti_zelmor::cmd::run";

// What listens to `main` after each block: the beat follower's feed and the
// audio features, each handing the block to a thread of its own.
std::function<void(const ovanti_mix::Mixer&, std::uint32_t, std::uint64_t)> listen_to_mix(
    const worker::Settings& settings, shared_io::Sender signals) {
  auto feed = std::make_shared<follow::FollowFeed>(settings.rate, follow::for_hub());
  std::shared_ptr<beat::features::Publisher> features;
  auto started = beat::features::Publisher::start(
      "main", settings.rate, settings.block,
      [signals = std::move(signals)](std::uint64_t stamp, ovanti_osc::types::Message message) {
        return signals.send(shared_io::Stamped{stamp, std::move(message), nullptr}) == ovanti_rt::Sent::sent;
      });
  if (started) {
    features = std::move(*started);
  } else {
    logger::warn(target, "audio: cannot start the features thread: {}", started.error().to_string());
  }
  return [feed, features, wanted = steady::hub_wanted()](const ovanti_mix::Mixer& mixer, std::uint32_t channels,
                                                         std::uint64_t stamp) {
    feed->mixed(mixer, channels);
    // The levels are made only while the router finds something that takes them.
    if (features && wanted->audio.load(std::memory_order_relaxed)) {
      const worker::Level level = worker::level_of(mixer.main());
      (void)features->push({stamp, level.peak, level.rms});
    }
  };
}

// Where the plane reads the worker's meters for `levels`: a channel by its
// key (the mixer's slot for it), a mix by its meter slot. The worker stamps
// its readings on the host clock; the plane counts from the hub's epoch.
plane::MeterSource meter_source(const std::shared_ptr<worker::Worker>& engine,
                               const std::shared_ptr<router::Tap>& tap) {
  const std::int64_t shift = static_cast<std::int64_t>(router::now_us()) -
                             static_cast<std::int64_t>(ovanti_time::HostTime::now().nanos / 1000);
  auto reading = [shift](const worker::MeterReading& r) {
    plane::MeterReading out;
    out.peak = r.peak;
    out.mean_square = r.mean_square;
    auto on_hub_clock = [shift](std::int64_t host_us) -> std::optional<std::uint64_t> {
      if (host_us < 0) return std::nullopt;
      return static_cast<std::uint64_t>(std::max<std::int64_t>(0, host_us + shift));
    };
    out.at = on_hub_clock(r.last_us);
    out.clipped_at = on_hub_clock(r.clip_us);
    return out;
  };
  std::weak_ptr<worker::Worker> weak = engine;
  plane::MeterSource source;
  source.audio = [weak, reading](std::uint32_t key) {
    auto e = weak.lock();
    if (!e) return plane::MeterReading{};
    return reading(e->meters().slot(key));
  };
  source.mix = [weak, reading](std::size_t slot) {
    auto e = weak.lock();
    if (!e || slot >= worker::Meters::kMixes) return plane::MeterReading{};
    return reading(e->meters().mix_meter(slot));
  };
  source.reduction = [weak, reading](std::size_t slot) {
    auto e = weak.lock();
    if (!e || slot >= worker::Meters::kMixes) return plane::MeterReading{};
    return reading(e->meters().reduction(slot));
  };
  // A channel metered for its messages reads the router's activity meter.
  if (tap)
    source.activity = [weak_tap = std::weak_ptr<router::Tap>(tap)](
                          std::uint32_t key) -> std::optional<zelmor_api::frames::Activity> {
      auto t = weak_tap.lock();
      if (!t) return std::nullopt;
      return t->activity(key);
    };
  return source;
}

// The plug-in host, once the control plane and the audio engine are there:
// its thread owns every plug-in instance and takes back the inserts the mix
// worker lets go of. A hub that cannot start it runs without plug-ins.
void host_plugins(Start& s, std::shared_ptr<ovanti_mix::AudioLink> link, const worker::Settings& settings) {
  auto host = plugins::spawn_in(link, s.app, {});
  if (!host) {
    logger::warn(target, "plugins: no plugin thread: {}", host.error().to_string());
    return;
  }
  // A scan probes the plug-ins in probers of this same program: one that
  // crashes when probed is a failed bundle, not a fallen hub.
  (*host)->probe_with(plugins::probing_apart());
  // So is a bundle before its first instance is made: one that crashes or
  // hangs in its entry fails its load.
  plugins::probe_loads_with(plugins::probing_apart(plugins::kLoadProbeWithin));
  plugins::Hosting hosting;
  hosting.host = std::move(*host);
  hosting.link = std::move(link);
  hosting.channels = std::max<unsigned>(s.config.audio.channels, 1);
  // The mixer's blocks are what the inserts get; the device buffer may be larger.
  hosting.max_frames = std::max(s.config.audio.buffer_frames, settings.block);
  hosting.rate = settings.rate;
  s.exec->lock()->host_plugins(std::move(hosting));
}

}  // namespace

// The mix worker and its clock, paced by the host clock until an output
// device paces it. A replay captures nothing live: its worker mixes the
// take's audio alone.
Result<void> start_audio(Start& s) {
  const bool live = s.mode_word != "replay";
  worker::Worker::Options options;
  options.settings = worker::Settings::of(s.config.audio);
  // The console's pages see `main`'s levels; the delayed RTP targets get
  // their offsets with the targets the router hands over.
  if (s.console_side && s.console_side->tap) {
    worker::levels_to_tap(options, s.console_side->tap);
    options.rings = s.console_side->tap->rings_cell();
  }
  // The inputs the plans read are opened by the worker's mix captures
  // thread, which notes their health on the board the plane reads.
  if (s.console_side && !s.console_side->opened) s.console_side->opened = shared_io::SharedIo::make();
  // One set of buffer-size wishes per process: a device that the mix's
  // captures and the monitor outputs share runs at the smallest they ask.
  auto buffers = std::make_shared<audio_dev::IoBuffers>(
      std::make_shared<audio_dev::SystemBuffers>(audio_dev::process_system(), true));
  // Taps of other programs run at the hub's size too: left to the sound
  // server, a player asking for a long buffer would hand them blocks later
  // than the mix waits for.
  sources::set_tap_buffer_frames(s.config.audio.buffer_frames);
  if (live) {
    worker::Worker::Options::Captures captures;
    captures.buffers = buffers;
    captures.capturer = std::make_shared<sources::DeviceCapturer>(audio_dev::process_system(), buffers);
    captures.open_own = sources::own_opener(sources::clip::for_hub());
    if (s.console_side) captures.health = s.console_side->opened->board;
    captures.buffer_frames = s.config.audio.buffer_frames;
    options.captures = std::move(captures);
  }
  options.mixed = listen_to_mix(options.settings, s.signals);
  options.mesh = s.mesh;
  auto started = worker::Worker::start(std::move(options));
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<worker::Worker> engine = std::move(*started);
  s.running.audio = engine;
  // The store hands the engine its plug-in chains, limiters and delays.
  if (s.exec) {
    s.exec->lock()->set_audio(std::shared_ptr<ovanti_mix::AudioLink>(engine, &engine->link()));
    s.exec->lock()->live().set_meters(
        meter_source(engine, s.console_side ? s.console_side->tap : nullptr));
    {
      // The video engine hears the program and reads the meters for its levels.
      auto locked = s.exec->lock();
      locked->shaders().hear_program(engine->program());
      locked->shaders().hear_mix_tapes(engine->sum_tapes());
      locked->shaders().set_meters(
          video_mixes::meters_of(std::shared_ptr<const worker::Meters>(engine, &engine->meters())));
    }
    host_plugins(s, std::shared_ptr<ovanti_mix::AudioLink>(engine, &engine->link()), options.settings);
  }
  if (s.record_feed) s.record_feed->attach(std::shared_ptr<ovanti_mix::AudioLink>(engine, &engine->link()));

  // A destination that names a mix gets a static stream of it; the others
  // hear the delayed program stream of `main`. These are the streams of the
  // addresses known now; the router hands them again as destinations, mixes
  // and host names change.
  const mixes::Crossings crossings = mixes::Crossings::from_mixes(s.config.mix);
  engine->statics_with(router::static_targets(s.config.dest, crossings, [](const config::DestConfig& d) {
    return ovanti_platform::host::IpAddr::parse(d.host);
  }));

  // The monitor outputs: each destination with an output device plays its
  // mixes there, one stream per device; the plane looks after them from now
  // on (retries, stalls, alignment, the latency ping, the level probes).
  std::shared_ptr<ovanti_platform::audio::System> system = audio_dev::process_system();
  auto host = std::make_shared<plane::OutputsHost>();
  host->rate = s.config.audio.sample_rate;
  host->channels = s.config.audio.channels;
  host->buffer_frames = s.config.audio.buffer_frames;
  host->buffers = buffers;
  host->backend = std::make_shared<monitor::SystemOutputs>(system, true);
  host->input = monitor::system_input(system);
  monitor::ProbeSources probe_sources = monitor::system_probe_sources(system);
  probe_sources.apps = [] { return sources::probe_apps(sources::hub_app_taps()); };
  probe_sources.open_app = [](const std::string& text, std::uint32_t rate, std::uint16_t channels,
                              audio_dev::Sink sink) {
    return sources::open_probe(sources::hub_app_taps(), text, rate, channels, std::move(sink));
  };
  // NDI senders' sound through the process-wide provider: its discovery
  // lists the candidates, each heard as the input "probe ndi:<sender>".
  probe_sources.ndi_senders = [] {
    std::vector<std::string> names;
    if (auto seen = video::ndi_provider()->senders())
      for (const zelmor_video_ndi::Visible& s : *seen) names.push_back(s.name);
    return names;
  };
  probe_sources.open_ndi = [](const std::string& text, std::uint32_t rate, std::uint16_t channels,
                              audio_dev::Sink sink) {
    return sources::ndi_in::open_probe(text, rate, channels, std::move(sink));
  };
  probe_sources.ndi_channels = [](const std::string& input) -> std::optional<std::uint16_t> {
    if (auto f = sources::ndi_in::format(input)) return f->first;
    return std::nullopt;
  };
  host->probes = std::make_shared<monitor::Probes>(std::move(probe_sources), host->rate, host->channels);
  *host->crossings = crossings;
  monitor::MixFeeds feeds = [engine, crossings = host->crossings](
                                const std::string& mix) -> std::optional<ovanti_tape::audio::TapeReader> {
    if (mix == "main") return engine->program().reader();
    if (auto slot = crossings->slot(mix)) return engine->sum_tapes()->tape(*slot).reader();
    return std::nullopt;
  };
  monitor::Settings settings{s.config.audio.sample_rate, s.config.audio.channels,
                             s.config.audio.buffer_frames, s.config.audio.sample_clock,
                             std::chrono::seconds(1)};
  std::shared_ptr<retry::Asks> asks;
  if (s.console_side) asks = s.console_side->opened->board.asks();
  host->outputs = std::make_unique<monitor::Outputs>(
      host->backend, std::move(feeds), &engine->device_clock(), [engine] { return engine->blocks_mixed(); },
      buffers, std::move(asks), settings,
      std::chrono::steady_clock::now());
  host->outputs->set_link(engine->output_targets());
  host->outputs->set_chained(
      engine->chained_tapes(),
      [crossings = host->crossings](const std::string& mix,
                                    float gain) -> std::optional<worker::ChainedTapes::Mix> {
        if (mix == "main") return worker::ChainedTapes::Mix{std::nullopt, gain};
        if (auto slot = crossings->slot(mix))
          return worker::ChainedTapes::Mix{static_cast<std::size_t>(*slot), gain};
        return std::nullopt;
      });
  const std::vector<config::DestOut> outs =
      s.config.audio_outputs(std::vector<std::string>(crossings.live.begin(), crossings.live.end()));
  // The same captures the store hands over later: an output that would play
  // back into one of them stays shut from the start.
  const auto captures = inputs::checks::monitor_captures(s.config.input_settings().channels);
  for (const monitor::DestStatus& status :
       host->outputs->apply_dests(outs, captures, std::chrono::steady_clock::now())) {
    if (!status.playing) {
      logger::warn(target, "audio out {}: {}", ovanti_base::text::quoted(status.name), status.error);
      continue;
    }
    const auto dest = std::ranges::find_if(outs, [&](const config::DestOut& d) { return d.name == status.name; });
    if (dest != outs.end()) s.output_lines.push_back(monitor::playing_line(*dest, status.device, status.rate));
  }
  if (s.exec) {
    plane::MonitorHost monitor_host;
    monitor_host.woke = [weak = std::weak_ptr<worker::Worker>(engine)] {
      if (auto e = weak.lock()) e->woke();
    };
    monitor_host.host = host;
    s.exec->lock()->set_monitor_host(std::move(monitor_host));
    // The channels' devices are checked against the machine's list; a hub
    // without real devices lists none and checks nothing.
    if (!audio_dev::refused("audio devices")) {
      auto changed = s.exec->lock()->inputs().changed();
      std::shared_ptr<void> watch = system->watch([changed] { changed->store(true); });
      s.exec->lock()->inputs().list_with(
          [system] {
            plane::DeviceReading reading;
            for (const ovanti_platform::audio::DeviceInfo& d : system->devices())
              reading.devices.push_back({d.name, d.inputs});
            const std::vector<audio_dev::DeviceInfo> listed = audio_dev::list(*system);
            reading.input_devices = audio_dev::input_devices(listed);
            for (const audio_dev::DeviceInfo& d : listed)
              reading.audio.push_back({d.name, d.uid, d.outputs > 0});
            reading.microphone_refused = system->permission(ovanti_platform::audio::Direction::Input) ==
                                         ovanti_platform::audio::Permission::Denied;
            return reading;
          },
          std::move(watch));
    }
  }
  s.running.audio_outputs = std::move(host);
  return {};
}

}  // namespace zelmor::cmd::run
