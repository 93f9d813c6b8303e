// Vibe documents: the look and the performance of a show (the tempo and bar
// of the hub's own beat, what it offers to controller mappings, the looks of
// the video mixes), one `vibe.toml` per vibe in the vibes library, and the
// default vibe the program ships.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"

namespace zelmor::vibes {

using Path = std::filesystem::path;
using ovanti_base::Error;
using ovanti_base::Result;

// This hub's vibe format.
inline constexpr std::uint32_t FORMAT = 3;
inline constexpr std::string_view SHIPPED_NAME = "default";
inline constexpr std::string_view SHIPPED_LABEL = "the shipped default vibe";

struct VibeLink {
  std::optional<double> tempo;
  std::optional<double> quantum;
  bool operator==(const VibeLink&) const = default;
};
OVANTI_READ_ONLY(VibeLink)

// One shader parameter's setting: its value, what drives it, its range and
// smoothing. What drives it is kept as written (tables compare as maps).
struct ShaderParam {
  std::string name;
  std::optional<double> value;
  std::optional<nlohmann::json> source;
  std::optional<std::array<double, 2>> range;
  std::optional<std::uint32_t> smooth_ms;
  bool operator==(const ShaderParam&) const = default;
};
OVANTI_READ_ONLY(ShaderParam)

struct VibeLook {
  std::string mix;
  std::string name;
  std::string file;
  float amount = 1.0f;
  std::map<std::string, std::string> bind;
  std::vector<ShaderParam> param;
  bool operator==(const VibeLook&) const = default;
};
OVANTI_READ_ONLY(VibeLook)

enum class OfferKind { knob, vibe };
OVANTI_READ_ONLY(OfferKind)

struct VibeOffer {
  std::string name;
  OfferKind kind = OfferKind::knob;
  std::optional<std::string> to;
  bool operator==(const VibeOffer&) const = default;
};
OVANTI_READ_ONLY(VibeOffer)

struct Vibe {
  std::optional<std::uint32_t> format;
  bool locked = false;
  std::optional<VibeLink> link;
  std::vector<VibeLook> look;
  std::vector<VibeOffer> offer;
  bool operator==(const Vibe&) const = default;

  struct Read;
  // Reads and checks one vibe document; `label` names the file in messages.
  static Result<Read> read(std::string_view text, std::string_view label);
  std::vector<std::string> warnings() const;
};

OVANTI_READ_ONLY(Vibe)

struct Vibe::Read {
  Vibe vibe;
  std::vector<std::string> ignored;
  std::vector<config::LeftOut> left_out;
};

// Whether the vibe's file is of a newer format than this hub writes (it is
// then read, never written back).
inline bool newer_format(const Vibe& vibe) { return vibe.format && *vibe.format > FORMAT; }

// The refusal of a vibe of an older format, with a guide to rewriting it.
std::string older(std::string_view label, std::uint32_t format, std::string_view text);

// A look's checks: it sits on a video mix, and its amount is 0..1.
Result<void> check_look(const VibeLook& look);

struct OpenedVibe {
  Vibe vibe;
  std::string name;
  std::string text;
  std::vector<std::string> ignored;
  // The entries its reading left out (a value in each does not read).
  std::vector<config::LeftOut> left_out;
  std::optional<std::uint64_t> modified_unix_ms;
  bool shipped = false;
  bool operator==(const OpenedVibe&) const = default;

  static OpenedVibe shipped_default();
  static Result<OpenedVibe> shipped_as(std::string_view text);
  std::vector<std::string> warnings() const;
};

// A vibe name: plain, and neither "current" nor "empty".
Result<void> check_name(std::string_view name);

// The notice about an old "scenes" folder beside a missing vibes folder.
std::optional<std::string> old_folder(const Path& vibes_dir);

class Library {
 public:
  explicit Library(Path dir) : entries_(layers::Library::folder_with_file(std::move(dir), "vibe.toml", "vibe")) {}
  const Path& dir() const { return entries_.dir; }
  const layers::Library& entries() const { return entries_; }
  Path path(std::string_view name) const { return entries_.path(name); }
  Result<OpenedVibe> read(std::string_view name) const;
  Result<OpenedVibe> parse(std::string_view name, std::string text) const;
  Result<Path> write(std::string_view name, std::string_view text) const;
  // One listing row per name, in the order given.
  std::vector<layers::LayerInfo> list(const std::vector<std::string>& names) const;

 private:
  layers::Library entries_;
};

// The vibe the hub starts in: the one `[layers] vibe` names, else (or when
// it cannot be read, with a warning) the shipped default. Its tempo and
// quantum become the configuration's beat.
OpenedVibe start(config::Config& config, const std::optional<Library>& library);

// `start`, with the named vibe's file repaired or set aside first when it
// cannot be read (one of a newer format than this hub's is left where it is:
// it belongs to a newer hub); the started vibe's ignored keys are noted in
// the start log.
OpenedVibe start_setting_aside(config::Config& config, const std::optional<Library>& library,
                               config::Aside& aside);


}  // namespace zelmor::vibes
