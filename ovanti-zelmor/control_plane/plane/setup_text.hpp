// This machine's files as the setup writers render them: the machine-level
// settings of `Setup` and `Sync` put back into the configuration's text, and
// the writers of the inputs and outputs files that `Store::writers` holds.
// Each touches only the keys it owns and leaves a value that already says
// the same as it is written.
#pragma once

#include <sys/types.h>
#include <expected>
#include <string>
#include <string_view>

#include "ovanti-zelmor/control_plane/plane/model.hpp"

namespace ovanti_toml {
class Table;
}

namespace zelmor::plane {

class Store;

// The configuration's machine-level settings: `[api] mcp`, `[audio]
// sample_rate` and `buffer_frames`, `[folders]`, `[link] follow`, `[set]
// vibes`, `[mesh]`, `[record]` and `[oscquery] enabled`, put into the
// configuration's document.
void machine_edits(const Setup& setup, const Sync& sync, ovanti_toml::Table& root);

// The inputs file: the local input's channels (their machine half), the
// controllers, `[ndi] max_fps` and `[midi] inputs`.
std::expected<std::string, std::string> inputs_text(const Store& store, std::string_view text);
// The outputs file: `hide_announced`, `[sync]` and, for a hub configured from
// a file, the `[[dest]]` tables' endpoint half.
std::expected<std::string, std::string> outputs_text(const Store& store, std::string_view text);

// The store's writers of the inputs and outputs files, the setup writers.
void plug_setup_writers(Store& store);

// The mode ceiling of the configuration's new text: owner-only while it
// holds the mesh's private key, else the file's own mode.
mode_t owner_only_with_key(std::string_view text);

// The text with its top-level `locked` set; why the text cannot be read
// otherwise.
std::expected<std::string, std::string> with_lock(std::string_view text, bool locked);

}  // namespace zelmor::plane
