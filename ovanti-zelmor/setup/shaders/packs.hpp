// Shader packs: sets of shader files the maker publishes on its web
// service, which the hub installs on request as read-only folders of the
// packs folder, every file checked for size and SHA-256 before the set is
// moved into place whole.
//
// The documents: the offer's "index.json" and one pack file per pack on the
// service, and the ".pack.json" record the hub writes into every installed
// pack; the rule for pack names, relative locations resolved against the
// document that names them, version order and which version this program
// installs. Then `ShaderPacks`, the service that lists, installs and
// removes packs.
//
// The shader packs (`shaders/packs`: the offer's `index.json` and pack files,
// the installed pack's `.pack.json`, the pack name rule, locations resolved
// against their document, version order and the pick; `ShaderPacks`, the
// service that lists the offer with the packs installed, installs a version
// read-only through `zelmor-fetch` and removes a pack; it exists only when the
// configuration's `[downloads] shader_packs` names the web service, and its
// packs folder is `$XDG_DATA_HOME/ovanti-zelmor/shaders/packs`, beside the
// standard shaders').
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-fetch/fetch.hpp"

namespace zelmor::shaders::packs {

using Path = std::filesystem::path;
using ovanti_api::ApiError;
using zelmor_api::shaders::ShaderPack;
using zelmor_api::shaders::ShaderPackList;

// This program's version, which every pack version's `min` is held against.
inline constexpr std::string_view kProgramVersion = "1.2.2";
// The highest format of the offer's documents this program reads.
inline constexpr std::uint32_t kFormat = 1;

struct Needs {
  std::string min;
  bool operator==(const Needs&) const = default;
};
OVANTI_DESCRIBED(Needs)

struct PackFile {
  std::string path;
  std::uint64_t size = 0;
  // Hexadecimal digits in either case.
  std::string sha256;
  bool operator==(const PackFile&) const = default;
};
OVANTI_DESCRIBED(PackFile)

struct Version {
  std::string version;
  Needs zelmor;
  std::string folder;
  std::vector<PackFile> files;
  bool operator==(const Version&) const = default;
};
OVANTI_DESCRIBED(Version)

// One pack of the index.
struct Entry {
  std::string name;
  std::string title;
  std::string description;
  std::string pack;
  std::string kind = "shaders";
  bool operator==(const Entry&) const = default;
};
OVANTI_DESCRIBED(Entry)

struct Index {
  std::uint32_t format = 0;
  std::vector<Entry> packs;
  bool operator==(const Index&) const = default;
};
OVANTI_DESCRIBED(Index)

// A pack file.
struct Pack {
  std::uint32_t format = 0;
  std::string name;
  std::string title;
  std::string description;
  std::optional<std::string> licence;
  std::optional<std::string> source;
  std::string kind = "shaders";
  std::vector<Version> versions;
  bool operator==(const Pack&) const = default;
};
OVANTI_DESCRIBED(Pack)

// ".pack.json" of an installed pack.
struct Installed {
  std::uint32_t format = 1;
  std::string name;
  std::string title;
  std::string description;
  std::string version;
  Needs zelmor;
  std::string from;
  std::vector<PackFile> files;
  bool operator==(const Installed&) const = default;
};
OVANTI_DESCRIBED(Installed)

// The record's text as written: keys in order, two spaces a level, no
// line feed at the end.
std::string written(const Installed& record);
std::expected<Installed, std::string> read_installed(std::string_view text);

// 1 to 64 bytes of "a"–"z", "0"–"9", "-", "." and "_", not starting with ".".
bool pack_name(std::string_view name);

// `path` (trailing "/" removed) resolved against the folder of `location`;
// "<quoted path> is not a path under <location>" when it would leave it.
std::expected<std::string, std::string> under(std::string_view location, std::string_view path);

// A version number as the list it is compared by: dot-separated parts,
// each the number of its leading digits (0 without any, or on overflow),
// trailing zeros dropped.
std::vector<std::uint64_t> version_number(std::string_view text);
// -1, 0 or 1 as `a` is older than, equal to or newer than `b`.
int compare_versions(std::string_view a, std::string_view b);

// Which of a pack's versions this program installs, and a newer one that
// needs a newer program; each none or an index into the versions.
struct Pick {
  std::optional<std::size_t> install;
  std::optional<std::size_t> newer;
  bool operator==(const Pick&) const = default;
};
Pick pick(const std::vector<Version>& versions, std::string_view program_version);

// One entry of the offer with its pack file as read, or why it was not.
struct Offered {
  Entry entry;
  std::string url;
  std::expected<Pack, std::string> pack;
};

// The shader pack service: an optional shared handle, empty when the
// service is not set up on this hub. Every copy works on the same state;
// any thread may call any operation, and the lock of that state is never
// held while fetching or touching the disk.
class ShaderPacks {
 public:
  // No service.
  ShaderPacks() = default;
  // This machine's service: the offer under "/zelmor/packs/" of `service`
  // (the web service's scheme and host), fetched with curl. None when the
  // hub was given no service or has no packs folder.
  static ShaderPacks machine(const std::optional<std::string>& service, const std::optional<Path>& packs_dir);
  static ShaderPacks make(std::string base_url, Path packs_dir,
                          std::shared_ptr<const zelmor_fetch::Fetch> fetcher, std::string program_version);

  explicit operator bool() const { return inner_ != nullptr; }

  // Reads the offer anew, unless installs are under way and an offer is
  // known; an unreadable offer shows in the list's `error`.
  std::expected<ShaderPackList, ApiError> list() const;
  // From what is known now, fetching nothing.
  ShaderPackList listing() const;
  ShaderPack one(std::string_view name) const;
  // The installed packs' records with their folders, ordered by name.
  std::vector<std::pair<Installed, Path>> installed() const;
  // Installs (or updates to) the newest version this program can use;
  // returns when it is in place or refused.
  std::expected<ShaderPack, ApiError> install(const std::string& name) const;
  std::expected<ShaderPack, ApiError> remove(const std::string& name) const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace zelmor::shaders::packs
