// This machine's outputs file writer and the `[[dest]]` tables. A
// destination's keys fall in two halves: the endpoint half (where and how it
// sends) belongs to the outputs file, the routing half (what it is sent)
// to the routing file. A key is written only when the destination's value
// differs from what the table already reads as, so a table whose destination
// did not change stays byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::writers {

using ovanti_base::Result;

// The outputs file's own settings as the hub holds them.
struct OutputsValues {
  bool hide_announced = false;
  // By output device name: whether the device follows the music.
  std::map<std::string, bool> follow_music;
  std::uint32_t signal_delay_ms = 0;
  std::uint32_t device_delay_ms = 0;
  bool operator==(const OutputsValues&) const = default;
};

// `hide_announced`, `[sync.device.<name>] follow`, `[sync] signal_delay_ms`
// and `td_round_trip_ms`; "parsing the outputs file for save" when the text
// does not parse.
Result<std::string> write_outputs_into(std::string_view text, const OutputsValues& values);

// The destinations into the `[[dest]]` array: tables of `removed` names go,
// tables of names neither removed nor given stay, each given destination's
// half is written and the tables follow the destinations' order. Errors:
// "parsing the config for save", "the config's `dest` is not an array of
// tables".
Result<std::string> write_dests(std::string_view text, const std::vector<config::DestConfig>& dests,
                                const std::set<std::string>& removed, bool routing_half);

// The first table named `name`, or a new one holding only `name`.
ovanti_toml::Table& table_for(ovanti_toml::ArrayOfTables& rows, std::string_view name);
// What a table reads as; every field at its default when it does not read.
config::DestConfig current(const ovanti_toml::Table& table);
void endpoint_keys(ovanti_toml::Table& table, const config::DestConfig& dest);
void routing_keys(ovanti_toml::Table& table, const config::DestConfig& dest);

}  // namespace zelmor::writers
