// The hub's addresses as OSCQuery clients browse them: a tree built afresh
// for every request from the addresses the hub has seen and the actions a
// control can drive, and the answer to one HTTP query against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-base/json.hpp"

#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/frames/seen_addr.hpp"

namespace zelmor::oscquery {

inline constexpr std::uint8_t kReadable = 1;
inline constexpr std::uint8_t kWritable = 2;

struct Node {
  // Absent on nodes that only hold deeper addresses.
  std::optional<std::string> description;
  std::optional<float> value;
  std::optional<std::pair<float, float>> range;  // minimum, maximum
  std::uint8_t access = 0;
  // Ordered by segment text, byte by byte.
  std::map<std::string, Node, std::less<>> children;

  bool described() const { return description.has_value(); }

  // The node of `addr` under `root`, made on the way down where missing;
  // empty segments are skipped, so "/a//b/" is "/a/b".
  static Node& entry(Node& root, std::string_view addr);
  static Node build(std::span<const zelmor_api::frames::SeenAddr> seen,
                    std::span<const zelmor_api::control::ActionInfo> actions);
  // One attribute's value for the node reached by `path`; none when absent.
  std::optional<nlohmann::json> attribute(std::string_view path, std::string_view name) const;
  // Every attribute present, each under its name.
  nlohmann::json full(std::string_view path) const;
};

// The range the address space fixes for `addr` (levels, peaks, onsets, knobs
// and the clock's phase are 0..1), or none.
std::optional<std::pair<float, float>> known_range(std::string_view addr);

struct HostInfo {
  std::string name;
  std::uint16_t osc_port = 0;
  nlohmann::json json() const;
};

struct Answer {
  std::optional<nlohmann::json> value;
  int status = 200;
};

// The reply to one request: `path` as sent (still percent-encoded), `query`
// the text after "?" (empty when there is none).
Answer answer(const Node& root, std::string_view path, std::string_view query, const HostInfo& host);

}  // namespace zelmor::oscquery
