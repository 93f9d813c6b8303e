#include "ovanti-zelmor/midi/surface/host.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-surface-djtt/twister.hpp"
#include "ovanti-surface-generic/generic.hpp"
#include "ovanti-surface-novation/launch_control_xl.hpp"
#include "ovanti-surface-novation/launch_control_xl_3.hpp"
#include "ovanti-surface-novation/launchpad_x.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"

namespace zelmor::surface {
namespace {

namespace s = ovanti_surface;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view target = "zelmor_hub::control::host";
constexpr std::size_t kInputs = 1024;
constexpr auto kRenderEvery = 20ms;
constexpr auto kRedrawAfter = 100ms;
constexpr auto kPoll = 2s;
constexpr auto kDaily = 86400s;
constexpr std::uint32_t kMissesSaid = 8;
constexpr auto kReleaseFlush = 1000ms;

// The smallest normal float32: a press never reads as 0.
constexpr float kLeastPress = 1.17549435e-38f;

// One claimed surface, as only the host thread knows it.
struct Open {
  std::uint64_t id = 0;
  std::string name;
  std::string port;
  std::string port_id;
  surfaces::SurfaceOptions options;
  Addresses addresses;  // (control, step) per layout control
  s::FeedbackState feedback;
  std::unique_ptr<Out> out;
  std::unique_ptr<s::ActiveSurface> surface;
  std::unique_ptr<midi_io::InputHandle> input;
  std::uint64_t looks_rev = std::numeric_limits<std::uint64_t>::max();
  // Its last render did not go out whole (its port refused a message): it is
  // drawn again, whole, however still its lights stand.
  bool redraw = false;
  // The device switched its page or template: its driver forgot what its LEDs
  // show, so it is drawn again though its lights stand still.
  bool relight = false;
  std::uint32_t misses = 0;
  bool reading = false;
  Assembler assembler;

  // The input first, so that no callback runs into a surface being dropped.
  ~Open() { input.reset(); }
};

bool is_control(const s::SurfaceEvent& e) {
  return std::holds_alternative<s::Press>(e) || std::holds_alternative<s::Release>(e) ||
         std::holds_alternative<s::Move>(e) || std::holds_alternative<s::Step>(e);
}

class Host {
 public:
  Host(const config::SurfaceConfig& config, std::shared_ptr<shared_io::SharedIo> io,
       std::shared_ptr<surfaces::Surfaces> registry, const shared_io::Sender& sender,
       std::shared_ptr<midi_io::Backend> backend, std::shared_ptr<Stopping> stopping,
       std::function<void()> scanned)
      : scanned_(std::move(scanned)),
        also_midi_(config.also_midi),
        io_(std::move(io)),
        registry_(std::move(registry)),
        surfaces_(*registry_),
        sender_(sender),
        backend_(std::move(backend)),
        stopping_(std::move(stopping)),
        wake_(stopping_->wake()) {
    drivers_.push_back(std::make_unique<ovanti_surface_novation::launch_control_xl::Driver>());
    drivers_.push_back(std::make_unique<ovanti_surface_novation::launch_control_xl_3::Driver>());
    drivers_.push_back(std::make_unique<ovanti_surface_novation::launchpad_x::Driver>());
    drivers_.push_back(std::make_unique<ovanti_surface_djtt::twister::Driver>());
    auto [tx, rx] = ovanti_rt::locked_queue<Input>(kInputs, wake_);
    inputs_tx_ = std::move(tx);
    inputs_ = std::move(rx);
    auto [looks_tx, looks] = news::Wake::channel(wake_);
    looks_.emplace(std::move(looks));
    surfaces_.on_looks(looks_tx);
    auto [news_tx, device_news] = news::Wake::channel(wake_);
    device_news_.emplace(std::move(device_news));
    surfaces_.settings_news().subscribe(news_tx);
    watched_ = backend_->on_ports_changed(news_tx);
  }

  void run() {
    auto next_scan = Clock::now();
    std::optional<Clock::time_point> render_due;
    auto last_render = Clock::now() - kRenderEvery;
    for (;;) {
      if (stopping_->asked()) return shutdown();
      auto now = Clock::now();
      if (now >= next_scan) {
        next_scan = rescan(render_due);
        if (scanned_) std::exchange(scanned_, nullptr)();
      }
      now = Clock::now();
      if (render_due && now >= *render_due) {
        const bool whole = render();
        render_due.reset();
        last_render = now;
        // A port that refused a render (its queue full, say) is tried again.
        if (!whole) render_due = now + kRedrawAfter;
      }
      bool woken = false;
      if (device_news_->try_take()) {
        next_scan = now;
        woken = true;
      }
      if (looks_->try_take()) {
        if (!render_due && !open_.empty()) render_due = std::max(last_render + kRenderEvery, now);
        woken = true;
      }
      if (auto chunk = inputs_.try_recv()) {
        // A burst: every chunk queued now before the timers are looked at again.
        do {
          if (!handle(*chunk)) return shutdown();
        } while ((chunk = inputs_.try_recv()));
        const bool relight = std::any_of(open_.begin(), open_.end(), [](const auto& o) { return o->relight; });
        if (relight && !render_due) render_due = std::max(last_render + kRenderEvery, Clock::now());
        woken = true;
      }
      if (woken) continue;
      auto deadline = next_scan;
      if (render_due) deadline = std::min(deadline, *render_due);
      if (deadline > now) wake_->park_for(deadline - now);
    }
  }

