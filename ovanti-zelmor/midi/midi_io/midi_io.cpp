/*
 * Lists, opens and creates MIDI ports through the platform's MIDI layer and turns its failures
 * into error text. A set `mode_` shuts the real ports off: listings come back empty and opening
 * fails with the refusal's text. Listings are cached against a change count, which a small thread
 * moves once a burst of port changes has settled; without that thread each listing is read anew.
 * Opening reads the ports directly, never through the cache. One backend serves the whole process
 * and is never destroyed.
 */
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-midi/wire.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi_io {

namespace {

constexpr std::string_view ports_target = "zelmor_hub::midi_io";
using ovanti_base::fail;
using ovanti_platform::midi::Failure;
using ovanti_platform::midi::Port;

// The layer's failure in the backend's words.
std::string said(const Failure& failure) {
  if (failure.kind == Failure::Kind::NoClient) return fmt::format("no MIDI client: {}", failure.text);
  return failure.text;
}

// Ties the platform input's lifetime to the handle: destroying the handle destroys the input.
class SystemMidiIn final : public InputHandle {
 public:
  explicit SystemMidiIn(std::unique_ptr<ovanti_platform::midi::Input> input) : input_(std::move(input)) {}

 private:
  std::unique_ptr<ovanti_platform::midi::Input> input_;
};

// Sends to the one platform output it owns. Plain messages go through the splitter, whose state
// lasts between writes, so a message may arrive in pieces; SysEx goes past it.
class SystemMidiOut final : public OutPort {
 public:
  explicit SystemMidiOut(std::unique_ptr<ovanti_platform::midi::Output> out) : out_(std::move(out)) {}

  Result<void> write(Bytes bytes) override {
    if (!out_) return fail("closed");
    // Each complete message (real-time bytes included) goes out as its own
    // packet, its status byte restored; stray data bytes, the rest of an
    // interrupted message and SysEx do not.
    std::optional<std::string> failed;
    // A failed send does not hold back the units after it; the error returned is the last one.
    splitter_.feed(bytes, [&](const ovanti_midi::wire::Unit& unit) {
      if (unit.message.empty()) return;
      if (auto sent = out_->send(unit.message); !sent) failed = sent.error().text;
    });
    last_failure_ = failed;
    if (failed) return fail(*failed);
    return {};
  }

  Result<void> write_sysex(Bytes bytes) override {
    if (!out_) return fail("closed");
    // The empty check comes first because `front()` and `back()` need a byte. Only the two ends
    // are looked at: a lone 0xF0 fails on its last byte.
    if (bytes.empty() || bytes.front() != 0xF0 || bytes.back() != 0xF7) return fail("not one whole SysEx message");
    if (auto sent = out_->send(bytes); !sent) {
      last_failure_ = sent.error().text;
      return fail(sent.error().text);
    }
    return {};
  }

  // With no output nothing can be waiting, which counts as flushed.
  bool flush(std::chrono::milliseconds within) override { return !out_ || out_->flush(within); }
  std::uint64_t connections() const override { return out_ ? out_->connections() : 0; }

 private:
  ovanti_midi::wire::Splitter splitter_;
  std::unique_ptr<ovanti_platform::midi::Output> out_;
  std::optional<std::string> last_failure_;
};

}  // namespace

// ---- the interface's defaults ---------------------------------------------

Result<std::vector<std::string>> Backend::inputs() {
  auto ports = input_ports();
  if (!ports) return std::unexpected(ports.error());
  std::vector<std::string> names;
  // Order and duplicates are kept, so the n-th equal name here is the n-th port of that name in
  // the listing.
  for (InputEntry& e : *ports) names.push_back(std::move(e.name));
  return names;
}

// The default for a MIDI 1.0 port; a port that does take packets has to override it.
Result<void> OutPort::write_words(std::span<const std::uint32_t>) {
  return fail("a MIDI 1.0 port takes no packets");
}

// This and the two below are defaults for backends without MIDI 2.0: they answer with an error, so
// a caller can go on without such a port.
Result<std::unique_ptr<InputHandle>> Backend::open_ump_input(const std::string& name, std::size_t, UmpCallback) {
  return fail(fmt::format("{}: no UMP inputs on this backend", name));
}

Result<std::pair<std::string, std::unique_ptr<OutPort>>> Backend::open_ump_output(const std::string& name) {
  return fail(fmt::format("{}: no MIDI 2.0 outputs on this backend", name));
}

Result<std::unique_ptr<OutPort>> Backend::create_virtual_ump(const std::string& name) {
  return fail(fmt::format("{}: no MIDI 2.0 virtual ports on this backend", name));
}

// ---- the port news --------------------------------------------------------

ChangeNews::~ChangeNews() {
  // The source of changes goes before the thread that waits for them is stopped.
  watch_.reset();
  {
    // Set under the mutex: otherwise the thread could test `stop_`, miss the notify and then sleep
    // on, and the join below would hang.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  // Not joinable when `start` was never called or failed.
  if (thread_.joinable()) thread_.join();
}

// Returns false when there can be no notifications. The watch stays local until the thread exists:
// if spawning throws, it is dropped on return and `watch_` stays empty.
bool ChangeNews::start(ovanti_platform::midi::System& system) {
  // The callback only counts and wakes; telling the listeners is left to the thread, so the
  // platform's caller is not held up by them.
  auto watch = system.watch([this] {
    {
      std::lock_guard lock(mutex_);
      ++raised_;
    }
    cv_.notify_all();
  });
  if (!watch) {
    logger::warn(ports_target, "midi: no MIDI port notifications ({}): ports are looked at every 2s",
                 watch.error().text);
    return false;
  }
  try {
    thread_ = ovanti_base::threads::spawn("ovanti-zelmor midi news", [this] { run(); });
  } catch (const std::system_error& e) {
    logger::warn(ports_target,
                 "midi: no thread for the MIDI port notifications ({}): ports are looked at every 2s",
                 e.what());
    return false;
  }
  watch_ = std::move(*watch);
  running_ = true;
  return true;
}

// Holds the mutex except while it waits and while it tells the listeners.
void ChangeNews::run() {
  std::unique_lock lock(mutex_);
  // Changes raised before the thread first ran count too.
  std::uint64_t told = 0;
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || raised_ != told; });
    if (stop_) return;
    // Told once the ports have settled: no further change for 100 ms.
    std::uint64_t seen = raised_;
    // Each change starts the 100 ms afresh, and the loop ends when they pass without one: changes
    // at 0, 60 and 120 ms are told once, at about 220 ms.
    while (cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || raised_ != seen; })) {
      if (stop_) return;
      seen = raised_;
    }
    // A change raised while the mutex is free below makes `raised_` differ from `told`, so the
    // next wait returns at once and that change is told too.
    told = seen;
    lock.unlock();
    news_.tell();
    lock.lock();
  }
}

