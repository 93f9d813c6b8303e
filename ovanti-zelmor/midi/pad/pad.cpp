#include "ovanti-zelmor/midi/pad/pad.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-midi/names.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

namespace zelmor::pad {
namespace {

namespace pads = ovanti_platform::pads;
using namespace std::chrono_literals;

constexpr std::string_view target = "zelmor_hub::pad";
// The wanted and present cells of the game pads.
constexpr std::size_t kPads = 2;
constexpr auto kWait = 20ms;
constexpr std::uint64_t kFakeStepMs = 50;

// Milliseconds since the thread started.
class ThreadClock {
 public:
  std::uint64_t ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

shared_io::Present::List pairs_of(const std::vector<Pad>& pads) {
  shared_io::Present::List out;
  for (const Pad& p : pads) out.emplace_back(p.name, p.controller);
  std::sort(out.begin(), out.end());
  return out;
}

const Pad* find(const std::vector<Pad>& pads, std::uint64_t id) {
  auto it = std::find_if(pads.begin(), pads.end(), [&](const Pad& p) { return p.id == id; });
  return it == pads.end() ? nullptr : &*it;
}

// The notice a library button makes; none for the buttons the hub does not carry.
std::optional<Notice> button_notice(pads::Button button, float value) {
  using B = pads::Button;
  const auto held = [&](std::size_t i) { return Notice{ButtonHeld{i, value >= 0.5f}}; };
  switch (button) {
    case B::south: return held(0);
    case B::east: return held(1);
    case B::west: return held(2);
    case B::north: return held(3);
    case B::left_shoulder: return held(4);
    case B::right_shoulder: return held(5);
    case B::left_stick: return held(6);
    case B::right_stick: return held(7);
    case B::dpad_up: return held(8);
    case B::dpad_down: return held(9);
    case B::dpad_left: return held(10);
    case B::dpad_right: return held(11);
    case B::start: return held(12);
    case B::select: return held(13);
    case B::left_trigger: return Notice{Trigger{0, value}};
    case B::right_trigger: return Notice{Trigger{1, value}};
    default: return std::nullopt;
  }
}

std::optional<Notice> axis_notice(pads::Axis axis, float value) {
  using A = pads::Axis;
  switch (axis) {
    case A::left_x: return Notice{Stick{0, value}};
    case A::left_y: return Notice{Stick{1, value}};
    case A::right_x: return Notice{Stick{2, value}};
    case A::right_y: return Notice{Stick{3, value}};
    default: return std::nullopt;
  }
}

// The thread over controllers: it owns the library, the engines and the read list.
class Reader {
 public:
  Reader(const config::PadConfig& config, std::shared_ptr<shared_io::SharedIo> io, const shared_io::Sender& sender,
         std::shared_ptr<pads::System> system)
      : config_(config), io_(std::move(io)), sender_(sender), system_(std::move(system)), engines_(config) {}

  void run() {
    for (;;) {
      follow_wishes();
      bool changed = false;
      for (auto e = system_->next(kWait); e; e = system_->next(0ms)) changed = handle(*e) || changed;
      if (changed) publish();
      if (!engines_.tick(clock_.ms(), sender_)) return;
    }
  }

 private:
  // When the plane's wishes changed (and at the first turn), reads and stops
  // reading by what is wanted now.
  void follow_wishes() {
    const std::uint64_t generation = io_->wanted[kPads].generation();
    if (seen_ == generation) return;
    seen_ = generation;
    wanted_ = io_->wanted[kPads].get();
    rename();
    const std::uint64_t now = ovanti_time::HostTime::now().nanos;
    for (const Pad& pad : connected_) {
      const bool read = is_read(config_, wanted_, pad);
      if (read && !find(read_, pad.id)) {
        read_.push_back(pad);
        logger::info(target, "pad: {} {}", pad.controller, "reading");
        notice(pad, Reading{}, now);
      } else if (!read && find(read_, pad.id)) {
        std::erase_if(read_, [&](const Pad& p) { return p.id == pad.id; });
        logger::info(target, "pad: {} {}", pad.controller, "no longer reading");
        notice(pad, Stopped{}, now);
      }
    }
    publish();
  }

  // True when the pads connected or read changed.
  bool handle(const pads::Event& e) {
    const std::uint64_t host = host_time_of(e.at);
    if (const auto* c = std::get_if<pads::Connected>(&e.what)) {
      rename();
      const Pad* pad = find(connected_, c->id);
      if (!pad) return true;
      if (!is_read(config_, wanted_, *pad)) {
        logger::info(target, "pad: {} plugged in, not added", pad->controller);
      } else if (!find(read_, pad->id)) {
        logger::info(target, "pad: controller found: {}", pad->controller);
        read_.push_back(*pad);
        notice(*pad, Reading{}, host);
      }
      return true;
    }
    if (const auto* d = std::get_if<pads::Disconnected>(&e.what)) {
      if (const Pad* pad = find(read_, d->id)) {
        const Pad gone = *pad;
        std::erase_if(read_, [&](const Pad& p) { return p.id == gone.id; });
        logger::info(target, "pad: controller gone: {}", gone.controller);
        notice(gone, Stopped{}, host);
      }
      rename();
      return true;
    }
    std::optional<Notice> made;
    std::uint64_t id = 0;
    if (const auto* b = std::get_if<pads::ButtonChanged>(&e.what)) {
      id = b->id;
      made = button_notice(b->button, b->value);
    } else if (const auto* a = std::get_if<pads::AxisChanged>(&e.what)) {
      id = a->id;
      made = axis_notice(a->axis, a->value);
    }
    if (const Pad* pad = find(read_, id); pad && made) notice(*pad, *made, host);
    return false;
  }

