/*
 * Callers change the request under one mutex, and a worker thread, started on demand, turns it
 * into open captures. A start or a stop raises the generation number; the worker notes that number
 * before it lists or opens with the mutex released, and drops its results once the number has
 * moved on. Samples run from a capture's sink through a meter into two atomics, which the readings
 * load without holding up the capture thread. The open handles belong to the worker alone, so a
 * stop may return before the devices are closed.
 */
#include "ovanti-zelmor/audio/monitor/probe.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/audio/capture/capture.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::monitor {

namespace pa = ovanti_platform::audio;
using zelmor_api::probe::ProbeKind;
using zelmor_api::probe::ProbeLevels;
using zelmor_api::probe::ProbeReading;
using zelmor_api::probe::ProbeState;

namespace {

// A name double-quoted with escapes, as messages show names.
using ovanti_base::text::q;

constexpr std::string_view probe_target = "zelmor_hub::probe";
using Clock = std::chrono::steady_clock;

// With `none` a candidate opens without `granted` being asked; the other two choose both the check
// and the permission a reading names.
enum class Need { none, microphone, system_audio };

struct Slot {
  std::string source;
  ProbeState state = ProbeState::opening;
  Need need = Need::none;
  std::shared_ptr<Level> level = std::make_shared<Level>();
  std::optional<std::string> error;
  std::string input;  // an NDI probe's input name
  std::string uid;    // a device probe's lasting id

  // Runs with the mutex of the probes held, so `ndi_channels` must not call back into them: the
  // mutex is not recursive.
  ProbeReading reading(const ProbeSources& sources) const {
    ProbeReading r;
    r.source = source;
    r.state = state;
    if (state == ProbeState::open) {
      r.peak = level->peak.load(std::memory_order_relaxed);
      r.rms = level->rms.load(std::memory_order_relaxed);
    }
    if (state == ProbeState::needs_permission && need != Need::none) {
      r.permission = zelmor_api::video::permission(
          need == Need::microphone ? zelmor_api::video::Permission::microphone
                                   : zelmor_api::video::Permission::system_audio_recording);
    }
    r.error = error;
    if (state == ProbeState::open && !input.empty() && sources.ndi_channels)
      r.channels = sources.ndi_channels(input);
    return r;
  }
};

// One candidate, with what opens it or why it cannot be.
struct Candidate {
  std::string source;
  Need need = Need::none;
  // Set on each device candidate without an error; `open` dereferences it unchecked.
  std::optional<audio_dev::Source> device;
  std::optional<std::string> error;
  std::string uid;
};

// A candidate that is not a device.
Candidate other(std::string source, Need need, std::optional<std::string> error) {
  Candidate c;
  c.source = std::move(source);
  c.need = need;
  c.error = std::move(error);
  return c;
}

}  // namespace

// The sources, rate, channels and idle time are set in the constructor and stay as they are, so
// the worker reads them without the mutex. The fields after the mutex are guarded by it.
struct Probes::Inner {
  ProbeSources sources;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::chrono::milliseconds idle = kIdle;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::optional<ProbeKind> kind;
  // Unset asks for every candidate that can be listed, an empty list for none.
  std::optional<std::vector<std::string>> wanted;
  std::uint64_t generation = 0;
  std::optional<Clock::time_point> deadline;
  std::vector<Slot> slots;
  std::uint64_t built_for = 0;
  bool built = false;
  // The worker clears this in the same hold of the mutex in which it finds no kind. A start
  // therefore either meets a worker that will still see its request or knows that it must launch a
  // new one.
  bool running = false;
  bool ending = false;
  std::thread thread;

  ProbeLevels readings_locked() const {
    ProbeLevels out;
    out.kind = kind;
    for (const Slot& s : slots) out.probes.push_back(s.reading(sources));
    return out;
  }