 private:
  // The next scan's time.
  Clock::time_point rescan(std::optional<Clock::time_point>& render_due) {
    const std::size_t before = open_.size();
    auto ports = backend_->input_ports();
    if (!ports) return Clock::now() + kPoll;
    const std::vector<std::string> outputs = backend_->outputs();
    const std::vector<surfaces::ControllerSetting> settings = surfaces_.settings();

    for (auto it = open_.begin(); it != open_.end();) {
      if (surfaces::options_of(settings, (*it)->name) == (*it)->options) {
        ++it;
        continue;
      }
      logger::info(target, "surface {}: its settings changed: claiming it again", (*it)->name);
      (*it)->surface->release(*(*it)->out);
      surfaces_.remove((*it)->name);
      it = open_.erase(it);
    }

    const auto held_by_other = [&](const midi_io::InputEntry& port, const Open* self) {
      return std::any_of(open_.begin(), open_.end(),
                         [&](const auto& o) { return o.get() != self && o->port_id == port.id; });
    };
    for (auto it = open_.begin(); it != open_.end();) {
      Open& o = **it;
      const bool same =
          std::any_of(ports->begin(), ports->end(), [&](const auto& p) { return p.id == o.port_id; });
      if (same) {
        ++it;
        continue;
      }
      const bool renewed = std::any_of(ports->begin(), ports->end(), [&](const auto& p) {
        return p.name == o.port && !held_by_other(p, &o);
      });
      if (renewed)
        logger::info(target, "surface {}: {} came back as a new port: opening it again", o.name, o.port);
      else
        logger::info(target, "surface {}: unplugged", o.name);
      surfaces_.remove(o.name);
      it = open_.erase(it);
    }

    std::vector<surfaces::Unopened> unopened;
    std::map<std::string, std::size_t> occurrences;
    for (const midi_io::InputEntry& port : *ports) {
      const std::size_t occurrence = occurrences[port.name]++;
      if (held_by_other(port, nullptr)) continue;
      claim(port, occurrence, outputs, settings, unopened);
    }

    for (const surfaces::Unopened& u : surfaces_.set_unopened(unopened))
      logger::warn(target, "surface {}: plugged in, not read: {}", u.name, u.reason);
    std::vector<std::string> claimed;
    if (!also_midi_)
      for (const auto& o : open_) claimed.push_back(o->port);
    io_->claimed_ports.set(std::move(claimed));

    const auto now = Clock::now();
    if (open_.size() > before) render_due = now;
    return watched_ && unopened.empty() ? now + kDaily : now + kPoll;
  }

  // The match of the driver list (the later of equal confidences), else the
  // generic driver's for this port.
  void claim(const midi_io::InputEntry& port, std::size_t occurrence, const std::vector<std::string>& outputs,
             const std::vector<surfaces::ControllerSetting>& settings,
             std::vector<surfaces::Unopened>& unopened) {
    const s::DevicePorts device{{port.name}, outputs};
    const s::SurfaceDriver* driver = nullptr;
    std::optional<std::pair<s::Match, s::Confidence>> match;
    for (const auto& d : drivers_) {
      auto m = d->matches(device);
      if (m && (!match || m->second >= match->second)) {
        match = std::move(m);
        driver = d.get();
      }
    }
    std::optional<ovanti_surface_generic::GenericDriver> generic;
    if (!match) {
      generic.emplace([](std::string_view name) { return addr::normalise(name); });
      match = generic->matches(device);
      driver = &*generic;
    }
    if (!match || match->first.outputs.empty()) return;
    const s::Match& m = match->first;

    const std::string name = free_name(m.model);
    std::vector<std::string> matched = m.inputs;
    matched.insert(matched.end(), m.outputs.begin(), m.outputs.end());
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    const auto fail = [&](std::string reason) {
      unopened.push_back({name, m.model, matched, std::move(reason)});
    };

    auto output = backend_->open_output(m.outputs.front());
    if (!output) return fail(fmt::format("its output can't be opened: {}", output.error().to_string()));
    auto open = std::make_unique<Open>();
    open->out = std::make_unique<Out>(std::move(output->second));
    open->options = surfaces::options_of(settings, name);
    auto claimed = driver->claim(m, s::SurfaceCfg{name, open->options}, *open->out);
    if (!claimed) return fail(fmt::format("its driver couldn't take it: {}", s::display(claimed.error())));
    open->surface = std::move(*claimed);

    open->id = next_claim_++;
    auto input = backend_->open_input(
        port.name, occurrence, [tx = inputs_tx_, id = open->id](std::uint64_t host_ns, midi_io::Bytes bytes) {
          deliver(tx, id, host_ns, bytes);
        });
    if (!input) return fail(fmt::format("its input can't be opened: {}", input.error().to_string()));
    open->input = std::move(*input);

    const s::Layout& layout = open->surface->layout();
    for (const s::Control& c : layout.controls) {
      std::string address = fmt::format("/zelmor/local/surface/{}/{}", name, c.path);
      std::string step = address + "/step";
      open->addresses.emplace_back(std::move(address), std::move(step));
    }
    open->feedback = s::FeedbackState::for_layout(layout);
    open->name = name;
    open->port = port.name;
    open->port_id = port.id;
    logger::info(target, "surface {}: claimed {} ({})", name, port.name, driver->id());
    surfaces_.add(name, m.model, matched, layout);
    open_.push_back(std::move(open));
  }

