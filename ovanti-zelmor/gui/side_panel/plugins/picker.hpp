// The plug-in picker's state and its toolkit-free model: scanned plug-ins
// folded into one entry per plug-in (its CLAP and its VST3 build), the
// entries a tab and a search show, a scan's failure texts read as a name and
// a reason, and the three plug-ins chosen last, kept in plugins.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::gui::plugins {

using zelmor_api::plugins::PluginFormat;
using zelmor_api::plugins::PluginInfo;

// Full Unicode lower-casing ("İ" becomes "i̇", "Σ" "σ").
std::string lower(std::string_view text);

namespace picker {
// The identity of an entry and of a recent pick: the lower-cased title and
// vendor joined by U+001F.
std::string key(std::string_view title, std::string_view vendor);

// A failure text of the scan as the picker shows it.
struct Failed {
  std::string name;
  std::string reason;
  bool operator==(const Failed&) const = default;
};
Failed failed(std::string_view text);
}  // namespace picker

enum class Tab : std::uint8_t { clap, vst3, all };

// One plug-in as the picker lists it, borrowing from the catalogue.
struct Entry {
  std::string title;
  std::string vendor;
  const PluginInfo* clap = nullptr;
  const PluginInfo* vst3 = nullptr;
  // The two lower-cased, as the key and the search compare them.
  std::string title_key;
  std::string vendor_key;

  std::string key() const;
  // The build a row loads under `tab`: All prefers the CLAP one.
  const PluginInfo* chosen(Tab tab) const;
};

struct Picker {
  std::string search;
  // Keys, newest first, at most three.
  std::vector<std::string> recent;
  std::optional<std::filesystem::path> kept;
  Tab tab = Tab::all;

  // The catalogue last shown and its entries; a copy of the picker starts
  // without them, its entries pointing nowhere else.
  struct Shelf {
    std::vector<PluginInfo> catalogue;
    std::vector<Entry> entries;
    bool made = false;
    Shelf() = default;
    Shelf(const Shelf&) {}
    Shelf(Shelf&&) = default;
    Shelf& operator=(const Shelf& other) {
      if (this != &other) *this = Shelf{};
      return *this;
    }
    Shelf& operator=(Shelf&&) = default;
    ~Shelf() = default;
  };
  Shelf shelf;

  static std::vector<Entry> entries(const std::vector<PluginInfo>& catalogue);
  // The entries of `catalogue`, made again only when it changed; they
  // borrow from the picker's own copy of it.
  const std::vector<Entry>& entries_of(const std::vector<PluginInfo>& catalogue);
  // The entries the list shows for the tab and the search, borrowed.
  std::vector<const Entry*> listed(const std::vector<Entry>& entries) const;
  // The plug-in was chosen: it goes first in the recent list, which is
  // written when its file is known.
  void used(const PluginInfo& plugin);
  // Reads the recent list at `path` (a file that does not read is an empty
  // list) and keeps later choices there.
  void keep_at(const std::filesystem::path& path);
};

}  // namespace zelmor::gui::plugins