  // Drops only the request and the rows. The handles stay with the worker, which finds the kind
  // gone, releases them and ends; an open under way sees the new generation and discards its
  // result.
  void stop_locked() {
    ++generation;
    kind.reset();
    wanted.reset();
    slots.clear();
    built = false;
    deadline.reset();
  }

  // Called with the mutex released, so it takes the request as arguments instead of reading the
  // guarded fields. Each name of a given list yields one candidate in the list's order, a wrong
  // name included, so that it shows up as a failed row.
  std::vector<Candidate> candidates(ProbeKind k, const std::optional<std::vector<std::string>>& list) const {
    std::vector<Candidate> out;
    auto plain_device = [](const audio_dev::Device& d) {
      Candidate c;
      c.source = d.name;
      // A device with both inputs and outputs is read as an input and needs the microphone
      // permission; only one without inputs is tapped.
      c.need = d.has_input ? Need::microphone : Need::system_audio;
      c.device = audio_dev::Source{
          d.has_input ? audio_dev::Source::Kind::Input : audio_dev::Source::Kind::Output, d.name};
      return c;
    };
    switch (k) {
      case ProbeKind::device: {
        const std::vector<audio_dev::Device> devices =
            sources.devices ? sources.devices() : std::vector<audio_dev::Device>{};
        const std::vector<audio_dev::DeviceInfo> ids =
            sources.identities ? sources.identities() : std::vector<audio_dev::DeviceInfo>{};
        auto device_candidate = [&](const audio_dev::Device& d) {
          Candidate c = plain_device(d);
          for (const audio_dev::DeviceInfo& i : ids) {
            // The first entry of that name with an id wins. A device left without an id is not
            // followed through a rename.
            if (i.name == d.name && !i.uid.empty()) {
              c.uid = i.uid;
              break;
            }
          }
          return c;
        };
        if (!list) {
          // Two passes put the inputs first: an output-only A listed before a microphone B comes
          // out as B, A. A device with both directions appears once, among the inputs.
          for (bool inputs : {true, false}) {
            for (const audio_dev::Device& d : devices) {
              if (d.has_input == inputs && (d.has_input || d.has_output)) out.push_back(device_candidate(d));
            }
          }
          break;
        }
        for (const std::string& name : *list) {
          auto d = std::ranges::find_if(devices, [&](const audio_dev::Device& x) { return x.name == name; });
          if (d == devices.end()) {
            out.push_back(other(name, Need::none, fmt::format("no audio device {}", q(name))));
          } else {
            out.push_back(device_candidate(*d));
          }
        }
        break;
      }
      case ProbeKind::app: {
        if (!list) {
          out.push_back(other("all-except:this", Need::system_audio, std::nullopt));
          if (sources.apps) {
            for (const std::string& app : sources.apps())
              out.push_back(other(app, Need::system_audio, std::nullopt));
          }
          break;
        }
        for (const std::string& text : *list) {
          // Parsed only to check the text; the candidate keeps it as written, and that is what
          // `open_app` receives.
          auto parsed = inputs::AudioSource::parse(text);
          if (!parsed) {
            out.push_back(other(text, Need::none, parsed.error().to_string()));
          } else if (!std::holds_alternative<inputs::Tap>(*parsed)) {
            out.push_back(
                other(text, Need::none, fmt::format("{} is not an app (app:<bundle id or executable>)", q(text))));
          } else {
            out.push_back(other(text, Need::system_audio, std::nullopt));
          }
        }
        break;
      }
      case ProbeKind::ndi: {
        if (!list) {
          if (sources.ndi_senders) {
            for (const std::string& name : sources.ndi_senders())
              out.push_back(other("ndi:" + name, Need::none, std::nullopt));
          }
          break;
        }
        for (const std::string& text : *list) {
          auto parsed = inputs::AudioSource::parse(text);
          if (!parsed) {
            out.push_back(other(text, Need::none, parsed.error().to_string()));
          } else if (!std::holds_alternative<inputs::NdiSource>(*parsed)) {
            out.push_back(other(text, Need::none, fmt::format("{} is not an NDI sender (ndi:<sender>)", q(text))));
          } else {
            out.push_back(other(text, Need::none, std::nullopt));
          }
        }
        break;
      }
    }
    return out;
  }

