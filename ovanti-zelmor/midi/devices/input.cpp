#include "ovanti-zelmor/midi/devices/input.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/midi/midi_io/scan.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi {
namespace {

constexpr std::string_view target = "zelmor_hub::midi";
constexpr std::size_t kMidiIn = 0;
constexpr std::uint64_t kTickUs = 50'000;
constexpr std::uint64_t kScanUs = 2'000'000;
// The longest the thread sleeps while it reads ports: the port news and the
// plane's wishes are looked at this often.
constexpr std::uint64_t kTurnUs = 50'000;
constexpr std::size_t kEvents = 1024;
constexpr std::string_view kFakePort = "fake MIDI";
constexpr std::string_view kFakeLabel = "fake MIDI (--fake-midi)";

std::uint64_t now_us() {
  return ovanti_time::micros_since_epoch(ovanti_time::HostTime::now());
}

}  // namespace

// ---- Streams -----------------------------------------------------------------

void Streams::grow(std::size_t slot) {
  if (splitters_.size() <= slot) splitters_.resize(slot + 1);
  if (assemblers_.size() <= slot) assemblers_.resize(slot + 1);
}

void Streams::feed(std::size_t slot, std::span<const std::uint8_t> bytes, Devices& devices, Out& out) {
  if (slot >= devices.size()) return;
  grow(slot);
  Port& port = devices.at(slot);
  splitters_[slot].feed(bytes, [&](const ovanti_midi::wire::Unit& unit) {
    out.emplace_back(raw_address(port.name),
                     std::vector<ovanti_osc::types::Value>{ovanti_osc::types::Bytes(unit.raw.begin(), unit.raw.end())});
    if (unit.message.empty()) return;
    if (port.up) {
      port.up->message(unit.message, [&](const ump::UmpMessage& m) {
        out.push_back(ump_message(ump_address(port.name), ump::encode(m)));
      });
    }
    if (auto m = MidiMessage::decode(unit.message)) devices.apply_at(slot, m->channel(), *m, out);
  });
}

void Streams::feed_words(std::size_t slot, std::span<const std::uint32_t> words, Devices& devices, Out& out) {
  if (slot >= devices.size()) return;
  grow(slot);
  Assembler& a = assemblers_[slot];
  for (const std::uint32_t w : words) {
    a.words[a.count++] = w;
    if (a.count < ump::words_of(static_cast<std::uint8_t>(a.words[0] >> 28))) continue;
    ump::Ump packet;
    packet.words = a.words;
    packet.count = a.count;
    for (std::size_t i = a.count; i < 4; ++i) packet.words[i] = 0;
    a = Assembler{};
    const auto message = ump::decode(packet);
    if (!message) {
      ++not_carried_;
      continue;
    }
    out.push_back(ump_message(ump_address(devices.at(slot).name), packet));
    if (const auto* v1 = std::get_if<ump::Voice1>(&*message)) {
      const std::uint8_t bytes[3] = {v1->status, v1->data1, v1->data2};
      const bool two = v1->status >= 0xC0 && v1->status < 0xE0;
      if (auto m = MidiMessage::decode(std::span<const std::uint8_t>(bytes, two ? 2 : 3)))
        devices.apply_at(slot, static_cast<std::uint8_t>(v1->group * 16 + m->channel()), *m, out);
    } else if (const auto* v2 = std::get_if<ump::Voice2>(&*message)) {
      devices.apply2(slot, *v2, out);
    }
  }
}

