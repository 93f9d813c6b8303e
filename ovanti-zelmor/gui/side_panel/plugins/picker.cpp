/*
 * Turns the scan's flat plug-in list into searchable entries and keeps the short recent list, with
 * no drawing of its own. A catalogue goes through entries_of, which stores a copy and folds it
 * with entries; listed then filters the result by tab and search. Entries point into the stored
 * copy and listed points into the entries, so both hold only until the next rebuild. One
 * lower-cased key of title and vendor ties entries, recent picks and the kept file together.
 * keep_at has to run before used for a choice to reach the disk.
 */
#include "ovanti-zelmor/gui/side_panel/plugins/picker.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/application/kept/kept.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::plugins {

namespace {

constexpr std::string_view target = "zelmor_hub::gui::plugins";
// Sits between title and vendor in a key, so "ab" by "c" and "a" by "bc" stay different.
constexpr std::string_view kUnit = "\x1f";
constexpr std::size_t kRecent = 3;

std::string title_of(const PluginInfo& p) { return p.name.value_or(p.id); }

// Filters by the same tab that Entry::chosen reads, so an entry that passes here has a build to
// load.
bool shown_under(const Entry& e, Tab tab) {
  switch (tab) {
    case Tab::clap: return e.clap != nullptr;
    case Tab::vst3: return e.vst3 != nullptr;
    case Tab::all: return e.clap != nullptr || e.vst3 != nullptr;
  }
  return false;
}

}  // namespace

std::string lower(std::string_view text) {
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless "ı" and keys would stop matching.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace picker {

std::string key(std::string_view title, std::string_view vendor) {
  return lower(title) + std::string(kUnit) + lower(vendor);
}

Failed failed(std::string_view text) {
  // The hub's words may come before the file ("failed to load plugin: …:
  // /x/Verb.clap: why"): the location is the first part that is a path,
  // else the first part.
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto next = text.find(": ", at);
    const auto part = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (part.find('/') != std::string_view::npos) {
      start = at;
      break;
    }
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  text.remove_prefix(start);
  const auto colon = text.find(": ");
  std::string_view location = colon == std::string_view::npos ? text : text.substr(0, colon);
  // Only the first ": " after the location splits, so "/x/Verb.clap: open: denied" keeps "open:
  // denied" as its reason.
  std::string reason = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 2));
  while (location.ends_with('/')) location.remove_suffix(1);
  // Trailing slashes are gone by now; otherwise "/x/Verb.vst3/" would leave an empty name.
  if (const auto slash = location.rfind('/'); slash != std::string_view::npos) location.remove_prefix(slash + 1);
  for (const std::string_view ext : {".component", ".dylib", ".vst3", ".clap"})
    if (location.ends_with(ext)) {
      location.remove_suffix(ext.size());
      break;
    }
  return {std::string(location), std::move(reason)};
}

}  // namespace picker

std::string Entry::key() const { return title_key + std::string(kUnit) + vendor_key; }

const PluginInfo* Entry::chosen(Tab tab) const {
  switch (tab) {
    case Tab::clap: return clap;
    case Tab::vst3: return vst3;
    case Tab::all: return clap != nullptr ? clap : vst3;
  }
  return nullptr;
}

std::vector<Entry> Picker::entries(const std::vector<PluginInfo>& catalogue) {
  std::vector<Entry> out;
  std::unordered_map<std::string, std::size_t> at_key;
  for (const PluginInfo& p : catalogue) {
    std::string title = title_of(p);
    std::string vendor = p.vendor.value_or("");
    std::string title_key = lower(title), vendor_key = lower(vendor);
    // The map holds positions, not pointers, because push_back may move the entries. A "Verb" in
    // VST3 and a "verb" in CLAP from one vendor share an entry, titled as the first one seen.
    const auto [at, fresh] = at_key.try_emplace(title_key + std::string(kUnit) + vendor_key, out.size());
    if (fresh) out.push_back({std::move(title), std::move(vendor), nullptr, nullptr, std::move(title_key),
                              std::move(vendor_key)});
    Entry& e = out[at->second];
    const PluginInfo*& build = p.format == PluginFormat::clap ? e.clap : e.vst3;
    // The first build of a format wins; later duplicates are dropped.
    if (build == nullptr) build = &p;
  }
  // By the lower-cased title, byte by byte; equal titles keep the scan's order.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.title_key < b.title_key; });
  return out;
}

const std::vector<Entry>& Picker::entries_of(const std::vector<PluginInfo>& catalogue) {
  if (!shelf.made || shelf.catalogue != catalogue) {
    shelf.catalogue = catalogue;
    // Folds the stored copy, not the argument, so the entries' pointers outlive the caller's
    // vector.
    shelf.entries = entries(shelf.catalogue);
    shelf.made = true;
  }
  return shelf.entries;
}

std::vector<const Entry*> Picker::listed(const std::vector<Entry>& entries) const {
  // Trimmed, so a search of blanks counts as empty and shows the whole tab.
  const std::string query = lower(ovanti_base::text::trim_white_space(search));
  std::vector<const Entry*> out;
  for (const Entry& e : entries) {
    if (!shown_under(e, tab)) continue;
    if (query.empty() || e.title_key.find(query) != std::string::npos ||
        e.vendor_key.find(query) != std::string::npos)
      out.push_back(&e);
  }
  return out;
}

void Picker::used(const PluginInfo& plugin) {
  const std::string k = picker::key(title_of(plugin), plugin.vendor.value_or(""));
  // Erased before it is inserted, so a repeated pick moves up: a, b, c becomes b, a, c after b is
  // used, and d, a, b after a new d.
  std::erase(recent, k);
  recent.insert(recent.begin(), k);
  if (recent.size() > kRecent) recent.resize(kRecent);
  if (!kept) return;
  kept::Recent file;
  for (const auto& r : recent) {
    const auto unit = r.find(kUnit);
    file.recent.push_back({r.substr(0, unit), unit == std::string::npos ? std::string() : r.substr(unit + 1)});
  }
  // A failed write is only logged; the list in memory keeps the new pick.
  if (auto written = kept::write(*kept, file); !written)
    logger::warn(target, "gui: keeping the recent plugins in {}: {}", kept->string(), written.error().to_string());
}

void Picker::keep_at(const std::filesystem::path& path) {
  recent.clear();
  if (const auto file = kept::read_recent(path))
    for (const auto& pick : file->recent) {
      // A file with more picks than the limit gives only its first three.
      if (recent.size() == kRecent) break;
      recent.push_back(picker::key(pick.title, pick.vendor));
    }
  kept = path;
}

}  // namespace zelmor::gui::plugins
