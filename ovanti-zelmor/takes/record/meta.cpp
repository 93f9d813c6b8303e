/*
 * Turns a take's record into `take.toml` text and back, and tells which document a layer ran at a
 * given moment. Writing goes from Meta to an ordered JSON value and from there to TOML lines;
 * reading goes through config::loose. The descriptions at the end tie each key to its member, so a
 * new member needs an entry there to reach the file.
 */
#include "ovanti-zelmor/takes/record/meta.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"

namespace zelmor::takes {

std::string Meta::layer_at(Layer layer, std::uint64_t t_us) const {
  // Walking back finds the latest switch first, which needs the rows in time order. With vibe
  // switches at 1 s and 5 s, 3 s gets the first one's name and 0.5 s falls through to `[layers]`.
  // A switch to an empty name is returned as it is.
  for (auto it = switches.rbegin(); it != switches.rend(); ++it) {
    if (it->layer == layer && it->t_us <= t_us) return it->name;
  }
  const TakeLayers in_force = layers.value_or(TakeLayers{});
  switch (layer) {
    case Layer::inputs:
      return in_force.inputs;
    case Layer::outputs:
      return in_force.outputs;
    case Layer::routing:
      return in_force.routing;
    case Layer::vibe:
      return in_force.vibe.empty() ? vibe : in_force.vibe;
    case Layer::mappings:
      return in_force.mappings;
  }
  return {};
}

namespace {

using ovanti_serial::ordered_json;

std::string toml_scalar(const ordered_json& v) {
  // Invalid UTF-8 is replaced, so the text always reads back.
  if (v.is_string())
    return ovanti_toml::basic_string(ovanti_base::utf8::lossy(v.get_ref<const std::string&>()));
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Comes before the signed case, which an unsigned number would also match: a value above the
  // signed range would print as negative there.
  if (v.is_number_unsigned()) return fmt::format("{}", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("{}", v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", d);
    // A whole number such as 4.0 can print as "4", which TOML reads as an integer; the ".0" keeps
    // it a float. An exponent already marks one.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }
  if (v.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + toml_scalar(v[i]);
    return out + "]";
  }
  // What has no scalar form, such as a null inside an array, becomes an empty string so that the
  // line stays valid TOML.
  return "\"\"";
}

// The first element decides for the whole array. An empty array does not count as rows and is
// written as a plain `key = []`.
bool is_table_rows(const ordered_json& v) {
  return v.is_array() && !v.empty() && v[0].is_object();
}

// The plain keys of a table, one line each (nulls are absent values).
void plain_keys(const ordered_json& table, std::string& out) {
  for (const auto& [key, value] : table.items()) {
    // Tables and rows are passed over here because toml_of gives them headers of their own.
    if (value.is_null() || value.is_object() || is_table_rows(value)) continue;
    out += key + " = " + toml_scalar(value) + "\n";
  }
}

std::string toml_of(const ordered_json& root) {
  std::string out;
  // The root's plain keys must come before any header: in TOML a key after "[layers]" would belong
  // to that table.
  plain_keys(root, out);
  for (const auto& [key, value] : root.items()) {
    if (value.is_object()) {
      out += "\n[" + key + "]\n";
      plain_keys(value, out);
    } else if (is_table_rows(value)) {
      for (const ordered_json& row : value) {
        out += "\n[[" + key + "]]\n";
        plain_keys(row, out);
      }
    }
  }
  return out;
}

}  // namespace

std::string meta_text(const Meta& meta) {
  Meta finite = meta;
  // A quantum that is infinite or not a number is stored as 0, the value a missing key reads as;
  // the caller's record is left alone.
  if (!std::isfinite(finite.quantum)) finite.quantum = 0;
  auto j = ovanti_serial::to_ordered_json(finite);
  // A failed conversion shows only as an empty text, not as an error.
  if (!j) return {};
  if (meta.layers) {
    // The take's `[layers]` names all five, also the empty ones.
    const TakeLayers& l = *meta.layers;
    (*j)["layers"] = ordered_json{{"inputs", l.inputs},
                                  {"outputs", l.outputs},
                                  {"routing", l.routing},
                                  {"vibe", l.vibe},
                                  {"mappings", l.mappings}};
  }
  return toml_of(*j);
}

ovanti_base::Result<Meta> read_meta(std::string_view text, std::string_view label) {
  return config::loose::from_str<Meta>(text, label);
}

ovanti_base::Result<Meta> read_meta_quietly(std::string_view text, std::string_view label) {
  auto read = config::loose::parse<Meta>(text, label);
  if (!read) return std::unexpected(read.error());
  // Hands on the record alone, moved out of the parse result.
  return std::move(read->record);
}

}  // namespace zelmor::takes

// The descriptions.
#include "ovanti-serial/define.hpp"

namespace zelmor::takes {
using namespace ovanti_serial::declare;

// The quoted names are the keys in `[[track]]` rows. `peer` is left out of the text when it is
// absent.
constexpr auto describe(type<TrackMeta>) {
  return record<TrackMeta>(
      "TrackMeta", "One extra track of a take.",
      field("file", &TrackMeta::file, "The track's WAV file in the take folder.").defaulted(),
      field("channel", &TrackMeta::channel, "The channel id the track recorded.").defaulted(),
      field("peer", &TrackMeta::peer, "The peer hub whose channel it recorded.").omit_if_absent(),
      field("first_frame", &TrackMeta::first_frame, "The frame of audio.wav its first frame lines up with.")
          .defaulted(),
      field("start_us", &TrackMeta::start_us, "The take time of its first frame, µs.").defaulted());
}
OVANTI_DEFINE(TrackMeta)

constexpr auto describe(type<Meta>) {
  // The quoted names are the file format: takes on disk would lose a value whose key is renamed
  // here. The order of the fields is the order of the plain keys in the text. `switches` goes
  // under "switch", so that its rows read `[[switch]]`.
  return record<Meta>(
      "Meta", "A take's record (take.toml).", field("version", &Meta::version, "").defaulted(),
      field("name", &Meta::name, "").defaulted(),
      field("started_unix_ms", &Meta::started_unix_ms, "").defaulted(),
      field("hub_us_at_start", &Meta::hub_us_at_start, "").defaulted(),
      field("sample_rate", &Meta::sample_rate, "").defaulted(),
      field("channels", &Meta::channels, "").defaulted(),
      field("packet_frames", &Meta::packet_frames, "").defaulted(),
      field("quantum", &Meta::quantum, "").defaulted(),
      field("signal_delay_ms", &Meta::signal_delay_ms, "").defaulted(),
      field("duration_us", &Meta::duration_us, "").defaulted(),
      field("frames", &Meta::frames, "").defaulted(), field("events", &Meta::events, "").defaulted(),
      field("vibe", &Meta::vibe, "").defaulted().omit_if_empty(),
      field("custom_name", &Meta::custom_name, "").omit_if_absent(),
      field("track", &Meta::track, "").defaulted().omit_if_empty(),
      field("video", &Meta::video, "").defaulted().omit_if_empty(),
      field("layers", &Meta::layers, "").omit_if_absent(),
      field("switch", &Meta::switches, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(Meta)

}  // namespace zelmor::takes