Out Rederive::ump(std::size_t slot, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> words;
  words.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
    words.push_back(std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                    std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
  streams.feed_words(slot, words, devices, out);
  return std::exchange(out, {});
}

// ---- FakeMidi ----------------------------------------------------------------

FakeMidi::FakeMidi(std::uint64_t seed) : draws_(seed) {}

std::vector<MidiMessage> FakeMidi::tick() {
  namespace mm = ovanti_midi::message;
  std::vector<MidiMessage> out;
  for (auto& [controller, value] : ccs_) {
    const std::uint64_t o = draw();
    const int moved = static_cast<int>(value) + static_cast<int>(o % 7) - 3;
    value = static_cast<std::uint8_t>(std::clamp(moved, 0, 127));
    out.push_back(MidiMessage{mm::ControlChange{0, controller, value}});
  }
  draw();
  if (state() % 4 == 0) {
    bool released = false;
    if (!notes_.empty()) {
      const std::uint64_t o = draw();
      if (state() % 2 == 0) {
        const std::uint64_t o2 = draw();
        (void)o;
        const std::size_t i = o2 % notes_.size();
        const std::uint8_t note = notes_[i];
        notes_[i] = notes_.back();
        notes_.pop_back();
        out.push_back(MidiMessage{mm::NoteOff{0, note}});
        released = true;
      }
    }
    if (!released) {
      const auto note = static_cast<std::uint8_t>(36 + draw() % 49);
      const auto velocity = static_cast<std::uint8_t>(1 + draw() % 127);
      if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) {
        notes_.push_back(note);
        out.push_back(MidiMessage{mm::NoteOn{0, note, velocity}});
      }
    }
  }
  draw();
  if (state() % 8 == 0) {
    draw();
    out.push_back(MidiMessage{mm::PitchBend{0, static_cast<std::uint16_t>((state() * 0x1D1D) % 16384)}});
  }
  draw();
  if (state() % 8 == 0) {
    draw();
    out.push_back(MidiMessage{mm::ChannelPressure{0, static_cast<std::uint8_t>((state() * 0x1D) % 128)}});
  }
  if (!notes_.empty()) {
    draw();
    if (state() % 4 == 0) {
      const std::uint64_t o = draw();
      const std::uint8_t note = notes_[o % notes_.size()];
      draw();
      out.push_back(MidiMessage{mm::PolyPressure{0, note, static_cast<std::uint8_t>((state() * 0x1D) % 128)}});
    }
  }
  draw();
  if (state() % 64 == 0) {
    draw();
    out.push_back(MidiMessage{mm::ProgramChange{0, static_cast<std::uint8_t>((state() * 0xD) % 16)}});
  }
  return out;
}

std::vector<std::uint8_t> FakeMidi::bytes_of(const MidiMessage& message) {
  namespace mm = ovanti_midi::message;
  return std::visit(
      [](const auto& m) -> std::vector<std::uint8_t> {
        using T = std::decay_t<decltype(m)>;
        const auto ch = m.channel;
        if constexpr (std::is_same_v<T, mm::NoteOn>) return {static_cast<std::uint8_t>(0x90 | ch), m.note, m.velocity};
        else if constexpr (std::is_same_v<T, mm::NoteOff>) return {static_cast<std::uint8_t>(0x80 | ch), m.note, 64};
        else if constexpr (std::is_same_v<T, mm::ControlChange>)
          return {static_cast<std::uint8_t>(0xB0 | ch), m.controller, m.value};
        else if constexpr (std::is_same_v<T, mm::ProgramChange>) return {static_cast<std::uint8_t>(0xC0 | ch), m.program};
        else if constexpr (std::is_same_v<T, mm::ChannelPressure>)
          return {static_cast<std::uint8_t>(0xD0 | ch), m.pressure};
        else if constexpr (std::is_same_v<T, mm::PitchBend>)
          return {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(m.value & 0x7F),
                  static_cast<std::uint8_t>(m.value >> 7)};
        else return {static_cast<std::uint8_t>(0xA0 | ch), m.note, m.pressure};
      },
      message.kind);
}

// ---- the thread --------------------------------------------------------------

void publish_devices(shared_io::SharedIo& io, const Devices& devices,
                     const std::vector<std::pair<std::size_t, std::string>>& opened) {
  shared_io::Present::List rows;
  for (const auto& [slot, label] : opened) {
    const Port& p = devices.at(slot);
    const std::size_t hash = p.key.rfind('#');
    rows.emplace_back(p.name, p.key.substr(0, hash));
  }
  std::sort(rows.begin(), rows.end());
  io.present[kMidiIn].set(std::move(rows));
}

