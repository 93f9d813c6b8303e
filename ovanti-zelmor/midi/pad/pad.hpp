// The game pads: the generator "pad", whose thread "ovanti-zelmor pad" reads
// the controllers that `[pad] controllers` or the control plane want and
// sends their signals to the router; with `--fake-pad`, a deterministic fake
// pad in their place. It tells the plane which pads are connected and which
// it reads.
//
// The game pads (`pad`): the generator "pad" with its thread, which reads the
// controllers `[pad] controllers` names or the plane wants (`run_pad`) or,
// with `--fake-pad`, plays the fake pad (`run_fakes`, `FakePad`, from the
// draws it shares with the fake MIDI controller, `midi::Draws`); each read
// pad's `Engine` sends its sticks (with their `n/` forms), triggers with their
// hysteresis presses and buttons as `/zelmor/local/pad/<pad>/…` when they
// change, and its whole state every `refresh_ms`. It publishes the pads
// connected (`pads_connected`) and read (the third present cell), which
// `list_pads` answers from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ovanti-zelmor/midi/pad/engine.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"
#include "platform/pads/pads.hpp"

namespace zelmor::pad {

// A fake pad: its name, its seed, and whether it is read whatever is wanted.
struct Fake {
  std::string name;
  std::uint64_t seed = 0;
  bool always = false;
  bool operator==(const Fake&) const = default;
};

// One connected controller as the thread names it: its address segment, the
// controller's name, and the library's id (a fake's place in the fake list).
struct Pad {
  std::string name;
  std::string controller;
  std::uint64_t id = 0;
  bool operator==(const Pad&) const = default;
};

// Names the controllers in the library's order: two of the same name are
// told apart by how many came before them ("<name>#0", "<name>#1").
std::vector<Pad> name_connected(addr::Names& names, const std::vector<ovanti_platform::pads::Controller>& controllers);

// Whether a pad is read: `[pad] controllers` holds "*" or a part of its
// controller's name, or the plane wants it by name.
bool is_read(const config::PadConfig& config, const std::vector<std::string>& wanted, const Pad& pad);

// How the thread gets its game controllers: SDL's, or a test's.
using Open = std::function<std::expected<std::shared_ptr<ovanti_platform::pads::System>, std::string>()>;

class PadGenerator final : public shared_io::Generator {
 public:
  // With `fake`, one fake "fake pad" played from `seed` and read always.
  // Without `open`, the machine's controllers (when real devices are allowed).
  PadGenerator(config::PadConfig config, bool fake, std::uint64_t seed, std::shared_ptr<shared_io::SharedIo> io,
               Open open = nullptr);
  std::string_view name() const override { return "pad"; }
  ovanti_base::Result<void> start(shared_io::Sender sender) override;

 private:
  config::PadConfig config_;
  std::vector<Fake> fakes_;
  std::shared_ptr<shared_io::SharedIo> io_;
  Open open_;
};

// The thread's body over controllers; returns once the router is gone, or at
// once when no controllers can be had.
void run_pad(const config::PadConfig& config, std::shared_ptr<shared_io::SharedIo> io,
             const shared_io::Sender& sender, const Open& open = nullptr);
// The thread's body over fakes; returns once the router is gone.
void run_fakes(const config::PadConfig& config, const std::vector<Fake>& fakes,
               std::shared_ptr<shared_io::SharedIo> io, const shared_io::Sender& sender);

}  // namespace zelmor::pad
