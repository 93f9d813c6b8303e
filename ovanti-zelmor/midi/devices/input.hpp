// The MIDI input: every input's bytes or packets cut into units, published
// raw and as the devices' values, refreshed, and sent to the router as the
// generator "midi" on the thread "ovanti-zelmor midi". `--fake-midi` puts a
// deterministic controller in place of the ports. `Rederive` does the same
// feeding on a take's recorded bytes.
//
// The MIDI input (`midi`): the device table with each channel's MIDI 1.0 and
// MIDI 2.0 state, NRPN/RPN data entry and relative encoders, which publishes a
// value only when it changed and everything again every `refresh_ms`
// (`devices`); the per-slot splitters and packet assemblers that feed it
// (`Streams`), the same feeding on a take's recorded bytes (`Rederive`), the
// fake controller of `--fake-midi` (`FakeMidi`) and the generator "midi" with
// its input thread (`MidiGenerator`, `run_midi`). The thread reads a list of
// opened inputs' events; the port layer's scan plugs in at `rescan`; it rests
// until the next thing due (`input_wake`), and waits for no timed scan while
// the backend tells it of port changes. Takes lean on this wing: the seeds
// follow units with its splitter and packet decoder, and a replay derives its
// MIDI through `Rederive`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-midi/wire.hpp"
#include "ovanti-zelmor/midi/devices/devices.hpp"
#include "ovanti-zelmor/midi/devices/draws.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

namespace zelmor::midi {

// Per device slot, its byte splitter and its packet assembler.
class Streams {
 public:
  // MIDI 1.0 bytes of one slot: each unit raw, its translation when the
  // device asks for MIDI 2.0 forms, and its values.
  void feed(std::size_t slot, std::span<const std::uint8_t> bytes, Devices& devices, Out& out);
  // Packet words of one slot, gathered into whole packets.
  void feed_words(std::size_t slot, std::span<const std::uint32_t> words, Devices& devices, Out& out);
  // Packets of kinds the hub does not carry (SysEx, Flex Data, stream).
  std::uint64_t not_carried() const { return not_carried_; }

 private:
  struct Assembler {
    std::array<std::uint32_t, 4> words{};
    std::uint8_t count = 0;
  };
  void grow(std::size_t slot);
  std::vector<ovanti_midi::wire::Splitter> splitters_;
  std::vector<Assembler> assemblers_;
  std::uint64_t not_carried_ = 0;
};

// The live feeding, run again on recorded bytes.
struct Rederive {
  Rederive(std::vector<config::DeviceOptions> options, std::uint64_t interval_us)
      : devices(std::move(options), interval_us) {}
  // Recorded packet bytes, four to a word (big-endian; a short tail is
  // ignored): the messages they derive.
  Out ump(std::size_t slot, std::span<const std::uint8_t> bytes);

  Streams streams;
  Devices devices;
  Out out;
};

// The controller `--fake-midi` plays: four knobs that wander, notes, bend,
// pressure and programs, the same stream from the same seed.
class FakeMidi {
 public:
  static constexpr std::uint8_t kControllers[4] = {1, 7, 10, 74};
  explicit FakeMidi(std::uint64_t seed);
  std::vector<MidiMessage> tick();
  // A message as the bytes the thread feeds.
  static std::vector<std::uint8_t> bytes_of(const MidiMessage& message);

 private:
  std::uint64_t draw() { return draws_.draw(); }
  std::uint64_t state() const { return draws_.state(); }
  Draws draws_;
  std::vector<std::uint8_t> notes_;
  std::array<std::pair<std::uint8_t, std::uint8_t>, 4> ccs_{{{1, 64}, {7, 64}, {10, 64}, {74, 64}}};
};

// Sets the open MIDI devices as (address name, port name) rows.
void publish_devices(shared_io::SharedIo& io, const Devices& devices,
                     const std::vector<std::pair<std::size_t, std::string>>& opened);

class MidiGenerator final : public shared_io::Generator {
 public:
  // Without `backend`, the process's own (midi_io::backend()) is read.
  MidiGenerator(config::MidiConfig config, bool fake, std::uint64_t seed, std::shared_ptr<shared_io::SharedIo> io,
                std::shared_ptr<midi_io::Backend> backend = nullptr)
      : config_(std::move(config)), fake_(fake), seed_(seed), io_(std::move(io)), backend_(std::move(backend)) {}
  std::string_view name() const override { return "midi"; }
  // Starts the thread and waits for its first answer.
  ovanti_base::Result<void> start(shared_io::Sender sender) override;

 private:
  config::MidiConfig config_;
  bool fake_;
  std::uint64_t seed_;
  std::shared_ptr<shared_io::SharedIo> io_;
  std::shared_ptr<midi_io::Backend> backend_;
};

// When the input thread next wakes by itself (µs of its clock): the
// devices' refresh, the fake controller's next tick, the next timed scan of
// the ports (none while the backend tells of port changes: the news comes
// round within a turn), and at most a turn ahead while it reads ports.
// Events wake it sooner.
std::uint64_t input_wake(std::uint64_t now, std::uint64_t refresh, std::optional<std::uint64_t> tick,
                         std::optional<std::uint64_t> scan, bool reading);

// The thread's body; returns once the router is gone.
void run_midi(const config::MidiConfig& config, bool fake, std::uint64_t seed, std::shared_ptr<shared_io::SharedIo> io,
              const shared_io::Sender& sender, std::shared_ptr<midi_io::Backend> backend = nullptr);

}  // namespace zelmor::midi
