// The shader pack documents and the rules for reading them.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "zelmor-fetch/fetch.hpp"

namespace zelmor::shaders::packs {
using namespace ovanti_serial::declare;

// The names given to field are the keys of the JSON documents, so a changed one no longer fits the
// published files or the .pack.json of packs already installed.
constexpr auto describe(type<Needs>) {
  return record<Needs>("Needs", "What a pack version needs of zelmor.",
                       field("min", &Needs::min, "The oldest zelmor that can use it."));
}
OVANTI_DEFINE(Needs)

constexpr auto describe(type<PackFile>) {
  return record<PackFile>("PackFile", "One file of a pack version.", field("path", &PackFile::path, ""),
                          field("size", &PackFile::size, "Its length in bytes."),
                          field("sha256", &PackFile::sha256, "Its SHA-256, hexadecimal."));
}
OVANTI_DEFINE(PackFile)

constexpr auto describe(type<Version>) {
  // The zelmor field is a nested Needs; pick compares its min with the running program's version.
  return record<Version>("Version", "One published version of a pack.",
                         field("version", &Version::version, ""), field("zelmor", &Version::zelmor, ""),
                         field("folder", &Version::folder, "Its folder, relative to the pack file."),
                         field("files", &Version::files, ""));
}
OVANTI_DEFINE(Version)

constexpr auto describe(type<Entry>) {
  return record<Entry>("Entry", "One pack of the offer's index.", field("name", &Entry::name, ""),
                       field("title", &Entry::title, ""),
                       field("description", &Entry::description, "").defaulted(),
                       field("pack", &Entry::pack, "Its pack file, relative to the index."),
                       field("kind", &Entry::kind, "").defaulted());
}
OVANTI_DEFINE(Entry)

constexpr auto describe(type<Index>) {
  return record<Index>("Index", "The offer's index.json.", field("format", &Index::format, ""),
                       field("packs", &Index::packs, ""));
}
OVANTI_DEFINE(Index)

constexpr auto describe(type<Pack>) {
  // The name must repeat the one the index gives; read_pack refuses the file otherwise.
  return record<Pack>("Pack", "A pack file.", field("format", &Pack::format, ""),
                      field("name", &Pack::name, ""), field("title", &Pack::title, ""),
                      field("description", &Pack::description, "").defaulted(),
                      field("licence", &Pack::licence, ""), field("source", &Pack::source, ""),
                      field("kind", &Pack::kind, "").defaulted(), field("versions", &Pack::versions, ""));
}
OVANTI_DEFINE(Pack)

constexpr auto describe(type<Installed>) {
  using I = Installed;
  return record<I>("Installed", "The .pack.json of an installed pack.", field("format", &I::format, ""),
                   field("name", &I::name, ""), field("title", &I::title, ""),
                   field("description", &I::description, "").defaulted(), field("version", &I::version, ""),
                   field("zelmor", &I::zelmor, ""),
                   field("from", &I::from, "The version's folder, with a final /."),
                   field("files", &I::files, ""));
}
OVANTI_DEFINE(Installed)

std::string written(const Installed& record) {
  auto json = ovanti_serial::to_ordered_json(record);
  return json ? json->dump(2) : std::string();
}

// The error is plain text; installed skips a folder whose record gives one.
std::expected<Installed, std::string> read_installed(std::string_view text) {
  auto record = ovanti_serial::from_json_text<Installed>(text);
  if (!record) return std::unexpected(record.error().to_string());
  return std::move(*record);
}

// A name becomes a folder in the packs folder, so it holds no "/" and does not start with a dot,
// which rules out ".." and the .download work folder. Capitals are refused, and the limit is 64
// bytes.
bool pack_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// The path replaces what follows the last "/" of the location: glow/pack.json against
// offer/index.json gives offer/glow/pack.json, and 1.2/ against that gives offer/glow/1.2. The
// result has no final "/", so install adds one where the record needs it.
std::expected<std::string, std::string> under(std::string_view location, std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // Checked without the final slashes, which a folder may be written with.
  if (!zelmor_fetch::safe_path(trimmed))
    return std::unexpected(
        fmt::format("{} is not a path under {}", ovanti_base::text::quoted(path), location));
  const std::size_t slash = location.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : location.substr(0, slash + 1);
  return fmt::format("{}{}", folder, trimmed);
}

// Each part is read up to its first character that is no digit: "1.10-rc.2" gives 1, 10, 2. A part
// with no leading digit, or with a number past 64 bits, counts as 0. Zeros at the end are dropped
// so that "1.2" and "1.2.0" are equal; "0" gives no parts at all.
std::vector<std::uint64_t> version_number(std::string_view text) {
  text = ovanti_base::text::trim_white_space(text);
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    const auto digits = std::find_if(part.begin(), part.end(), [](char c) { return c < '0' || c > '9'; });
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + (digits - part.begin()), value);
    (void)end;
    parts.push_back(error == std::errc() ? value : 0);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  while (!parts.empty() && parts.back() == 0) parts.pop_back();
  return parts;
}

// Numbers compare part by part, so 1.10 is later than 1.9, and a version that only adds a part is
// later too: 1.2.1 comes after 1.2.
int compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_number(a);
  const auto y = version_number(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

// For program 3, the versions 1.0 (min 2) and 2.0 (min 4) give 1.0 as install and 2.0 as newer,
// both as indexes into the list. The list may be in any order; an empty one gives neither.
Pick pick(const std::vector<Version>& versions, std::string_view program_version) {
  Pick out;
  std::optional<std::size_t> newest;
  // The later of equal numbers wins.
  const auto take = [&](std::optional<std::size_t>& best, std::size_t i) {
    if (!best || compare_versions(versions[i].version, versions[*best].version) >= 0) best = i;
  };
  for (std::size_t i = 0; i < versions.size(); ++i) {
    take(newest, i);
    if (compare_versions(program_version, versions[i].zelmor.min) >= 0) take(out.install, i);
  }
  // Set only for a strictly later number, or when no version can be installed at all; it then
  // tells which zelmor would be needed.
  if (newest &&
      (!out.install || compare_versions(versions[*newest].version, versions[*out.install].version) > 0))
    out.newer = newest;
  return out;
}

}  // namespace zelmor::shaders::packs
