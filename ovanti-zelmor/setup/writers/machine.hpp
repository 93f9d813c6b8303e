// The machine configuration's writers: each puts the hub's machine-level
// settings back into the whole text of `zelmor.toml` (or, for the NDI and
// MIDI keys, of this machine's inputs file), touching only the keys it owns
// and leaving every other key, table, comment and blank line as it was.
//
// A setting with a default is written when it differs from the default or
// when its key is already in the file; otherwise the file is left alone and
// no table is made. Every writer fails only on a text that does not parse:
// "parsing the config for save", the parser's error (line, column) as cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace ovanti_toml {
class Table;
}

namespace zelmor::writers {

using ovanti_base::Result;

// What `[link]` says about following a beat: the audio followed (none: no
// audio) and whether the follower proposes tempo changes.
struct BeatFollow {
  std::optional<std::string> audio;
  bool proposes = false;
  bool operator==(const BeatFollow&) const = default;
};

// The values `edit_machine` puts back; an absent value is not written.
struct MachineValues {
  std::optional<bool> mcp;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::filesystem::path> vibes_folder;
  std::optional<std::filesystem::path> routing_folder;
  std::optional<std::filesystem::path> mappings_folder;
  std::optional<std::filesystem::path> shaders_folder;
  std::optional<BeatFollow> follow;
  std::vector<std::string> set_vibes;
  std::optional<std::string> vibe;
  bool operator==(const MachineValues&) const = default;
};

// `[ndi] max_fps` (default 30).
Result<std::string> write_ndi_max_fps(std::string_view text, std::uint32_t fps);

// `[midi] inputs`, only when the file has that list already: never made.
Result<std::string> write_midi_inputs(std::string_view text, const std::vector<std::string>& names);

// The machine settings are edits of a document already parsed, so that many
// settings cost one parse and one render of a large file; each says whether
// it changed the document.
// `[api] mcp`, `[audio] sample_rate`, `[folders]`, `[link] follow` and
// `follow_proposes`, `[set] vibes` and `[layers] vibe`.
bool edit_machine(ovanti_toml::Table& root, const MachineValues& values);
// `[mesh] enabled` (default false) and `[mesh] key`: the hub's key is written
// only when the file's is not 64 hexadecimal digits; a valid key in the file
// is never replaced.
bool edit_mesh(ovanti_toml::Table& root, bool enabled, const std::optional<std::string>& key);
// `[record] video` (default true) and `video_cap` (default "1080p").
bool edit_record(ovanti_toml::Table& root, bool video, config::VideoCap cap);
// `[oscquery] enabled` (default false).
bool edit_oscquery(ovanti_toml::Table& root, bool on);
// `[audio] buffer_frames` (default 512).
bool edit_buffer_frames(ovanti_toml::Table& root, std::uint32_t frames);
// `[layers] <key>`: left alone when absent and `name` is `default_name`.
bool edit_layer(ovanti_toml::Table& root, std::string_view key, std::string_view name,
                std::string_view default_name);

// This machine's `[[video]]` tables from the outputs in their order: a key
// is set only where its value changes, an output's table keeps its comments
// and the keys the hub does not write, the tables of outputs gone leave, and
// the tables are renumbered only when the outputs' order changed.
void write_machine_video(ovanti_toml::Table& root,
                         const std::vector<zelmor_api::shaders::VideoOutput>& outputs);
// The same on a whole text.
Result<std::string> write_machine_video(std::string_view text,
                                        const std::vector<zelmor_api::shaders::VideoOutput>& outputs);

// A whole text with edits made on its document: parsed once, rendered once,
// given back as it was when the edits changed nothing.
Result<std::string> edited(std::string_view text, const std::function<bool(ovanti_toml::Table&)>& edit);

// Whether a `[mesh] key` text names a 32-byte key: 64 hexadecimal digits.
bool is_key_hex(std::string_view text);

}  // namespace zelmor::writers
