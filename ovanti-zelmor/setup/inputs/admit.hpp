// Which input channel claims an incoming OSC message, and what the channel
// makes of it: its filter, its address prefix and its rewrite rules.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "zelmor-api/state/destinations.hpp"

namespace zelmor::inputs {

class Inputs;
struct InputChannel;
using ovanti_osc::types::Message;
using zelmor_api::state::Rewrite;

// Nothing, or why the rewrite cannot be taken.
std::optional<std::string> check_rewrite(const Rewrite& rewrite);

// A rewrite made ready for use.
struct Rule {
  std::string from;  // trimmed, one trailing "/" removed
  std::string to;
  std::optional<std::array<float, 2>> range;
  bool subtree = false;
  bool plain = false;
  bool keep = false;

  static Rule make(const Rewrite& rewrite);
  bool operator==(const Rule&) const = default;
};

// The rules of the rewrites that pass their check, in order; the others are
// left out, as their tables were refused before they could be in force.
std::vector<Rule> rules_of(const std::vector<Rewrite>& rewrites);

// The messages the first rule that applies makes, or none when none applies.
std::optional<std::vector<Message>> rewrite(const std::vector<Rule>& rules, std::string_view address,
                                            const std::vector<ovanti_osc::types::Value>& args);

namespace admitted {
struct Refused {
  bool operator==(const Refused&) const = default;
};
struct AsIs {
  bool operator==(const AsIs&) const = default;
};
struct Replaced {
  std::vector<Message> messages;  // never empty
  bool operator==(const Replaced&) const = default;
};
}  // namespace admitted
using Admitted = std::variant<admitted::Refused, admitted::AsIs, admitted::Replaced>;
// What `Entry::admit_into` made of a message.
enum class Admission : std::uint8_t { refused, as_is, replaced };

// One channel's admission settings.
struct Entry {
  std::string prefix;  // without trailing "/"; empty: none
  std::vector<Rule> rules;
  std::optional<filter::Filter> filter;  // none admits every address
  bool disabled = false;

  // Filter rules that do not parse leave no filter, and rewrites that fail
  // their check are left out: the validation refuses both earlier.
  static Entry make(const std::vector<std::string>& filter, std::string_view prefix,
                    const std::vector<Rewrite>& rewrites);
  Admitted admit(const Message& message) const;
  // The same answer, a replacement's messages written over `out` (resized to
  // their number; a prefixed message reuses the first one's buffers): a
  // caller that keeps `out` from message to message admits a message under
  // a prefix without allocating. `out` is left as it was for the others.
  Admission admit_into(const Message& message, std::vector<Message>& out) const;
  bool operator==(const Entry&) const = default;
};

inline constexpr std::uint32_t NO_KEY = 0xFFFFFFFFu;
inline constexpr std::uint32_t CATCH_ALL_KEY = 0xFFFFFFFEu;

struct Applied {
  std::string name;
  Entry entry;
  std::optional<std::string> midi;
  std::optional<std::string> pad;
  std::optional<std::string> address_prefix;
  std::uint32_t key = NO_KEY;
  std::uint32_t offset_ms = 0;
  std::optional<std::uint16_t> port;
  std::uint32_t hub = 0;
  bool operator==(const Applied&) const = default;
};

// What the hub loop's view of the inputs is built from.
struct ApplyingFrom {
  struct KeyedRow {
    std::string name;
    std::uint32_t key = NO_KEY;
    bool operator==(const KeyedRow&) const = default;
  };
  struct DeviceRow {
    std::string segment;  // the device's address segment
    std::string name;     // the channel's name
    std::uint32_t key = NO_KEY;
    bool operator==(const DeviceRow&) const = default;
  };
  struct Replay {
    std::string hub;
    std::uint32_t number = 1;
    const std::vector<InputChannel>* channels = nullptr;  // the replay's channels
  };
  const Inputs* inputs = nullptr;
  std::vector<KeyedRow> midi;
  std::vector<KeyedRow> pads;
  std::vector<DeviceRow> devices;
  std::vector<Replay> replays;
  // The offsets of app routes by channel name, already capped.
  std::map<std::string, std::uint32_t> app_offsets;
};

// The hub loop's working view of the inputs: index 0 is the catch-all entry.
struct Applying {
  std::vector<Applied> applied;
  std::vector<std::size_t> by_filter;
  std::optional<std::size_t> fallback;

  static Applying make(const ApplyingFrom& from);
  // The entry that takes a shared-port message at this address.
  std::optional<std::size_t> claim(std::string_view address) const;
  std::optional<std::size_t> by_key(std::uint32_t key) const;
  // The entry of this machine's MIDI device (or game pad) of that name, for
  // the signals the hub makes from it.
  std::optional<std::size_t> by_midi(std::string_view device) const;
  std::optional<std::size_t> by_pad(std::string_view pad) const;
};

}  // namespace zelmor::inputs