  // The sink owns the meter, so the meter lives for as long as the capture keeps its sink. Called
  // with the mutex released, since an open can take long.
  ovanti_base::Result<ProbeSources::Handle> open(ProbeKind k, const Candidate& c,
                                                 const std::shared_ptr<Level>& level) {
    auto meter = std::make_shared<Meter>(level, rate, channels);
    audio_dev::Sink sink = [meter](std::span<const float> samples, std::uint64_t) { meter->push(samples); };
    const std::string input = fmt::format("probe {}", c.source);
    switch (k) {
      case ProbeKind::device:
        if (!sources.open_device) return ovanti_base::fail("this hub opens no audio devices");
        return sources.open_device(*c.device, rate, channels, std::move(sink));
      case ProbeKind::app:
        if (!sources.open_app) return ovanti_base::fail("this hub cannot tap apps");
        return sources.open_app(c.source, rate, channels, std::move(sink));
      case ProbeKind::ndi:
        if (!sources.open_ndi) return ovanti_base::fail("this hub cannot receive NDI");
        return sources.open_ndi(c.source, rate, channels, std::move(sink));
    }
    return ovanti_base::fail("no such kind");
  }

  // A renamed device keeps its probe (and its open capture) under its new
  // name.
  void follow_renames(std::unique_lock<std::mutex>& lock) {
    // Listing the devices can be slow, so the mutex is let go meanwhile. The slots may be others
    // by the time it is held again, which does no harm: each is matched by its own id.
    lock.unlock();
    const std::vector<audio_dev::DeviceInfo> ids =
        sources.identities ? sources.identities() : std::vector<audio_dev::DeviceInfo>{};
    lock.lock();
    for (Slot& s : slots) {
      if (s.uid.empty()) continue;
      const audio_dev::Followed f = audio_dev::follow(s.source, s.uid, ids);
      if (f.kind == audio_dev::Followed::Kind::Renamed) s.source = f.text;
    }
  }