  // The model's name, else the lowest "<model>-<n>" from 2 that no open surface has.
  std::string free_name(const std::string& model) const {
    const auto taken = [&](const std::string& name) {
      return std::any_of(open_.begin(), open_.end(), [&](const auto& o) { return o->name == name; });
    };
    if (!taken(model)) return model;
    for (std::size_t n = 2;; ++n)
      if (std::string name = fmt::format("{}-{}", model, n); !taken(name)) return name;
  }

  // False while a surface's render did not go out whole.
  bool render() {
    bool whole = true;
    for (const auto& o : open_) {
      auto looks = surfaces_.looks_since(o->name, o->looks_rev);
      if (!looks && !o->redraw && !o->relight) continue;
      o->relight = false;
      if (looks) {
        o->looks_rev = looks->first;
        const std::size_t n = std::min(looks->second.size(), o->feedback.lights.size());
        std::copy_n(looks->second.begin(), n, o->feedback.lights.begin());
      }
      auto drawn = o->surface->render(o->feedback, *o->out);
      // Said once for a run of refused renders.
      if (!drawn && !o->redraw) logger::warn(target, "surface {}: {}", o->name, s::display(drawn.error()));
      o->redraw = !drawn;
      whole = whole && drawn.has_value();
    }
    return whole;
  }

  // False once the router is gone.
  bool handle(const Input& in) {
    auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& o) { return o->id == in.claim; });
    if (it == open_.end()) return true;  // removed meanwhile
    Open& o = **it;
    const s::HostTime time{in.host_ns};
    bool sent = true;
    o.assembler.feed(std::span<const std::uint8_t>(in.chunk.bytes.data(), in.chunk.count),
                     [&](std::span<const std::uint8_t> message) {
                       events_.clear();
                       o.surface->input(time, message, [&](const s::SurfaceEvent& e) {
                         if (is_control(e)) events_.push_back(e);
                         if (std::holds_alternative<s::PageChanged>(e)) o.relight = true;
                       });
                       follow_reading(o, message);
                       for (const s::SurfaceEvent& e : events_) sent = send(o, e, in.host_ns) && sent;
                     });
    return sent;
  }

  void follow_reading(Open& o, std::span<const std::uint8_t> message) {
    if (o.reading) return;
    if (!events_.empty()) {
      o.reading = true;
      logger::info(target, "surface {}: reading {}", o.name, o.port);
      if (o.misses >= kMissesSaid) surfaces_.set_problem(o.name, std::nullopt);
      return;
    }
    if (message.empty() || message[0] < 0x80 || message[0] > 0xEF) return;
    if (++o.misses != kMissesSaid) return;
    std::string problem = fmt::format(
        "{} messages heard on {}, none of them its controls: is the device set up as its driver expects?",
        kMissesSaid, o.port);
    logger::warn(target, "surface {}: {}", o.name, problem);
    surfaces_.set_problem(o.name, std::move(problem));
  }

  // False once the router is gone.
  bool send(const Open& o, const s::SurfaceEvent& e, std::uint64_t host_ns) {
    auto message = signal_of(e, o.addresses);
    if (!message) return true;
    return sender_.send(shared_io::Stamped{host_ns, std::move(*message), nullptr}) != ovanti_rt::Sent::closed;
  }

