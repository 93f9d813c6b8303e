/*
 * Gathers plug-ins from up to three places into one list and adds a line of text for a bundle that
 * could not be read. Built-in plug-ins are listed from their descriptors without a probe, the
 * bundles named in the environment go to the prober in one call, and the catalogue is handed the
 * same prober. Plug-ins and failures are collected side by side, so a broken bundle doesn't hide
 * the others.
 */
#include "ovanti-zelmor/audio/plugins/scan.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "halvo-host/catalog.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::plugins {

namespace catalog = halvo_host::catalog;
using halvo_host::host::PluginFormat;
using zelmor_api::plugins::PluginInfo;
using zelmor_api::plugins::PluginList;

namespace {

zelmor_api::plugins::PluginFormat api_format(PluginFormat f) {
  return f == PluginFormat::Vst3 ? zelmor_api::plugins::PluginFormat::vst3
                                 : zelmor_api::plugins::PluginFormat::clap;
}

// A bundle that failed, as the list gives it: its path, then why. The
// loader's words may name the path within (after "failed to load plugin: "
// or a sentence of their own); it is said once, first.
std::string failure(std::string_view path, std::string_view why) {
  // With path "/a.clap", both "failed to load plugin: /a.clap: no entry" and "no entry: /a.clap"
  // come out as "/a.clap: no entry".
  constexpr std::string_view kLoad = "failed to load plugin: ";
  if (why.starts_with(kLoad)) why.remove_prefix(kLoad.size());
  std::string reason(why);
  // An empty path would make the search text just ": ", and the erase would cut a separator out of
  // the reason.
  if (!path.empty()) {
    const std::string named = fmt::format("{}: ", path);
    if (const auto at = reason.find(named); at != std::string::npos) reason.erase(at, named.size());
    else if (reason.ends_with(path)) reason.erase(reason.size() - path.size());
  }
  while (reason.ends_with(": ") || reason.ends_with(' ')) reason.pop_back();
  if (reason.ends_with(':')) reason.pop_back();
  return reason.empty() ? std::string(path) : fmt::format("{}: {}", path, reason);
}

PluginInfo info(const halvo_host::host::PluginDescriptor& d, std::string path,
                zelmor_api::plugins::PluginFormat f) {
  return PluginInfo{f, d.id, d.name, d.vendor, std::move(path)};
}

void drop_cached_failures(const std::filesystem::path& cache_path) {
  auto cache = catalog::CatalogCache::load_from(cache_path);
  // Entries without an error stay cached, and the file is not written again when nothing was
  // removed.
  const auto removed = std::erase_if(cache.entries, [](const auto& e) { return e.second.error.has_value(); });
  if (removed > 0) cache.save_to(cache_path);
}

}  // namespace

PluginInfo info_of(const halvo_host::host::PluginRef& entry) {
  return info(entry.descriptor, entry.path.string(), api_format(entry.format));
}

PluginList scan(bool fresh, std::span<const InProcess> built_in, const catalog::Prober& prober) {
  PluginList list;
  for (const auto& p : built_in)
    list.plugins.push_back(info(p.descriptor, p.path, zelmor_api::plugins::PluginFormat::clap));

  const char* named = std::getenv("ZELMOR_PLUGIN_PATH");
  // A value that isn't valid UTF-8 is passed over as a whole, not piece by piece.
  if (named != nullptr && ovanti_base::utf8::valid(named)) {
    std::vector<std::string> pieces;
    std::vector<catalog::Bundle> bundles;
    std::string_view rest(named);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Without a further colon `substr` takes all that is left. "/a.clap::/b.vst3" gives two
      // bundles, the empty piece between them being skipped.
      std::string bundle(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      if (bundle.empty()) continue;
      const bool vst3 = zelmor_api::plugins::format_of_path(bundle) == zelmor_api::plugins::PluginFormat::vst3;
      // `bundles` and `pieces` grow together, so one index serves both. The path is copied here
      // because the next line moves it away.
      bundles.push_back(catalog::Bundle{bundle, vst3 ? PluginFormat::Vst3 : PluginFormat::Clap});
      pieces.push_back(std::move(bundle));
    }
    // The prober has to give one answer per bundle, in the same order, since the loop below pairs
    // them by index.
    auto found = bundles.empty() ? std::vector<catalog::Probed>{} : prober(bundles);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!found[i]) {
        list.failures.push_back(failure(pieces[i], found[i].error().message()));
        continue;
      }
      for (const auto& d : *found[i]) list.plugins.push_back(info(d, pieces[i], api_format(bundles[i].format)));
    }
  }

  const char* only = std::getenv("ZELMOR_PLUGIN_PATH_ONLY");
  // Just the exact text "1" leaves the catalogue out; "true" or an empty value doesn't.
  if (only == nullptr || std::string_view(only) != "1") {
    const auto paths = catalog::CatalogPaths::standard();
    // This has to come before the catalogue is loaded, which would otherwise still find the old
    // failures in the cache.
    if (fresh && paths.cache) drop_cached_failures(*paths.cache);
    const auto found = catalog::PluginCatalog::load_or_scan_in(paths, prober);
    for (const auto& entry : found.entries) list.plugins.push_back(info_of(entry));
    for (const auto& failed : found.failures)
      list.failures.push_back(failure(failed.path.string(), failed.error));
  }

  list.sort_by_name();
  return list;
}

}  // namespace zelmor::plugins
