/*
 * Builds the short line an edit shows in the undo history. label() looks the request's method up
 * in a constant table; a method with no row there is labelled with its own name. The text of a
 * matching row is copied character by character, and its placeholders take the row's parameters in
 * order, each found in the request's envelope and written by rendered() according to its kind. The
 * table is constant, so one call leaves nothing behind for the next.
 */
#include "zelmor-api/history/labels.hpp"

#include <array>
#include <cctype>
#include <string_view>

#include "ovanti-base/json.hpp"

#include "ovanti-base/text.hpp"

namespace zelmor_api::history {
namespace {

// How one parameter is written into a label.
enum class Kind : std::uint8_t {
  text,      // as given; enum words too ("inputs", "1080p", "swap")
  whole,     // an unsigned number
  f32,       // a 32-bit float, shortest, no exponent
  f64,       // a 64-bit float, shortest, no exponent
  flag,      // "true" / "false"
  timing,    // "Room" / "Live"
  row_kind,  // "audio mix" for audio_mix
  mix_list,  // [OutputMix { mix: main, gain_db: 0.0 }]
};

// Pairs a key of the request's parameter object with the way its value is written. The view does
// not own its characters; the rows below give it string literals, which live as long as the
// program.
struct Fill {
  std::string_view param;
  Kind kind;
};

// The nth {} in text takes the nth entry of fills, so reordering the words of a label means
// reordering its parameters too.
struct Pattern {
  std::string_view method;
  std::string_view text;
  // A row with fewer than three parameters leaves the rest unnamed, so its text must not hold more
  // placeholders than it names parameters. A row that needs a fourth must widen this array:
  // label() stops filling at its size and would copy a further {} into the label as it stands.
  std::array<Fill, 3> fills{};
};

constexpr Kind T = Kind::text;

// Only the operations whose label is not their own name.
constexpr std::array patterns{
    Pattern{"set_input_offset", "offset {} {} ms", {{{"input", T}, {"ms", Kind::whole}}}},
    Pattern{"add_input", "add input {}", {{{"name", T}}}},
    Pattern{"update_input", "update input {}", {{{"input", T}}}},
    Pattern{"remove_input", "remove input {}", {{{"input", T}}}},
    Pattern{"reset_input", "reset input {}", {{{"input", T}}}},
    Pattern{"rename_input", "rename input {} to {}", {{{"input", T}, {"to", T}}}},
    Pattern{"set_mix_gain", "gain {} {} {}", {{{"mix", T}, {"input", T}, {"gain", Kind::f32}}}},
    Pattern{"set_mix_mute", "mute {} {} {}", {{{"mix", T}, {"input", T}, {"mute", Kind::flag}}}},
    Pattern{"set_mix_limiter", "limiter {}", {{{"mix", T}}}},
    Pattern{"add_mix", "add {} mix {}", {{{"kind", T}, {"name", T}}}},
    Pattern{"remove_mix", "remove {} mix {}", {{{"kind", T}, {"name", T}}}},
    Pattern{"rename_mix", "rename {} mix {} to {}", {{{"kind", T}, {"name", T}, {"to", T}}}},
    Pattern{"add_to_mix", "add {} to {}", {{{"input", T}, {"mix", T}}}},
    Pattern{"remove_from_mix", "remove {} from {}", {{{"input", T}, {"mix", T}}}},
    Pattern{"set_mix_timing", "mix {} timing {}", {{{"mix", T}, {"timing", Kind::timing}}}},
    Pattern{"set_output_mixes", "{} plays {}", {{{"output", T}, {"mixes", Kind::mix_list}}}},
    Pattern{"set_device_delay", "device delay {} ms", {{{"ms", Kind::whole}}}},
    Pattern{"set_signal_delay", "signal delay {} ms", {{{"ms", Kind::whole}}}},
    Pattern{"add_destination", "add destination {}", {{{"name", T}}}},
    Pattern{"update_destination", "update {}", {{{"name", T}}}},
    Pattern{"remove_destination", "remove destination {}", {{{"name", T}}}},
    Pattern{"rename_destination", "rename destination {} to {}", {{{"name", T}, {"to", T}}}},
    Pattern{"rebind", "rebind {} to {}", {{{"from", T}, {"to", T}}}},
    Pattern{"set_mcp_enabled", "MCP {}", {{{"on", Kind::flag}}}},
    Pattern{"set_record_video", "record video {}", {{{"on", Kind::flag}}}},
    Pattern{"set_record_video_cap", "record video cap {}", {{{"cap", T}}}},
    Pattern{"set_ndi_max_fps", "NDI max fps {}", {{{"fps", Kind::whole}}}},
    Pattern{"set_buffer_frames", "Buffer {} frames", {{{"frames", Kind::whole}}}},
    Pattern{"set_mesh_enabled", "mesh {}", {{{"on", Kind::flag}}}},
    Pattern{"set_oscquery_enabled", "OSCQuery {}", {{{"on", Kind::flag}}}},
    Pattern{"layer_switch", "switch {} to {}", {{{"layer", T}, {"name", T}}}},
    Pattern{"layer_edit", "edit {} {}", {{{"layer", T}, {"name", T}}}},
    Pattern{"layer_save_as", "save {} as {}", {{{"layer", T}, {"name", T}}}},
    Pattern{"set_list", "set list", {}},
    Pattern{"layer_lock", "lock {} {}", {{{"layer", T}, {"locked", Kind::flag}}}},
    Pattern{"layer_revert", "revert {}", {{{"layer", T}}}},
    Pattern{"reload", "reload from disk", {}},
    Pattern{"set_replay_route", "route {} {}", {{{"channel", T}, {"route", T}}}},
    Pattern{"set_sample_rate", "sample rate {} Hz", {{{"rate", Kind::whole}}}},
    Pattern{"set_vibes_folder", "vibes folder", {}},
    Pattern{"set_routing_folder", "routing folder", {}},
    Pattern{"set_shader_library", "shader library", {}},
    Pattern{"plugin_load", "load plugin", {}},
    Pattern{"plugin_move", "move {} to {}", {{{"slot", T}, {"index", Kind::whole}}}},
    Pattern{"plugin_bypass", "bypass {} {}", {{{"slot", T}, {"bypass", Kind::flag}}}},
    Pattern{"plugin_unload", "unload {}", {{{"slot", T}}}},
    Pattern{
        "plugin_set_param", "{} param {} {}", {{{"slot", T}, {"param", Kind::whole}, {"value", Kind::f64}}}},
    Pattern{"set_beat_follow", "follow the music's beat", {}},
    Pattern{"rename_take", "rename take {}", {{{"name", T}}}},
    Pattern{"delete_take", "delete take {}", {{{"name", T}}}},
    Pattern{"add_video_output", "add video output {}", {{{"name", T}}}},
    Pattern{"remove_video_output", "remove video output {}", {{{"name", T}}}},
    Pattern{"rename_video_output", "rename video output {} to {}", {{{"output", T}, {"to", T}}}},
    Pattern{"set_mix_inputs", "video mix inputs {}", {{{"mix", T}}}},
    Pattern{"set_video_mix_audio", "video mix {} hears {}", {{{"mix", T}, {"audio", T}}}},
    Pattern{"add_shader", "add shader {} to {}", {{{"file", T}, {"mix", T}}}},
    Pattern{"remove_shader", "remove shader {} from {}", {{{"slot", T}, {"mix", T}}}},
    Pattern{"move_shader", "move shader {} to {}", {{{"slot", T}, {"index", Kind::whole}}}},
    Pattern{"reorder", "move {} {}", {{{"kind", Kind::row_kind}, {"name", T}}}},
    Pattern{"stack_paste", "paste stack onto {}", {{{"mix", T}}}},
    Pattern{"rename_shader", "rename shader {} to {}", {{{"slot", T}, {"to", T}}}},
    Pattern{"set_shader_param", "{} {}", {{{"slot", T}, {"param", T}}}},
    Pattern{"set_shader_param_source", "{} {} drive", {{{"slot", T}, {"param", T}}}},
    Pattern{"set_shader_param_level", "{} {} level", {{{"slot", T}, {"param", T}}}},
    Pattern{"set_shader_file", "{} from another file", {{{"slot", T}}}},
    Pattern{"set_shader_amount", "{} at {}", {{{"slot", T}, {"amount", Kind::f32}}}},
    Pattern{"set_shader_bind", "{} bindings", {{{"slot", T}}}},
    Pattern{"set_enabled", "enabled {}", {{{"enabled", Kind::flag}}}},
    Pattern{"set_video_output", "video output {}", {{{"output", T}}}},
    Pattern{"set_controller_mapping", "map {}", {{{"controller", T}}}},
    Pattern{"set_controller_encoders", "{} encoders {}", {{{"controller", T}, {"encoders", T}}}},
    Pattern{"goto_history", "go to {}", {{{"id", Kind::whole}}}},
    Pattern{"gesture_begin", "{}", {{{"label", T}}}},
    Pattern{"gesture_end", "gesture end", {}},
};

// Takes a string without the quotes dump() would put round it, so the JSON "mic" gives mic. Other
// types come out as compact JSON: true gives true, and an array keeps its brackets.
std::string plain(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The number and flag kinds test the JSON type first and fall back to plain(), because get<T>()
// throws on a type it cannot convert. A whole parameter that holds the string "auto" is thus
// written auto.
std::string rendered(const nlohmann::json& value, Kind kind) {
  using ovanti_base::text::debug_number;
  using ovanti_base::text::number;
  switch (kind) {
    case Kind::text:
      return plain(value);
    case Kind::whole:
      // The conversion to an integer drops a fraction: 59.94 is written 59.
      return value.is_number() ? std::to_string(value.get<std::uint64_t>()) : plain(value);
    case Kind::f32:
      // Narrowed to float before formatting, so that the digits are chosen for 32 bits. A float
      // 0.1 widened to double is 0.10000000149011612; narrowing it again gives back 0.1.
      return value.is_number() ? number(static_cast<float>(value.get<double>())) : plain(value);
    case Kind::f64:
      return value.is_number() ? number(value.get<double>()) : plain(value);
    case Kind::flag:
      return value.is_boolean() ? (value.get<bool>() ? "true" : "false") : plain(value);
    case Kind::timing: {
      std::string word = plain(value);
      // toupper is undefined for negative values other than EOF, which a plain char can hold for
      // bytes outside ASCII, hence the unsigned cast. Just the first byte changes, so room becomes
      // Room; an empty word is left alone.
      if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      return word;
    }
    case Kind::row_kind: {
      std::string word = plain(value);
      for (char& c : word)
        if (c == '_') c = ' ';
      return word;
    }
    case Kind::mix_list: {
      std::string out = "[";
      // A value that is not an array gives an empty list, [].
      if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          const nlohmann::json& entry = value[i];
          if (i > 0) out += ", ";
          // contains() is false for an entry that is not an object, so such an entry gets gain 0.0
          // and no mix name instead of throwing. An entry whose gain is not a number also gets
          // 0.0.
          const float gain = entry.contains("gain_db") && entry["gain_db"].is_number()
                                 ? static_cast<float>(entry["gain_db"].get<double>())
                                 : 0.0F;
          out += "OutputMix { mix: " + (entry.contains("mix") ? plain(entry["mix"]) : std::string()) +
                 ", gain_db: " + debug_number(gain) + " }";
        }
      }
      return out + "]";
    }
  }
  // Each case above returns, so this is reached only by a value outside the enumerators.
  return plain(value);
}

}  // namespace