  // The hub is going: every device gets its own mode back.
  void shutdown() {
    for (const auto& o : open_) {
      o->surface->release(*o->out);
      surfaces_.remove(o->name);
    }
    // The process may end right after: the release leaves before the ports close.
    const auto until = Clock::now() + kReleaseFlush;
    for (const auto& o : open_)
      (void)o->out->flush(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(until - Clock::now(), Clock::duration::zero())));
    open_.clear();
    io_->claimed_ports.set({});
    (void)surfaces_.set_unopened({});
    surfaces_.on_looks(std::nullopt);
    stopping_->done();
  }

  std::function<void()> scanned_;
  bool also_midi_;
  std::shared_ptr<shared_io::SharedIo> io_;
  std::shared_ptr<surfaces::Surfaces> registry_;
  surfaces::Surfaces& surfaces_;
  shared_io::Sender sender_;
  std::shared_ptr<midi_io::Backend> backend_;
  std::shared_ptr<Stopping> stopping_;
  std::shared_ptr<ovanti_rt::Parker> wake_;
  std::vector<std::unique_ptr<s::SurfaceDriver>> drivers_;
  InputSender inputs_tx_;
  ovanti_rt::Receiver<Input> inputs_;
  std::optional<news::Wake::Receiver> looks_;
  std::optional<news::Wake::Receiver> device_news_;
  bool watched_ = false;
  std::uint64_t next_claim_ = 0;
  std::vector<std::unique_ptr<Open>> open_;
  std::vector<s::SurfaceEvent> events_;
};

}  // namespace

std::optional<ovanti_osc::types::Message> signal_of(const s::SurfaceEvent& e, const Addresses& addresses) {
  using ovanti_osc::types::Message;
  const auto control = std::visit(
      [](const auto& v) -> std::optional<std::uint16_t> {
        if constexpr (requires { v.control; })
          return v.control;
        else
          return std::nullopt;
      },
      e);
  if (!control || *control >= addresses.size()) return std::nullopt;
  const auto& [address, step] = addresses[*control];
  if (const auto* p = std::get_if<s::Press>(&e)) return Message(address, {std::max(p->value, kLeastPress)});
  if (std::holds_alternative<s::Release>(e)) return Message(address, {0.0f});
  if (const auto* m = std::get_if<s::Move>(&e)) return Message(address, {m->value});
  return Message(step, {std::get<s::Step>(e).steps});
}

void deliver(const InputSender& queue, std::uint64_t claim, std::uint64_t host_ns, midi_io::Bytes bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += Chunk::kBytes) {
    Input in;
    in.claim = claim;
    in.host_ns = host_ns;
    in.chunk.count = static_cast<std::uint8_t>(std::min(Chunk::kBytes, bytes.size() - at));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), in.chunk.count, in.chunk.bytes.begin());
    (void)queue.send(in);
  }
}

ovanti_surface::Result<void> Out::send(std::size_t, std::span<const std::uint8_t> bytes) {
  auto written = !bytes.empty() && bytes[0] == 0xF0 ? port_->write_sysex(bytes) : port_->write(bytes);
  if (!written) return std::unexpected(ovanti_surface::SurfaceError{written.error().to_string()});
  return {};
}

bool Stopping::stop(std::chrono::milliseconds timeout) {
  asked_.store(true, std::memory_order_release);
  wake_->unpark();
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return done_; });
}

void Stopping::done() {
  std::lock_guard lock(mutex_);
  done_ = true;
  cv_.notify_all();
}

void run(const config::SurfaceConfig& config, std::shared_ptr<shared_io::SharedIo> io,
         std::shared_ptr<surfaces::Surfaces> registry, const shared_io::Sender& sender,
         std::shared_ptr<midi_io::Backend> backend, std::shared_ptr<Stopping> stopping,
         std::function<void()> scanned) {
  if (!backend) backend = midi_io::backend();
  Host(config, std::move(io), std::move(registry), sender, std::move(backend), std::move(stopping),
       std::move(scanned))
      .run();
}

ovanti_base::Result<void> SurfaceGenerator::start(shared_io::Sender sender) {
  if (!config_.enabled) return ovanti_base::fail("[surface] enabled = false");
  auto first = std::make_shared<std::promise<void>>();
  std::future<void> scanned = first->get_future();
  try {
    std::thread([config = config_, io = io_, registry = registry_, backend = backend_, stopping = stopping_,
                 sender = std::move(sender), first]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor surfaces");
      run(config, std::move(io), std::move(registry), sender, std::move(backend), std::move(stopping),
          [first] { first->set_value(); });
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(e.what());
  }
  // A slow first scan only lets the MIDI thread glance at the ports first.
  (void)scanned.wait_for(std::chrono::seconds(5));
  return {};
}

}  // namespace zelmor::surface
