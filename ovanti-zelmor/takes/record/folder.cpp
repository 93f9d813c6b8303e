/*
 * Names take folders, finds the folders that hold takes, and handles the text documents kept
 * inside one. A take's name is reduced to ASCII letters, digits, underscores and hyphens before it
 * joins the start time in a folder name. The fixed list of layer files and the rule for controller
 * files decide both which relative paths count as documents and which files are read back.
 */
#include "ovanti-zelmor/takes/record/folder.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "ovanti-base/file.hpp"
#include "ovanti-base/utc.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"

namespace zelmor::takes {

// Works by character, not by byte, so a two-byte é becomes a single hyphen: "Café 1" gives
// "Caf--1".
std::string sanitize(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = ovanti_base::utf8::decode(text, i, c);
    if (n == 0) n = 1;  // a stray byte counts as one character
    const bool keep =
        n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    out += keep ? static_cast<char>(c) : '-';
    i += n;
  }
  return out;
}

std::string sanitize(std::string_view text, std::size_t max_bytes) {
  std::string out = sanitize(text);
  // Cut after replacing, so the limit counts the bytes of the result.
  out.resize(ovanti_base::utf8::cut(out, max_bytes).size());
  return out;
}

std::string dir_name(std::chrono::system_clock::time_point start, std::optional<std::string_view> name) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(start.time_since_epoch()).count();
  std::string out = ovanti_base::utc::civil(secs < 0 ? 0 : static_cast<std::uint64_t>(secs), 'T', '-');
  if (name) {
    // The 1 is for the hyphen that joins the name to the time.
    const std::string tail = sanitize(*name, max_dir_name_bytes - out.size() - 1);
    if (!tail.empty()) out += "-" + tail;
  }
  return out;
}

std::optional<Path> v1_dir(const Path& takes_dir) {
  std::vector<Path> parts(takes_dir.begin(), takes_dir.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing "/"
  if (parts.size() < 3 || parts[parts.size() - 1] != "takes" || parts[parts.size() - 2] != "zelmor" ||
      parts[parts.size() - 3] != "ovanti.audio")
    return std::nullopt;
  // /data/ovanti.audio/zelmor/takes becomes /data/zelmor/takes. Names alone decide; the disk is
  // not looked at.
  Path base;
  for (std::size_t i = 0; i + 3 < parts.size(); ++i) base /= parts[i];
  return base / "zelmor" / "takes";
}

std::vector<Path> dirs(const Path& takes_dir) {
  std::vector<Path> out{takes_dir};
  if (std::optional<Path> older = v1_dir(takes_dir)) {
    std::error_code ec;
    if (std::filesystem::is_directory(*older, ec)) out.push_back(std::move(*older));
  }
  return out;
}

ovanti_base::Result<void> write_meta(const Path& folder, std::string_view text) {
  // Written beside take.toml and renamed over it, so a reader finds either the old text or the
  // new, and a failed write leaves take.toml as it was. The flush must come before the rename, as
  // letting go of the file does not write the buffer out.
  const Path next = folder / ".take.toml.new";
  auto file = BufferedFile::create(next);
  if (!file) return std::unexpected(file.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto w = file->write({bytes, text.size()}); !w) return w;
  if (auto f = file->flush(); !f) return f;
  std::error_code ec;
  std::filesystem::rename(next, folder / "take.toml", ec);
  if (ec) return std::unexpected(ovanti_base::Error::system(ec));
  return {};
}

bool is_controller_file(std::string_view name) {
  return name.size() > 5 && name.ends_with(".toml") && !name.starts_with('.') &&
         name.find_first_of("/\\") == std::string_view::npos;
}

namespace {
constexpr std::array<std::string_view, 4> kLayerFiles{"inputs.toml", "outputs.toml", "routing.toml",
                                                      "vibe.toml"};

}  // namespace

bool is_document(std::string_view relative) {
  if (std::find(kLayerFiles.begin(), kLayerFiles.end(), relative) != kLayerFiles.end()) return true;
  constexpr std::string_view mappings = "mappings/";
  // mappings/pad.toml counts; mappings/a/pad.toml does not, as the rest may hold no separator.
  return relative.starts_with(mappings) && is_controller_file(relative.substr(mappings.size()));
}

std::vector<std::pair<std::string, std::string>> documents_in(const Path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : kLayerFiles) {
    if (auto text = ovanti_base::read_all(folder / name)) out.emplace_back(std::string(name), std::move(*text));
  }
  std::vector<std::string> mappings;
  std::error_code ec;
  // A missing folder sets ec at once and the loop does not run; an error on the way ends it with
  // the names found so far.
  for (std::filesystem::directory_iterator it(folder / "mappings", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ovanti_base::utf8::lossy(name) != name || !is_controller_file(name)) continue;
    mappings.push_back(name);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(mappings.begin(), mappings.end());
  for (const std::string& name : mappings) {
    if (auto text = ovanti_base::read_all(folder / "mappings" / name))
      out.emplace_back("mappings/" + name, std::move(*text));
  }
  return out;
}

}  // namespace zelmor::takes
