// Files copied between a vibe's folders and the libraries without
// duplicates: a copy never overwrites a different file, it takes the next
// free name, and a file whose bytes are already there is reused.
//
// The look edits are pure functions over one `VideoMix` (`shaders/edit`:
// `add`, which refuses a look past `MAX_LOOKS` (64, `full`; `add_shader` asks
// before it copies a file, `stack_paste` before it pastes), `remove`,
// `move_to`, `set_file`, `set_amount`, the parameter edits (`set_param` holds
// a value on the range the header declares), and `apply`, which runs one
// `layer_edit` look edit on the mix `mix_of` names). The running mixes'
// operations (`ops_shaders`, through `look_edit`) and `layer_edit` of a vibe
// open beside the running one call the same ones through `edited_mix` (which
// asks first whether a level drive's audio mix exists): for such a vibe
// (`vibe_docs`) the mix is the routing's, with that vibe's own chain, its
// shader files read from its own folder; the chain goes back into its
// `[[look]]` tables with `write_looks`, the document is autosaved like any
// open one, and undo puts its text back.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::shaders::edit {

using Path = std::filesystem::path;

// The file name under which `folder` now holds the bytes of `source`:
// "<stem><ending>", then "<stem>-2<ending>", … ; or the one message that
// says what failed.
std::expected<std::string, std::string> copy_named(const Path& source, const Path& folder);

// `copy_named` into root/sub; the reference "<sub>/<name>".
std::expected<std::string, std::string> copy_into(const Path& source, const Path& root,
                                                  const std::string& sub);

// The longest smoothing of a level drive.
inline constexpr std::uint32_t MAX_SMOOTH_MS = 10000;

// Whether the file is a shader's by its extension: WGSL (.wgsl) or GLSL
// (.glsl, .frag, .fs); `glsl` says which, none for any other file.
bool is_shader_file(std::string_view file);
std::optional<bool> glsl(std::string_view file);

// A look's file as the engine reads it: a relative one against the folder.
Path resolve(const std::optional<Path>& folder, std::string_view file);

// The index of the look of exactly that name, or the message naming the
// looks the mix has.
std::expected<std::size_t, std::string> slot_in(const zelmor_api::shaders::VideoMix& mix,
                                                std::string_view look);

// The parameters the shader file's header declares, in its order; none
// when the file cannot be read or its header does not parse.
std::optional<std::vector<std::string>> declared(const std::optional<Path>& folder, std::string_view file);

// The look's setting of that parameter, made (empty) when it has none; the
// parameter must be one the header declares, when that can be told.
std::expected<zelmor_api::shaders::ShaderParam*, std::string> param_in(zelmor_api::shaders::VideoMix& mix,
                                                                       std::string_view look,
                                                                       std::string_view param,
                                                                       const std::optional<Path>& folder);

// The parameter edits; each leaves no empty setting on the mix's looks and
// changes nothing when it refuses.
std::expected<void, std::string> set_source(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                            std::string_view param,
                                            const zelmor_api::shaders::ParamSource& source,
                                            const std::optional<Path>& folder);
std::expected<void, std::string> set_level(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                           std::string_view param, std::optional<std::array<float, 2>> span,
                                           std::optional<std::uint32_t> smooth_ms,
                                           const std::optional<Path>& folder);
std::expected<void, std::string> set_param(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                           std::string_view param, std::optional<float> value,
                                           const std::optional<Path>& folder);

// The most looks a chain holds: every look is at least one pass of every
// frame, and a listing compiles each.
inline constexpr std::size_t MAX_LOOKS = 64;
// The refusal of one look more on a full chain; none while there is room.
std::optional<std::string> full(const zelmor_api::shaders::VideoMix& mix);

// The look edits of a chain: each checks before it changes anything and
// answers the one refusal otherwise.
std::string not_a_shader(std::string_view file);
// A new look running the file, named `name` or after the file's stem made
// free on the mix, at `at` (the end when absent or past it).
std::expected<void, std::string> add(zelmor_api::shaders::VideoMix& mix, std::string_view file,
                                     const std::optional<std::string>& name, std::optional<std::uint32_t> at);
std::expected<void, std::string> remove(zelmor_api::shaders::VideoMix& mix, std::string_view look);
// The look taken out and put at `index` of the chain without it.
std::expected<void, std::string> move_to(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                         std::uint32_t index);
std::expected<void, std::string> set_file(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                          std::string_view file);
std::expected<void, std::string> set_amount(zelmor_api::shaders::VideoMix& mix, std::string_view look,
                                            float amount);

// The video mix a document edit changes the looks of; none for an edit
// that is not a look's.
std::optional<std::string> mix_of(const zelmor_api::layers::LayerEdit& edit);
// A look edit applied to its mix's chain (the mix `mix_of` names), the look
// files found against the folder; an edit that is no look's changes nothing.
std::expected<void, std::string> apply(zelmor_api::shaders::VideoMix& mix,
                                       const zelmor_api::layers::LayerEdit& edit,
                                       const std::optional<Path>& folder);

}  // namespace zelmor::shaders::edit
