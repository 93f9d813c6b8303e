// One rename made by the user, followed through everything that names the
// renamed thing: the TOML documents on disk (edited in place, comments and
// layout kept), the parsed routing and vibe the hub runs, the looks of a
// video mix, the mapping rows' control actions and single channel
// references. Nothing here fails: what does not parse or does not name the
// renamed thing is left as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/looks.hpp"

namespace zelmor::rename {

// What is renamed; `from` and `to` are then the names below.
enum class RenameKind : std::uint8_t {
  channel = 0,       // a local channel's name, without "local·"
  video_output = 1,  // a video output's name
  video_mix = 2,     // a video mix's name
  audio_mix = 3,     // an audio mix's name
  look = 4,          // a look's name within the video mix `scope`
  destination = 5,   // a destination's name
};

struct Rename {
  std::string from;
  std::string to;
  std::string scope;  // a look's video mix; empty for every other kind
  RenameKind kind = RenameKind::channel;
  bool operator==(const Rename&) const = default;

  static Rename make(RenameKind kind, std::string from, std::string to);
  // A look of the video mix `mix` renamed.
  static Rename shader(std::string mix, std::string from, std::string to);
  // The same rename taken back (what undo applies).
  Rename reversed() const;

  // A text referring to a channel, renamed: `from` becomes `to` and
  // "local·from" becomes "local·to"; none for anything else (the same name
  // under another hub is another channel).
  std::optional<std::string> channel(std::string_view reference) const;

  // A TOML document's text with the rename applied; the text as given when
  // it does not parse.
  std::string text(std::string_view document) const;
  // Whether the document already holds a thing of this kind called `name`.
  bool written(std::string_view document, std::string_view name) const;

  void routing(routing::Routing& routing) const;
  void vibe(vibes::Vibe& vibe) const;
  // A look rename applied to one video mix's chain, when it is that mix's.
  void shaders(std::string_view mix, std::vector<zelmor_api::shaders::ShaderSlot>& chain) const;
  // One control action's text renamed; none when nothing changed or the
  // text is no action.
  std::optional<std::string> action(std::string_view action) const;
};

// Moves the entry under `from` to the key `to`, unless `to` is there
// already or `from` is absent.
void rename_table_key(ovanti_toml::Table& table, std::string_view from, std::string_view to);

}  // namespace zelmor::rename