// For rename_input with input "mic" and to "vox", the text "rename input {} to {}" gives "rename
// input mic to vox". Without to, the result is "rename input mic to " with its trailing space: the
// fixed text stays whatever is absent.
std::string label(const ZelmorRequest& request) {
  const std::string_view method = request.method();
  const Pattern* pattern = nullptr;
  // The first match wins, so a second row for the same method would have no effect.
  for (const Pattern& p : patterns) {
    if (p.method == method) {
      pattern = &p;
      break;
    }
  }
  if (pattern == nullptr) return std::string(method);
  const nlohmann::json envelope = request.envelope();
  const nlohmann::json* params = nullptr;
  // The parameters sit under the method's name, as in {"add_mix": {"kind": …, "name": …}}. params
  // points into envelope, which must therefore outlive the loop below. If the key is absent or
  // holds no object, params stays null and the placeholders vanish from the label.
  if (auto it = envelope.find(std::string(method)); it != envelope.end() && it->is_object()) params = &*it;

  std::string out;
  std::size_t fill = 0;
  const std::string_view text = pattern->text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // compare() clamps its length to what is left of the text, so testing two characters at the
    // last one is in bounds.
    if (text.compare(i, 2, "{}") == 0 && fill < pattern->fills.size()) {
      // The index moves on even if the parameter turns out to be absent, so the later parameters
      // keep their own places.
      const Fill& f = pattern->fills[fill++];
      if (params != nullptr) {
        if (auto it = params->find(std::string(f.param)); it != params->end()) out += rendered(*it, f.kind);
      }
      // Steps over the closing brace; the loop's own increment has the opening one. Filled-in
      // values are not scanned again, so a name that contains {} is kept as it is.
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace zelmor_api::history
