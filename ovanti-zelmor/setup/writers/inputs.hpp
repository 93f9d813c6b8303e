// This machine's inputs file writer, and the helpers for arrays of named
// tables that the destination and routing writers share. The local input
// (the `[[input]]` table named "local" with its `[[input.channel]]` tables)
// and the `[[controller]]` tables are written back into the file's text;
// everything else stays as it was.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"

namespace zelmor::writers {

using ovanti_base::Result;

// A controller of the inputs file: its name and how its encoders turn.
struct Controller {
  std::string name;
  std::optional<config::Encoders> encoders;
  bool operator==(const Controller&) const = default;
};

// The inputs file's text with the local input (machine half) and the
// controllers written in; "parsing the inputs file for save" when the text
// does not parse.
Result<std::string> write_inputs_into(std::string_view text, const inputs::Inputs& local,
                                      const std::vector<Controller>& controllers);

// Writes an input's channels under `root`: the machine half (all this
// machine keeps of its channels) or the routing half (only the mutes).
void write_inputs(ovanti_toml::Table& root, const inputs::Inputs& input, bool routing_half);

// One audio mix's values as a routing file holds them.
struct MixValues {
  std::string name;
  std::map<std::string, float> gains;  // linear, by channel
  std::optional<std::vector<std::string>> in;
  std::vector<std::string> out;
  std::vector<std::string> mute;
  // on, ceiling in dBFS; none: no limiter setting
  std::optional<std::pair<bool, float>> limiter;
  bool live = false;
  // Whether its table stays when it holds nothing but its name.
  bool keep = false;
};

// Writes one audio mix's `[[mix]]` table under a routing document's root; a
// video mix of the same name is never touched.
void write_mix(ovanti_toml::Table& root, const MixValues& mix);

// The index of the first table whose string `name` equals `name`; with
// `skip_video`, a table of `kind = "video"` never matches.
std::optional<std::size_t> find(const ovanti_toml::ArrayOfTables& rows, std::string_view name,
                                bool skip_video);
// `find`, or a new table holding only `name` pushed at the end.
std::size_t find_or_push(ovanti_toml::ArrayOfTables& rows, std::string_view name, bool skip_video);

// No list removes the key; a list equal to the array's strings leaves it;
// otherwise a one-line array of the strings (an empty list writes []).
void set_list(ovanti_toml::Table& table, std::string_view key,
              const std::optional<std::vector<std::string>>& list);

// No list, or an empty one, removes `rewrite`; otherwise a new array of
// tables replaces it, one table per rule.
void set_rewrites(ovanti_toml::Table& table, const std::optional<std::vector<inputs::Rewrite>>& rules);

}  // namespace zelmor::writers
