// The router's working view of the input channels in force: which input
// claims a message of the shared port, which owns an own port's key, and
// what an input's filter, prefix and rewrites make of a message. It stands
// in for the inputs module's view until that lands, with only what routing
// OSC needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/config/config.hpp"
#include "ovanti-zelmor/filter/filter.hpp"
#include "ovanti-zelmor/router/router.hpp"

namespace zelmor::hub {

using ovanti_osc::types::Message;

// The key of the hub's own signals' entry.
inline constexpr std::uint32_t hub_key = 0xFFFFFFFE;

// What a destination's or an input's rewrites make of one message: nothing
// when no rule applies. The first rule whose `from` matches applies: a
// `from` ending in "/" moves that subtree under `to`, else the exact address
// becomes `to`; `keep` sends the original as well; a `range` maps a first
// numeric argument from 0..1 onto it.
std::optional<std::vector<Message>> rewrite(std::span<const router::Rewrite> rules, const Message& message);

struct Entry {
  std::string name;
  std::uint32_t key = 0;
  std::optional<std::uint16_t> port;
  std::optional<filter::Filter> filter;
  std::string prefix;
  std::vector<router::Rewrite> rewrites;
  std::uint32_t upstream_ms = 0;
  bool mute = false;
  bool osc = false;

  struct Drop {};
  struct Pass {};
  using Admitted = std::variant<Drop, Pass, std::vector<Message>>;
  Admitted admit(const Message& message) const;
};

class Applying {
 public:
  // Entry 0 is the hub's own; then every enabled OSC channel of the inputs,
  // in table order, keyed by its position.
  static ovanti_base::Result<Applying> from(std::span<const config::InputConfig> inputs);

  const std::vector<Entry>& entries() const { return entries_; }
  std::optional<std::size_t> by_key(std::uint32_t key) const;
  // The first filtered input whose filter takes the address, else the first
  // whose prefix begins it, else the shared port's input without a filter.
  std::optional<std::size_t> claim(std::string_view address) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace zelmor::hub
