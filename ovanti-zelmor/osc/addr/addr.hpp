// The rules of the hub's /zelmor/ address space: how a device's name becomes
// one address segment, which first segments are reserved, which addresses
// are canonical, which the hub makes itself and which a network sender may
// not use, and the unique address names of the devices of one kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::addr {

// The most bytes an address segment made from a name may have.
inline constexpr std::size_t max_segment = 32;

// A name as one address segment: combining accents dropped, accented Latin
// letters folded to ASCII, letters lower-cased, letters and digits kept, each
// run of anything else made one "-", cut to 32 bytes; "unnamed" when nothing
// is left.
std::string normalise(std::string_view name);

// Whether a segment is one of the words the hub keeps for itself.
bool is_reserved(std::string_view segment);

// Begins with /zelmor/local/ or /zelmor/mesh/.
bool is_canonical(std::string_view address);
// The family segment of a canonical address (/zelmor/local/<family>/… or
// /zelmor/mesh/<hub>/<family>/…).
std::optional<std::string_view> family(std::string_view address);
// A canonical address of a family the hub makes: pad, clock, audio, midi, knob.
bool is_hub_made(std::string_view address);
// A device name that a hello may not take.
bool refuses_device(std::string_view name);
// An address that a sender on the network may not send.
bool is_refused_from_net(std::string_view address);
// /zelmor/<device>/… → /zelmor/local/dev/<normalised device>/…
std::optional<std::string> twin(std::string_view address);
// The address with "@" and `suffix` right after its name segment.
std::optional<std::string> beside(std::string_view address, std::string_view suffix);

// The address names of the devices of one kind. Each key (the caller's
// stable identity of a device) holds one name; a name is held by at most one
// key. Names are never given up except by `pin`.
class Names {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  // The key's name, assigned from the display name on first sight.
  std::string name(std::string_view key, std::string_view display);
  // A name assigned afresh from the current display name.
  std::string pin(std::string_view key, std::string_view display);
  // The first name made from `base` that is neither reserved nor held:
  // the base itself, else base-2, base-3, … each cut to 32 bytes.
  static std::string free(const Pairs& pairs, std::string_view base);

  // (key, name) in the order they were assigned.
  const Pairs& pairs() const { return pairs_; }

  bool operator==(const Names&) const = default;

 private:
  Pairs pairs_;
};

}  // namespace zelmor::addr