namespace {

// One input event: a chunk of one slot's bytes or packet words, and when it came.
struct Event {
  std::size_t slot = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> words;
  std::uint64_t host_ns = 0;
};

class Thread {
 public:
  Thread(const config::MidiConfig& config, bool fake, std::uint64_t seed, std::shared_ptr<shared_io::SharedIo> io,
         const shared_io::Sender& sender, std::shared_ptr<midi_io::Backend> backend)
      : devices_(config.device, std::max<std::uint64_t>(config.refresh_ms, 1) * 1000),
        io_(std::move(io)),
        sender_(sender),
        fake_(fake),
        generator_(seed) {
    if (fake_ || !backend) return;
    // The ports' events reach this thread through a bounded queue that wakes it.
    auto [tx, rx] = ovanti_rt::locked_queue<midi_io::Event>(kEvents, wake_);
    events_ = std::move(rx);
    scan_ = std::make_unique<midi_io::Scan>(
        backend, io_, config.inputs,
        [tx = std::move(tx)](const midi_io::Event& e) { return tx.send(e) == ovanti_rt::Sent::sent; },
        [this](const std::string& port, std::size_t occurrence) {
          const std::size_t slot = devices_.port(port, occurrence);
          return std::pair<std::size_t, std::string>{slot, devices_.at(slot).name};
        });
    auto [news_tx, news] = news::Wake::channel();
    news_.emplace(std::move(news));
    io_->wanted[kMidiIn].news().subscribe(news_tx);
    // The ports control surfaces claim are theirs: each change scans again.
    io_->claimed_ports.news().subscribe(news_tx);
    told_ = backend->on_ports_changed(news_tx);
  }

  void run() {
    if (fake_) {
      fake_slot_ = devices_.port(kFakePort, 0);
      sources_.resize(devices_.size());
      sources_[*fake_slot_] = std::make_shared<const std::string>(devices_.at(*fake_slot_).name);
      publish_devices(*io_, devices_, {{*fake_slot_, std::string(kFakeLabel)}});
      logger::info(target, "midi: listening on {}", kFakeLabel);
      const std::size_t open[] = {*fake_slot_};
      devices_.set_open(open, pending_);
      next_tick_ = now_us();
    }
    next_scan_ = now_us();
    for (;;) {
      const std::uint64_t now = now_us();
      const std::uint64_t deadline =
          input_wake(now, devices_.next(), fake_ ? std::optional(next_tick_) : std::nullopt,
                     !fake_ && !told_ ? std::optional(next_scan_) : std::nullopt, scan_ != nullptr);
      if (deadline > now) wake_->park_for(std::chrono::microseconds(deadline - now));
      if (fake_) {
        while (next_tick_ <= now_us()) {
          for (const MidiMessage& m : generator_.tick()) {
            const std::vector<std::uint8_t> bytes = FakeMidi::bytes_of(m);
            if (!handle(Event{*fake_slot_, bytes, {}, ovanti_time::HostTime::now().nanos})) return;
          }
          next_tick_ += kTickUs;
        }
      } else if (scan_) {
        while (auto e = events_.try_recv()) {
          if (!handle(Event{e->slot, std::vector<std::uint8_t>(e->bytes.begin(), e->bytes.begin() + e->size), {},
                            e->host_ns}))
            return;
        }
        // Ports come and go, and the plane asks for others: the scan comes
        // round at once; without news, every 2 s.
        const bool told = news_->try_take();
        const std::uint64_t wishes = io_->wanted[kMidiIn].generation();
        if (!scanned_ || told || wishes != wishes_ || (!told_ && next_scan_ <= now_us())) {
          wishes_ = wishes;
          rescan();
        }
      }
      devices_.poll(now_us(), pending_);
      for (Message& m : pending_) {
        if (sender_.send(shared_io::Stamped{std::nullopt, std::move(m), nullptr}) == ovanti_rt::Sent::closed) return;
      }
      pending_.clear();
    }
  }