  // The host time of an event stamped on the library's wall clock: its age
  // taken from host time now; a time in the future counts as now.
  std::uint64_t host_time_of(pads::WallMicros at) const {
    const std::uint64_t now = ovanti_time::HostTime::now().nanos;
    const pads::WallMicros age_us = std::max<pads::WallMicros>(system_->now() - at, 0);
    const auto age_ns = static_cast<std::uint64_t>(age_us) * 1000;
    return age_ns > now ? 0 : now - age_ns;
  }

  void notice(const Pad& pad, const Notice& n, std::uint64_t host_ns) {
    engines_.apply(pad.id, pad.name, n, host_ns, clock_.ms(), sender_);
  }

  void rename() { connected_ = name_connected(names_, system_->connected()); }

  void publish() {
    io_->pads_connected.set(pairs_of(connected_));
    io_->present[kPads].set(pairs_of(read_));
  }

  config::PadConfig config_;
  std::shared_ptr<shared_io::SharedIo> io_;
  shared_io::Sender sender_;
  std::shared_ptr<pads::System> system_;
  Pads engines_;
  ThreadClock clock_;
  addr::Names names_;
  std::optional<std::uint64_t> seen_;
  std::vector<std::string> wanted_;
  std::vector<Pad> connected_;
  std::vector<Pad> read_;
};

}  // namespace

std::vector<Pad> name_connected(addr::Names& names, const std::vector<pads::Controller>& controllers) {
  std::vector<Pad> out;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    const pads::Controller& c = controllers[i];
    const auto k = std::count_if(controllers.begin(), controllers.begin() + static_cast<std::ptrdiff_t>(i),
                                 [&](const pads::Controller& before) { return before.name == c.name; });
    out.push_back(Pad{names.name(fmt::format("{}#{}", c.name, k), c.name), c.name, c.id});
  }
  return out;
}

bool is_read(const config::PadConfig& config, const std::vector<std::string>& wanted, const Pad& pad) {
  const auto named = [&](const std::string& entry) {
    return entry == "*" || ovanti_midi::name_matches(pad.controller, entry);
  };
  return std::any_of(config.controllers.begin(), config.controllers.end(), named) ||
         std::find(wanted.begin(), wanted.end(), pad.name) != wanted.end();
}

void run_pad(const config::PadConfig& config, std::shared_ptr<shared_io::SharedIo> io,
             const shared_io::Sender& sender, const Open& open) {
  std::expected<std::shared_ptr<pads::System>, std::string> system;
  if (open) {
    system = open();
  } else {
    if (auto refused = real_io::check("game controllers")) {
      logger::warn(target, "pad: {}", refused->text());
      return;
    }
    if (auto sdl = pads::start_sdl()) system = std::shared_ptr<pads::System>(std::move(*sdl));
    else system = std::unexpected(sdl.error());
  }
  if (!system) {
    logger::warn(target, "pad: controllers unavailable, continuing without: {}", system.error());
    return;
  }
  Reader(config, std::move(io), sender, std::move(*system)).run();
}

void run_fakes(const config::PadConfig& config, const std::vector<Fake>& fakes,
               std::shared_ptr<shared_io::SharedIo> io, const shared_io::Sender& sender) {
  const ThreadClock clock;
  addr::Names names;
  std::vector<pads::Controller> controllers;
  for (std::size_t i = 0; i < fakes.size(); ++i) controllers.push_back({i, fakes[i].name});
  const std::vector<Pad> named = name_connected(names, controllers);
  io->pads_connected.set(pairs_of(named));

  Pads engines(config);
  std::vector<std::optional<FakePad>> playing(fakes.size());
  std::uint64_t next_step = clock.ms();
  for (;;) {
    std::this_thread::sleep_for(kWait);
    const std::vector<std::string> wanted = io->wanted[kPads].get();
    bool changed = false;
    for (std::size_t i = 0; i < fakes.size(); ++i) {
      const bool read = fakes[i].always || is_read(config, wanted, named[i]);
      if (read == playing[i].has_value()) continue;
      changed = true;
      if (read) {
        playing[i].emplace(fakes[i].seed);
        logger::info(target, "pad: {} {}", fakes[i].name, "reading");
      } else {
        playing[i].reset();
        logger::info(target, "pad: {} {}", fakes[i].name, "no longer reading");
        engines.apply(i, named[i].name, Stopped{}, std::nullopt, clock.ms(), sender);
      }
    }
    if (changed) {
      std::vector<Pad> read;
      for (std::size_t i = 0; i < fakes.size(); ++i)
        if (playing[i]) read.push_back(named[i]);
      io->present[kPads].set(pairs_of(read));
    }
    for (; next_step <= clock.ms(); next_step += kFakeStepMs) {
      for (std::size_t i = 0; i < fakes.size(); ++i) {
        if (!playing[i]) continue;
        for (const Notice& n : playing[i]->tick()) engines.apply(i, named[i].name, n, std::nullopt, clock.ms(), sender);
      }
    }
    if (!engines.tick(clock.ms(), sender)) return;
  }
}

PadGenerator::PadGenerator(config::PadConfig config, bool fake, std::uint64_t seed,
                           std::shared_ptr<shared_io::SharedIo> io, Open open)
    : config_(std::move(config)), io_(std::move(io)), open_(std::move(open)) {
  if (fake) fakes_.push_back(Fake{"fake pad", seed, true});
}

ovanti_base::Result<void> PadGenerator::start(shared_io::Sender sender) {
  try {
    std::thread([config = config_, fakes = fakes_, io = io_, open = open_, sender = std::move(sender)]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor pad");
      if (!fakes.empty()) run_fakes(config, fakes, std::move(io), sender);
      else run_pad(config, std::move(io), sender, open);
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(e.what());
  }
  return {};
}

}  // namespace zelmor::pad
