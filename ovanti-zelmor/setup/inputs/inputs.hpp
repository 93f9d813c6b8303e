// This machine's input table: its channel rows in table order with the
// filter and rewrites that apply to rows without their own; read from the
// [[input]] tables, checked as a whole, compared, and split into the half
// that lives in the inputs file and the mutes that live in a routing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/inputs/admit.hpp"
#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "ovanti-zelmor/setup/inputs/tables.hpp"

namespace zelmor::inputs {

using ovanti_base::Result;
using tables::ChannelConfig;
using tables::InputConfig;

// An audio device present now: its name and its unique id.
struct AudioDevice {
  std::string name;
  std::string uid;
};

class Inputs {
 public:
  std::vector<InputChannel> channels;
  std::optional<std::vector<std::string>> filter;
  std::optional<std::vector<Rewrite>> rewrite;

  bool operator==(const Inputs&) const = default;

  // Tables of other hubs are skipped, each with a warning in `warnings`.
  static Inputs from_config(const std::vector<InputConfig>& tables,
                            std::vector<std::string>* warnings = nullptr);
  // Updates the row `table` names, or appends it.
  void merge(const ChannelConfig& table);
  const InputChannel* get(std::string_view name) const;
  InputChannel& entry(std::string_view name, InputKind kind);
  // The entry of a row already looked up (null: the channel has no row).
  Entry entry_for(const InputChannel* row) const;
  // Numbers the osc, audio and video rows that are not an app's own, from 0.
  void number_keys();

  // The first problem, as the sentence that refuses the table.
  Result<void> validate(std::uint16_t shared_port) const;
  Inputs config_half() const;
  bool follow_devices(const std::vector<AudioDevice>& present);
};

bool same_config(const Inputs& a, const Inputs& b);

// The channel-name rule, shared by mix and destination names.
Result<void> check_name(std::string_view name);
Result<void> check_rules(const std::vector<std::string>& filter, const std::vector<Rewrite>& rewrites);

ChannelConfig config_half(const ChannelConfig& table);
ChannelConfig routing_half(const ChannelConfig& table);
InputConfig config_half(const InputConfig& table);
// The table's name and, of its channels, those named among `configured`'s
// channels, each with `name` and `mute` only.
InputConfig routing_half(const InputConfig& table, const std::vector<InputConfig>& configured);

// The record of a rewrite as the tables write it.
Rewrite to_rewrite(const tables::Rewrite& rewrite);

}  // namespace zelmor::inputs
