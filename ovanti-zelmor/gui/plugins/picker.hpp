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

  std::string key() const { return picker::key(title, vendor); }
  // The build a row loads under `tab`: All prefers the CLAP one.
  const PluginInfo* chosen(Tab tab) const;
};

struct Picker {
  std::string search;
  // Keys, newest first, at most three.
  std::vector<std::string> recent;
  std::optional<std::filesystem::path> kept;
  Tab tab = Tab::all;

  static std::vector<Entry> entries(const std::vector<PluginInfo>& catalogue);
  // The entries the list shows for the tab and the search.
  std::vector<Entry> listed(const std::vector<Entry>& entries) const;
  std::vector<Entry> listed(const std::vector<PluginInfo>& catalogue) const { return listed(entries(catalogue)); }
  // The plug-in was chosen: it goes first in the recent list, which is
  // written when its file is known.
  void used(const PluginInfo& plugin);
  // Reads the recent list at `path` (a file that does not read is an empty
  // list) and keeps later choices there.
  void keep_at(const std::filesystem::path& path);
};

}  // namespace zelmor::gui::plugins