// ---- the backend over the platform's layer --------------------------------

SystemMidi::SystemMidi(std::shared_ptr<ovanti_platform::midi::System> system, real_io::Mode mode)
    : system_(std::move(system)), mode_(std::move(mode)) {}

// Starts the watching when it is first needed, and only once: a failed start is not tried again
// and the answer stays false.
bool SystemMidi::news_running() {
  if (mode_) return false;
  std::call_once(news_once_, [this] { news_.start(*system_); });
  return news_.running();
}

// A port without a name is listed under a placeholder, whereas `read_outputs` leaves such ports
// out.
Result<std::vector<InputEntry>> SystemMidi::read_inputs() {
  auto ports = system_->sources();
  if (!ports) return fail(said(ports.error()));
  std::vector<InputEntry> out;
  for (const Port& p : *ports) out.push_back({p.name.value_or("<unnamed>"), p.id});
  return out;
}

Result<std::vector<std::string>> SystemMidi::read_outputs() {
  auto ports = system_->destinations();
  if (!ports) return fail(said(ports.error()));
  std::vector<std::string> out;
  for (const Port& p : *ports)
    if (p.name) out.push_back(*p.name);
  return out;
}

namespace {
// A listing from its cache when the news has not moved since it was read.
template <typename Entry, typename Cache, typename Read>
Result<std::vector<Entry>> cached(Cache& cache, bool news, std::uint64_t count, Read read) {
  // Without news nothing would show that a cached list had aged, so the cache is then neither read
  // nor filled.
  if (news) {
    std::lock_guard lock(cache.mutex);
    if (cache.list && cache.list->first == count) return cache.list->second;
  }
  // Read without the mutex, so a slow listing does not block callers the cache can serve; two
  // callers may both read, which costs only time.
  auto fresh = read();
  // A failure is returned but not stored, so the next call tries again.
  if (!fresh) return fresh;
  if (news) {
    std::lock_guard lock(cache.mutex);
    cache.list = std::pair{count, *fresh};
  }
  return fresh;
}
}  // namespace