  void work() {
    // Handles with the generation they were opened for. Only this thread touches them, and it
    // opens and releases them outside the mutex.
    std::vector<std::pair<std::uint64_t, ProbeSources::Handle>> held;
    // The watch callback only sets this flag and shares its ownership, so a call that comes late
    // still has something valid to write to.
    auto news = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<void> watching;
    if (sources.watch) watching = sources.watch([news] { news->store(true); });
    std::unique_lock lock(mutex);
    while (true) {
      if (news->exchange(false)) follow_renames(lock);
      // Tested before the kind, so that an expired probe also ends in this round. `start` and
      // `levels` move the deadline on; `readings` does not.
      if (deadline && Clock::now() >= *deadline) {
        logger::info(probe_target, "probe: nobody asked for {}, closed", ovanti_base::text::duration(idle));
        stop_locked();
      }
      if (!kind || ending) {
        running = false;
        lock.unlock();
        // A later start joins this thread before it launches another, so nothing is opened anew
        // until these handles are gone.
        held.clear();
        watching.reset();
        return;
      }
      if (!(built && built_for == generation)) {
        const ProbeKind k = *kind;
        const auto list = wanted;
        const std::uint64_t gen = generation;
        lock.unlock();
        // The captures of earlier requests close before new ones open, so a device in both
        // requests is not held twice.
        std::erase_if(held, [&](const auto& h) { return h.first != gen; });
        std::vector<Candidate> found = candidates(k, list);
        std::vector<Slot> made;
        std::size_t opening = 0;
        for (const Candidate& c : found) {
          Slot s;
          s.source = c.source;
          s.need = c.need;
          // The order decides what counts: a candidate with an error or without its permission
          // takes no place under PROBE_MAX. With A failed, B not permitted and C fine, C is the
          // first one counted. A missing `granted` counts as not granted.
          if (c.error) {
            s.state = ProbeState::failed;
            s.error = c.error;
          } else if (c.need != Need::none &&
                     !(sources.granted && sources.granted(c.need == Need::system_audio))) {
            s.state = ProbeState::needs_permission;
          } else if (opening < zelmor_api::probe::PROBE_MAX) {
            s.state = ProbeState::opening;
            ++opening;
          } else {
            s.state = ProbeState::skipped;
          }
          // The key for `ndi_channels`: the sender "CAM" has the source "ndi:CAM" and the input
          // name "probe ndi:CAM".
          if (k == ProbeKind::ndi) s.input = fmt::format("probe {}", c.source);
          s.uid = c.uid;
          made.push_back(std::move(s));
        }
        lock.lock();
        // The request changed during the listing: these rows are dropped and the next round builds
        // for the new one.
        if (generation != gen) continue;
        // Copied, not moved: the loop below still reads the states in `made` while the mutex is
        // free.
        slots = made;
        built_for = gen;
        built = true;
        lock.unlock();
        for (std::size_t i = 0; i < found.size(); ++i) {
          if (made[i].state != ProbeState::opening) continue;
          auto level = std::make_shared<Level>();
          auto opened = open(k, found[i], level);
          lock.lock();
          if (generation != gen) {
            lock.unlock();
            // Assigning an error releases the handle just opened, here where the mutex is not
            // held.
            opened = ovanti_base::fail("");
            break;
          }
          // The slots are those built for this generation, in candidate
          // order: the candidate's own, even when two name the same source.
          Slot* slot = i < slots.size() ? &slots[i] : nullptr;
          if (slot) {
            if (opened) {
              slot->state = ProbeState::open;
              slot->level = level;
              held.emplace_back(gen, std::move(*opened));
            } else {
              slot->state = ProbeState::failed;
              slot->error = opened.error().to_string();
            }
          }
          lock.unlock();
        }
        lock.lock();
        continue;
      }
      // A wake sent while the worker is busy is lost, but the loop tests everything again before
      // it waits. The 100 ms bound how late an idle worker notices a rename or the deadline.
      wake.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
};

// A block is 10 ms of samples over all channels: 48000 Hz in stereo gives 480 × 2 = 960. The lower
// bounds of 1 keep the block from being 0, by which `push` would divide.
Meter::Meter(std::shared_ptr<Level> level, std::uint32_t rate, std::uint16_t channels)
    : level_(std::move(level)),
      block_(std::max<std::size_t>(rate / 100, 1) * std::max<std::size_t>(channels, 1)) {}

// Blocks may straddle calls, as the running peak, sum and count carry over. After silence, one
// block of constant 0.5 at 960 samples gives a peak of 0.5 at once, but an RMS of √(240 / 9600) ≈
// 0.16, which reaches 0.5 only when all ten entries hold it.
void Meter::push(std::span<const float> samples) {
  for (float x : samples) {
    const float a = std::abs(x);
    if (a > peak_) peak_ = a;
    sum_ += static_cast<double>(x) * x;
    if (++count_ < block_) continue;
    ring_[at_] = {peak_, sum_};
    at_ = (at_ + 1) % ring_.size();
    float peak = 0;
    double sum = 0;
    // Added up afresh for each block, so that rounding errors do not pile up as in a running
    // total.
    for (const auto& [p, s] : ring_) {
      peak = std::max(peak, p);
      sum += s;
    }
    level_->peak.store(std::min(peak, 1.0f), std::memory_order_relaxed);
    level_->rms.store(
        static_cast<float>(std::min(std::sqrt(sum / (10.0 * static_cast<double>(block_))), 1.0)),
        std::memory_order_relaxed);
    peak_ = 0;
    sum_ = 0;
    count_ = 0;
  }
}

// Each function holds the system by shared pointer and so keeps it alive. The app and NDI
// functions stay unset, which makes `open` answer those kinds with an error.
ProbeSources system_probe_sources(std::shared_ptr<pa::System> system) {
  ProbeSources s;
  s.devices = [system] { return audio_dev::list_devices(*system); };
  s.identities = [system] { return audio_dev::list(*system); };
  s.watch = [system](std::function<void()> changed) -> std::shared_ptr<void> {
    return std::shared_ptr<pa::Watch>(system->watch(std::move(changed)));
  };
  s.granted = [system](bool tap) {
    // The system says nothing of taps apart from its capture permission.
    (void)tap;
    return audio_dev::permission(*system) == audio_dev::PermissionState::Granted;
  };
  s.open_device = [system](const audio_dev::Source& source, std::uint32_t rate, std::uint16_t channels,
                           audio_dev::Sink sink) -> ovanti_base::Result<ProbeSources::Handle> {
    auto started = capture::start(system, source, rate, channels, std::move(sink));
    if (!started) return ovanti_base::fail(started.error().message);
    return ProbeSources::Handle(std::make_shared<capture::Capture>(std::move(*started)));
  };
  return s;
}

Probes::Probes(ProbeSources sources, std::uint32_t rate, std::uint16_t channels,
               std::chrono::milliseconds idle)
    : inner_(std::make_shared<Inner>()) {
  inner_->idle = idle;
  inner_->sources = std::move(sources);
  inner_->rate = std::max<std::uint32_t>(rate, 1);
  inner_->channels = std::max<std::uint16_t>(channels, 1);
}

// The join must come before `inner_` goes, since the thread works on a raw pointer to it. It
// happens outside the mutex, which the worker needs to see `ending`.
Probes::~Probes() {
  std::thread thread;
  {
    std::lock_guard lock(inner_->mutex);
    inner_->ending = true;
    thread = std::move(inner_->thread);
  }
  inner_->wake.notify_all();
  if (thread.joinable()) thread.join();
}

// Usually returns the kind with no rows yet, as the worker builds them afterwards. A worker
// already running is kept and picks up the new generation.
ProbeLevels Probes::start(ProbeKind kind, std::optional<std::vector<std::string>> sources) {
  std::unique_lock lock(inner_->mutex);
  ++inner_->generation;
  inner_->kind = kind;
  inner_->wanted = std::move(sources);
  inner_->slots.clear();
  inner_->built = false;
  inner_->deadline = Clock::now() + inner_->idle;
  if (!inner_->running) {
    // Set before the mutex is let go for the join, so that a second start in that gap does not
    // launch a thread too.
    inner_->running = true;
    if (inner_->thread.joinable()) {
      // The one before ended on its own; it holds nothing any more.
      std::thread old = std::move(inner_->thread);
      lock.unlock();
      old.join();
      lock.lock();
    }
    try {
      inner_->thread = std::thread([inner = inner_.get()] {
        ovanti_base::threads::set_name("ovanti-zelmor probes");
        inner->work();
      });
    } catch (const std::system_error& e) {
      logger::warn(probe_target, "probe: cannot start its thread: {}", e.code().message());
      // Lets the next start try again.
      inner_->running = false;
    }
  }
  lock.unlock();
  inner_->wake.notify_all();
  return readings();
}

// Only a probe still wanted gets a new deadline; asking does not revive one that was stopped or
// has expired.
ProbeLevels Probes::levels() {
  std::lock_guard lock(inner_->mutex);
  if (inner_->kind) inner_->deadline = Clock::now() + inner_->idle;
  return inner_->readings_locked();
}

ProbeLevels Probes::stop() {
  {
    std::lock_guard lock(inner_->mutex);
    inner_->stop_locked();
  }
  inner_->wake.notify_all();
  return readings();
}

ProbeLevels Probes::readings() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->readings_locked();
}

}  // namespace zelmor::monitor