 private:
  // False once the router is gone.
  bool handle(const Event& e) {
    produced_.clear();
    if (!e.words.empty()) streams_.feed_words(e.slot, e.words, devices_, produced_);
    else streams_.feed(e.slot, e.bytes, devices_, produced_);
    if (const std::uint64_t n = streams_.not_carried(); n > not_carried_) {
      logger::debug(target, "midi: {} UMP packet(s) not carried (SysEx, Flex Data, Stream)", n - not_carried_);
      not_carried_ = n;
    }
    const auto source = e.slot < sources_.size() ? sources_[e.slot] : nullptr;
    for (Message& m : produced_) {
      if (sender_.send(shared_io::Stamped{e.host_ns, std::move(m), source}) == ovanti_rt::Sent::closed) return false;
    }
    return true;
  }

  // Lists the ports, chooses what to read, opens and closes; the devices
  // read are the ones marked open.
  void rescan() {
    scanned_ = true;
    next_scan_ = now_us() + kScanUs;
    scan_->rescan(io_->claimed_ports.get());
    std::vector<std::size_t> open;
    for (const auto& [slot, label] : scan_->open()) {
      open.push_back(slot);
      if (sources_.size() <= slot) sources_.resize(slot + 1);
      if (!sources_[slot]) sources_[slot] = std::make_shared<const std::string>(devices_.at(slot).name);
    }
    devices_.set_open(open, pending_);
    // A device whose port closed holds nothing any more: no note of it stays
    // sounding in the refreshes, nor comes back with the port.
    for (const std::size_t slot : open_)
      if (std::find(open.begin(), open.end(), slot) == open.end()) devices_.forget(slot);
    open_ = std::move(open);
  }

  Devices devices_;
  Streams streams_;
  std::shared_ptr<shared_io::SharedIo> io_;
  shared_io::Sender sender_;
  bool fake_;
  FakeMidi generator_;
  std::optional<std::size_t> fake_slot_;
  std::vector<std::shared_ptr<const std::string>> sources_;
  std::shared_ptr<ovanti_rt::Parker> wake_ = std::make_shared<ovanti_rt::Parker>();
  std::unique_ptr<midi_io::Scan> scan_;
  ovanti_rt::Receiver<midi_io::Event> events_;
  std::optional<news::Wake::Receiver> news_;
  bool told_ = false;
  // The first scan runs at start, news or not.
  bool scanned_ = false;
  std::uint64_t wishes_ = 0;
  std::uint64_t next_tick_ = 0;
  std::uint64_t next_scan_ = 0;
  std::uint64_t not_carried_ = 0;
  Out pending_;
  Out produced_;
  std::vector<std::size_t> open_;  // the slots the last scan left open
};

}  // namespace

std::uint64_t input_wake(std::uint64_t now, std::uint64_t refresh, std::optional<std::uint64_t> tick,
                         std::optional<std::uint64_t> scan, bool reading) {
  std::uint64_t at = refresh;
  if (tick) at = std::min(at, *tick);
  if (scan) at = std::min(at, *scan);
  if (reading) at = std::min(at, now + kTurnUs);
  return at;
}

void run_midi(const config::MidiConfig& config, bool fake, std::uint64_t seed, std::shared_ptr<shared_io::SharedIo> io,
              const shared_io::Sender& sender, std::shared_ptr<midi_io::Backend> backend) {
  Thread(config, fake, seed, std::move(io), sender, std::move(backend)).run();
}

ovanti_base::Result<void> MidiGenerator::start(shared_io::Sender sender) {
  auto answer = std::make_shared<std::promise<ovanti_base::Result<void>>>();
  std::future<ovanti_base::Result<void>> answered = answer->get_future();
  try {
    std::thread([config = config_, fake = fake_, seed = seed_, io = io_, backend = backend_, sender = std::move(sender),
                 answer]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor midi");
      if (!fake) {
        if (!backend) backend = midi_io::backend();
        if (auto listed = backend->inputs(); !listed) {
          answer->set_value(ovanti_base::fail(fmt::format("MIDI unavailable: {}", listed.error().to_string())));
          return;
        }
      }
      answer->set_value({});
      answer.reset();
      run_midi(config, fake, seed, std::move(io), sender, std::move(backend));
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(e.what());
  }
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return ovanti_base::fail("MIDI thread died");
  }
}

}  // namespace zelmor::midi