Result<std::vector<InputEntry>> SystemMidi::input_ports() {
  if (mode_) return std::vector<InputEntry>{};
  const bool news = news_running();
  // Taken before the ports are read. If the count goes from 4 to 5 during the read, the list is
  // stored under 4 and the next call, asking for 5, reads again; a count taken afterwards would
  // pass an old list off as current.
  const std::uint64_t count = news_.news().count();
  return cached<InputEntry>(inputs_, news, count, [this] { return read_inputs(); });
}

std::vector<std::string> SystemMidi::outputs() {
  if (mode_) return {};
  const bool news = news_running();
  const std::uint64_t count = news_.news().count();
  // A failed listing becomes an empty one, which the caller cannot tell from having no outputs.
  return cached<std::string>(outputs_, news, count, [this] { return read_outputs(); })
      .value_or(std::vector<std::string>{});
}

Result<std::unique_ptr<InputHandle>> SystemMidi::open_input(const std::string& name, std::size_t occurrence,
                                                            Callback callback) {
  if (mode_) return fail(real_io::Refused{fmt::format("MIDI input {}", name), *mode_}.text());
  auto ports = system_->sources();
  if (!ports) return fail(said(ports.error()));
  std::size_t passed = 0;
  for (const Port& p : *ports) {
    if (p.name != name) continue;
    // `occurrence` counts the ports of this name from 0: with two ports "Keys" and 1, the first is
    // passed over (0 < 1) and the second is opened (1 < 1 fails).
    if (passed++ < occurrence) continue;
    // Moving `callback` inside the loop works because every path from here returns, so it is moved
    // at most once.
    ovanti_platform::midi::Receive receive = [callback = std::move(callback)](std::uint64_t at, Bytes bytes) {
      callback(at, bytes);
    };
    auto opened = system_->open_input(p, name, std::move(receive));
    if (!opened) return fail(fmt::format("{}: {}", name, said(opened.error())));
    return std::make_unique<SystemMidiIn>(std::move(*opened));
  }
  // Also reached when fewer ports of this name are left than `occurrence` asks for.
  return fail(fmt::format("{}: port disappeared", name));
}

Result<std::pair<std::string, std::unique_ptr<OutPort>>> SystemMidi::open_output(const std::string& wanted) {
  if (mode_) return fail(real_io::Refused{fmt::format("MIDI output {}", wanted), *mode_}.text());
  auto ports = system_->destinations();
  if (!ports) return fail(said(ports.error()));
  auto named = [](const Port& p) { return p.name.value_or(""); };
  // An exact name wins over a looser match, even one that stands earlier in the list.
  auto chosen = std::find_if(ports->begin(), ports->end(), [&](const Port& p) { return named(p) == wanted; });
  if (chosen == ports->end())
    chosen = std::find_if(ports->begin(), ports->end(), [&](const Port& p) { return name_matches(named(p), wanted); });
  if (chosen == ports->end()) return fail(fmt::format("{} not found", wanted));
  const std::string name = named(*chosen);
  auto opened = system_->open_output(*chosen, name);
  if (!opened) return fail(fmt::format("could not open {}: {}", name, said(opened.error())));
  // The port's own name goes back with it, since `wanted` may have matched only loosely.
  return std::pair<std::string, std::unique_ptr<OutPort>>{name, std::make_unique<SystemMidiOut>(std::move(*opened))};
}

Result<std::unique_ptr<OutPort>> SystemMidi::create_virtual(const std::string& name) {
  if (mode_) return fail(real_io::Refused{fmt::format("virtual MIDI port {}", name), *mode_}.text());
  auto made = system_->create_virtual(name);
  if (!made) return fail(fmt::format("could not make {}: {}", name, said(made.error())));
  return std::make_unique<SystemMidiOut>(std::move(*made));
}

// False means that `sender` was not subscribed, so the caller has to look at the ports on its own
// clock.
bool SystemMidi::on_ports_changed(news::Wake::Sender sender) {
  if (mode_ || !news_running()) return false;
  news_.news().subscribe(std::move(sender));
  return true;
}

namespace {
// Made on first use and never freed, so its thread and platform client are not torn down at exit,
// when other statics may already be gone.
SystemMidi& process_midi() {
  static SystemMidi* midi = new SystemMidi(ovanti_platform::midi::pipewire_midi(), real_io::mode());
  return *midi;
}
}  // namespace

std::shared_ptr<Backend> backend() {
  // The empty deleter leaves the object alone when the last pointer goes; `process_midi` keeps it.
  static std::shared_ptr<Backend> shared(&process_midi(), [](Backend*) {});
  return shared;
}

}  // namespace zelmor::midi_io
